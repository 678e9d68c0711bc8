// The wake signal the engine's threads wait on, and the clocks' waits it cuts short.
#include "common/wake_signal.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "common/clock.h"

namespace vq {
namespace {

using Steady = std::chrono::steady_clock;

// A raise given between the waiter's read of the count and its wait still ends the
// wait: the count has moved past what was read.
TEST(WakeSignal, ARaiseBeforeTheWaitIsNotLost) {
    WakeSignal signal;
    const uint64_t seen = signal.count();
    std::atomic<int> published{0};
    std::thread raiser([&] {
        published = 1;
        signal.raise();
    });
    raiser.join();  // the raise is over before the wait begins
    signal.waitPast(seen);
    EXPECT_EQ(published.load(), 1);
    EXPECT_TRUE(
        signal.waitUntilFor(std::chrono::seconds(0), [&] { return published.load() == 1; }));
}

// Many hand-overs one way and the other, each waiting until the other's store holds:
// a lost wake-up would leave both waiting for ever (the test's time limit ends it).
TEST(WakeSignal, HandOversBackAndForthNeverStall) {
    WakeSignal toB, toA;
    std::atomic<int> turn{0};
    constexpr int kRounds = 20'000;
    std::thread b([&] {
        for (int i = 0; i < kRounds; ++i) {
            toB.waitUntil([&] { return turn.load() == 2 * i + 1; });
            turn = 2 * i + 2;
            toA.raise();
        }
    });
    for (int i = 0; i < kRounds; ++i) {
        turn = 2 * i + 1;
        toB.raise();
        toA.waitUntil([&] { return turn.load() == 2 * i + 2; });
    }
    b.join();
    EXPECT_EQ(turn.load(), 2 * kRounds);
}

TEST(WakeSignal, TheSystemClocksWaitEndsAtARaiseAndOtherwiseLastsItsTime) {
    SystemClock clock;
    WakeSignal signal;
    const auto start = Steady::now();
    const uint64_t seen = signal.count();
    std::thread raiser([&] { signal.raise(); });
    // An hour, unless cut short: returning at all shows that it was.
    EXPECT_TRUE(clock.waitMs(3'600'000, signal, seen));
    raiser.join();
    EXPECT_LT(Steady::now() - start, std::chrono::minutes(1));

    const auto again = Steady::now();
    EXPECT_FALSE(clock.waitMs(30, signal, signal.count()));
    EXPECT_GE(Steady::now() - again, std::chrono::milliseconds(30));
}

TEST(WakeSignal, AManualClocksWaitAdvancesItsTimeAtOnceUnlessRaised) {
    ManualClock clock(1765790000, 5000);
    WakeSignal signal;
    EXPECT_FALSE(clock.waitMs(250, signal, signal.count()));
    EXPECT_EQ(clock.tickMs(), 5250u);
    const uint64_t seen = signal.count();
    signal.raise();
    EXPECT_TRUE(clock.waitMs(250, signal, seen));
    EXPECT_EQ(clock.tickMs(), 5250u);
}

}  // namespace
}  // namespace vq
