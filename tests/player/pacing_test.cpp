/*
 * Checks the arithmetic that times playback, places a seek and sizes the picture, without starting
 * a player. The pacing tests feed ticks through one PaceState, so a result depends on the calls
 * before it. The seek tests put the record magic at chosen offsets of an in-memory source, let
 * seekToRecord scan, then read back the source's position and the consumed count.
 */
#include "player/engine/pacing.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "common/byte_order.h"
#include "common/recording_format.h"
#include "player/engine/byte_source.h"
#include "player/engine/reader.h"
#include "player/engine/video_decode.h"

namespace vq {
namespace {

TEST(Pacing, SleepBeforeEachRecordFollowsTheTicks) {
    struct Step {
        uint32_t tick;
        uint32_t expected;
    };
    const uint32_t t = 1'000'000;
    // The order of the rows matters: each tick is measured from the row above, even where that one
    // was capped or ran backwards. From 0xFFFFFFF0 to 4 is 20 ticks modulo 2^32, plus 1 gives 21.
    const Step steps[] = {
        {t, 10},              // the first record: 10 ms
        {t + 66, 67},         // 66 ms apart: difference + 1
        {t + 5066, 1000},     // 5 s gap: capped
        {t + 5065, 0},        // one below: wraps to 0
        {t + 5063, 1000},     // two below: wraps huge, capped
        {t + 5063, 1},        // equal: 1
        {0xFFFFFFF0u, 1000},  // far ahead
        {4, 21},              // across the 32-bit wrap
    };
    PaceState s;
    for (const Step& step : steps)
        EXPECT_EQ(nextPace(s, step.tick), step.expected) << step.tick;
}

TEST(Pacing, FirstRecordAfterASeekKeepsThePreviousPace) {
    PaceState s;
    nextPace(s, 100);
    EXPECT_EQ(nextPace(s, 150), 51u);
    // Makes the next call return the stored pace, 51, where the jump of 8850 ticks would give the
    // capped 1000. Tick 9000 is still remembered, so 9010 gives 10 + 1 = 11.
    s.first = true;
    EXPECT_EQ(nextPace(s, 9000), 51u);
    EXPECT_EQ(nextPace(s, 9010), 11u);
}

TEST(Pacing, ProgressAndSeekUse64BitProducts) {
    EXPECT_EQ(progressPercent(102'400 - 1024, 102'400), 99);
    EXPECT_EQ(progressPercent(0, 0), 0);
    // Beyond 42,949,672 bytes a 32-bit product would overflow.
    const uint64_t big = 3'000'000'000ull;
    EXPECT_EQ(progressPercent(big / 2, big), 50);
    EXPECT_EQ(seekOffset(50, 10'000'000), 5'000'000u);
    EXPECT_EQ(seekOffset(99, big), 2'970'000'000u);
    // Here the size itself is beyond 32 bits, so it must not be narrowed before the product.
    EXPECT_EQ(seekOffset(50, 5'000'000'000ull), 2'500'000'000u);
}

// Logs where reads start, to see where a seek begins scanning.
class LoggingSource : public MemorySource {
public:
    using MemorySource::MemorySource;
    bool seek(uint64_t offset) override {
        seeks.push_back(offset);
        return MemorySource::seek(offset);
    }
    std::vector<uint64_t> seeks;
};

TEST(SeekScan, StartsAtThePercentOfTheBodyAfterTheHeader) {
    std::vector<uint8_t> bytes(10'000'000, 0);
    writeU32le(bytes, 5'001'024 + 3000, kRecordMagic);
    LoggingSource source(bytes);
    std::atomic<int32_t> stop{0};
    uint64_t consumed = seekOffset(50, bytes.size());
    ASSERT_TRUE(seekToRecord(source, consumed, consumed, stop));
    ASSERT_FALSE(source.seeks.empty());
    EXPECT_EQ(source.seeks.front(), 5'001'024u);
    EXPECT_EQ(source.position(), 5'001'024u + 3000);
    // The word is found in the third read, and consumed counts whole reads, while the position
    // above is set back to the word itself.
    EXPECT_EQ(consumed, 5'000'000u + 3 * kSeekReadSize);  // never reduced by the step back
}

TEST(SeekScan, FindsASyncWordStraddlingTwoReadsAtEveryCut) {
    for (int cut = 1; cut <= 3; ++cut) {
        std::vector<uint8_t> bytes(8000, 0xAB);
        const size_t at = 1024 + kSeekReadSize - size_t(cut);  // bytes on both sides of a read
        // With cut 1, the first read ends on one byte of the word and the next begins with the
        // other three; searching each read alone would miss it.
        writeU32le(bytes, at, kRecordMagic);
        MemorySource source(bytes);
        std::atomic<int32_t> stop{0};
        uint64_t consumed = 0;
        ASSERT_TRUE(seekToRecord(source, 0, consumed, stop)) << cut;
        EXPECT_EQ(source.position(), at) << cut;
    }
}

TEST(SeekScan, NoSyncWordOrAStopEndsTheSeek) {
    MemorySource source(std::vector<uint8_t>(50'000, 0x12));
    std::atomic<int32_t> stop{0};
    uint64_t consumed = 0;
    EXPECT_FALSE(seekToRecord(source, 0, consumed, stop));
    std::vector<uint8_t> withSync(50'000, 0);
    writeU32le(withSync, 40'000, kRecordMagic);
    MemorySource stopped(withSync);
    // The word at 40,000 could be found, so only the stop flag can make this scan fail.
    stop = 1;
    EXPECT_FALSE(seekToRecord(stopped, 0, consumed, stop));
}

TEST(FitToTarget, KeepsTheAspectRatioAndRoundsUpToFours) {
    struct Row {
        int32_t cw, ch, tw, th, fw, fh;
    };
    // In 642 x 362 the height limits: 362 * 320 / 240 is 482.67, rounded up to 484, and 362
    // becomes 364. The result may thus exceed the target by up to 3 pixels.
    const Row rows[] = {
        {320, 240, 400, 300, 400, 300},    {320, 240, 400, 301, 400, 300},
        {320, 240, 642, 362, 484, 364},    {320, 240, 318, 238, 320, 240},
        {640, 480, 1280, 1024, 1280, 960}, {352, 288, 500, 500, 500, 412},
    };
    for (const Row& r : rows) {
        const FittedSize f = fitToTarget(r.cw, r.ch, Rect{0, 0, r.tw, r.th});
        EXPECT_EQ(f.width, r.fw) << r.cw << "x" << r.ch << " in " << r.tw << "x" << r.th;
        EXPECT_EQ(f.height, r.fh) << r.cw << "x" << r.ch << " in " << r.tw << "x" << r.th;
    }
    EXPECT_EQ(fitToTarget(320, 0, Rect{0, 0, 100, 100}).width, 0);  // size not known yet
    EXPECT_EQ(fitToTarget(320, 240, Rect{0, 0, 0, 0}).width, 0);
}

}  // namespace
}  // namespace vq
