/*
 * Reduces blocks of 16-bit sound to a recent peak in dB and paints such a level as a
 * three-coloured bar. LevelMeter::add keeps one peak per block, stamped with the time the block
 * ends, and drops those that have left the window; peakDb takes the largest one left.
 * drawLevelMeter shares no state with the meter: it works from the dB value it is handed.
 */
#include "recorder/level_meter.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace vq {
namespace {

constexpr double kFullScale = 32767.0;
constexpr double kYellowFromDb = -12.0;
constexpr double kRedFromDb = -3.0;

// The width of the scale, inside the frame, that `db` fills.
int32_t filledWidth(double db, int32_t width) {
    // Linear in dB: on the 102 pixels inside the frame, -12 dB gives (-12 + 60) / 60 = 0.8, so 82
    // pixels, and -3 dB gives 97.
    const double share = (std::clamp(db, kMeterFloorDb, 0.0) - kMeterFloorDb) / -kMeterFloorDb;
    return int32_t(std::lround(share * width));
}

}  // namespace

void LevelMeter::add(const SoundBlock& block, const SoundFormat& format) {
    if (format.sampleRate <= 0 || format.channels <= 0 || block.samples.empty())
        return;
    int32_t peak = 0;
    for (int16_t s : block.samples)
        peak = std::max(peak, std::abs(int32_t(s)));
    const int64_t frames = int64_t(block.samples.size()) / format.channels;
    // capturedNs counts as the block's start: 800 frames at 8000 Hz end 100 ms later.
    const int64_t endNs = block.capturedNs + frames * 1'000'000'000 / format.sampleRate;
    peaks_.push_back({endNs, peak});
    // The window ends with the newest sound, not now: sound arrives late, in bursts.
    while (peaks_.size() > 1 && peaks_.front().endNs <= endNs - kMeterWindowNs)
        peaks_.pop_front();
}

double LevelMeter::peakDb() const {
    int32_t peak = 0;
    for (const Peak& p : peaks_)
        peak = std::max(peak, p.value);
    if (peak == 0)
        return kMeterFloorDb;
    // The most negative sample is a step beyond the positive full scale.
    return std::clamp(20.0 * std::log10(peak / kFullScale), kMeterFloorDb, 0.0);
}

void drawLevelMeter(Surface& surface, double db) {
    const Rect& r = kMeterRect;
    surface.fillRect(r, kMeterFrameColour);
    const Rect scale{r.left + 1, r.top + 1, r.right - 1, r.bottom - 1};
    const int32_t width = scale.right - scale.left;
    surface.fillRect(scale, kMeterEmptyColour);
    const int32_t filled = filledWidth(db, width);
    const int32_t yellowAt = filledWidth(kYellowFromDb, width);
    const int32_t redAt = filledWidth(kRedFromDb, width);
    // Cuts each zone at the filled width: at -6 dB, 92 pixels are filled, green to 82, yellow to
    // 92, no red.
    const auto part = [&](int32_t from, int32_t to, uint32_t colour) {
        to = std::min(to, filled);
        if (to > from)
            surface.fillRect({scale.left + from, scale.top, scale.left + to, scale.bottom}, colour);
    };
    part(0, yellowAt, kMeterLowColour);
    part(yellowAt, redAt, kMeterHighColour);
    part(redAt, width, kMeterLoudColour);
}

}  // namespace vq
