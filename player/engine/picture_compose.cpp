#include "player/engine/picture_compose.h"

#include <algorithm>

namespace vq {
namespace {

constexpr uint32_t kTextBackground = 0x141414;  // 0x00BBGGRR
constexpr uint32_t kTextColour = 0xC8C8C8;
constexpr uint32_t kBlack = 0x000000;
// A surface pixel 0xFFRRGGBB lies in memory as blue, green, red, 0xFF.
constexpr AVPixelFormat kSurfaceFormat = AV_PIX_FMT_BGRA;

int32_t roundUp4(int32_t n) {
    return n % 4 ? n + 4 - n % 4 : n;
}

// libswscale writes rows in blocks and can run past the picture's width (on x86 by
// 4 pixels when the width is not a multiple of 8). Room is left for a whole 64-byte
// block beyond the width rounded up to 64 bytes.
int64_t bytesWrittenPerRow(int32_t width) {
    return (int64_t{width} * 4 + 63) / 64 * 64 + 64;
}

void convert(SwsContext& converter, const AVFrame& frame, uint8_t* to, int stride) {
    uint8_t* dst[4] = {to};
    const int dstStride[4] = {stride};
    sws_scale(&converter, frame.data, frame.linesize, 0, frame.height, dst, dstStride);
}

// The picture at (x, y) of `area`: converted in place when what the conversion
// writes stays inside each row of the area, else through `scratch`.
void convertInto(SwsContext& converter, const AVFrame& frame, FittedSize fitted, Surface& area,
                 int32_t x, int32_t y, std::vector<uint8_t>& scratch) {
    if (int64_t{x} * 4 + bytesWrittenPerRow(fitted.width) <= area.bytesPerLine()) {
        convert(converter, frame, reinterpret_cast<uint8_t*>(area.row(y) + x), area.bytesPerLine());
        return;
    }
    const auto stride = size_t(bytesWrittenPerRow(fitted.width));
    scratch.resize(stride * size_t(fitted.height));
    convert(converter, frame, scratch.data(), int(stride));
    for (int32_t i = 0; i < fitted.height; ++i)
        std::copy_n(&scratch[stride * size_t(i)], size_t(fitted.width) * 4,
                    reinterpret_cast<uint8_t*>(area.row(y + i) + x));
}

// Black everywhere in `area` but `inner`.
void fillAround(Surface& area, const Rect& inner) {
    const int32_t w = area.width(), h = area.height();
    area.fillRect(Rect{0, 0, w, inner.top}, kBlack);
    area.fillRect(Rect{0, inner.bottom, w, h}, kBlack);
    area.fillRect(Rect{0, inner.top, inner.left, inner.bottom}, kBlack);
    area.fillRect(Rect{inner.right, inner.top, w, inner.bottom}, kBlack);
}

}  // namespace

FittedSize fitToTarget(int32_t codedWidth, int32_t codedHeight, const Rect& target) {
    FittedSize f{target.right - target.left, target.bottom - target.top};
    if (codedWidth <= 0 || codedHeight <= 0 || f.width <= 0 || f.height <= 0)
        return {};
    const float r = float(codedWidth) / float(codedHeight);
    const float a = float(f.width) / float(f.height);
    if (a < r)
        f.height = int32_t(double(f.width) / double(r));
    else
        f.width = int32_t(double(f.height) * double(r));
    return {roundUp4(f.width), roundUp4(f.height)};
}

FittedSize composeAreaFor(const Rect& target) {
    return {roundUp4(target.right - target.left), roundUp4(target.bottom - target.top)};
}

bool prepareConverter(SwsPtr& converter, const AVFrame& frame, FittedSize fitted) {
    converter.reset(sws_getCachedContext(converter.release(), frame.width, frame.height,
                                         AVPixelFormat(frame.format), fitted.width, fitted.height,
                                         kSurfaceFormat, SWS_BICUBIC, nullptr, nullptr, nullptr));
    return converter != nullptr;
}

void composeFrame(SwsContext& converter, const AVFrame& frame, FittedSize fitted, Surface& area,
                  std::string_view text, ComposeScratch& scratch) {
    const int32_t w = area.width(), h = area.height();
    if (w <= 0 || h <= 0)
        return;
    const bool fits =
        fitted.width > 0 && fitted.height > 0 && fitted.width <= w && fitted.height <= h;
    const int32_t x = fits ? (w - fitted.width) / 2 : 0;
    const int32_t y = fits ? (h - fitted.height) / 2 : 0;
    if (fits)
        convertInto(converter, frame, fitted, area, x, y, scratch.picture);
    // After the conversion: this also clears what it wrote beyond the picture.
    fillAround(area, fits ? Rect{x, y, x + fitted.width, y + fitted.height} : Rect{});
    TextStyle style;
    style.colour = kTextColour;
    style.background = TextBackground::Opaque;
    style.backgroundColour = kTextBackground;
    scratch.text.draw(area, text, style);
}

}  // namespace vq
