/*
 * Supplies the real clock and the calendar conversion that the real and the simulated clock share.
 * Ticks and nanoseconds both come from CLOCK_MONOTONIC, so they can be compared, while the
 * calendar time comes from the wall clock and may jump.
 */
#include "common/clock.h"

#include <chrono>
#include <thread>

#include "common/wake_signal.h"

namespace vq {

uint32_t SystemClock::tickMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    const uint64_t ms = uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1'000'000u;
    // Wraps after about 49.7 days, so spans must be taken as uint32_t differences.
    return static_cast<uint32_t>(ms);
}

int64_t SystemClock::monotonicNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

RecordTime SystemClock::localTime() {
    return recordTimeFromEpoch(std::time(nullptr));
}

void SystemClock::sleepMs(uint32_t ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

bool SystemClock::waitMs(uint32_t ms, WakeSignal& signal, uint64_t seen) {
    return signal.waitRealMs(ms, seen);
}

bool Clock::waitMs(uint32_t ms, WakeSignal& signal, uint64_t seen) {
    if (signal.raisedSince(seen))
        return true;
    sleepMs(ms);
    // Asked again because another thread may raise the signal during the sleep, which does not
    // shorten it.
    return signal.raisedSince(seen);
}

RecordTime ManualClock::localTime() {
    return recordTimeFromEpoch(startSeconds_ + static_cast<std::time_t>(elapsedMs_ / 1000));
}

RecordTime recordTimeFromEpoch(std::time_t seconds) {
    std::tm tm{};
    localtime_r(&seconds, &tm);
    // tm counts years from 1900 and months from 0.
    return RecordTime{
        static_cast<uint16_t>(tm.tm_year + 1900), static_cast<uint16_t>(tm.tm_mon + 1),
        static_cast<uint16_t>(tm.tm_mday),        static_cast<uint16_t>(tm.tm_hour),
        static_cast<uint16_t>(tm.tm_min),         static_cast<uint16_t>(tm.tm_sec)};
}

}  // namespace vq
