// How far the sound of a recording stands from its pictures, from what a camera
// filming a light that flashes once a second and a microphone hearing a beep at
// the same moments recorded (`vqrecord --camera test:flash --sound test:ticks`, or
// a beep played into the sound server). Pure: it takes decoded pictures' mean
// luma and decoded sound, never a file.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vq {

// One decoded picture: the time its record carries (the tick, unwrapped, in ms)
// and its mean luma, 0 to 255.
struct PictureLuma {
    int64_t ms = 0;
    double luma = 0;
};

// Where the flashes begin, in ms of the pictures' clock. A flash is seen in the
// first bright picture after a dark one, which may come up to a grab interval
// after the light came on. Flashes that come once a second on the recording's own
// clock share a phase, which lies after every dark picture's time and at or
// before every first bright one's, each taken modulo a second; `resolutionMs` is
// how wide that range is. When a whole second of the clock lies in it, the onsets
// are put there: the test camera lights up at whole seconds of the monotonic
// clock, whose milliseconds the ticks are. Else at the latest phase in the range.
// Flashes that share no phase each begin at their first bright picture, and
// `resolutionMs` is the longest step from the dark picture before one.
struct FlashOnsets {
    std::vector<double> ms;
    double resolutionMs = 0;
    bool onCommonPhase = false;
    bool onWholeSeconds = false;
};
FlashOnsets findFlashOnsets(std::span<const PictureLuma> pictures);

// Where beeps begin, in ms of the pictures' clock: `samples` (mono, -1 to 1, at
// `sampleRate`) begin at `startMs`. A beep begins at the first sample whose short
// window's energy rises from near the noise floor to well above it, after at
// least a quarter of a second below.
std::vector<double> findBeepOnsets(std::span<const float> samples, int sampleRate, double startMs);

struct AvOffset {
    double pictureMs = 0;  // the flash
    double soundMs = 0;    // the beep nearest to it
    double offsetMs() const { return soundMs - pictureMs; }
};

struct AvSyncReport {
    FlashOnsets flashes;
    size_t beeps = 0;
    // Each flash with its beep: the first within half a second of it, each later one
    // within half a second of where the offset before puts it, so that a drift of
    // more than half a second over the recording is followed.
    std::vector<AvOffset> offsets;
    double medianMs = 0;
    // Least-squares slope of the offsets over the flashes' times, in ms an hour;
    // nothing with fewer than two offsets a second or more apart.
    std::optional<double> driftMsPerHour;
};

// Pairs the flashes with the beeps. Nothing, with a one-line reason in
// `error`, when there is no flash, no beep, or no flash with a beep near it.
std::optional<AvSyncReport> measureAvSync(std::span<const PictureLuma> pictures,
                                          std::span<const float> samples, int sampleRate,
                                          double soundStartMs, std::string& error);

}  // namespace vq
