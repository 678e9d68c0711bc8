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
constexpr int kMaxSamples = 8;

struct LumaReader {
    const uint8_t* data;
    int width, height;
    uint32_t compression;
    size_t rowBytes;

    int at(int x, int y) const {
        if (compression == kFourccYuy2)
            return data[size_t(y) * rowBytes + size_t(x) * 2];
        if (compression == kFourccI420)
            return data[size_t(y) * rowBytes + size_t(x)];
        // Bottom-up BGR.
        const uint8_t* p = data + size_t(height - 1 - y) * rowBytes + size_t(x) * 3;
        return (29 * p[0] + 150 * p[1] + 77 * p[2]) >> 8;
    }
};

std::optional<LumaReader> readerFor(const BitmapInfoHeader& f, std::span<const uint8_t> frame) {
    const int w = f.biWidth, h = std::abs(f.biHeight);
    if (w < MotionDetector::kWidth || h < MotionDetector::kHeight)
        return std::nullopt;
    size_t rowBytes = 0, need = 0;
    if (f.biCompression == kFourccYuy2) {
        rowBytes = size_t(w) * 2;
        need = rowBytes * size_t(h);
    } else if (f.biCompression == kFourccI420) {
        rowBytes = size_t(w);
        need = rowBytes * size_t(h) * 3 / 2;
    } else if (f.biCompression == kBiRgb && f.biBitCount == 24) {
        rowBytes = size_t(w) * 3;
        need = rowBytes * size_t(h);
    } else {
        return std::nullopt;
    }
    if (frame.size() < need)
        return std::nullopt;
    return LumaReader{frame.data(), w, h, f.biCompression, rowBytes};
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
    const std::optional<LumaReader> reader = readerFor(format, frame);
    if (!reader)
        return false;
    grey.resize(MotionDetector::kCells);
    const int w = reader->width, h = reader->height;
    for (int cy = 0; cy < MotionDetector::kHeight; ++cy) {
        const int y0 = cy * h / MotionDetector::kHeight,
                  y1 = (cy + 1) * h / MotionDetector::kHeight;
        const int ystep = std::max(1, (y1 - y0) / kMaxSamples);
        for (int cx = 0; cx < MotionDetector::kWidth; ++cx) {
            const int x0 = cx * w / MotionDetector::kWidth;
            const int x1 = (cx + 1) * w / MotionDetector::kWidth;
            const int xstep = std::max(1, (x1 - x0) / kMaxSamples);
            int sum = 0, n = 0;
            for (int y = y0; y < y1; y += ystep)
                for (int x = x0; x < x1; x += xstep, ++n)
                    sum += reader->at(x, y);
            grey[size_t(cy) * MotionDetector::kWidth + size_t(cx)] = uint8_t((sum + n / 2) / n);
        }
    }
    return true;
}

}  // namespace vq
