// Clocks and waits for tests of threaded code: a clock whose sleeps are logged and
// return at once, one that compresses real time, and polling with a deadline.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "common/clock.h"

namespace vq::testing_support {

// Sleeps are logged and return at once: the reader's pacing, checked exactly. A
// `compressed` one also sleeps a tenth of each, so that the decoder keeps up.
class LoggingClock final : public Clock {
public:
    explicit LoggingClock(bool compressed = false) : compressed_(compressed) {}
    uint32_t tickMs() override { return 0; }
    RecordTime localTime() override { return {}; }
    void sleepMs(uint32_t ms) override {
        {
            std::lock_guard lock(mutex_);
            sleeps_.push_back(ms);
        }
        if (compressed_)
            std::this_thread::sleep_for(std::chrono::microseconds(ms * 100));
    }
    std::vector<uint32_t> sleeps() const {
        std::lock_guard lock(mutex_);
        return sleeps_;
    }

private:
    const bool compressed_;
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

// Each sleep waits until the test lets it through: the reader hands on records one
// by one on the test's word. A sleep left waiting goes through after 10 s, so a
// failed test cannot hang on a reader that never ends.
class GatedClock final : public Clock {
public:
    uint32_t tickMs() override { return 0; }
    RecordTime localTime() override { return {}; }
    void sleepMs(uint32_t) override {
        std::unique_lock lock(mutex_);
        const uint64_t ticket = begun_++;
        // Ends when the test has let `ticket + 1` sleeps through, or after 10 s.
        changed_.wait_for(lock, std::chrono::seconds(10), [&] { return ticket < allowed_; });
    }
    // Lets the next `n` sleeps through.
    void allow(uint64_t n) {
        std::lock_guard lock(mutex_);
        allowed_ += n;
        changed_.notify_all();
    }
    void allowAll() { allow(uint64_t{1} << 40); }
    // Sleeps begun so far, the one waiting now included.
    uint64_t begun() const {
        std::lock_guard lock(mutex_);
        return begun_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    uint64_t begun_ = 0;
    uint64_t allowed_ = 0;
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
