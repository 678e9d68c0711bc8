/*
 * Checks circular byte buffers that hand video, audio and PCM data from a writer to a reader,
 * along with the time marks and memory pages kept beside them. Bytes go in by append, are copied
 * out by a peek or a take, and make room once the read total moves past them. Both positions are
 * running totals that wrap at a multiple of the ring's size, so many tests first call restartAt to
 * put the totals just before an edge. Most tests use fixed tables whose cases reuse one ring; the
 * fuzz test compares a ring with a plain queue after each step, and the last test runs a writer
 * and a reader thread against each other.
 */
#include "player/engine/stream_rings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <random>
#include <thread>
#include <vector>

#include "common/byte_order.h"

namespace vq {
namespace {

// The step of 7 shares no factor with 256, so a value comes back only after 256 bytes. A copy that
// is shifted, or that joins the two sides of the wrap wrongly, therefore shows up as a mismatch.
// Different seeds tell neighbouring parts apart.
std::vector<uint8_t> pattern(size_t n, uint8_t seed) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = static_cast<uint8_t>(seed + i * 7);
    return v;
}

std::vector<uint8_t> concat(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> all;
    for (const auto& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

// The length written into the prefix is independent of the body's real size, so a test can build a
// unit that lies about itself: unit(7, {0xAA, 0xBB}) is six bytes long and claims seven behind its
// prefix.
std::vector<uint8_t> unit(uint32_t length, std::vector<uint8_t> body) {
    std::vector<uint8_t> v(kUnitPrefixSize + body.size());
    writeU32le(v, 0, length);
    std::copy(body.begin(), body.end(), v.begin() + kUnitPrefixSize);
    return v;
}

// The destination is exactly as long as the unread span, because a peek copies a whole window or
// nothing. The bytes stay in the ring, so callers can still check or advance the read total
// afterwards.
std::vector<uint8_t> peekAll(const ByteRing& ring) {
    std::vector<uint8_t> out(ring.unread());
    EXPECT_TRUE(ring.peek(out));
    return out;
}

// ---------------------------------------------------------------------------
// Wrapping, on each of the three rings.

struct WrapCase {
    const char* name;
    bool nearTotalWrap;  // start just below totalWrap() rather than below the size
    uint32_t fromEnd;    // how far below that the totals start
    std::vector<uint32_t> appends;
    // May be shorter than appends, even empty: where the expected offset depends on the ring's
    // size, only the computed offset in the test is compared.
    std::vector<uint32_t> offsetsAfter;  // the write offset after each append
};

// With 8 bytes left, appending 8 lands on offset 0 rather than on the size itself, and 5 more give
// offset 5. With 3 left, an append of 10 puts 3 bytes at the end and 7 at the front, so the offset
// is 7.
const WrapCase kWrapCases[] = {
    {"EndsExactlyAtTheEnd", false, 8, {8, 5}, {0, 5}},
    {"SplitAcrossTheEnd", false, 3, {10}, {7}},
    {"ManyAcrossTheEnd", false, 5, {2, 2, 2, 2}, {}},
    {"TotalsWrapWithTheOffsets", true, 3, {2, 10}, {}},
};

class RingWrap : public testing::TestWithParam<uint32_t> {};

TEST_P(RingWrap, BytesComeOutInAppendOrderAcrossTheEnd) {
    ByteRing ring(GetParam());
    ASSERT_TRUE(ring.allocate());
    for (const WrapCase& c : kWrapCases) {
        SCOPED_TRACE(c.name);
        // The total wrap is a multiple of the size, so either starting point lies the same
        // distance below the end of the storage. The second one makes the totals go back to 0 in
        // the same append that crosses the end.
        const uint32_t start = (c.nearTotalWrap ? ring.totalWrap() : ring.size()) - c.fromEnd;
        ring.restartAt(start);
        ASSERT_EQ(ring.writeOffset(), ring.size() - c.fromEnd);
        std::vector<uint8_t> expected;
        uint32_t offset = ring.writeOffset();
        for (size_t i = 0; i < c.appends.size(); ++i) {
            // Each part gets its own seed, so parts delivered in the wrong order would not compare
            // equal.
            const auto bytes = pattern(c.appends[i], static_cast<uint8_t>(i * 50 + 1));
            ASSERT_TRUE(ring.append(bytes));
            expected.insert(expected.end(), bytes.begin(), bytes.end());
            offset = (offset + c.appends[i]) % ring.size();
            EXPECT_EQ(ring.writeOffset(), offset);
            if (i < c.offsetsAfter.size()) {
                EXPECT_EQ(ring.writeOffset(), c.offsetsAfter[i]);
            }
        }
        EXPECT_EQ(ring.unread(), expected.size());
        EXPECT_EQ(peekAll(ring), expected);
        EXPECT_EQ(ring.readTotal(), start % ring.totalWrap()) << "a peek consumes nothing";
        ring.advanceRead(static_cast<uint32_t>(expected.size()));
        EXPECT_EQ(ring.unread(), 0u);
        EXPECT_EQ(ring.readOffset(), ring.writeOffset());
        EXPECT_LT(ring.writeTotal(), ring.totalWrap());
    }
}

INSTANTIATE_TEST_SUITE_P(AllRings, RingWrap,
                         testing::Values(kVideoRingSize, kAudioRingSize, kPcmRingSize));

// Together the three checks pin the wrap to the largest multiple of the size that does not exceed
// 2^31. For size 7 that is 2,147,483,646. Being a multiple matters because the offset is the total
// modulo the size: the last total before the wrap has offset 6, and the next total, 0, has offset
// 0, so no storage is skipped.
TEST(RingSizes, TotalsWrapAtAMultipleOfTheSizeBelow2To31) {
    for (const uint32_t size : {kVideoRingSize, kAudioRingSize, kPcmRingSize, 7u, 97u}) {
        ByteRing ring(size);
        EXPECT_EQ(ring.totalWrap() % size, 0u) << size;
        EXPECT_LE(ring.totalWrap(), 1u << 31) << size;
        EXPECT_GT(uint64_t{ring.totalWrap()} + size, uint64_t{1} << 31) << size;
    }
    EXPECT_EQ(kPcmRingSize, 524u * 2000u);
}

// ---------------------------------------------------------------------------
// Length-prefixed units in the video ring.

struct UnitCase {
    const char* name;
    uint32_t fromEnd;  // 0: start at offset 0
    std::vector<uint8_t> contents;
    size_t capacity;  // of the destination
    bool taken;
    // Zero whenever the unit is refused, whatever length its prefix claimed.
    uint32_t length;
    // Four for a unit that is taken, since its body stays unread until the caller advances by the
    // length. A refused unit also costs just its prefix, unless its whole body is present but too
    // long for the destination: then 4 + 9 = 13 bytes go. An incomplete prefix costs nothing.
    uint32_t consumed;  // bytes the take itself consumed
};

const UnitCase kUnitCases[] = {
    {"EmptyUnit", 0, unit(0, {}), 100, true, 0, 4},
    {"TwoOfSixUnread", 0, unit(2, {0xAA, 0xBB}), 100, true, 2, 4},
    {"SevenOfSixUnread", 0, unit(7, {0xAA, 0xBB}), 100, false, 0, 4},
    // The length counts the bytes behind the prefix, not the prefix itself.
    {"ThreeOfSixUnread", 0, unit(3, {0xAA, 0xBB}), 100, false, 0, 4},
    {"HugeLength", 0, unit(0xFFFFFFFF, pattern(20, 3)), 100, false, 0, 4},
    {"PrefixIncomplete", 0, {5, 0, 0}, 100, false, 0, 0},
    {"PrefixAcrossTheEnd", 2, unit(5, pattern(5, 9)), 100, true, 5, 4},
    {"BodyAcrossTheEnd", 6, unit(5, pattern(5, 9)), 100, true, 5, 4},
    {"FillsTheDestination", 0, unit(8, pattern(8, 1)), 8, true, 8, 4},
    {"LongerThanTheDestinationIsSkipped", 0, unit(9, pattern(9, 1)), 8, false, 0, 13},
};

TEST(TakeVideoUnit, TableOfUnits) {
    StreamRings rings;
    ASSERT_TRUE(rings.allocate());
    for (const UnitCase& c : kUnitCases) {
        SCOPED_TRACE(c.name);
        // Also drops whatever the previous case left unread, such as the body of a taken unit, so
        // that each case starts from an empty ring.
        rings.video.restartAt(c.fromEnd ? kVideoRingSize - c.fromEnd : 0);
        ASSERT_TRUE(rings.appendVideo(c.contents));
        const uint32_t before = rings.video.readTotal();
        // The 16 bytes past the capacity act as a guard: the loop below expects them to keep 0xEE,
        // which catches a take that writes beyond the span it was given.
        std::vector<uint8_t> buffer(c.capacity + 16, 0xEE);
        // Starts at a value that no case expects, so a take that leaves the length untouched on
        // refusal is noticed.
        uint32_t length = 99;
        EXPECT_EQ(rings.takeVideoUnit(std::span(buffer).first(c.capacity), length), c.taken);
        EXPECT_EQ(length, c.length);
        EXPECT_EQ(rings.video.readTotal() - before, c.consumed);
        // One case holds only three bytes, and a subspan starting beyond the end of its span is
        // undefined, hence the limit on the start.
        const auto body = std::span(c.contents).subspan(std::min<size_t>(4, c.contents.size()));
        for (size_t i = 0; i < buffer.size(); ++i) {
            const uint8_t want = i < length ? body[i] : 0xEE;
            ASSERT_EQ(buffer[i], want) << "byte " << i;
        }
    }
}

// Two prefix bytes sit at the end of the storage and two at the front, so the body starts at
// offset 2. Advancing by its 5 bytes reaches offset 7, where the second prefix begins.
TEST(TakeVideoUnit, PrefixAcrossTheEndStartsItsUnitAfterTheWrap) {
    StreamRings rings;
    ASSERT_TRUE(rings.allocate());
    rings.video.restartAt(kVideoRingSize - 2);
    ASSERT_TRUE(rings.appendVideo(concat({unit(5, pattern(5, 40)), unit(1, {0x77})})));
    std::vector<uint8_t> buffer(16);
    uint32_t length = 0;
    ASSERT_TRUE(rings.takeVideoUnit(buffer, length));
    EXPECT_EQ(rings.video.readOffset(), 2u);
    rings.advanceVideoRead(length);
    EXPECT_EQ(rings.video.readOffset(), 7u);
    ASSERT_TRUE(rings.takeVideoUnit(buffer, length));
    EXPECT_EQ(length, 1u);
    EXPECT_EQ(buffer[0], 0x77);
}

TEST(TakeVideoUnit, AfterAFalseLengthTheNextFourBytesAreTheNextLength) {
    StreamRings rings;
    ASSERT_TRUE(rings.allocate());
    // A bogus length of 50, then a well-formed unit: the bogus prefix is consumed alone.
    ASSERT_TRUE(rings.appendVideo(concat({unit(50, {}), unit(2, {1, 2})})));
    std::vector<uint8_t> buffer(64);
    uint32_t length = 0;
    // Only 6 bytes lie behind the false prefix, fewer than the 50 it claims, so the take drops
    // those 4 bytes and leaves the rest. The second prefix is then next in line.
    EXPECT_FALSE(rings.takeVideoUnit(buffer, length));
    ASSERT_TRUE(rings.takeVideoUnit(buffer, length));
    EXPECT_EQ(length, 2u);
    // A unit too long for the destination is skipped whole, keeping the framing.
    ASSERT_TRUE(rings.appendVideo(concat({unit(100, pattern(100, 0)), unit(1, {9})})));
    // Finishes the unit taken above. Without this step its two body bytes would be read as the
    // start of the next prefix. The take after it drops 104 bytes, the prefix and the 100-byte
    // body that cannot fit into 64.
    rings.advanceVideoRead(length);
    EXPECT_FALSE(rings.takeVideoUnit(buffer, length));
    ASSERT_TRUE(rings.takeVideoUnit(buffer, length));
    EXPECT_EQ(length, 1u);
    EXPECT_EQ(buffer[0], 9);
}

// ---------------------------------------------------------------------------
// Peeks, fullness, PCM blocks.

TEST(PeekVideo, NeedsAWholeWindow) {
    StreamRings rings;
    ASSERT_TRUE(rings.allocate());
    // Only 100 bytes are left before the end, so the window that finally succeeds has to be put
    // together from both ends of the storage.
    rings.video.restartAt(kVideoRingSize - 100);
    const auto data = pattern(8192, 5);
    ASSERT_TRUE(rings.appendVideo(std::span(data).first(8191)));
    std::vector<uint8_t> window(8192, 0xEE);
    EXPECT_FALSE(rings.peekVideo(window));
    EXPECT_EQ(window, std::vector<uint8_t>(8192, 0xEE)) << "nothing copied";
    ASSERT_TRUE(rings.appendVideo(std::span(data).last(1)));
    EXPECT_TRUE(rings.peekVideo(window));
    EXPECT_EQ(window, data);
    EXPECT_EQ(rings.videoUnread(), 8192u);
    // Leaves 7,192 unread bytes, once more too few for a window of 8,192.
    rings.advanceVideoRead(1000);
    EXPECT_FALSE(rings.peekVideo(window));
}

TEST(RingFull, AboveEightyPercent) {
    struct Case {
        // A pointer to member lets the table name a ring before any StreamRings object exists; it
        // is bound to the object inside the loop.
        ByteRing StreamRings::*ring;
        uint32_t unread;
        bool full;
    };
    const Case cases[] = {
        {&StreamRings::video, 3'316'121, false},
        {&StreamRings::video, 3'316'122, true},
        {&StreamRings::audio, 838'860, false},
        {&StreamRings::audio, 838'861, true},
    };
    StreamRings rings;
    ASSERT_TRUE(rings.allocate());
    const std::vector<uint8_t> fill(3'316'122, 0x11);
    const std::vector<uint8_t> record(65'536, 0x22);
    for (const Case& c : cases) {
        ByteRing& ring = rings.*c.ring;
        SCOPED_TRACE(testing::Message() << ring.size() << " holding " << c.unread);
        ring.restartAt(12'345);
        ASSERT_TRUE(ring.append(std::span(fill).first(c.unread)));
        EXPECT_EQ(ring.full(), c.full);
        // The accessors on StreamRings have to agree with the ring's own answer, so the one
        // belonging to the ring under test is picked by address.
        EXPECT_EQ(&ring == &rings.video ? rings.videoRingFull() : rings.audioRingFull(), c.full);
        // Whatever the test lets through, the largest record body still fits.
        if (!c.full) {
            EXPECT_TRUE(ring.append(record));
        }
    }
}

// The VideoRing of a file follows its header's size: a ring that is not full takes
// the largest record the recorder writes at that size, marks and all, and a small
// file after a large one gets the small ring back, empty and with no page held.
TEST(RingFull, ANotFullVideoRingTakesTheLargestRecordOfTheFile) {
    struct Case {
        int32_t width, height;
        uint32_t ringSize;
    };
    // Small pictures keep the ordinary ring size and larger ones get a bigger ring, up to a
    // ceiling: 8192x8192 gets no more than 1920x1080 does. The order matters, because the last
    // case has to shrink from the largest ring back to the small one.
    const Case cases[] = {
        {320, 240, kVideoRingSize}, {640, 480, kVideoRingSize}, {1280, 720, 12'436'838},
        {1920, 1080, 27'983'750},   {8192, 8192, 27'983'750},   {640, 480, kVideoRingSize},
    };
    StreamRings rings;
    ASSERT_TRUE(rings.allocate());
    EXPECT_EQ(kLargestVideoRingSize, 27'983'750u);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        const size_t largest = readableBodySize(c.width, c.height);
        const uint32_t before = rings.video.size();
        rings.resetTotals();  // as every open does
        rings.fitVideoRing(largest);
        EXPECT_EQ(rings.video.size(), c.ringSize);
        EXPECT_EQ(rings.video.writeTotal(), 0u);
        // Neighbouring cases can share a size, as 320x240 and 640x480 do. Resident pages are
        // checked only where the size changed.
        if (c.ringSize != before) {
            EXPECT_EQ(rings.video.residentBytes(), 0u) << "the last file's pages given back";
        }
        // Totals near the wrap, so that the fill crosses the end of the storage.
        rings.video.restartAt(rings.video.size() - 1000);
        // This is the most a ring can hold without counting as full, hence the tightest situation
        // in which the largest record still has to fit. One record later the ring does report
        // full.
        const std::vector<uint8_t> fill(rings.video.fullAbove(), 0x11);
        ASSERT_TRUE(rings.appendVideo(fill));
        ASSERT_FALSE(rings.videoRingFull());
        const std::vector<uint8_t> record(largest, 0x22);
        EXPECT_TRUE(rings.appendVideo(record, RecordTime{2026, 12, 16, 21, 0, 1}));
        EXPECT_TRUE(rings.videoRingFull());
        // Passes the filler, so the read total stands on the first byte of the record, and looking
        // up that position has to give the time the record was appended with.
        rings.advanceVideoRead(uint32_t(fill.size()));
        EXPECT_EQ(rings.videoMarks.timeAt(rings.video.readTotal()),
                  (RecordTime{2026, 12, 16, 21, 0, 1}));
    }
}

TEST(AppendPcm, AcrossTheEndOfTheUsedStorage) {
    StreamRings rings;
    ASSERT_TRUE(rings.allocate());
    // The storage in use is 524 blocks of 2,000 bytes, or 1,048,000. From 1,046,000 the first half
    // block ends at 1,047,000, and the whole block after it runs to total 1,049,000, which is
    // offset 1,000.
    rings.pcm.restartAt(1'046'000);  // block 523, the last slot
    const auto half = pattern(1000, 1);
    const auto block = pattern(2000, 100);
    ASSERT_TRUE(rings.appendPcm(half));
    EXPECT_EQ(rings.pcm.writeTotal(), 1'047'000u);
    ASSERT_TRUE(rings.appendPcm(block));
    EXPECT_EQ(rings.pcm.writeOffset(), 1000u) << "wraps at 1,048,000, not at the allocation";
    EXPECT_EQ(rings.pcm.writeTotal() / kPcmBlockSize, 524u);
    // There are 3,000 unread bytes, but only whole blocks count: 3,000 / 2,000 gives 1.
    EXPECT_EQ(rings.pcmBlocksWaiting(), 1u);

    std::array<uint8_t, kPcmBlockSize> out{};
    // Unlike a video take, this one consumes what it copies, so the read offset moves to 0 without
    // a separate advance.
    ASSERT_TRUE(rings.takePcmBlock(out));
    EXPECT_EQ(std::vector(out.begin(), out.end()),
              concat({half, std::vector(block.begin(), block.begin() + 1000)}));
    EXPECT_EQ(rings.pcm.readOffset(), 0u);
    EXPECT_FALSE(rings.takePcmBlock(out)) << "half a block waits for the rest";
    ASSERT_TRUE(rings.appendPcm(half));
    ASSERT_TRUE(rings.takePcmBlock(out));
    EXPECT_EQ(std::vector(out.begin(), out.end()),
              concat({std::vector(block.begin() + 1000, block.end()), half}));
    EXPECT_EQ(rings.pcm.readOffset(), 2000u);
}

// ---------------------------------------------------------------------------
// What never happens: overwriting unread bytes, reading unwritten ones.

TEST(RingLimits, NeverOverwritesUnreadOrReadsUnwrittenBytes) {
    // Constructing a ring fixes its size but gives it no storage; until allocate succeeds,
    // appends, peeks and takes are refused.
    ByteRing ring(10);
    EXPECT_FALSE(ring.append(pattern(3, 0))) << "no storage yet";
    std::vector<uint8_t> out(4);
    uint32_t length = 0;
    EXPECT_FALSE(ring.peek(out));
    EXPECT_FALSE(ring.takeUnit(out, length));
    ASSERT_TRUE(ring.allocate());

    ASSERT_TRUE(ring.append(pattern(7, 1)));
    // An append is all or nothing: with 3 bytes of room, a part of 4 is refused whole and the
    // unread bytes stay as they were.
    EXPECT_FALSE(ring.append(pattern(4, 2))) << "would overwrite unread bytes";
    EXPECT_EQ(peekAll(ring), pattern(7, 1));
    EXPECT_TRUE(ring.append(pattern(3, 8)));
    // All 10 bytes can be in use. A full ring has equal read and write offsets, just like an empty
    // one, and the unread count is what tells them apart.
    EXPECT_EQ(ring.room(), 0u);
    EXPECT_FALSE(ring.append(pattern(1, 0)));
    EXPECT_TRUE(ring.append({})) << "an empty part appends nothing";

    // Advancing is limited to the unread count, so the read total stops at the write total instead
    // of running past it.
    ring.advanceRead(1000);  // more than is there
    EXPECT_EQ(ring.unread(), 0u);
    EXPECT_EQ(ring.readTotal(), ring.writeTotal());
    ASSERT_TRUE(ring.append(pattern(2, 5)));
    EXPECT_EQ(peekAll(ring), pattern(2, 5));
}

TEST(RingLimits, PcmThatWouldOverwriteUnplayedBlocksIsRefused) {
    StreamRings rings;
    ASSERT_TRUE(rings.allocate());
    const auto block = pattern(kPcmBlockSize, 3);
    // Fills all 524 blocks. After that even 2 bytes are refused, until one taken block frees
    // exactly enough room for another.
    for (uint32_t i = 0; i < kPcmRingSize / kPcmBlockSize; ++i)
        ASSERT_TRUE(rings.appendPcm(block));
    EXPECT_EQ(rings.pcmRoom(), 0u);
    EXPECT_FALSE(rings.appendPcm(pattern(2, 0)));
    std::array<uint8_t, kPcmBlockSize> out{};
    ASSERT_TRUE(rings.takePcmBlock(out));
    EXPECT_EQ(std::vector(out.begin(), out.end()), block);
    EXPECT_TRUE(rings.appendPcm(pattern(kPcmBlockSize, 9)));
}

// ---------------------------------------------------------------------------
// Resident memory: a ring that streams for hours keeps resident about what it
// holds, not every page it ever wrote.

// Whole pages of the unread bytes, of the passed bytes not yet given back (a batch),
// and of the page cut at either end.
size_t residentBound(const ByteRing& ring) {
    return ring.unread() + ring.releaseBatch() + 4 * RingPages::pageSize();
}

// Storage of three pages and 100 bytes: which of its four pages a release of a
// circular stretch gives back. A page goes only when all its bytes are in the
// stretch; the last page's bytes end at the ring's size.
TEST(RingPages, GivesBackOnlyWholePagesOfTheStretch) {
    const auto page = static_cast<uint32_t>(RingPages::pageSize());
    const uint32_t size = 3 * page + 100;
    struct Case {
        const char* name;
        uint32_t offset, length;
        std::vector<bool> kept;  // per page
    };
    // Offsets and lengths are circular. From 3 * page a length of 100 + page covers the short last
    // page and, past the end, the whole first page, so both go. Starting one byte later spares the
    // last page, since its first byte is now outside the stretch, while the first page still goes.
    const Case cases[] = {
        {"Everything", 0, size, {false, false, false, false}},
        {"AllButOneByte", 1, size - 1, {true, false, false, false}},
        {"OnePageExactly", page, page, {true, false, true, true}},
        {"OneByteShort", page, page - 1, {true, true, true, true}},
        {"OneByteLate", page + 1, page, {true, true, true, true}},
        {"ShortLastPageAndFirstAcrossTheEnd", 3 * page, 100 + page, {false, true, true, false}},
        {"LastPageCutAcrossTheEnd", 3 * page + 1, 99 + page, {false, true, true, true}},
        {"Nothing", 2 * page, 0, {true, true, true, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RingPages pages;
        ASSERT_TRUE(pages.map(size));
        // The values run from 1 to 251 and are never 0, so a zero found later can only come from a
        // page that was given back.
        for (uint32_t i = 0; i < size; ++i)
            pages.data()[i] = static_cast<uint8_t>(i % 251 + 1);
        // The fourth page holds only 100 bytes of the ring but counts as a whole page, because
        // memory is resident by the page.
        EXPECT_EQ(pages.residentBytes(), 4u * page);
        pages.release(c.offset, c.length);
        const auto keptPages = static_cast<size_t>(std::count(c.kept.begin(), c.kept.end(), true));
        EXPECT_EQ(pages.residentBytes(), keptPages * page);
        // Looked at after the count: reading a page given back maps it again, as zeros.
        for (uint32_t p = 0; p < 4; ++p) {
            // Byte 77 of each page also exists on the short last page, which has 100.
            const uint32_t at = std::min(p * page + 77, size - 1);
            const uint8_t expected = c.kept[p] ? static_cast<uint8_t>(at % 251 + 1) : 0;
            EXPECT_EQ(pages.data()[at], expected) << "page " << p;
        }
    }
}

TEST(RingMemory, ResidentPagesFollowTheUnreadSpanOverLaps) {
    for (const uint32_t size : {kVideoRingSize, kAudioRingSize, kPcmRingSize}) {
        SCOPED_TRACE(size);
        ByteRing ring(size);
        ASSERT_TRUE(ring.allocate());
        EXPECT_EQ(ring.residentBytes(), 0u) << "no page resident before the first write";
        // A stream at playing pace: 613-byte parts, the reader some 20 parts behind,
        // two and a half laps round the storage.
        const auto part = pattern(613, 1);
        size_t appends = 0;
        for (uint64_t sent = 0; sent < uint64_t{size} * 5 / 2; sent += part.size()) {
            ASSERT_TRUE(ring.append(part));
            // Keeps the reader at most 20 parts behind, which is 12,260 bytes. The unread span
            // stays small while it travels round the storage, so pages left behind have to be
            // given back for the bound below to hold.
            if (ring.unread() > 20 * part.size())
                ring.advanceRead(static_cast<uint32_t>(part.size()));
            if (++appends % 16 == 0) {
                ASSERT_LE(ring.residentBytes(), residentBound(ring))
                    << "after " << sent << " bytes, " << ring.unread() << " unread";
            }
        }
    }
}

TEST(RingMemory, AReadOnlyFullRingKeepsItsPagesAndResetLetsThemGo) {
    ByteRing ring(kVideoRingSize);
    ASSERT_TRUE(ring.allocate());
    ring.restartAt(kVideoRingSize - 5000);  // the stretch wraps round the end
    const auto fill = pattern(3'000'000, 2);
    ASSERT_TRUE(ring.append(fill));
    EXPECT_GE(ring.residentBytes(), fill.size()) << "unread bytes stay";
    ring.advanceRead(1'000'000);
    // The bound is checked after this append, not straight after the advance, because pages the
    // reader has passed are given back by the writing side.
    ASSERT_TRUE(ring.append(pattern(100, 3)));
    EXPECT_LE(ring.residentBytes(), residentBound(ring));
    EXPECT_EQ(peekAll(ring),
              concat({std::vector(fill.begin() + 1'000'000, fill.end()), pattern(100, 3)}));
    ring.reset();  // as for a seek: the next append lets the old contents go
    ASSERT_TRUE(ring.append(pattern(613, 4)));
    // The 613 new bytes need one page, or two if they straddle a boundary; anything more would be
    // left over from the old contents.
    EXPECT_LE(ring.residentBytes(), 2 * RingPages::pageSize());
    EXPECT_EQ(peekAll(ring), pattern(613, 4));
}

// ---------------------------------------------------------------------------
// The seek reset.

struct FakeRingLock {
    const StreamRings* rings;
    bool grant = true;
    int locks = 0, unlocks = 0;
    // Snapshots of the unread count show the order of the reset: it should still be 10 when the
    // lock is asked for, and 0 by the time the lock is released.
    uint32_t unreadAtLock = 0, unreadAtUnlock = 0;
    bool lockRing() {
        ++locks;
        unreadAtLock = rings->videoUnread();
        return grant;
    }
    void unlockRing() {
        ++unlocks;
        unreadAtUnlock = rings->videoUnread();
    }
};

TEST(ResetVideoRing, EmptiesOnlyTheVideoRingUnderTheLock) {
    for (const bool granted : {true, false}) {
        SCOPED_TRACE(granted ? "lock granted" : "wait ran out");
        StreamRings rings;
        ASSERT_TRUE(rings.allocate());
        rings.video.restartAt(kVideoRingSize - 3);
        ASSERT_TRUE(rings.appendVideo(pattern(10, 1)));
        const auto audioBytes = pattern(300, 2);
        ASSERT_TRUE(rings.appendAudio(audioBytes));
        ASSERT_TRUE(rings.appendPcm(pattern(2500, 3)));
        rings.advanceAudioRead(20);

        // When the lock is not granted the ring is emptied all the same, so the checks on the
        // totals hold in both rounds. unreadAtUnlock then simply keeps its initial 0.
        FakeRingLock lock{&rings, granted};
        rings.resetVideoRing(lock);
        EXPECT_EQ(lock.locks, 1);
        EXPECT_EQ(lock.unreadAtLock, 10u);
        EXPECT_EQ(lock.unlocks, granted ? 1 : 0) << "a lock not taken is not released";
        EXPECT_EQ(lock.unreadAtUnlock, 0u);
        EXPECT_EQ(rings.video.writeTotal(), 0u);
        EXPECT_EQ(rings.video.readTotal(), 0u);
        EXPECT_EQ(rings.video.writeOffset(), 0u);

        EXPECT_EQ(rings.audioUnread(), 280u);
        std::vector<uint8_t> audio(280);
        ASSERT_TRUE(rings.peekAudio(audio));
        EXPECT_EQ(audio, std::vector(audioBytes.begin() + 20, audioBytes.end()));
        EXPECT_EQ(rings.pcm.unread(), 2500u);
    }
}

// ---------------------------------------------------------------------------
// Random contents against a plain queue: the fuzzer's question, in miniature.

struct QueueModel {
    std::deque<uint8_t> bytes;
    size_t size;
    // Refuses a part whole if it does not fit, as the ring does. The subtraction cannot go below
    // zero, since nothing else adds bytes.
    bool append(const std::vector<uint8_t>& v) {
        if (v.size() > size - bytes.size())
            return false;
        bytes.insert(bytes.end(), v.begin(), v.end());
        return true;
    }
    void drop(size_t n) { bytes.erase(bytes.begin(), bytes.begin() + std::min(n, bytes.size())); }
};

TEST(RecordMarks, TimesRoundTripThroughATimestamp) {
    // The fields are kept as numbers, not checked against a calendar: a month or second of 99 and
    // an all-zero time have to come back unchanged too.
    const RecordTime cases[] = {{2012, 1, 1, 0, 0, 0},
                                {2099, 12, 31, 23, 59, 59},
                                {2026, 2, 28, 9, 7, 2},
                                {65535, 99, 99, 99, 99, 99},
                                {}};
    for (const auto& t : cases) {
        EXPECT_EQ(recordTimeOf(timeStampOf(t)), t) << timeStampOf(t);
        EXPECT_GE(timeStampOf(t), 0);
    }
}

// Each byte belongs to the record whose part begins at or before it; marks of
// records passed are let go, also where the totals wrap between two marks.
TEST(RecordMarks, EachByteHasTheTimeOfTheRecordItCameIn) {
    const ByteRing ring(kVideoRingSize);
    const uint32_t wrap = ring.totalWrap();
    // The second base puts the marks at +0 and +100 before the wrap and the one at +300 behind it,
    // at total 150, so comparing plain numbers would order them wrongly.
    for (const uint32_t base : {0u, wrap - 150}) {
        RecordMarks marks(wrap);
        ASSERT_TRUE(marks.allocate());
        auto at = [&](uint32_t n) { return (base + n) % wrap; };
        auto time = [](uint16_t s) { return RecordTime{2026, 12, 16, 10, 0, s}; };
        EXPECT_FALSE(marks.timeAt(at(0)));
        ASSERT_TRUE(marks.push(at(0), time(1)));
        ASSERT_TRUE(marks.push(at(100), time(2)));
        ASSERT_TRUE(marks.push(at(100), time(3)));  // a part that was not appended after all
        ASSERT_TRUE(marks.push(at(300), time(4)));
        // The bytes are in rising order because a lookup discards marks that have been passed, so
        // an earlier byte could not be asked about afterwards. At 100 two marks coincide and the
        // later one, time 3, wins.
        const std::pair<uint32_t, uint16_t> table[] = {{0, 1},   {99, 1},  {100, 3},
                                                       {299, 3}, {300, 4}, {5000, 4}};
        for (const auto& [byte, second] : table)
            EXPECT_EQ(marks.timeAt(at(byte)), time(second)) << base << " + " << byte;
        marks.reset();
        EXPECT_FALSE(marks.timeAt(at(0)));
    }
}

TEST(RecordMarks, FullMarksRefuseUntilTheReaderPasses) {
    RecordMarks marks(ByteRing(kVideoRingSize).totalWrap());
    ASSERT_TRUE(marks.allocate());
    for (uint32_t i = 0; i < RecordMarks::kCapacity; ++i)
        ASSERT_TRUE(marks.push(i * 10, RecordTime{2026, 1, 1, 0, 0, uint16_t(i % 60)}));
    EXPECT_FALSE(marks.push(RecordMarks::kCapacity * 10, {}));
    // Marks stand at 0, 10, 20 and so on, so byte 25 belongs to the third, whose second is 2.
    // Dropping the marks at 0 and 10 frees two places: two pushes succeed and a third is refused.
    EXPECT_EQ(marks.timeAt(25)->second, 2);  // lets the first two go
    EXPECT_TRUE(marks.push(RecordMarks::kCapacity * 10, {}));
    EXPECT_TRUE(marks.push(RecordMarks::kCapacity * 10 + 5, {}));
    EXPECT_FALSE(marks.push(RecordMarks::kCapacity * 10 + 9, {}));
}

TEST(RingFuzz, RandomContentsAndOperationsMatchAQueue) {
    // The fixed seed makes each run repeat the same operations, so the size and step named in a
    // failure can be reached again.
    std::mt19937 rng(20240601);
    for (const uint32_t size : {5u, 16u, 97u, 1000u}) {
        ByteRing ring(size);
        ASSERT_TRUE(ring.allocate());
        QueueModel model{{}, size};
        // Starts three laps and one byte short of the total wrap, at the last offset of the
        // storage.
        ring.restartAt(ring.totalWrap() - size * 3 - 1);  // cross the total wrap too
        // Includes n itself, so random(size + 2) can produce parts too large for the ring, and a
        // length of zero comes up as well.
        auto random = [&](uint32_t n) { return uint32_t(rng() % (n + 1)); };
        for (int step = 0; step < 20'000; ++step) {
            SCOPED_TRACE(testing::Message() << "size " << size << " step " << step);
            // The capacity is at most size + 8, which leaves at least 32 guard bytes behind the
            // destination.
            std::vector<uint8_t> buffer(size + 40, 0xEE);
            const size_t capacity = random(size + 8);
            const auto out = std::span(buffer).first(capacity);
            switch (rng() % 5) {
                case 0: {  // raw bytes, perhaps a length prefix among them
                    std::vector<uint8_t> v(random(size + 2));
                    for (auto& b : v)
                        b = uint8_t(rng() % 4 == 0 ? rng() % (size + 6) : rng());
                    ASSERT_EQ(ring.append(v), model.append(v));
                    break;
                }
                case 1: {  // a unit whose length may lie
                    std::vector<uint8_t> v(kUnitPrefixSize + random(size));
                    // One length in eight is an arbitrary 32-bit number; the others stay near the
                    // ring's size, so that fitting, short and overlong units all turn up.
                    const uint32_t said = rng() % 8 == 0 ? uint32_t(rng()) : random(size + 4);
                    writeU32le(v, 0, said);
                    ASSERT_EQ(ring.append(v), model.append(v));
                    break;
                }
                case 2: {
                    // A capacity of 0 fits even an empty ring, so such a peek is expected to
                    // succeed.
                    const bool fits = capacity <= model.bytes.size();
                    ASSERT_EQ(ring.peek(out), fits);
                    for (size_t i = 0; i < capacity; ++i)
                        ASSERT_EQ(buffer[i], fits ? model.bytes[i] : 0xEE);
                    break;
                }
                case 3: {
                    uint32_t length = 77;
                    const bool taken = ring.takeUnit(out, length);
                    bool expectTaken = false;
                    size_t expectLength = 0;
                    // Models the take: with fewer than four bytes nothing moves, otherwise the
                    // prefix goes. With 10 bytes behind it and a capacity of 8, a length of 9
                    // drops the body too, a length of 12 drops no more, and a length of 8 is
                    // taken.
                    if (model.bytes.size() >= 4) {
                        std::vector<uint8_t> prefix(model.bytes.begin(), model.bytes.begin() + 4);
                        const uint32_t said = readU32le(prefix, 0);
                        model.drop(4);
                        if (said <= model.bytes.size() && said > capacity)
                            model.drop(said);
                        expectTaken = said <= model.bytes.size() && said <= capacity;
                        expectLength = expectTaken ? said : 0;
                    }
                    ASSERT_EQ(taken, expectTaken);
                    ASSERT_EQ(length, expectLength);
                    // The model has dropped only the prefix, so its front is the body just taken.
                    // That body stays in both queues, and later steps treat it as ordinary bytes.
                    for (size_t i = 0; i < buffer.size(); ++i)
                        ASSERT_EQ(buffer[i], i < expectLength ? model.bytes[i] : 0xEE) << i;
                    break;
                }
                case 4: {
                    // May exceed what is unread; both sides then stop at empty.
                    const uint32_t n = random(size + 3);
                    ring.advanceRead(n);
                    model.drop(n);
                    break;
                }
            }
            ASSERT_EQ(ring.unread(), model.bytes.size());
            ASSERT_EQ(ring.room(), size - model.bytes.size());
            ASSERT_LT(ring.writeTotal(), ring.totalWrap());
            ASSERT_LT(ring.readTotal(), ring.totalWrap());
        }
    }
}

// ---------------------------------------------------------------------------
// One writer thread, one reader thread.

// The small ring runs full most of the time; in the larger one both sides pause now
// and then, so that the writer gives pages back and comes round to them again.
class RingThreads : public testing::TestWithParam<uint32_t> {};

TEST_P(RingThreads, WriterAndReaderMoveUnitsIntact) {
    constexpr uint64_t kBytes = 4'000'000;
    ByteRing ring(GetParam());
    ASSERT_TRUE(ring.allocate());
    auto pauseNowAndThen = [](std::minstd_rand& rng) {
        if (rng() % 256 == 0)
            std::this_thread::sleep_for(std::chrono::microseconds(rng() % 400));
    };
    ring.restartAt(ring.totalWrap() - 100'000);  // the totals wrap during the run

    // Needs no atomic: only the writer thread changes it, and it is read after join.
    uint64_t writerSum = 0;
    std::atomic<bool> readerDone{false};  // the reader thread; a garbled stream ends it early
    std::atomic<bool> writerDone{false};  // the writer thread, once the end mark is in
    // Without the check of readerDone, a reader that stopped early would leave the writer retrying
    // on a full ring for good, and join would never return.
    auto waitForRoom = [&](const std::vector<uint8_t>& part) {
        while (!ring.append(part) && !readerDone.load(std::memory_order_acquire))
            std::this_thread::yield();  // ends when the reader makes room or gives up
    };
    std::thread writer([&] {
        std::minstd_rand rng(7);
        uint8_t next = 0;
        for (uint64_t sent = 0; sent < kBytes;) {
            std::vector<uint8_t> part = unit(0, {});
            part.resize(kUnitPrefixSize + rng() % 1500);
            writeU32le(part, 0, uint32_t(part.size() - kUnitPrefixSize));
            for (size_t i = kUnitPrefixSize; i < part.size(); ++i)
                writerSum += part[i] = next++;
            // Prefix and body go in with a single append. The reader counts on this: a prefix that
            // became visible before its body would be consumed and refused, which looks just like
            // the end mark.
            waitForRoom(part);
            sent += part.size();
            pauseNowAndThen(rng);
        }
        const auto end = unit(0xFFFFFFFF, {});  // no unit can be that long: the end mark
        waitForRoom(end);
        writerDone.store(true, std::memory_order_release);
    });

    uint64_t readerSum = 0;
    uint8_t expected = 0;
    bool inOrder = true;
    // Bodies are at most 1,499 bytes, so no intact unit is skipped for being too long.
    std::vector<uint8_t> buffer(1500);
    std::minstd_rand rng(11);
    for (;;) {
        pauseNowAndThen(rng);
        // Remembered because a refused take has two meanings: if the total has moved, a prefix was
        // consumed, and if not, there was nothing to read yet.
        const uint32_t startTotal = ring.readTotal();
        uint32_t length = 0;
        if (ring.takeUnit(buffer, length)) {
            for (uint32_t i = 0; i < length; ++i) {
                // Once a byte is wrong, inOrder stays false and expected stops counting, so later
                // bytes cannot make up for it.
                inOrder = inOrder && buffer[i] == expected++;
                readerSum += buffer[i];
            }
            ring.advanceRead(length);
        } else if (ring.readTotal() != startTotal) {
            break;  // only the end mark is consumed without being taken
        } else if (writerDone.load(std::memory_order_acquire) && ring.unread() == 0) {
            break;  // the end mark was lost
        } else {
            std::this_thread::yield();
        }
    }
    // Has to come before join, since the writer may still be waiting for room that nobody is going
    // to make.
    readerDone.store(true, std::memory_order_release);
    writer.join();
    EXPECT_TRUE(inOrder);
    EXPECT_EQ(readerSum, writerSum);
    EXPECT_EQ(ring.unread(), 0u);
}

INSTANTIATE_TEST_SUITE_P(SmallAndLarge, RingThreads, testing::Values(8191u, 300'007u));

}  // namespace
}  // namespace vq
