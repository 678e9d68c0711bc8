// A count that other threads raise to end a thread's wait early: the waiter reads
// the count before it looks at what it was asked, and its wait ends as soon as the
// count differs from what it read, so a request made between the look and the wait
// is never slept through.
#pragma once

#include <atomic>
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

private:
    std::mutex mutex_;
    std::condition_variable raised_;
    // Raising threads, under mutex_ so that no waiter misses the notification.
    std::atomic<uint64_t> count_{0};
};

}  // namespace vq
