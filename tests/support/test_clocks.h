// Clocks and waits for tests of threaded code: a clock whose sleeps are logged and
// return at once, one that compresses real time, and polling with a deadline.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "common/clock.h"

namespace vq::testing_support {

// Sleeps are logged and return at once: the reader's pacing, checked exactly.
class LoggingClock final : public Clock {
public:
    uint32_t tickMs() override { return 0; }
    RecordTime localTime() override { return {}; }
    void sleepMs(uint32_t ms) override {
        std::lock_guard lock(mutex_);
        sleeps_.push_back(ms);
    }
    std::vector<uint32_t> sleeps() const {
        std::lock_guard lock(mutex_);
        return sleeps_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<uint32_t> sleeps_;
};

// Sleeps a tenth of what is asked: real pacing, compressed.
class FastClock final : public Clock {
public:
    uint32_t tickMs() override { return 0; }
    RecordTime localTime() override { return {}; }
    void sleepMs(uint32_t ms) override {
        std::this_thread::sleep_for(std::chrono::microseconds(ms * 100));
    }
};

// Polls `pred` every millisecond until it holds or the time is up.
template <typename Pred>
bool waitFor(Pred pred, int timeoutMs = 20'000) {
    for (int waited = 0; waited < timeoutMs; ++waited) {
        if (pred())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return pred();
}

}  // namespace vq::testing_support
