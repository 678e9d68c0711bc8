/*
 * Checks, with tables of small numbers, how the times in an exported file are worked out. Pictures
 * pass through three steps: unwrapTicks turns wrapping 32-bit ticks into 64-bit ones counted from
 * the first, pictureTimes combines them with the showing order into pts, dts and duration, and
 * cutRange picks a range of decoding positions from those times. Text cues and sound frame starts
 * are computed by functions of their own and tested apart. Each table row runs as a separate test
 * named after its first field, and rows share nothing but constants.
 */
#include "common/export/export_timing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vq {
namespace {

// The three lists run in parallel, one entry for each picture in decoding order.
struct TimingCase {
    const char* name;
    std::vector<uint32_t> ticks;  // of each picture's record, in decoding order
    // The picture with the lower key is shown first. The keys need not be consecutive: 0, 4, 2
    // means the third picture is shown second.
    std::vector<int64_t> showKeys;
    std::vector<PictureTime> expected;  // pts, dts, duration: in ms from the first tick
};

class PictureTiming : public testing::TestWithParam<TimingCase> {};

// Besides the table's values this checks two rules for every row: no picture is decoded after it
// is shown, and decoding times rise strictly.
TEST_P(PictureTiming, PlacesEachPictureAtItsCaptureTick) {
    const auto& c = GetParam();
    const auto times = pictureTimes(unwrapTicks(c.ticks), c.showKeys);
    EXPECT_EQ(times, c.expected);
    for (size_t i = 0; i < times.size(); ++i) {
        EXPECT_LE(times[i].dts, times[i].pts) << i;
        if (i > 0) {
            EXPECT_LT(times[i - 1].dts, times[i].dts) << i;
        }
    }
}

// In "b_pictures" the ticks become 0, 50, 100, 150, 200 and are dealt out in showing order, so pts
// are 0, 100, 50, 200, 150. Decoding times are the same sorted ticks moved back by 50: unmoved,
// the third picture would be decoded at 100 but shown at 50. A duration reaches to the next
// picture shown, and the last one repeats the step before it, as the 90 in "irregular_gaps".
INSTANTIATE_TEST_SUITE_P(
    Table, PictureTiming,
    testing::Values(
        TimingCase{
            "in_order", {1000, 1050, 1100}, {0, 1, 2}, {{0, 0, 50}, {50, 50, 50}, {100, 100, 50}}},
        // The recorder's order: I0 P2 B1 P4 B3, each record stamped in capture order.
        TimingCase{"b_pictures",
                   {7000, 7050, 7100, 7150, 7200},
                   {0, 4, 2, 8, 6},
                   {{0, -50, 50}, {100, 0, 50}, {50, 50, 50}, {200, 100, 50}, {150, 150, 50}}},
        TimingCase{"wrap_at_2_32",
                   {0xFFFFFFCEu, 0x00000000u, 0x00000032u},
                   {0, 1, 2},
                   {{0, 0, 50}, {50, 50, 50}, {100, 100, 50}}},
        TimingCase{"wrap_with_b_pictures",
                   {0xFFFFFFE2u, 0x00000014u, 0x00000046u},
                   {0, 4, 2},
                   {{0, -50, 50}, {100, 0, 50}, {50, 50, 50}}},
        // Equal ticks still give strictly rising times.
        TimingCase{"equal_ticks", {500, 500, 500}, {0, 1, 2}, {{0, 0, 1}, {1, 1, 1}, {2, 2, 1}}},
        // A tick that steps back: the pictures keep their order, times are sorted.
        TimingCase{"tick_steps_back",
                   {0, 100, 60, 150},
                   {0, 1, 2, 3},
                   {{0, 0, 60}, {60, 60, 40}, {100, 100, 50}, {150, 150, 50}}},
        TimingCase{
            "irregular_gaps", {10, 50, 140}, {0, 1, 2}, {{0, 0, 40}, {40, 40, 90}, {130, 130, 90}}},
        TimingCase{"alone", {123}, {0}, {{0, 0, kLonePictureMs}}}, TimingCase{"none", {}, {}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// The steps are +32 across the wrap, then -8, then +0x7FFFFFF7. Read as unsigned, the step back
// from 0x10 to 0x8 would be a leap of 4294967288.
TEST(UnwrapTicks, ReadsEachStepAsASigned32BitDifference) {
    EXPECT_EQ(unwrapTicks(std::vector<uint32_t>{0xFFFFFFF0u, 0x10u, 0x8u, 0x7FFFFFFFu}),
              (std::vector<int64_t>{0, 32, 24, 24 + int64_t{0x7FFFFFF7}}));
}

// Which of the ten pictures below are key pictures.
using KeyFlags = std::vector<uint8_t>;
// Flags are in decoding order; the keys at 0 and 5 are shown at 0 and 250 ms in the test below.
const KeyFlags kTwoGroups = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0};
// A recording that begins inside a group: its first key picture is the sixth.
const KeyFlags kBeginsInsideAGroup = {0, 0, 0, 0, 0, 1, 0, 0, 0, 0};
// Parentheses matter: braces would make a list of two flags, 10 and 0.
const KeyFlags kNoKey(10, 0);

// Bounds are in milliseconds, and an empty one leaves that side uncut. The expected range holds
// the first and last decoding positions, both included; empty means nothing is left to export.
struct CutCase {
    const char* name;
    std::optional<int64_t> from, to;
    std::optional<PictureRange> expected;
    // Last and with a default, so that only rows about unusual key pictures need to give it.
    KeyFlags key = kTwoGroups;
};

class Cut : public testing::TestWithParam<CutCase> {};

// Two groups of the recorder's shape, decoding order I P B P B | I P B P B,
// 50 ms apart.
TEST_P(Cut, StartsAtAKeyPictureAndEndsWithEveryPictureShownBeforeTheEnd) {
    // In decoding order the pictures are shown at 0, 100, 50, 200, 150, 250, 350, 300, 450, 400
    // ms, the times to read the table's bounds against.
    const std::vector<uint32_t> ticks = {0, 50, 100, 150, 200, 250, 300, 350, 400, 450};
    const std::vector<int64_t> keys = {0, 4, 2, 8, 6, 10, 14, 12, 18, 16};
    const auto times = pictureTimes(unwrapTicks(ticks), keys);
    const auto& c = GetParam();
    EXPECT_EQ(cutRange(times, c.key, c.from, c.to), c.expected);
}

// The range ends at the last decoding position shown before the end, so it can include a
// later-shown picture. With the end at 51, position 2 (50 ms) is wanted and position 1 (100 ms)
// comes along, as position 2 needs it. For 300 to 350 the start goes back to the key at 250,
// position 5, and the last picture before 350 is position 7. Without a start bound, key flags do
// not matter.
INSTANTIATE_TEST_SUITE_P(
    Table, Cut,
    testing::Values(
        CutCase{"whole", std::nullopt, std::nullopt, PictureRange{0, 9}},
        CutCase{"from_a_key", 250, std::nullopt, PictureRange{5, 9}},
        CutCase{"from_between_keys_goes_back", 400, std::nullopt, PictureRange{5, 9}},
        CutCase{"from_before_the_second_key", 249, std::nullopt, PictureRange{0, 9}},
        // --to ends before the moment it names, as a media tool's -to does.
        CutCase{"to_needs_the_p_picture_after_it", std::nullopt, 51, PictureRange{0, 2}},
        CutCase{"to_on_a_p_picture", std::nullopt, 100, PictureRange{0, 2}},
        CutCase{"to_excludes_the_picture_shown_at_it", std::nullopt, 150, PictureRange{0, 2}},
        CutCase{"to_after_the_start", std::nullopt, 1, PictureRange{0, 0}},
        CutCase{"to_at_the_start", std::nullopt, 0, std::nullopt},
        CutCase{"to_at_the_last_picture", std::nullopt, 450, PictureRange{0, 9}},
        CutCase{"both", 300, 350, PictureRange{5, 7}},
        CutCase{"to_before_from", 300, 200, std::nullopt},
        CutCase{"to_before_everything", std::nullopt, -1, std::nullopt},
        // No key picture at or before --from: the first one after it,
        // never a picture that needs others before it.
        CutCase{"from_before_the_first_key", 0, std::nullopt, PictureRange{5, 9},
                kBeginsInsideAGroup},
        CutCase{"from_before_the_first_key_to_after_it", 100, 301, PictureRange{5, 7},
                kBeginsInsideAGroup},
        CutCase{"from_before_the_first_key_to_before_it", 0, 200, std::nullopt,
                kBeginsInsideAGroup},
        CutCase{"uncut_start_keeps_every_picture", std::nullopt, 100, PictureRange{0, 2},
                kBeginsInsideAGroup},
        CutCase{"from_without_any_key", 0, std::nullopt, std::nullopt, kNoKey},
        CutCase{"uncut_without_any_key", std::nullopt, std::nullopt, PictureRange{0, 9}, kNoKey}),
    [](const auto& info) { return std::string(info.param.name); });

// Marks say which text holds from a moment on; the end, in the same milliseconds, closes the last
// cue.
struct CueCase {
    const char* name;
    std::vector<TimedText> marks;
    int64_t end;
    std::vector<Cue> expected;
};

class TextCues : public testing::TestWithParam<CueCase> {};

TEST_P(TextCues, OneCueForEachChangeOfText) {
    const auto& c = GetParam();
    EXPECT_EQ(textCues(c.marks, c.end), c.expected);
}

// In "each_second" the mark at 50 repeats "a" and starts nothing, so the first cue runs to 950. Of
// two marks at one moment the later in the list wins, as a cue of no length would be left
// otherwise. Marks are put in time order first, and one at the end itself gives no cue.
INSTANTIATE_TEST_SUITE_P(
    Table, TextCues,
    testing::Values(
        CueCase{"each_second",
                {{0, "a"}, {50, "a"}, {950, "b"}, {1000, "b"}, {1950, "c"}},
                2000,
                {{0, 950, "a"}, {950, 1950, "b"}, {1950, 2000, "c"}}},
        CueCase{"before_zero_shows_from_zero",
                {{-40, "a"}, {10, "b"}},
                100,
                {{0, 10, "a"}, {10, 100, "b"}}},
        CueCase{
            "replaced_at_the_same_moment", {{0, "a"}, {0, "b"}, {10, "b"}}, 100, {{0, 100, "b"}}},
        CueCase{"out_of_order_marks", {{20, "b"}, {0, "a"}}, 100, {{0, 20, "a"}, {20, 100, "b"}}},
        CueCase{"at_or_after_the_end", {{0, "a"}, {100, "b"}}, 100, {{0, 100, "a"}}},
        CueCase{"none", {}, 100, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Records and frame counts run in parallel, while the expected list has one start for each frame,
// so its length is the sum of the counts.
struct SoundCase {
    const char* name;
    std::vector<int64_t> recordMs;
    std::vector<uint32_t> frames;
    std::vector<int64_t> expected;
};

class SoundStarts : public testing::TestWithParam<SoundCase> {};

TEST_P(SoundStarts, FramesFollowOnUnlessTheRecordingBreaks) {
    const auto& c = GetParam();
    EXPECT_EQ(soundFrameStarts(c.recordMs, c.frames), c.expected);
}

// A frame lasts 20 ms. In "drift_closes_up" the records come at 45 and 95, yet their frames follow
// on at 40 and 80. In "break" the next frame would be due at 40, but its record is at 1000, so it
// starts there. A record without frames adds no start, and sound stamped before zero begins at 0.
INSTANTIATE_TEST_SUITE_P(
    Table, SoundStarts,
    testing::Values(SoundCase{"steady", {0, 40, 80}, {2, 2, 2}, {0, 20, 40, 60, 80, 100}},
                    SoundCase{"drift_closes_up", {0, 45, 95}, {2, 2, 1}, {0, 20, 40, 60, 80}},
                    SoundCase{"break", {0, 40, 1000}, {2, 0, 1}, {0, 20, 1000}},
                    SoundCase{"starts_late", {0, 40}, {0, 2}, {40, 60}},
                    SoundCase{"before_zero", {-40, 0}, {2, 2}, {0, 20, 40, 60}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vq
