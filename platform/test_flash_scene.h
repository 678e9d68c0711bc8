// The "test:flash" camera's scene: a large block of the test picture is white for
// the first kLitNs of each whole second of the monotonic clock that sound blocks
// are stamped with, and black otherwise. A beep at those same seconds (the test
// microphone's "ticks", or a program playing into the sound server) then lets
// `vqx avsync` measure how far sound and pictures of a recording stand apart.
#pragma once

#include <cstdint>
#include <span>

#include "platform/camera_format.h"

namespace vq {

class TestFlashScene {
public:
    static constexpr int64_t kLitNs = 100'000'000;
    static constexpr int64_t kPeriodNs = 1'000'000'000;

    // Whether the block is white at `monotonicNs`.
    static bool litAt(int64_t monotonicNs);

    // Paints the block, white or black, into a frame of `format` (bottom-up BGR24,
    // YUYV or I420) that the camera is about to deliver.
    static void paint(std::span<uint8_t> frame, const BitmapInfoHeader& format, bool lit);
};

}  // namespace vq
