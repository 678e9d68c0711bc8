// Where the pictures, sound and text of an export fall in time. Pure arithmetic
// from the records' millisecond ticks to container times in milliseconds, so every
// rule is tested on its own tables.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vq {

// A picture alone has no next one to measure against: the recorder's grab interval.
inline constexpr int64_t kLonePictureMs = 50;
inline constexpr int64_t kSoundFrameMs = 20;
// Sound that would start this much later than the sound before it ends marks a
// break in the recording; shorter differences are drift and are closed up.
inline constexpr int64_t kSoundBreakMs = 200;

// The ticks as one line: each step is the signed 32-bit difference from the tick
// before, so a wrap at 2^32 reads as the small step it is. The first is 0.
std::vector<int64_t> unwrapTicks(std::span<const uint32_t> ticks);

struct PictureTime {
    int64_t pts = 0;
    int64_t dts = 0;
    int64_t duration = 0;
    bool operator==(const PictureTime&) const = default;
};

// captureMs[i] and showKey[i] belong to the i-th picture in decoding order: the
// unwrapped tick of its record and a key that orders the pictures as they are
// shown. Pictures are captured in the order they are shown, so the k-th picture
// shown is presented at the k-th smallest capture time (made strictly rising).
// Decoding times are those same times in decoding order, moved back by the least
// amount that keeps every picture decoded no later than it is shown. A duration
// reaches to the next picture shown; the last repeats the one before it.
std::vector<PictureTime> pictureTimes(std::span<const int64_t> captureMs,
                                      std::span<const int64_t> showKey);

// The pictures an export keeps, in decoding order, first and last included.
struct PictureRange {
    size_t first = 0;
    size_t last = 0;
    bool operator==(const PictureRange&) const = default;
};

// From the last key picture shown at or before `fromMs` (the first key picture
// when none is, since a file may begin only at one), to the last picture in
// decoding order that is shown before `toMs`: a picture shown at or after `toMs`
// stays when one shown before it needs it. Without `fromMs`, from the first
// picture. Nothing when no key picture is there to begin at or no picture is
// shown between the two.
std::optional<PictureRange> cutRange(std::span<const PictureTime> times,
                                     std::span<const uint8_t> key, std::optional<int64_t> fromMs,
                                     std::optional<int64_t> toMs);

struct TimedText {
    int64_t ms = 0;
    std::string text;
};

struct Cue {
    int64_t start = 0;
    int64_t end = 0;
    std::string text;
    bool operator==(const Cue&) const = default;
};

// One cue for each change of text, lasting until the next change, the last until
// `endMs`. A mark before 0 shows from 0; marks at or after `endMs` never show.
std::vector<Cue> textCues(std::span<const TimedText> marks, int64_t endMs);

// Starts of the 20 ms sound frames, `frames[r]` of them belonging to the record
// at recordMs[r]: each record's frames follow on from the sound before them,
// unless the record begins more than kSoundBreakMs after that sound ends, when
// they start at the record's time. Never before 0.
std::vector<int64_t> soundFrameStarts(std::span<const int64_t> recordMs,
                                      std::span<const uint32_t> frames);

}  // namespace vq
