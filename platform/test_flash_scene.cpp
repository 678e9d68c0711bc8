#include "platform/test_flash_scene.h"

#include <algorithm>

namespace vq {
namespace {

// The block leaves a tenth of the picture on each side, so that the frame counter
// and the clock at the bottom stay readable.
struct Block {
    int x0, y0, x1, y1;
};

Block blockOf(int width, int height) {
    // Even edges keep YUYV pairs and 4:2:0 chroma whole.
    const auto even = [](int v) { return v & ~1; };
    return {even(width / 10), even(height / 10), even(width - width / 10),
            even(height - height / 10)};
}

void fillPlane(uint8_t* plane, int stride, const Block& b, int bytesPerPixel, uint8_t value) {
    for (int y = b.y0; y < b.y1; ++y)
        std::fill_n(plane + size_t(y) * size_t(stride) + size_t(b.x0) * bytesPerPixel,
                    size_t(b.x1 - b.x0) * bytesPerPixel, value);
}

}  // namespace

bool TestFlashScene::litAt(int64_t monotonicNs) {
    // Seconds before the clock's zero are seconds too.
    const int64_t intoSecond = ((monotonicNs % kPeriodNs) + kPeriodNs) % kPeriodNs;
    return intoSecond < kLitNs;
}

void TestFlashScene::paint(std::span<uint8_t> frame, const BitmapInfoHeader& format, bool lit) {
    const int w = format.biWidth, h = format.biHeight;
    if (w <= 0 || h <= 0 || frame.size() < format.biSizeImage)
        return;
    const Block b = blockOf(w, h);
    // Studio-range extremes, as a camera's YUV gives them.
    const uint8_t luma = lit ? 235 : 16;
    if (format.biCompression == kBiRgb) {
        // Rows run bottom-up; the block sits in the middle either way.
        fillPlane(frame.data(), w * 3, b, 3, lit ? 255 : 0);
    } else if (format.biCompression == kFourccYuy2) {
        for (int y = b.y0; y < b.y1; ++y) {
            uint8_t* row = frame.data() + size_t(y) * size_t(w) * 2;
            for (int x = b.x0; x < b.x1; x += 2) {
                uint8_t* pair = row + size_t(x) * 2;
                pair[0] = luma;
                pair[1] = 128;
                pair[2] = luma;
                pair[3] = 128;
            }
        }
    } else if (format.biCompression == kFourccI420) {
        uint8_t* y = frame.data();
        uint8_t* u = y + size_t(w) * size_t(h);
        uint8_t* v = u + size_t(w / 2) * size_t(h / 2);
        fillPlane(y, w, b, 1, luma);
        const Block half{b.x0 / 2, b.y0 / 2, b.x1 / 2, b.y1 / 2};
        fillPlane(u, w / 2, half, 1, 128);
        fillPlane(v, w / 2, half, 1, 128);
    }
}

}  // namespace vq
