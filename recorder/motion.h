// Movement in a camera picture. Each picture is boiled down to a small grey copy
// (kWidth x kHeight cells, each the average luma of its part of the picture, which
// also averages camera noise away) and compared with a background that follows
// the scene slowly: cells that differ from it by more than kNoiseFloor are
// changed, and the picture moves when the share of changed cells passes the
// threshold its sensitivity sets. Cells that match the background follow it
// quickly (light that changes slowly is absorbed), changed ones slowly, so that a
// passing object leaves no trail, while one that stays becomes background in time.
// A change of light over the whole picture is taken out first: cells are compared
// after the median cell's change is subtracted.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "platform/camera_format.h"

namespace vq {

inline constexpr int kMinMotionSensitivity = 1;
inline constexpr int kMaxMotionSensitivity = 100;
inline constexpr int kDefaultMotionSensitivity = 50;

class MotionDetector {
public:
    static constexpr int kWidth = 80;
    static constexpr int kHeight = 60;
    static constexpr int kCells = kWidth * kHeight;
    // Luma levels (of 255) a cell may stray from the background and still be unchanged.
    static constexpr int kNoiseFloor = 12;

    // kMinMotionSensitivity (a twentieth of the picture must change) to
    // kMaxMotionSensitivity (a two-thousandth, a couple of cells).
    explicit MotionDetector(int sensitivity = kDefaultMotionSensitivity);

    // The share of the picture (0..1) that must change for movement.
    static double thresholdFor(int sensitivity);

    // One grey copy (kCells bytes, rows top-down): whether it shows movement. The
    // first one after reset() becomes the background and never does.
    bool see(std::span<const uint8_t> grey);
    // The share of cells the last picture changed.
    double changedShare() const { return changedShare_; }
    void reset() { background_.clear(); }

private:
    int thresholdCells_;
    std::vector<int32_t> background_;  // luma in 1/256 levels; empty until the first picture
    std::vector<int32_t> gaps_;        // of the last picture from the background, per cell
    std::vector<int32_t> scratch_;     // the gaps, partly sorted
    double changedShare_ = 0;
};

// The grey copy of a camera frame of `format` (YUYV, I420 or bottom-up BGR24), into
// `grey` (resized to kCells): each cell the average of up to 4 x 4 pixels spread
// over its part of the picture. False for a frame too short for its format.
bool greyCopy(const BitmapInfoHeader& format, std::span<const uint8_t> frame,
              std::vector<uint8_t>& grey);

}  // namespace vq
