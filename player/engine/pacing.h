// The arithmetic of real-time playback: how long to wait before a record, how far
// through the file playback is, and where a seek starts. Pure, so it is tested
// on its own and the reader thread stays a thin loop.
#pragma once

#include <algorithm>
#include <cstdint>

namespace vq {

inline constexpr uint32_t kFirstRecordPaceMs = 10;
inline constexpr uint32_t kMaxPaceMs = 1000;

struct PaceState {
    bool first = true;  // the next record is the first since the start or a seek
    uint32_t lastTick = 0;
    uint32_t pace = kFirstRecordPaceMs;
};

// Returns the sleep before handing on a record with this tick: the tick difference
// plus 1 ms, wrapping as unsigned, at most 1000 ms. The first record after a start
// or a seek keeps the previous pace.
inline uint32_t nextPace(PaceState& s, uint32_t tick) {
    if (s.first)
        s.first = false;
    else
        s.pace = std::min(tick - s.lastTick + 1u, kMaxPaceMs);
    s.lastTick = tick;
    return s.pace;
}

// Percent of the file consumed; the header is never counted, so a file ends below 100.
inline int32_t progressPercent(uint64_t consumed, uint64_t size) {
    if (size == 0)
        return 0;
    return int32_t(std::min<uint64_t>(consumed * 100 / size, 100));
}

// Bytes after the file header at which a seek to `percent` starts scanning.
inline uint64_t seekOffset(int32_t percent, uint64_t size) {
    return uint64_t(uint32_t(percent)) * size / 100;
}

}  // namespace vq
