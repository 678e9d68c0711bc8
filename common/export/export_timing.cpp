/*
 * Turns record ticks into container times in steps that feed one another: pictureTimes gives each
 * picture its place, and cutRange searches those places for the part to keep. The text and sound
 * functions work from record times alone. No function keeps state between calls. Paired inputs of
 * unequal length are read up to the shorter one, and empty input gives an empty result or nothing.
 */
#include "common/export/export_timing.h"

#include <algorithm>
#include <numeric>

namespace vq {

std::vector<int64_t> unwrapTicks(std::span<const uint32_t> ticks) {
    std::vector<int64_t> out(ticks.size());
    // The subtraction wraps at 2^32 before the cast gives it a sign: from 4294967290 to 5 is a
    // step of 11, and from 100 to 90 a step of -10.
    for (size_t i = 1; i < ticks.size(); ++i)
        out[i] = out[i - 1] + int32_t(ticks[i] - ticks[i - 1]);
    return out;
}

std::vector<PictureTime> pictureTimes(std::span<const int64_t> captureMs,
                                      std::span<const int64_t> showKey) {
    const size_t n = std::min(captureMs.size(), showKey.size());
    std::vector<int64_t> slots(captureMs.begin(), captureMs.begin() + ptrdiff_t(n));
    std::sort(slots.begin(), slots.end());
    for (size_t k = 1; k < n; ++k)
        slots[k] = std::max(slots[k], slots[k - 1] + 1);

    // shown[k]: the decoding index of the k-th picture shown.
    std::vector<size_t> shown(n);
    std::iota(shown.begin(), shown.end(), size_t{0});
    std::stable_sort(shown.begin(), shown.end(),
                     [&](size_t a, size_t b) { return showKey[a] < showKey[b]; });

    std::vector<PictureTime> out(n);
    for (size_t k = 0; k < n; ++k) {
        PictureTime& t = out[shown[k]];
        t.pts = slots[k];
        if (k + 1 < n)
            t.duration = slots[k + 1] - slots[k];
        else
            t.duration = k > 0 ? slots[k] - slots[k - 1] : kLonePictureMs;
    }
    // Pictures captured at 0, 50 and 100 and shown in the order first, third, second are presented
    // at 0, 100 and 50 in decoding order. The third is shown 50 before its own slot, so all
    // decoding times move back by 50, to -50, 0 and 50.
    int64_t delay = 0;
    for (size_t i = 0; i < n; ++i)
        delay = std::max(delay, slots[i] - out[i].pts);
    for (size_t i = 0; i < n; ++i)
        out[i].dts = slots[i] - delay;
    return out;
}

std::optional<PictureRange> cutRange(std::span<const PictureTime> times,
                                     std::span<const uint8_t> key, std::optional<int64_t> fromMs,
                                     std::optional<int64_t> toMs) {
    const size_t n = std::min(times.size(), key.size());
    if (n == 0)
        return std::nullopt;
    PictureRange range{0, n - 1};
    if (fromMs) {
        std::optional<size_t> best;
        for (size_t i = 0; i < n; ++i)
            if (key[i] && times[i].pts <= *fromMs && (!best || times[i].pts > times[*best].pts))
                best = i;
        for (size_t i = 0; i < n && !best; ++i)
            if (key[i])
                best = i;
        if (!best)
            return std::nullopt;
        range.first = *best;
    }
    if (toMs) {
        std::optional<size_t> last;
        // Pictures decoded after the key picture but shown before it do not count here, so they
        // alone cannot make a cut.
        for (size_t i = range.first; i < n; ++i)
            if (times[i].pts < *toMs && times[i].pts >= times[range.first].pts)
                last = i;
        if (!last)
            return std::nullopt;
        range.last = *last;
    }
    return range;
}

std::vector<Cue> textCues(std::span<const TimedText> marks, int64_t endMs) {
    std::vector<TimedText> sorted(marks.begin(), marks.end());
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const TimedText& a, const TimedText& b) { return a.ms < b.ms; });
    std::vector<Cue> cues;
    for (const TimedText& m : sorted) {
        const int64_t at = std::max<int64_t>(m.ms, 0);
        if (at >= endMs)
            break;
        if (!cues.empty() && cues.back().text == m.text)
            continue;
        if (!cues.empty() && cues.back().start == at)
            cues.pop_back();  // replaced before it ever showed
        // After the pop an older cue is last again: A at 0, B at 100 and A at 100 leave one A, not
        // two.
        if (!cues.empty() && cues.back().text == m.text)
            continue;
        cues.push_back(Cue{at, endMs, m.text});
    }
    for (size_t i = 0; i + 1 < cues.size(); ++i)
        cues[i].end = cues[i + 1].start;
    return cues;
}

std::vector<int64_t> soundFrameStarts(std::span<const int64_t> recordMs,
                                      std::span<const uint32_t> frames) {
    std::vector<int64_t> starts;
    int64_t soundEnd = 0;
    bool first = true;
    for (size_t r = 0; r < std::min(recordMs.size(), frames.size()); ++r) {
        if (frames[r] == 0)
            continue;
        // With sound ending at 40, a record at 240 still follows on at 40, while one at 241 starts
        // at 241.
        if (first || recordMs[r] > soundEnd + kSoundBreakMs)
            soundEnd = std::max<int64_t>(recordMs[r], first ? 0 : soundEnd);
        first = false;
        for (uint32_t f = 0; f < frames[r]; ++f) {
            starts.push_back(soundEnd);
            soundEnd += kSoundFrameMs;
        }
    }
    return starts;
}

}  // namespace vq
