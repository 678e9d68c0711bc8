// Millisecond ticks and local time, behind an interface so that recording and
// pacing can run on a simulated clock in tests and in `vqx synth`.
#pragma once

#include <cstdint>
#include <ctime>

#include "common/recording_format.h"

namespace vq {

class WakeSignal;

class Clock {
public:
    virtual ~Clock() = default;
    // Milliseconds since an arbitrary start, wrapping at 2^32 like the system tick.
    virtual uint32_t tickMs() = 0;
    // Nanoseconds on the same clock, not wrapping: what sound blocks are stamped with.
    // By default the tick in nanoseconds, which wraps as the tick does.
    virtual int64_t monotonicNs() { return int64_t{tickMs()} * 1'000'000; }
    virtual RecordTime localTime() = 0;
    virtual void sleepMs(uint32_t ms) = 0;
    // Sleeps ms on this clock, or less when `signal` has been raised since its count
    // was `seen`; true when the signal ended it. This one looks at the signal only
    // before sleeping, which suits clocks whose time moves by their sleeps; a clock
    // of real time wakes at the raise.
    virtual bool waitMs(uint32_t ms, WakeSignal& signal, uint64_t seen);
};

// CLOCK_MONOTONIC in milliseconds truncated to 32 bits; local time by localtime_r.
class SystemClock final : public Clock {
public:
    uint32_t tickMs() override;
    int64_t monotonicNs() override;
    RecordTime localTime() override;
    void sleepMs(uint32_t ms) override;
    bool waitMs(uint32_t ms, WakeSignal& signal, uint64_t seen) override;
};

// Time that moves only when told to (sleepMs advances it): deterministic and instant.
// A wait returns at once, having advanced the time unless the signal was raised.
class ManualClock final : public Clock {
public:
    ManualClock(std::time_t startSeconds, uint32_t startTick)
        : startSeconds_(startSeconds), startTick_(startTick) {}
    uint32_t tickMs() override { return startTick_ + static_cast<uint32_t>(elapsedMs_); }
    int64_t monotonicNs() override {
        return (int64_t{startTick_} + static_cast<int64_t>(elapsedMs_)) * 1'000'000;
    }
    RecordTime localTime() override;
    void sleepMs(uint32_t ms) override { elapsedMs_ += ms; }
    void advanceMs(uint64_t ms) { elapsedMs_ += ms; }

private:
    std::time_t startSeconds_;
    uint32_t startTick_;
    uint64_t elapsedMs_ = 0;
};

RecordTime recordTimeFromEpoch(std::time_t seconds);

}  // namespace vq
