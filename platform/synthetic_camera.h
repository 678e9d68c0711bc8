// A camera picture made up from nothing: scrolling colour bars, a frame counter
// and a running clock. Frames come out exactly as a webcam driver delivers them,
// bottom-up BGR24 (uncompressed) or packed YUYV 4:2:2, so everything downstream
// of the camera can run without one.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "platform/camera_format.h"

namespace vq {

class SyntheticFrameSource {
public:
    // compression: kBiRgb or kFourccYuy2. Width and height must be even.
    SyntheticFrameSource(int width, int height, uint32_t compression);

    const BitmapInfoHeader& format() const { return format_; }
    // Picture number `index`, taken `elapsedMs` after the source started. The span
    // stays valid until the next call.
    std::span<const uint8_t> render(uint64_t index, uint32_t elapsedMs);

private:
    struct Rgb {
        uint8_t r, g, b;
    };
    void drawBars(uint64_t index);
    void fillRect(int x, int y, int w, int h, Rgb colour);
    void drawText(int x, int y, const char* text, int scale, Rgb colour);
    void packBgrBottomUp();
    void packYuyv();

    BitmapInfoHeader format_;
    std::vector<Rgb> picture_;  // top-down working picture
    std::vector<uint8_t> frame_;
};

}  // namespace vq
