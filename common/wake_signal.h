// A count that other threads raise to end a thread's wait early: the waiter reads
// the count before it looks at what it was asked, and its wait ends as soon as the
// count differs from what it read, so a request made between the look and the wait
// is never slept through.
//
// A waiter whose condition is simple may instead wait until it holds: the
// condition is tested under the signal's mutex, which every raise takes after its
// thread has stored what the condition reads, so no raise falls between the test
// and the sleep. The mutex guards nothing else and nothing is called under it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace vq {

class WakeSignal {
public:
    // Any thread, after storing what it asks for.
    void raise();
    // Any thread: the count to hand to a later wait.
    uint64_t count() const { return count_.load(std::memory_order_acquire); }
    bool raisedSince(uint64_t seen) const { return count() != seen; }
    // Waits in real time up to ms, or until the count differs from seen. True when
    // the signal ended it.
    bool waitRealMs(uint32_t ms, uint64_t seen);
    // Waits until the count differs from seen, however long that takes.
    void waitPast(uint64_t seen) {
        std::unique_lock hold(mutex_);
        raised_.wait(hold, [&] { return raisedSince(seen); });
    }
    // Waits until `done()` holds, however long that takes.
    template <class Done>
    void waitUntil(Done done) {
        std::unique_lock hold(mutex_);
        raised_.wait(hold, done);
    }
    // Waits until `done()` holds or `limit` has passed in real time; what `done()`
    // says at the end.
    template <class Rep, class Period, class Done>
    bool waitUntilFor(std::chrono::duration<Rep, Period> limit, Done done) {
        std::unique_lock hold(mutex_);
        return raised_.wait_for(hold, limit, done);
    }

private:
    std::mutex mutex_;
    std::condition_variable raised_;
    // Raising threads, under mutex_ so that no waiter misses the notification.
    std::atomic<uint64_t> count_{0};
};

}  // namespace vq
