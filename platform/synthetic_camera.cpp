/*
 * Draws each picture by integer arithmetic from its index and elapsed time alone, so the same
 * arguments give the same bytes. Drawing goes into picture_, top-down RGB: the bars come first
 * because they overwrite all of it, then the box, the black strip and the text. One of the two
 * pack methods then converts the finished picture into frame_, the buffer that is handed out. Both
 * buffers get their size in the constructor and are reused by later calls.
 */
#include "platform/synthetic_camera.h"

#include <algorithm>
#include <cstdio>

namespace vq {
namespace {

// 5 x 7 glyphs, one byte a row, low five bits used, most significant bit leftmost.
struct Glyph {
    char c;
    uint8_t rows[7];
};
constexpr Glyph kGlyphs[] = {
    {'0', {14, 17, 19, 21, 25, 17, 14}}, {'1', {4, 12, 4, 4, 4, 4, 14}},
    {'2', {14, 17, 1, 2, 4, 8, 31}},     {'3', {31, 2, 4, 2, 1, 17, 14}},
    {'4', {2, 6, 10, 18, 31, 2, 2}},     {'5', {31, 16, 30, 1, 1, 17, 14}},
    {'6', {6, 8, 16, 30, 17, 17, 14}},   {'7', {31, 1, 2, 4, 8, 8, 8}},
    {'8', {14, 17, 17, 14, 17, 17, 14}}, {'9', {14, 17, 17, 15, 1, 2, 12}},
    {':', {0, 12, 12, 0, 12, 12, 0}},    {'.', {0, 0, 0, 0, 0, 12, 12}},
    {'#', {10, 10, 31, 10, 31, 10, 10}},
};

const Glyph* findGlyph(char c) {
    for (const auto& g : kGlyphs)
        if (g.c == c)
            return &g;
    return nullptr;
}

uint8_t clampByte(int v) {
    return static_cast<uint8_t>(std::clamp(v, 0, 255));
}

}  // namespace

// format_ has to stay declared before frame_ in the class: members are built in declaration order,
// and frame_ takes its size from the header.
SyntheticFrameSource::SyntheticFrameSource(int width, int height, uint32_t compression)
    : format_(makeBitmapInfo(width, height, compression)),
      picture_(size_t(width) * size_t(height)),
      frame_(format_.biSizeImage) {}

std::span<const uint8_t> SyntheticFrameSource::render(uint64_t index, uint32_t elapsedMs) {
    drawBars(index);
    const int w = format_.biWidth;
    const int h = format_.biHeight;
    // Side of one glyph dot in pixels: 4 at a width of 640, and 1 for anything narrower than 320.
    const int scale = std::max(1, w / 160);
    char text[32];
    std::snprintf(text, sizeof text, "#%06llu", static_cast<unsigned long long>(index % 1000000));
    fillRect(0, h - 12 * scale, w, 12 * scale, {0, 0, 0});
    drawText(4 * scale, h - 10 * scale, text, scale, {255, 255, 255});
    // 3723004 ms gives s = 3723 and ms = 4, shown as 01:02:03.004. Hours wrap at 100, which keeps
    // the text at the twelve characters its placement below counts on.
    const unsigned ms = elapsedMs % 1000, s = elapsedMs / 1000;
    std::snprintf(text, sizeof text, "%02u:%02u:%02u.%03u", s / 3600 % 100, s / 60 % 60, s % 60,
                  ms);
    drawText(w - 4 * scale - 12 * 6 * scale, h - 10 * scale, text, scale, {255, 255, 0});
    if (format_.biCompression == kBiRgb)
        packBgrBottomUp();
    else
        packYuyv();
    return frame_;
}

void SyntheticFrameSource::drawBars(uint64_t index) {
    static constexpr Rgb kBars[] = {{235, 235, 235}, {235, 235, 16}, {16, 235, 235}, {16, 235, 16},
                                    {235, 16, 235},  {235, 16, 16},  {16, 16, 235},  {16, 16, 16}};
    const int w = format_.biWidth;
    const int h = format_.biHeight;
    const int barWidth = std::max(1, w / 8);
    // The colour at x is taken from x + shift, so the bars move left by four pixels a picture. The
    // % 8 below serves widths that 8 does not divide: at 100 the bars are 12 wide, and positions
    // 96 to 99 wrap to the first colour instead of reading past the table.
    const int shift = int(index * 4 % uint64_t(w));
    for (int x = 0; x < w; ++x)
        picture_[size_t(x)] = kBars[((x + shift) % w) / barWidth % 8];
    for (int y = 1; y < h; ++y)
        std::copy_n(picture_.begin(), w, picture_.begin() + ptrdiff_t(y) * w);
    // A box that bounces down the picture, so motion shows in both directions.
    const int box = h / 6;
    const int travel = std::max(1, h - box - 12 * std::max(1, w / 160));
    // A triangle wave. At 640 x 480 travel is 480 - 80 - 48 = 352: picture 117 has phase 351 and y
    // 351, picture 118 has phase 354 and y 704 - 354 = 350. At its lowest the box just touches the
    // strip.
    const int phase = int(index * 3 % uint64_t(2 * travel));
    fillRect(w / 2 - box / 2, phase < travel ? phase : 2 * travel - phase, box, box,
             {128, 128, 128});
}

void SyntheticFrameSource::fillRect(int x, int y, int w, int h, Rgb colour) {
    const int x0 = std::max(0, x), y0 = std::max(0, y);
    const int x1 = std::min(format_.biWidth, x + w), y1 = std::min(format_.biHeight, y + h);
    for (int row = y0; row < y1; ++row)
        std::fill_n(&picture_[size_t(row) * format_.biWidth + x0], std::max(0, x1 - x0), colour);
}

void SyntheticFrameSource::drawText(int x, int y, const char* text, int scale, Rgb colour) {
    for (; *text; ++text, x += 6 * scale) {
        const Glyph* g = findGlyph(*text);
        // An unknown character leaves an empty cell, as the loop header still moves x on.
        if (!g)
            continue;
        for (int row = 0; row < 7; ++row)
            for (int col = 0; col < 5; ++col)
                if (g->rows[row] & (16 >> col))
                    fillRect(x + col * scale, y + row * scale, scale, scale, colour);
    }
}

void SyntheticFrameSource::packBgrBottomUp() {
    const int w = format_.biWidth;
    const int h = format_.biHeight;
    for (int y = 0; y < h; ++y) {
        uint8_t* out = &frame_[size_t(h - 1 - y) * w * 3];
        const Rgb* in = &picture_[size_t(y) * w];
        for (int x = 0; x < w; ++x) {
            *out++ = in[x].b;
            *out++ = in[x].g;
            *out++ = in[x].r;
        }
    }
}

void SyntheticFrameSource::packYuyv() {
    const int w = format_.biWidth;
    const int h = format_.biHeight;
    // BT.601 weights in 256ths; 128 rounds and 16 is the level of black. White at 255 gives 219 +
    // 16 = 235.
    auto luma = [](Rgb p) { return clampByte((66 * p.r + 129 * p.g + 25 * p.b + 128) / 256 + 16); };
    for (int y = 0; y < h; ++y) {
        uint8_t* out = &frame_[size_t(y) * w * 2];
        const Rgb* in = &picture_[size_t(y) * w];
        for (int x = 0; x + 1 < w; x += 2) {
            const Rgb a = in[x], b = in[x + 1];
            // The pair shares one chroma sample, taken from its mean colour. Each set of chroma
            // weights below sums to zero, so any grey comes out as 128.
            const int r = (a.r + b.r) / 2, g = (a.g + b.g) / 2, bl = (a.b + b.b) / 2;
            *out++ = luma(a);
            *out++ = clampByte((-38 * r - 74 * g + 112 * bl + 128) / 256 + 128);
            *out++ = luma(b);
            *out++ = clampByte((112 * r - 94 * g - 18 * bl + 128) / 256 + 128);
        }
    }
}

}  // namespace vq
