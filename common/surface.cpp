/*
 * Draws in software on a block of 32-bit pixels: copies, fills, averaged scaling, bottom-up 24-bit
 * pictures and, through Qt, text. Each operation first clips to the surface in 64-bit arithmetic,
 * so a target partly or wholly outside is allowed, and then writes the visible rows. Colours come
 * in with red in the low byte and are stored with red high and alpha full, the layout of QImage's
 * Format_RGB32. The images from image() and constImage() use the surface's own memory, so they
 * must not be used once it is moved from or destroyed.
 */
#include "common/surface.h"

#include <QColor>
#include <QFont>
#include <QGuiApplication>
#include <QPainter>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

namespace vq {
namespace {

// With sides up to 2^24, the products in makeTaps stay within about 2^48 and fit in 64 bits.
constexpr int64_t kMaxStretchSide = int64_t{1} << 24;

// A clipped block in 64 bits, so that coordinates near the int32 limits cannot overflow.
struct Block {
    int64_t x = 0;
    int64_t y = 0;
    int64_t width = 0;
    int64_t height = 0;
    bool empty() const { return width <= 0 || height <= 0; }
};

// Right and bottom are exclusive. Without an overlap the width or height comes out zero or
// negative, which empty() reports; -5 to 3 on a width of 10 gives x 0 and width 3.
Block clipToSize(int64_t left, int64_t top, int64_t right, int64_t bottom, int32_t width,
                 int32_t height) {
    left = std::max<int64_t>(left, 0);
    top = std::max<int64_t>(top, 0);
    right = std::min<int64_t>(right, width);
    bottom = std::min<int64_t>(bottom, height);
    return Block{left, top, right - left, bottom - top};
}

Block clipToSize(const Rect& r, int32_t width, int32_t height) {
    return clipToSize(r.left, r.top, r.right, r.bottom, width, height);
}

// Narrows one axis of a copy so that both its source and destination lie inside.
void clipCopyAxis(int64_t& src, int64_t& dst, int64_t& length, int64_t srcSize, int64_t dstSize) {
    // What is cut from the front of one side moves the other side forward too: src -3, dst 0,
    // length 10 becomes src 0, dst 3, length 7.
    if (src < 0) {
        dst -= src;
        length += src;
        src = 0;
    }
    // Only raises `src`, so it cannot undo the step above.
    if (dst < 0) {
        src -= dst;
        length += dst;
        dst = 0;
    }
    // May be zero or negative when nothing is left; the caller has to test it.
    length = std::min({length, srcSize - src, dstSize - dst});
}

// The bytes lie in the order blue, green, red.
uint32_t pixelFromBgr(const uint8_t* p) {
    return 0xFF000000u | (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0];
}

// The source pixels one destination pixel of a scaled copy averages, along one axis.
// Weights are overlaps in units of 1/dstLength source pixel; pixels outside the
// source surface are left out.
struct AxisTaps {
    // Destination pixel i owns the entries from first[i] up to first[i + 1]; the extra element
    // closes the last pixel. Two equal neighbours mean that the pixel sees no source.
    std::vector<size_t> first;  // per destination pixel, into `index` and `weight`; one extra
    std::vector<int32_t> index;
    std::vector<float> weight;  // normalised to sum 1 per destination pixel
};

// `dstOffset` counts from the unclipped destination edge, so clipping does not shift the scale.
// Shrinking 3 pixels to 2, pixel 0 covers 0 to 3 in half-pixel units: it overlaps source pixel 0
// by 2 and pixel 1 by 1, giving weights 2/3 and 1/3.
AxisTaps makeTaps(int64_t srcStart, int64_t srcLength, int64_t srcSize, int64_t dstOffset,
                  int64_t dstCount, int64_t dstLength) {
    AxisTaps taps;
    taps.first.reserve(static_cast<size_t>(dstCount) + 1);
    for (int64_t i = dstOffset; i < dstOffset + dstCount; ++i) {
        taps.first.push_back(taps.index.size());
        const int64_t lo = i * srcLength;
        const int64_t hi = lo + srcLength;
        // -srcStart is the first j that lies on the source surface, for a source rectangle that
        // begins left of or above it.
        const int64_t jBegin = std::max(lo / dstLength, -srcStart);
        // Rounds up so that a partly covered last source pixel is included.
        const int64_t jEnd = std::min((hi + dstLength - 1) / dstLength, srcSize - srcStart);
        int64_t total = 0;
        const size_t start = taps.index.size();
        for (int64_t j = jBegin; j < jEnd; ++j) {
            const int64_t s = srcStart + j;
            const int64_t overlap = std::min(hi, (j + 1) * dstLength) - std::max(lo, j * dstLength);
            taps.index.push_back(static_cast<int32_t>(s));
            taps.weight.push_back(static_cast<float>(overlap));
            total += overlap;
        }
        // Divides by the overlap that was kept, not by srcLength, so pixels at the source's edge
        // do not darken. With no entries the loop does not run and nothing is divided by zero.
        for (size_t k = start; k < taps.weight.size(); ++k)
            taps.weight[k] /= static_cast<float>(total);
    }
    taps.first.push_back(taps.index.size());
    return taps;
}

// Rounds to nearest and clamps, as float sums can stray slightly past the channel's range.
uint8_t toChannel(float v) {
    return static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L));
}

// Either name of this face gives the same list of families, which Qt tries in order; another face
// stands alone.
QStringList familiesFor(const std::string& face) {
    const QString name = QString::fromStdString(face);
    if (name == QStringLiteral("宋体") ||
        name.compare(QStringLiteral("SimSun"), Qt::CaseInsensitive) == 0)
        return {QStringLiteral("SimSun"), QStringLiteral("宋体"), QStringLiteral("AR PL UMing CN")};
    return {name};
}

// Starts from the application's font, so an empty face or a height or weight of 0 or less keeps
// its setting.
QFont fontFor(const FontSpec& wanted) {
    QFont font = QGuiApplication::font();
    if (!wanted.face.empty())
        font.setFamilies(familiesFor(wanted.face));
    if (wanted.pixelHeight > 0)
        font.setPixelSize(wanted.pixelHeight);
    // Qt accepts font weights from 1 to 1000.
    if (wanted.weight > 0)
        font.setWeight(static_cast<QFont::Weight>(std::clamp(wanted.weight, 1, 1000)));
    return font;
}

// VCenter counts only together with SingleLine; otherwise text starts at the top. Right wins when
// Center is set too.
int qtAlignment(TextFlags flags) {
    int a = Qt::AlignTop;
    if (hasFlag(flags, TextFlags::SingleLine)) {
        a = Qt::TextSingleLine | (hasFlag(flags, TextFlags::VCenter) ? Qt::AlignVCenter : a);
    }
    if (hasFlag(flags, TextFlags::Right))
        a |= Qt::AlignRight;
    else if (hasFlag(flags, TextFlags::Center))
        a |= Qt::AlignHCenter;
    else
        a |= Qt::AlignLeft;
    return a;
}

QColor qtColour(uint32_t colour) {
    return QColor::fromRgb(pixelFromColour(colour));
}

// A plain QCoreApplication does not pass the cast, nor does having no application at all.
bool guiApplicationAlive() {
    return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr;
}

}  // namespace

// Swaps red and blue and sets alpha: 0x000000FF, red, becomes 0xFFFF0000.
uint32_t pixelFromColour(uint32_t colour) {
    const uint32_t r = colour & 0xFF;
    const uint32_t g = (colour >> 8) & 0xFF;
    const uint32_t b = (colour >> 16) & 0xFF;
    return 0xFF000000u | (r << 16) | (g << 8) | b;
}

Surface::Surface(int32_t width, int32_t height) {
    // A refused size returns before any member is set. The area is multiplied in 64 bits, so it
    // cannot overflow before it is compared.
    if (width <= 0 || height <= 0 || width > kMaxSurfaceSide || height > kMaxSurfaceSide ||
        int64_t{width} * height > kMaxSurfacePixels)
        return;
    width_ = width;
    height_ = height;
    stride_ = width;
    // A new surface is opaque black.
    pixels_.assign(static_cast<size_t>(stride_) * height_, 0xFF000000u);
}

Surface::Surface(Surface&& other) noexcept
    : width_(std::exchange(other.width_, 0)),
      height_(std::exchange(other.height_, 0)),
      stride_(std::exchange(other.stride_, 0)),
      pixels_(std::move(other.pixels_)) {
    other.pixels_.clear();
}

Surface& Surface::operator=(Surface&& other) noexcept {
    // Without this test, moving a surface onto itself would zero its size and clear its pixels.
    if (this != &other) {
        width_ = std::exchange(other.width_, 0);
        height_ = std::exchange(other.height_, 0);
        stride_ = std::exchange(other.stride_, 0);
        pixels_ = std::move(other.pixels_);
        // A vector that was moved from may still hold elements; clearing it keeps it in step with
        // the zeroed size.
        other.pixels_.clear();
    }
    return *this;
}

QImage Surface::image() {
    if (empty())
        return {};
    // Wraps the pixels without copying, so painting on the image changes this surface.
    return QImage(reinterpret_cast<uchar*>(pixels_.data()), width_, height_, bytesPerLine(),
                  QImage::Format_RGB32);
}

QImage Surface::constImage() const {
    if (empty())
        return {};
    // Built on const data, so Qt makes its own copy before any painting and this surface stays
    // unchanged.
    return QImage(reinterpret_cast<const uchar*>(pixels_.data()), width_, height_, bytesPerLine(),
                  QImage::Format_RGB32);
}

void Surface::copyFrom(const Surface& src, int32_t srcX, int32_t srcY, int32_t width,
                       int32_t height, int32_t dstX, int32_t dstY) {
    int64_t sx = srcX, sy = srcY, dx = dstX, dy = dstY, w = width, h = height;
    if (w <= 0 || h <= 0)
        return;
    // Both axes are clipped on their own, each against the source's and the destination's size.
    clipCopyAxis(sx, dx, w, src.width_, width_);
    clipCopyAxis(sy, dy, h, src.height_, height_);
    if (w <= 0 || h <= 0)
        return;
    const size_t bytes = static_cast<size_t>(w) * sizeof(uint32_t);
    // Within one surface, walk the rows so that none is overwritten before it is read.
    const bool upward = &src == this && dy > sy;
    for (int64_t i = 0; i < h; ++i) {
        const int64_t r = upward ? h - 1 - i : i;
        // memmove, because within one surface a sideways copy overlaps in the same row.
        std::memmove(row(static_cast<int32_t>(dy + r)) + dx,
                     src.row(static_cast<int32_t>(sy + r)) + sx, bytes);
    }
}

void Surface::fillRect(const Rect& rect, uint32_t colour) {
    const Block b = clipToSize(rect, width_, height_);
    if (b.empty())
        return;
    const uint32_t value = pixelFromColour(colour);
    for (int64_t y = b.y; y < b.y + b.height; ++y)
        std::fill_n(row(static_cast<int32_t>(y)) + b.x, b.width, value);
}

// Scales by area averaging, first across and then down. All source pixels are read into `across`
// before any destination pixel is written, so `src` may be this same surface.
void Surface::stretchFrom(const Surface& src, const Rect& srcRect, const Rect& dstRect) {
    const int64_t sw = int64_t{srcRect.right} - srcRect.left;
    const int64_t sh = int64_t{srcRect.bottom} - srcRect.top;
    const int64_t dw = int64_t{dstRect.right} - dstRect.left;
    const int64_t dh = int64_t{dstRect.bottom} - dstRect.top;
    if (sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0 || sw > kMaxStretchSide || sh > kMaxStretchSide ||
        dw > kMaxStretchSide || dh > kMaxStretchSide)
        return;
    const Block vis = clipToSize(dstRect, width_, height_);
    if (vis.empty() || src.empty())
        return;
    // Taps are made only for the visible columns and rows, but with the full rectangle lengths, so
    // clipping leaves the scale as it was.
    const AxisTaps xs = makeTaps(srcRect.left, sw, src.width_, vis.x - dstRect.left, vis.width, dw);
    const AxisTaps ys = makeTaps(srcRect.top, sh, src.height_, vis.y - dstRect.top, vis.height, dh);
    // The source rectangle lies wholly off its surface on one axis, so the destination stays
    // untouched.
    if (xs.index.empty() || ys.index.empty())
        return;

    // Horizontal pass over every source row the vertical pass needs, into floats.
    const auto [yMin, yMax] = std::minmax_element(ys.index.begin(), ys.index.end());
    // Only source rows between the first and last one used are kept; row yMin is row 0 of
    // `across`.
    const int32_t rowCount = *yMax - *yMin + 1;
    const size_t rowFloats = static_cast<size_t>(vis.width) * 3;
    // Three floats per pixel, left unrounded so that rounding happens once, after the vertical
    // pass.
    std::vector<float> across(rowFloats * rowCount, 0.0f);
    for (int32_t r = 0; r < rowCount; ++r) {
        const uint32_t* in = src.row(*yMin + r);
        float* out = across.data() + rowFloats * r;
        for (int64_t x = 0; x < vis.width; ++x) {
            float c[3] = {0, 0, 0};
            for (size_t k = xs.first[x]; k < xs.first[x + 1]; ++k) {
                const uint32_t p = in[xs.index[k]];
                // Channels 0, 1 and 2 shift by 16, 8 and 0: red, green, blue.
                for (int ch = 0; ch < 3; ++ch)
                    c[ch] += xs.weight[k] * static_cast<float>((p >> (16 - 8 * ch)) & 0xFF);
            }
            std::copy_n(c, 3, out + 3 * x);
        }
    }

    // Vertical pass into the destination; pixels that see no source keep theirs.
    for (int64_t y = 0; y < vis.height; ++y) {
        if (ys.first[y] == ys.first[y + 1])
            continue;
        uint32_t* out = row(static_cast<int32_t>(vis.y + y)) + vis.x;
        for (int64_t x = 0; x < vis.width; ++x) {
            if (xs.first[x] == xs.first[x + 1])
                continue;
            float c[3] = {0, 0, 0};
            for (size_t k = ys.first[y]; k < ys.first[y + 1]; ++k) {
                // ys.index holds source row numbers, so yMin is taken off to find the row in
                // `across`.
                const float* in = across.data() + rowFloats * (ys.index[k] - *yMin) + 3 * x;
                for (int ch = 0; ch < 3; ++ch)
                    c[ch] += ys.weight[k] * in[ch];
            }
            out[x] = 0xFF000000u | (uint32_t{toChannel(c[0])} << 16) |
                     (uint32_t{toChannel(c[1])} << 8) | toChannel(c[2]);
        }
    }
}

// False means a size that is not positive or too few bytes; a picture wholly off the surface is
// still a success.
bool Surface::drawBgrBottomUp(std::span<const uint8_t> rows, int32_t width, int32_t height,
                              int32_t x, int32_t y) {
    if (width <= 0 || height <= 0)
        return false;
    // Rows are padded to a multiple of four bytes: 5 pixels take 15 bytes and occupy 16.
    const int64_t rowBytes = (int64_t{width} * 3 + 3) / 4 * 4;
    // Asks for the whole picture's bytes even if only part is visible, so the row arithmetic below
    // stays inside `rows`.
    if (static_cast<uint64_t>(rowBytes) * static_cast<uint64_t>(height) > rows.size())
        return false;
    const Block b = clipToSize(x, y, int64_t{x} + width, int64_t{y} + height, width_, height_);
    if (b.empty())
        return true;
    for (int64_t dy = b.y; dy < b.y + b.height; ++dy) {
        // The first row in memory is the bottom one: with height 4 and y 10, surface row 10 takes
        // picture row 3 and row 13 takes row 0.
        const int64_t pictureRow = height - 1 - (dy - y);
        // Skips the pixels cut off at the left edge.
        const uint8_t* in = rows.data() + pictureRow * rowBytes + (b.x - x) * 3;
        uint32_t* out = row(static_cast<int32_t>(dy)) + b.x;
        for (int64_t i = 0; i < b.width; ++i)
            out[i] = pixelFromBgr(in + 3 * i);
    }
    return true;
}

bool Surface::drawText(std::string_view text, const Rect& rect, TextFlags flags,
                       const TextStyle& style) {
    // Qt's fonts need a running GUI application; without one nothing is drawn.
    if (!guiApplicationAlive())
        return false;
    const Block clip = clipToSize(rect, width_, height_);
    // Also covers an empty surface, for which image() would give a null image that cannot be
    // painted on.
    if (clip.empty())
        return true;
    QImage target = image();
    QPainter painter(&target);
    // Only the painting is clipped; `box` below keeps the full rectangle, so alignment is not
    // affected by the surface's edges.
    painter.setClipRect(QRect(static_cast<int>(clip.x), static_cast<int>(clip.y),
                              static_cast<int>(clip.width), static_cast<int>(clip.height)));
    painter.setFont(fontFor(style.font));
    // A QRect built from two points includes both corners, while `rect` excludes its right and
    // bottom, hence the -1.
    const QRect box(QPoint(rect.left, rect.top), QPoint(rect.right - 1, rect.bottom - 1));
    const int alignment = qtAlignment(flags);
    const QString line = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    // The background covers just the area the text takes up, not the whole box. It is measured
    // with the painter's font, so the font must be set before, and it is filled before the text
    // goes on top.
    if (style.background == TextBackground::Opaque)
        painter.fillRect(painter.boundingRect(box, alignment, line),
                         qtColour(style.backgroundColour));
    painter.setPen(qtColour(style.colour));
    painter.drawText(box, alignment, line);
    return true;
}

}  // namespace vq
