// The time a stand-in sound device plays by: the steady clock, or in tests a
// clock that moves only when the test moves it, so that when each block ends is
// checked exactly.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

namespace vq {

class PlayClock {
public:
    using Duration = std::chrono::steady_clock::duration;
    using TimePoint = std::chrono::steady_clock::time_point;
    using Done = std::function<bool()>;

    virtual ~PlayClock() = default;
    virtual TimePoint now() const = 0;
    // Waits on `wake`, `lock` held, until `done()` holds or `deadline` has come on
    // this clock; what `done()` says at the end. `wake` must be one that was
    // attached, and whoever changes what `done()` reads notifies it.
    virtual bool waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& wake,
                           TimePoint deadline, const Done& done) = 0;

    // Ties a waiter's mutex and condition variable to the clock for the link's
    // life, so that a clock moved by hand can wake it. Make it before the first
    // wait and end it outside the mutex.
    class Link {
    public:
        Link(PlayClock& clock, std::mutex& mutex, std::condition_variable& wake);
        ~Link();
        Link(const Link&) = delete;
        Link& operator=(const Link&) = delete;

    private:
        PlayClock& clock_;
        std::condition_variable& wake_;
    };

protected:
    virtual void attach(std::mutex&, std::condition_variable&) {}
    virtual void detach(std::condition_variable&) {}
};

// std::chrono::steady_clock; stateless, so one serves every device.
class SteadyPlayClock final : public PlayClock {
public:
    TimePoint now() const override { return std::chrono::steady_clock::now(); }
    bool waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& wake,
                   TimePoint deadline, const Done& done) override {
        return wake.wait_until(lock, deadline, done);
    }
    static SteadyPlayClock& instance();
};

// Starts at TimePoint{} and moves only by advance. Every wait's deadline is
// logged, so a test can see when a device means a block to end before it lets
// the time get there.
class ManualPlayClock final : public PlayClock {
public:
    TimePoint now() const override {
        return TimePoint{} + elapsed_.load(std::memory_order_acquire);
    }
    bool waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& wake,
                   TimePoint deadline, const Done& done) override;

    // Any thread but a waiter's: moves the time on and wakes every attached waiter.
    void advance(Duration by);
    void advanceTo(TimePoint to) { advance(to - now()); }
    // The deadlines of the waits begun so far, oldest first.
    std::vector<TimePoint> deadlines() const;
    // Waits in real time, up to 10 s, until `n` waits have begun.
    bool awaitWaits(size_t n) const;
    // The newest wait that has begun and not ended, if any.
    std::optional<size_t> pendingWait() const;
    // Waits in real time, up to 10 s, until wait `i` has ended; true when its
    // deadline ended it, false when what it waited for came first.
    bool awaitEnd(size_t i) const;

protected:
    void attach(std::mutex& mutex, std::condition_variable& wake) override;
    void detach(std::condition_variable& wake) override;

private:
    struct Waiter {
        std::mutex* mutex;
        std::condition_variable* wake;
    };

    std::atomic<Duration> elapsed_{Duration::zero()};  // the advancing thread
    // Taken before a waiter's mutex, never while one is held.
    std::mutex waitersMutex_;
    std::vector<Waiter> waiters_;  // attach and detach, under waitersMutex_
    // Taken last of all, also by waiters under their own mutex.
    mutable std::mutex logMutex_;
    mutable std::condition_variable logged_;  // a wait begun, to awaitWaits
    std::vector<TimePoint> deadlines_;        // waiters, under logMutex_
    enum class End { Pending, Deadline, Done };
    std::vector<End> ends_;  // waiters, under logMutex_; one for each deadline
};

}  // namespace vq
