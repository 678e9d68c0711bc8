/*
 * Checks the byte layout and the acceptance rules of a recording: one file header, then records
 * made of a 32-byte header and a body. Builder functions produce the bytes, the tests overwrite
 * single fields or cut the bytes short, and the readers must accept or refuse the result. Tables
 * drive the header cases, with the expected outcome stored beside the input. Later tests search
 * raw bytes for the record magic, walk records from last to first, and pin the buffer and body
 * limits computed from the picture size.
 */
#include "common/recording_format.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <vector>

#include "common/byte_order.h"

namespace vq {
namespace {

TEST(RecordingFormat, RecordPrefixMatchesWorkedExample) {
    // 5 March 2016 14:07:09, tick 123456, one 1000-byte unit, no sound.
    const auto header = makeRecordHeader({2016, 3, 5, 14, 7, 9}, 123456, 1004, 0);
    // The 1004 video bytes are the 1000-byte unit plus the 4-byte length word written in front of
    // it. Growing the 32 header bytes to the prefix size makes room for that word at offset 32.
    std::vector<uint8_t> prefix(header.begin(), header.end());
    prefix.resize(kRecorderPrefixSize);
    writeU32le(prefix, kRecordHeaderSize, 1000);
    // Little-endian throughout: magic at 0, kind at 4, six 16-bit time fields from 8 (2016 is E0
    // 07), tick at 20 (123456 is 40 E2 01 00), video size at 24 (1004 is EC 03), audio size at 28
    // and the length word at 32 (1000 is E8 03).
    const std::vector<uint8_t> expected = {0x78, 0x56, 0x34, 0x12, 0x08, 0x00, 0x34, 0x12, 0xE0,
                                           0x07, 0x03, 0x00, 0x05, 0x00, 0x0E, 0x00, 0x07, 0x00,
                                           0x09, 0x00, 0x40, 0xE2, 0x01, 0x00, 0xEC, 0x03, 0x00,
                                           0x00, 0x00, 0x00, 0x00, 0x00, 0xE8, 0x03, 0x00, 0x00};
    EXPECT_EQ(prefix, expected);

    const auto back = checkRecordHeader(header);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->time, (RecordTime{2016, 3, 5, 14, 7, 9}));
    EXPECT_EQ(back->tick, 123456u);
    EXPECT_EQ(back->videoSize, 1004u);
    EXPECT_EQ(back->audioSize, 0u);
}

TEST(RecordingFormat, FileHeaderRoundTrip) {
    const auto bytes = makeFileHeader(640, 480);
    // The eight bytes cover the tag and a zero extradata size, so a header fresh from the builder
    // announces no extradata.
    EXPECT_EQ(std::memcmp(bytes.data(), "h264\0\0\0\0", 8), 0);
    for (size_t i = 8; i < kReservedEnd; ++i)
        ASSERT_EQ(bytes[i], 0) << i;
    // Literal offsets pin the layout apart from the named constants: width fills the four bytes at
    // 1016, height the four at 1020.
    EXPECT_EQ(readI32le(bytes, 1016), 640);
    EXPECT_EQ(readI32le(bytes, 1020), 480);

    const auto parsed = parseFileHeader(bytes);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->codec, VideoCodec::H264);
    EXPECT_TRUE(parsed->extradata.empty());
    EXPECT_EQ(parsed->width, 640);
    EXPECT_EQ(parsed->height, 480);
}

// One header and its expected reading. For a refused header codec and extradataBytes are not
// compared, so their values in those rows carry no meaning.
struct HeaderCase {
    const char* name;
    const char* leading;  // bytes from offset 0, before the extradata size
    int32_t extradataSize;
    int32_t width;
    bool accepted;
    VideoCodec codec;
    size_t extradataBytes;
};

class FileHeaderAcceptance : public testing::TestWithParam<HeaderCase> {};

// Starts from a zeroed header, so a short leading string is followed by zero bytes, and patches in
// the fields of the case. Results are compared only when the header is accepted, as a refused one
// has no value to look into.
TEST_P(FileHeaderAcceptance, FollowsTheTagAndSizeRules) {
    const HeaderCase& c = GetParam();
    FileHeaderBytes h{};
    const size_t n = std::strlen(c.leading);
    std::memcpy(h.data(), c.leading, n);
    // A longer leading string runs over the size field; only write it when clear.
    if (n <= 4) {
        writeI32le(h, kExtradataSizeOffset, c.extradataSize);
        // Writes 1, 2, ... 255 and then 0, because 256 wraps in a byte. A first extradata byte of
        // 1 therefore shows that reading began exactly at kExtradataOffset. The bytes are there
        // even when the size field says 0 or is out of range.
        for (size_t i = 0; i < 256; ++i)
            h[kExtradataOffset + i] = uint8_t(i + 1);
    }
    writeI32le(h, kWidthOffset, c.width);
    writeI32le(h, kHeightOffset, 240);

    const auto parsed = parseFileHeader(h);
    ASSERT_EQ(parsed.has_value(), c.accepted);
    if (!parsed)
        return;
    EXPECT_EQ(parsed->codec, c.codec);
    EXPECT_EQ(parsed->extradata.size(), c.extradataBytes);
    if (!parsed->extradata.empty()) {
        EXPECT_EQ(parsed->extradata.front(), 1);
    }
    // Whether a size was given hangs on the width alone: the height is 240 in each case, yet width
    // 0 counts as no size.
    EXPECT_EQ(parsed->sizeGiven(), c.width != 0);
}

// The tag is case-sensitive. Text starting with h264 selects H264, while h26 found elsewhere or
// with another digit gives H263, so "abcdefgh26" passes with its match at offset 7. H264 extradata
// is kept for sizes 1 to 256; 257 or -1 yields none but does not refuse the header, and H263
// ignores the size. Case names become test names, so they must be unique and use only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, FileHeaderAcceptance,
    testing::Values(HeaderCase{"h264", "h264", 0, 320, true, VideoCodec::H264, 0},
                    HeaderCase{"upper_H264", "H264", 0, 320, false, VideoCodec::H264, 0},
                    HeaderCase{"h263_size_0", "h263", 0, 320, true, VideoCodec::H263, 0},
                    HeaderCase{"h263_size_100", "h263", 100, 320, true, VideoCodec::H263, 0},
                    HeaderCase{"h263_size_neg", "h263", -5, 320, true, VideoCodec::H263, 0},
                    HeaderCase{"other_char_then_h26", "xh26", 0, 320, true, VideoCodec::H263, 0},
                    HeaderCase{"long_string_h26_late", "abcdefgh26", 0, 320, true, VideoCodec::H263,
                               0},
                    HeaderCase{"h265", "h265", 0, 320, true, VideoCodec::H263, 0},
                    HeaderCase{"no_tag", "mp4v", 0, 320, false, VideoCodec::H263, 0},
                    HeaderCase{"empty", "", 0, 320, false, VideoCodec::H263, 0},
                    HeaderCase{"extradata_256", "h264", 256, 320, true, VideoCodec::H264, 256},
                    HeaderCase{"extradata_1", "h264", 1, 320, true, VideoCodec::H264, 1},
                    HeaderCase{"extradata_257", "h264", 257, 320, true, VideoCodec::H264, 0},
                    HeaderCase{"extradata_512", "h264", 512, 320, true, VideoCodec::H264, 0},
                    HeaderCase{"extradata_minus_1", "h264", -1, 320, true, VideoCodec::H264, 0},
                    HeaderCase{"width_0", "h264", 0, 0, true, VideoCodec::H264, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// Four bytes are enough for the tag; the width that is not there reads as 0, hence no size given.
// An empty span has no tag and is refused.
TEST(RecordingFormat, ShortHeaderReadsAsZeros) {
    const uint8_t bytes[] = {'h', '2', '6', '4'};
    const auto parsed = parseFileHeader(bytes);
    ASSERT_TRUE(parsed);
    EXPECT_FALSE(parsed->sizeGiven());
    EXPECT_FALSE(parseFileHeader(std::span<const uint8_t>{}));
}

// With no zero byte to end the text, only the header's length can stop the search. "h2" in the
// last two bytes, 1022 and 1023, is an incomplete tag; moved to start at 1021, "h26" just fits and
// must be found.
TEST(RecordingFormat, TagSearchStopsAtTheEndOfTheHeader) {
    FileHeaderBytes h;
    h.fill('x');  // no zero byte anywhere
    std::memcpy(h.data() + 1022, "h2", 2);
    EXPECT_FALSE(parseFileHeader(h));
    std::memcpy(h.data() + 1021, "h26", 3);
    EXPECT_TRUE(parseFileHeader(h));
}

// One record header to check. The time goes through the builder, while kind is written over the
// built header afterwards.
struct RecordCase {
    const char* name;
    RecordTime time;
    uint32_t kind;
    bool valid;
};

class RecordValidity : public testing::TestWithParam<RecordCase> {};

TEST_P(RecordValidity, ChecksKindDateAndTime) {
    const RecordCase& c = GetParam();
    auto bytes = makeRecordHeader(c.time, 7, 0, 0);
    // Offset 4 holds the kind. Rows with kRecordKind should leave a valid kind there, so date and
    // time alone decide them.
    writeU32le(bytes, 4, c.kind);
    const auto r = checkRecordHeader(bytes);
    EXPECT_EQ(r.has_value(), c.valid);
    if (r) {
        EXPECT_EQ(r->bodySize(), 0u);  // both sizes 0: valid and carries nothing
        EXPECT_EQ(r->time, c.time);
    }
}

// One more than the 0x12340008 that the worked example shows in the kind field.
constexpr uint32_t kOtherKind = 0x12340009;

// Pairs sit on both sides of each limit: years 2012 to 2099 pass, 2011 and 2100 do not; 30 April
// passes, 31 April does not. Since 2100 is refused for its year as well, the century leap rule
// itself is pinned by 1900 and 2000 in the DaysInMonth test.
INSTANTIATE_TEST_SUITE_P(
    Cases, RecordValidity,
    testing::Values(RecordCase{"leap_29_feb_2016", {2016, 2, 29, 0, 0, 0}, kRecordKind, true},
                    RecordCase{"common_29_feb_2014", {2014, 2, 29, 0, 0, 0}, kRecordKind, false},
                    RecordCase{"feb_29_2100_not_leap", {2100, 2, 29, 0, 0, 0}, kRecordKind, false},
                    RecordCase{"april_31", {2016, 4, 31, 0, 0, 0}, kRecordKind, false},
                    RecordCase{"april_30", {2016, 4, 30, 0, 0, 0}, kRecordKind, true},
                    RecordCase{"day_0", {2016, 5, 0, 0, 0, 0}, kRecordKind, false},
                    RecordCase{"month_0", {2016, 0, 1, 0, 0, 0}, kRecordKind, false},
                    RecordCase{"month_13", {2016, 13, 1, 0, 0, 0}, kRecordKind, false},
                    RecordCase{"second_60", {2016, 5, 1, 0, 0, 60}, kRecordKind, false},
                    RecordCase{"minute_60", {2016, 5, 1, 0, 60, 0}, kRecordKind, false},
                    RecordCase{"hour_24", {2016, 5, 1, 24, 0, 0}, kRecordKind, false},
                    RecordCase{"last_second", {2016, 12, 31, 23, 59, 59}, kRecordKind, true},
                    RecordCase{"year_2011", {2011, 12, 31, 0, 0, 0}, kRecordKind, false},
                    RecordCase{"year_2012", {2012, 1, 1, 0, 0, 0}, kRecordKind, true},
                    // Recordings made today must play: the years run to 2099.
                    RecordCase{"year_2019", {2019, 1, 1, 0, 0, 0}, kRecordKind, true},
                    RecordCase{"year_2026", {2026, 12, 15, 9, 30, 0}, kRecordKind, true},
                    RecordCase{"year_2099", {2099, 12, 31, 0, 0, 0}, kRecordKind, true},
                    RecordCase{"year_2100", {2100, 1, 1, 0, 0, 0}, kRecordKind, false},
                    RecordCase{"kind_0x12340009", {2016, 5, 1, 0, 0, 0}, kOtherKind, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RecordingFormat, RecordCheckNeedsMagicAndAllHeaderBytes) {
    auto bytes = makeRecordHeader({2016, 5, 1, 0, 0, 0}, 0, 10, 20);
    // 31 bytes is one short of a header, which must be refused even though the magic and the date
    // are intact.
    EXPECT_FALSE(checkRecordHeader(std::span(bytes).first(31)));
    EXPECT_EQ(checkRecordHeader(bytes)->bodySize(), 30u);
    bytes[0] ^= 1;
    EXPECT_FALSE(checkRecordHeader(bytes));
}

TEST(RecordingFormat, BodySizeDoesNotOverflow) {
    const auto bytes = makeRecordHeader({2016, 5, 1, 0, 0, 0}, 0, 0xFFFFFFFF, 0xFFFFFFFF);
    // The sum is 8589934590. Added in 32 bits it would wrap to 4294967294, so the sizes have to be
    // widened before the addition.
    EXPECT_EQ(checkRecordHeader(bytes)->bodySize(), 2 * uint64_t{0xFFFFFFFF});
}

TEST(RecordingFormat, DaysInMonth) {
    // Index 0 is filler that lets months 1 to 12 index the table directly.
    const int expected[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    for (int m = 1; m <= 12; ++m)
        EXPECT_EQ(daysInMonth(2015, m), expected[m]) << m;
    EXPECT_EQ(daysInMonth(2016, 2), 29);
    // 2000 divides by 400 and keeps its leap day; 1900 divides by 100 only and does not.
    EXPECT_EQ(daysInMonth(2000, 2), 29);
    EXPECT_EQ(daysInMonth(1900, 2), 28);
}

TEST(RecordingFormat, FindRecordMagicAtEveryAlignment) {
    for (size_t at = 0; at + 4 <= 16; ++at) {
        // 0x12 is the last byte of the magic as stored (78 56 34 12), so a search that compares
        // only part of the word would stop early.
        std::vector<uint8_t> bytes(16, 0x12);  // lots of near misses
        writeU32le(bytes, at, kRecordMagic);
        EXPECT_EQ(findRecordMagic(bytes), at);
    }
    // The first three bytes of the magic at the very end are no match, and the search may not read
    // on for the fourth.
    const uint8_t partial[] = {0x00, 0x78, 0x56, 0x34};
    EXPECT_FALSE(findRecordMagic(partial));
    // The first 0x78 is a false start. The search has to try again from the next byte to find the
    // magic at 1, and must report that one rather than the second at 5.
    const uint8_t twice[] = {0x78, 0x78, 0x56, 0x34, 0x12, 0x78, 0x56, 0x34, 0x12};
    EXPECT_EQ(findRecordMagic(twice), 1u);
    EXPECT_FALSE(findRecordMagic(std::span<const uint8_t>{}));
}

// Walking back record by record: sync words inside bodies, even whole valid headers
// there, never pass for the record before, since their sizes do not reach the next.
TEST(RecordingFormat, RecordEndingAtWalksBackThroughTheRecords) {
    std::vector<uint8_t> bytes(100, 0x12);  // the tail of a record before the window
    std::vector<size_t> starts;
    const auto bodyOf = [](size_t n) {
        // Bodies run from 40 to 105 bytes and the bare sync word moves through offsets 0 to 3, so
        // the false matches fall at differing alignments.
        std::vector<uint8_t> body(40 + 13 * n, 0x12);
        writeU32le(body, n % 4, kRecordMagic);  // a bare sync word
        if (n % 2) {  // a whole header, its sizes claiming all but one byte of the body
            // For n = 1 the body has 53 bytes and the inner header claims 10. It starts at 10 and
            // ends at 10 + 32 + 10 = 52, one byte before the next record, so it must not be taken
            // for the record that ends there.
            const auto h =
                makeRecordHeader({2016, 5, 1, 0, 0, 0}, 0, uint32_t(body.size() - 10 - 32 - 1), 0);
            std::copy(h.begin(), h.end(), body.begin() + 10);
        }
        return body;
    };
    for (size_t n = 0; n < 6; ++n) {
        starts.push_back(bytes.size());
        const auto body = bodyOf(n);
        // The body is split into video and audio bytes, n of them audio, so the walk lands on a
        // start only if it adds both sizes.
        const auto h = makeRecordHeader({2016, 5, 1, 0, 0, 0}, 0, uint32_t(body.size() - n), n);
        bytes.insert(bytes.end(), h.begin(), h.end());
        bytes.insert(bytes.end(), body.begin(), body.end());
    }
    size_t end = bytes.size();
    // Testing before the decrement visits 5 down to 0 without wrapping the unsigned index. Each
    // start found becomes the end for the next step back.
    for (size_t n = starts.size(); n-- > 0;) {
        const auto start = recordEndingAt(bytes, end);
        ASSERT_TRUE(start) << n;
        EXPECT_EQ(*start, starts[n]);
        end = *start;
    }
    EXPECT_FALSE(recordEndingAt(bytes, end));  // the record cut off by the window
    // One byte past a true boundary no record ends, so nothing may be returned, not even the
    // nearest one.
    EXPECT_FALSE(recordEndingAt(bytes, starts[2] + 1));
    EXPECT_FALSE(recordEndingAt(bytes, bytes.size() + 1));
    EXPECT_FALSE(recordEndingAt(std::span(bytes).first(31), 31));
    // An empty body: the record is its header alone.
    const auto empty = makeRecordHeader({2016, 5, 1, 0, 0, 0}, 0, 0, 0);
    EXPECT_EQ(recordEndingAt(empty, empty.size()), 0u);
}

// Sides of 1 to 8192 as a recorder writes them, or no size at all (width 0, the
// height then unread, as stored files may have it); anything else no reader takes.
TEST(RecordingFormat, SizeIsOneARecorderWrites) {
    struct Case {
        int32_t width, height;
        bool recordable;
    };
    // Width decides first: with width 0 even a height of -7 passes, while 640 by 0 is refused
    // because a given width needs a height from 1 to 8192.
    const Case cases[] = {
        {320, 240, true},
        {640, 480, true},
        {1, 1, true},
        {8192, 8192, true},
        {0, 0, true},
        {0, 480, true},
        {0, -7, true},
        {8193, 480, false},
        {640, 8193, false},
        {-640, 480, false},
        {640, -480, false},
        {640, 0, false},
        {2132297804, 973407689, false},
        {INT32_MIN, 240, false},
    };
    for (const Case& c : cases) {
        RecordingFileHeader h;
        h.width = c.width;
        h.height = c.height;
        EXPECT_EQ(sizeIsRecordable(h), c.recordable) << c.width << "x" << c.height;
    }
}

TEST(RecordingFormat, RecordBufferGrowsWithThePictureAboveVga) {
    struct Case {
        int32_t width, height;
        size_t buffer;
    };
    // Above 640 x 480 the buffer is five eighths of a byte per pixel: 641 x 480 is 307680 pixels,
    // giving 192300. The largest case comes to 2684272640.625 and is rounded up; its pixel count
    // needs more than 32 signed bits. Smaller, missing or negative sizes get 192000.
    const Case cases[] = {
        {0, 0, 192'000},     {-640, 480, 192'000},          {320, 240, 192'000},
        {640, 480, 192'000}, {1280, 720, 576'000},          {1920, 1080, 1'296'000},
        {641, 480, 192'300}, {65535, 65535, 2'684'272'641},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(recordBufferSize(c.width, c.height), c.buffer) << c.width << "x" << c.height;
        // A record must fit the buffer together with its 32-byte header, so the body gets what
        // remains.
        EXPECT_EQ(maxRecordBodySize(c.width, c.height), c.buffer - 32) << c.width;
    }
    EXPECT_EQ(maxRecordBodySize(640, 480), kMaxRecordBodySize);
}

TEST(RecordingFormat, ReadersHoldTheRecorderBodyOfTheHeaderSizeUpTo1080p) {
    struct Case {
        int32_t width, height;
        size_t body;
    };
    // The limit follows the header size but stops at 1296000 - 32, the 1920 x 1080 value, which
    // 1922 x 1080 already meets. Only the area counts, so portrait gives the same. For the largest
    // sides the pixel count, about 4.6e18, fits in 64 bits but five times it does not, so the cap
    // has to hold without an overflow on the way.
    const Case cases[] = {
        {0, 0, 191'968},
        {-1920, 1080, 191'968},
        {320, 240, 191'968},
        {640, 480, 191'968},
        {1280, 720, 575'968},
        {1920, 1080, 1'295'968},
        {1080, 1920, 1'295'968},
        {1922, 1080, 1'295'968},
        {4096, 2160, 1'295'968},
        {65535, 65535, 1'295'968},
        {2147483647, 2147483647, 1'295'968},
    };
    for (const Case& c : cases)
        EXPECT_EQ(readableBodySize(c.width, c.height), c.body) << c.width << "x" << c.height;
}

}  // namespace
}  // namespace vq
