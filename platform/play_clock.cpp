/*
 * Implements waits on a clock that tests move by hand, beside the shared steady clock. waitUntil
 * logs each wait's deadline and later how it ended, at the same index in two vectors, while
 * advance moves the time and wakes the attached waiters.
 */
#include "platform/play_clock.h"

#include <algorithm>

namespace vq {

PlayClock::Link::Link(PlayClock& clock, std::mutex& mutex, std::condition_variable& wake)
    : clock_(clock), wake_(wake) {
    clock_.attach(mutex, wake);
}

PlayClock::Link::~Link() {
    // detach takes waitersMutex_, which advance holds while locking the waiter's mutex; ending the
    // link inside that mutex could deadlock.
    clock_.detach(wake_);
}

SteadyPlayClock& SteadyPlayClock::instance() {
    static SteadyPlayClock clock;
    return clock;
}

bool ManualPlayClock::waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& wake,
                                TimePoint deadline, const Done& done) {
    size_t index = 0;
    {
        // Logged with the waiter's mutex still held: a test that sees this wait and calls advance
        // blocks on that mutex until the wait releases it.
        std::lock_guard log(logMutex_);
        index = deadlines_.size();
        deadlines_.push_back(deadline);
        ends_.push_back(End::Pending);
    }
    logged_.notify_all();
    // Ends when done() holds (the waiter's own notifiers) or advance reaches the
    // deadline; advance notifies under the waiter's mutex, so neither is missed.
    wake.wait(lock, [&] { return done() || now() >= deadline; });
    // When both conditions hold, done() wins and the wait counts as Done.
    const bool wasDone = done();
    {
        std::lock_guard log(logMutex_);
        ends_[index] = wasDone ? End::Done : End::Deadline;
    }
    logged_.notify_all();
    return wasDone;
}

void ManualPlayClock::advance(Duration by) {
    std::lock_guard hold(waitersMutex_);
    // waitersMutex_ makes this load and store one step among advancing threads. The new time is
    // stored before the notifications, so a woken waiter sees it.
    elapsed_.store(elapsed_.load(std::memory_order_relaxed) + by, std::memory_order_release);
    for (const Waiter& w : waiters_) {
        std::lock_guard waiterLock(*w.mutex);
        w.wake->notify_all();
    }
}

std::vector<PlayClock::TimePoint> ManualPlayClock::deadlines() const {
    std::lock_guard log(logMutex_);
    return deadlines_;
}

bool ManualPlayClock::awaitWaits(size_t n) const {
    std::unique_lock log(logMutex_);
    return logged_.wait_for(log, std::chrono::seconds(10), [&] { return deadlines_.size() >= n; });
}

std::optional<size_t> ManualPlayClock::pendingWait() const {
    std::lock_guard log(logMutex_);
    if (ends_.empty() || ends_.back() != End::Pending)
        return std::nullopt;
    return ends_.size() - 1;
}

bool ManualPlayClock::awaitEnd(size_t i) const {
    std::unique_lock log(logMutex_);
    logged_.wait_for(log, std::chrono::seconds(10),
                     [&] { return i < ends_.size() && ends_[i] != End::Pending; });
    // False also covers a wait that is still pending, or has not begun, after the 10 s.
    return i < ends_.size() && ends_[i] == End::Deadline;
}

void ManualPlayClock::attach(std::mutex& mutex, std::condition_variable& wake) {
    std::lock_guard hold(waitersMutex_);
    waiters_.push_back({&mutex, &wake});
}

void ManualPlayClock::detach(std::condition_variable& wake) {
    std::lock_guard hold(waitersMutex_);
    std::erase_if(waiters_, [&](const Waiter& w) { return w.wake == &wake; });
}

}  // namespace vq
