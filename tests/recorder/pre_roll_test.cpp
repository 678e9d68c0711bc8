#include "recorder/pre_roll.h"

#include <gtest/gtest.h>

#include <vector>

namespace vq {
namespace {

constexpr uint32_t kEveryMs = 51;
constexpr int kGroup = 10;

CaptureStamp stampAt(uint32_t tick) {
    return CaptureStamp{RecordTime{2026, 12, 18, 1, 2, 3}, tick};
}

// Picture n of a stream whose key pictures come every kGroup: big ones, then small.
std::vector<uint8_t> recordOf(int n, size_t keyBytes, size_t otherBytes) {
    return std::vector<uint8_t>(n % kGroup == 0 ? keyBytes : otherBytes, uint8_t(n));
}

void expectWellFormed(const PreRoll& queue) {
    std::vector<PreRoll::Record> records;
    PreRoll copy = queue;
    copy.pour([&](const PreRoll::Record& r) { records.push_back(r); });
    ASSERT_EQ(records.empty(), queue.empty());
    if (records.empty())
        return;
    EXPECT_TRUE(records.front().key) << "it begins at a key picture";
    for (size_t i = 1; i < records.size(); ++i)
        EXPECT_LT(records[i - 1].stamp.tick, records[i].stamp.tick);
}

TEST(PreRoll, AlwaysBeginsAtAKeyPicture) {
    PreRoll queue(2000, 1 << 20);
    queue.push(std::vector<uint8_t>(100), stampAt(0), false);
    EXPECT_TRUE(queue.empty()) << "a picture that no key picture begins cannot start a file";
    queue.push(std::vector<uint8_t>(100), stampAt(51), true);
    queue.push(std::vector<uint8_t>(100), stampAt(102), false);
    EXPECT_EQ(queue.records(), 2u);
    EXPECT_EQ(queue.first().tick, 51u);
    expectWellFormed(queue);
}

// At 20 pictures a second, for a minute, ticks running over 2^32: once the
// stream is longer than the seconds held, the queue holds them and at most one
// group more, and its bytes stay within the bound.
TEST(PreRoll, HoldsTheSecondsBeforeAndNoMoreThanAGroupBeyond) {
    for (const uint32_t holdMs : {0u, 2000u, 5000u}) {
        SCOPED_TRACE(holdMs);
        PreRoll queue(holdMs, PreRoll::boundFor(400'000, holdMs));
        const uint32_t startTick = 0xFFFFFF00u;
        for (int n = 0; n < 60 * 20; ++n) {
            const uint32_t tick = startTick + uint32_t(n) * kEveryMs;
            queue.push(recordOf(n, 8000, 2000), stampAt(tick), n % kGroup == 0);
            ASSERT_LE(queue.bytes(), queue.byteBound());
            if (uint64_t(n) * kEveryMs >= holdMs + kGroup * kEveryMs) {
                ASSERT_GE(queue.spanMs(), holdMs) << "picture " << n;
            }
            ASSERT_LT(queue.spanMs(), holdMs + kGroup * kEveryMs) << "picture " << n;
            ASSERT_EQ(
                queue.first().tick,
                startTick + uint32_t(n - n % kGroup - int(queue.groups() - 1) * kGroup) * kEveryMs);
        }
        expectWellFormed(queue);
    }
}

// Pictures far above the rate: groups leave the front to keep the bound, whatever
// the seconds, and one record larger than the bound is never taken.
TEST(PreRoll, NeverHoldsMoreBytesThanItsBound) {
    PreRoll queue(5000, 100'000);
    for (int n = 0; n < 500; ++n) {
        const size_t big = size_t(1000 + (n * 7919) % 40'000);
        queue.push(recordOf(n, big, big / 3), stampAt(uint32_t(n) * kEveryMs), n % kGroup == 0);
        ASSERT_LE(queue.bytes(), 100'000u) << "picture " << n;
        expectWellFormed(queue);
    }
    queue.clear();
    queue.push(std::vector<uint8_t>(100'001), stampAt(0), true);
    EXPECT_TRUE(queue.empty());
    EXPECT_EQ(PreRoll::boundFor(400'000, 5000), 900'000u);
}

TEST(PreRoll, PouringHandsEveryRecordOverOldestFirstAndEmptiesIt) {
    PreRoll queue(60'000, 1 << 20);
    for (int n = 0; n < 25; ++n)
        queue.push(recordOf(n, 30, 10), stampAt(uint32_t(n) * kEveryMs), n % kGroup == 0);
    std::vector<uint32_t> ticks;
    size_t bytes = 0;
    queue.pour([&](const PreRoll::Record& r) {
        ticks.push_back(r.stamp.tick);
        bytes += r.bytes.size();
        EXPECT_EQ(r.bytes.front(), uint8_t(ticks.size() - 1));
    });
    EXPECT_EQ(ticks.size(), 25u);
    EXPECT_EQ(bytes, 3 * 30 + 22 * 10u);
    EXPECT_TRUE(queue.empty());
    EXPECT_EQ(queue.bytes(), 0u);
}

}  // namespace
}  // namespace vq
