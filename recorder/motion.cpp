#include "recorder/motion.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>

namespace vq {
namespace {

// How fast the background follows a cell: a 16th of the gap per picture where the
// cell is unchanged, a 256th where it changed.
constexpr int kFollowShift = 4;
constexpr int kChangedFollowShift = 8;
// Pixels read across and down a cell, at most: 4 x 4 of a 640 x 480 picture's 8 x 8.
constexpr int kMaxSamples = 4;

// Where a picture's luma lies: rows of `rowBytes`; for BGR, bottom-up and weighed
// from its three colours.
struct LumaLayout {
    const uint8_t* data = nullptr;
    int width = 0, height = 0;
    size_t rowBytes = 0;
    bool bgr = false;
};

std::optional<LumaLayout> layoutOf(const BitmapInfoHeader& f, std::span<const uint8_t> frame) {
    const int w = f.biWidth, h = std::abs(f.biHeight);
    if (w < MotionDetector::kWidth || h < MotionDetector::kHeight)
        return std::nullopt;
    LumaLayout out{frame.data(), w, h};
    size_t need = 0;
    if (f.biCompression == kFourccYuy2) {
        out.rowBytes = size_t(w) * 2;
        need = out.rowBytes * size_t(h);
    } else if (f.biCompression == kFourccI420) {
        out.rowBytes = size_t(w);
        need = out.rowBytes * size_t(h) * 3 / 2;
    } else if (f.biCompression == kBiRgb && f.biBitCount == 24) {
        out.rowBytes = size_t(w) * 3;
        need = out.rowBytes * size_t(h);
        out.bgr = true;
    } else {
        return std::nullopt;
    }
    if (frame.size() < need)
        return std::nullopt;
    return out;
}

// The grey copy for one layout: `Step` bytes from pixel to pixel, BGR when 3.
template <int Step>
void copyCells(const LumaLayout& in, uint8_t* grey) {
    constexpr int kW = MotionDetector::kWidth, kH = MotionDetector::kHeight;
    const int w = in.width, h = in.height;
    for (int cy = 0; cy < kH; ++cy) {
        const int y0 = cy * h / kH, y1 = (cy + 1) * h / kH;
        const int ystep = std::max(1, (y1 - y0) / kMaxSamples);
        for (int cx = 0; cx < kW; ++cx) {
            const int x0 = cx * w / kW, x1 = (cx + 1) * w / kW;
            const int xstep = std::max(1, (x1 - x0) / kMaxSamples);
            int sum = 0, n = 0;
            for (int y = y0; y < y1; y += ystep) {
                // Bottom-up rows for BGR.
                const uint8_t* row = in.data + size_t(Step == 3 ? h - 1 - y : y) * in.rowBytes;
                for (int x = x0; x < x1; x += xstep, ++n) {
                    const uint8_t* p = row + size_t(x) * Step;
                    sum += Step == 3 ? (29 * p[0] + 150 * p[1] + 77 * p[2]) >> 8 : p[0];
                }
            }
            grey[cy * kW + cx] = uint8_t((sum + n / 2) / n);
        }
    }
}

}  // namespace

MotionDetector::MotionDetector(int sensitivity)
    : thresholdCells_(int(std::lround(thresholdFor(sensitivity) * kCells))) {}

double MotionDetector::thresholdFor(int sensitivity) {
    const int s = std::clamp(sensitivity, kMinMotionSensitivity, kMaxMotionSensitivity);
    return (kMaxMotionSensitivity + 1 - s) * 0.0005;
}

bool MotionDetector::see(std::span<const uint8_t> grey) {
    if (grey.size() != size_t(kCells))
        return false;
    if (background_.empty()) {
        background_.resize(kCells);
        for (int i = 0; i < kCells; ++i)
            background_[size_t(i)] = int32_t(grey[size_t(i)]) << 8;
        changedShare_ = 0;
        return false;
    }
    // Light that changes over the whole picture moves every cell alike: measured
    // from the median change, it changes none.
    gaps_.resize(kCells);
    for (int i = 0; i < kCells; ++i)
        gaps_[size_t(i)] = (int32_t(grey[size_t(i)]) << 8) - background_[size_t(i)];
    scratch_ = gaps_;
    std::nth_element(scratch_.begin(), scratch_.begin() + kCells / 2, scratch_.end());
    const int32_t light = scratch_[size_t(kCells / 2)];
    int changed = 0;
    for (int i = 0; i < kCells; ++i) {
        int32_t& bg = background_[size_t(i)];
        const int32_t now = int32_t(grey[size_t(i)]) << 8;
        const bool differs = std::abs(gaps_[size_t(i)] - light) > (kNoiseFloor << 8);
        changed += differs;
        // Rounded towards the picture, so that the background reaches it.
        const int32_t gap = now - bg;
        const int shift = differs ? kChangedFollowShift : kFollowShift;
        bg += gap >= 0 ? (gap + (1 << shift) - 1) >> shift : -((-gap + (1 << shift) - 1) >> shift);
    }
    changedShare_ = double(changed) / kCells;
    return changed > thresholdCells_;
}

bool greyCopy(const BitmapInfoHeader& format, std::span<const uint8_t> frame,
              std::vector<uint8_t>& grey) {
    const std::optional<LumaLayout> layout = layoutOf(format, frame);
    if (!layout)
        return false;
    grey.resize(MotionDetector::kCells);
    if (layout->bgr)
        copyCells<3>(*layout, grey.data());
    else if (layout->rowBytes == size_t(layout->width) * 2)
        copyCells<2>(*layout, grey.data());
    else
        copyCells<1>(*layout, grey.data());
    return true;
}

}  // namespace vq
