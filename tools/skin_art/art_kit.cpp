/*
 * Paints artwork on opaque RGB32 canvases, marks what lies outside a shape with one exact key
 * colour, checks the border between the two and encodes the result as a BMP. The smooth drawing
 * has to be finished before applyColourKey runs: the key is matched by exact pixel value, so
 * antialiased drawing over it afterwards would leave blends that no longer match. checkKeyEdges
 * searches a keyed image for such blends, and countKeyPixels tells how much of it is keyed.
 */
#include "tools/skin_art/art_kit.h"

#include <QLinearGradient>

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "common/bmp_file.h"

namespace vq::skinart {
namespace {

// The nudge for artwork pixels that land exactly on the key: invisible to the eye,
// but no longer see-through.
constexpr QRgb kNearlyKey = 0xFFFE0000;

bool inside(const QImage& image, int x, int y) {
    return x >= 0 && y >= 0 && x < image.width() && y < image.height();
}

// Whether the non-key pixel at (x, y) touches a key pixel, diagonals included.
bool touchesKey(const QImage& image, int x, int y) {
    // The centre pixel is tested too, which is harmless because the caller has already ruled out
    // key pixels. Neighbours beyond the image border do not count as key.
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
            if (inside(image, x + dx, y + dy) && image.pixel(x + dx, y + dy) == kKeyColour)
                return true;
    return false;
}

}  // namespace

QImage newCanvas(int width, int height, QColor fill) {
    QImage canvas(width, height, QImage::Format_RGB32);
    canvas.fill(fill);
    return canvas;
}

// The painter is still active on return. The caller must end it before applyColourKey, which opens
// its own painter on the same canvas.
void beginSmooth(QPainter& painter, QImage& canvas) {
    painter.begin(&canvas);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(Qt::NoPen);
}

QPainterPath roundedBox(const QRectF& rect, double radius) {
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    return path;
}

void fillGradient(QPainter& painter, const QPainterPath& path, QPointF from, QPointF to,
                  GradientStops stops) {
    QLinearGradient gradient(from, to);
    for (const auto& [at, colour] : stops)
        gradient.setColorAt(at, colour);
    painter.fillPath(path, gradient);
}

void fillSolid(QPainter& painter, const QPainterPath& path, QColor colour) {
    painter.fillPath(path, colour);
}

void strokeOutline(QPainter& painter, const QPainterPath& path, QColor colour, double width) {
    painter.strokePath(path, QPen(colour, width));
}

// The four strips lie one pixel outside `rect`. For x and y from 10 to 13, shadow covers 9 to 14
// along the top and left, light 10 to 14 along the bottom and right, so light gets only the bottom
// right corner.
void drawSunkenEdge(QPainter& painter, const QRect& rect, QColor shadow, QColor light) {
    const bool smooth = painter.testRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::Antialiasing, false);
    const int l = rect.left() - 1;
    const int t = rect.top() - 1;
    const int r = rect.right() + 1;
    const int b = rect.bottom() + 1;
    painter.fillRect(QRect(l, t, r - l + 1, 1), shadow);
    painter.fillRect(QRect(l, t, 1, b - t + 1), shadow);
    painter.fillRect(QRect(l + 1, b, r - l, 1), light);
    painter.fillRect(QRect(r, t + 1, 1, b - t), light);
    painter.setRenderHint(QPainter::Antialiasing, smooth);
}

void fillFlat(QPainter& painter, const Box& box, QRgb colour) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    // Source mode replaces pixels instead of blending, so they hold exactly `colour`, whose alpha
    // fromRgb ignores.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.fillRect(QRect(box.left, box.top, box.width(), box.height()), QColor::fromRgb(colour));
    painter.restore();
}

void applyColourKey(QImage& canvas, const QPainterPath& visible) {
    // This must precede the fill below, or it would nudge the freshly painted key as well.
    for (int y = 0; y < canvas.height(); ++y)
        for (int x = 0; x < canvas.width(); ++x)
            if (canvas.pixel(x, y) == kKeyColour)
                canvas.setPixel(x, y, kNearlyKey);
    QPainterPath everything;
    everything.addRect(QRectF(0, 0, canvas.width(), canvas.height()));
    QPainter painter(&canvas);
    // Without antialiasing each pixel is either fully key or left alone.
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.fillPath(everything.subtracted(visible), QColor::fromRgb(kKeyColour));
}

int countKeyPixels(const QImage& image) {
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            count += image.pixel(x, y) == kKeyColour ? 1 : 0;
    return count;
}

bool isNearKey(QRgb pixel) {
    return pixel != kKeyColour && qRed(pixel) > 200 && qGreen(pixel) < 60 && qBlue(pixel) < 60;
}

// Returns the first offending pixel in row order, or an empty string. Red 120 beside green 90 and
// blue 80 is reported, as 120 exceeds 90 + 24; red 114 passes.
std::string checkKeyEdges(const QImage& image) {
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = image.pixel(x, y);
            if (pixel == kKeyColour || !touchesKey(image, x, y))
                continue;
            // Beside the key even a faint red cast would show as a fringe.
            if (isNearKey(pixel) || qRed(pixel) > std::max(qGreen(pixel), qBlue(pixel)) + 24)
                return "red blend at " + std::to_string(x) + "," + std::to_string(y);
        }
    return {};
}

bool writeBmp(const QImage& image, const std::filesystem::path& path) {
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    const auto* first = reinterpret_cast<const uint32_t*>(rgb.constBits());
    const std::span<const uint32_t> pixels(first, static_cast<size_t>(rgb.sizeInBytes() / 4));
    // The stride is passed in pixels, hence the division by 4.
    const std::vector<uint8_t> bytes =
        encodeBmp(pixels, rgb.width(), rgb.height(), static_cast<int32_t>(rgb.bytesPerLine() / 4));
    return !bytes.empty() && writeBmpFile(path, bytes);
}

}  // namespace vq::skinart
