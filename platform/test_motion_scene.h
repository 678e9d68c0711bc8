// The "test:motion=S1,S2,..." camera: the test camera's picture replaced by a still
// grey scene with a little deterministic pixel noise, across which a dark block
// moves for kMoveMs from each of the given seconds after connection, by the
// camera's own clock (the time each frame carries). What a motion detector must
// leave alone (noise on a still picture) and what it must see (the block) thus come
// at known moments, on a real or a manual clock alike.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "common/clock.h"
#include "platform/camera_driver.h"

namespace vq {

class MotionScene {
public:
    static constexpr uint32_t kMoveMs = 3000;
    // Largest change the noise makes to a pixel's luma, either way.
    static constexpr int kNoise = 3;

    explicit MotionScene(std::vector<uint32_t> startSeconds) : starts_(std::move(startSeconds)) {}

    // Whether the block is in the picture at `elapsedMs`, and where its left edge is.
    std::optional<int> blockX(uint32_t elapsedMs, int width) const;
    // Draws picture number `index`, taken `elapsedMs` after connection, into `frame`
    // of `format` (YUYV, I420 or bottom-up BGR24); false for a size it does not fit.
    bool draw(const BitmapInfoHeader& format, uint64_t index, uint32_t elapsedMs,
              std::span<uint8_t> frame);

private:
    // The picture's luma, top-down, noise and block included, into luma_.
    void paint(int width, int height, uint64_t index, std::optional<int> block);

    std::vector<uint32_t> starts_;
    std::vector<uint8_t> still_;  // the still scene, made once for the size
    int stillWidth_ = 0, stillHeight_ = 0;
    std::vector<uint8_t> luma_;
};

// "test:motion" (movement at 12 and 40 s) or "test:motion=S1,S2,..." (whole seconds,
// up to 86400): the seconds; nothing for any other name.
std::optional<std::vector<uint32_t>> motionSceneStarts(std::string_view name);

// The test camera showing the motion scene for `name`; null when the name is not one.
std::unique_ptr<CameraDriver> makeMotionSceneCamera(std::string_view name);
// The same on `clock`, for tests.
std::unique_ptr<CameraDriver> makeMotionSceneCamera(std::vector<uint32_t> starts, Clock& clock);

}  // namespace vq
