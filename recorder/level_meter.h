// How loud the microphone is, for the preview: the peak of the last ~100 ms of
// sound on a dB scale, and the small bar that shows it in the picture's lower
// right corner, the one corner no other overlay uses.
//
// Capture thread only.
#pragma once

#include <cstdint>
#include <deque>

#include "common/surface.h"
#include "platform/sound_source.h"
#include "recorder/dialog_link.h"

namespace vq {

// The scale's foot: quieter sound shows as an empty bar.
inline constexpr double kMeterFloorDb = -60.0;
// How much sound the peak is taken over.
inline constexpr int64_t kMeterWindowNs = 100'000'000;
// Where the bar is drawn in the 640 x 480 display: its frame, one pixel wide,
// around the scale.
inline constexpr Rect kMeterRect{kDisplayWidth - 8 - 104, kDisplayHeight - 8 - 10,
                                 kDisplayWidth - 8, kDisplayHeight - 8};
inline constexpr uint32_t kMeterFrameColour = 0xC0C0C0;  // light grey (0x00BBGGRR)
inline constexpr uint32_t kMeterEmptyColour = 0x000000;
inline constexpr uint32_t kMeterLowColour = 0x00FF00;   // green, below -12 dB
inline constexpr uint32_t kMeterHighColour = 0x00FFFF;  // yellow, -12 to -3 dB
inline constexpr uint32_t kMeterLoudColour = 0x0000FF;  // red, above -3 dB

class LevelMeter {
public:
    void add(const SoundBlock& block, const SoundFormat& format);
    // The peak over the last kMeterWindowNs of sound added, in dB below full
    // scale, never under kMeterFloorDb; the floor before any sound.
    double peakDb() const;
    void clear() { peaks_.clear(); }

private:
    struct Peak {
        int64_t endNs = 0;
        int32_t value = 0;
    };
    std::deque<Peak> peaks_;  // one a block, oldest first
};

// The bar for `db` (kMeterFloorDb to 0) over whatever is in kMeterRect.
void drawLevelMeter(Surface& surface, double db);

}  // namespace vq
