/*
 * Checks the rule for cutting a recording into segments on bare wall-clock times, with no camera
 * or files. One test hands beginsSegment both the previous and the current picture's time, so each
 * row stands alone. The other feeds a SegmentCutter one time per call, so each answer depends on
 * the calls before it, until forget() drops that memory.
 */
#include "recorder/segments.h"

#include <gtest/gtest.h>

#include <vector>

namespace vq {
namespace {

// Year and month are fixed, so rows that cross a month or a year spell out their RecordTime
// instead.
RecordTime at(uint16_t day, uint16_t hour, uint16_t minute, uint16_t second) {
    return RecordTime{2026, 3, day, hour, minute, second};
}

// The expected values follow from the minute of the day divided by the length, rounded down: a cut
// is due when that number or the date differs. With 7 minutes, 00:59 and 01:00 are minutes 59 and
// 60, both slot 8, while 01:03 is minute 63, slot 9. Slot 205 begins at 23:55 and has only 5
// minutes before midnight ends it. A difference in either direction counts, hence the cuts when
// the clock goes back.
TEST(BeginsSegment, AtTheFirstPictureOnOrAfterEachWholeMultipleOfTheLocalDay) {
    const struct {
        RecordTime previous;
        RecordTime now;
        int minutes;
        bool cut;
        const char* why;
    } cases[] = {
        {at(29, 10, 9, 59), at(29, 10, 10, 0), 10, true, "on the boundary"},
        {at(29, 10, 9, 59), at(29, 10, 10, 1), 10, true, "the first picture after it"},
        {at(29, 10, 10, 0), at(29, 10, 10, 1), 10, false, "the one after that"},
        {at(29, 10, 3, 17), at(29, 10, 9, 59), 10, false, "a first file, shorter"},
        {at(29, 10, 0, 0), at(29, 10, 9, 59), 10, false, "a whole file"},
        {at(29, 10, 59, 59), at(29, 11, 0, 0), 60, true, "hours"},
        {at(29, 10, 30, 0), at(29, 10, 59, 59), 60, false, "within the hour"},
        {at(29, 10, 0, 59), at(29, 10, 1, 0), 1, true, "every minute"},
        {at(29, 10, 1, 0), at(29, 10, 1, 59), 1, false, "within the minute"},
        // Seven does not divide an hour: the slots run on from midnight, not the hour.
        {at(29, 0, 6, 59), at(29, 0, 7, 0), 7, true, "00:07"},
        {at(29, 0, 59, 59), at(29, 1, 0, 0), 7, false, "01:00 lies inside 00:56-01:03"},
        {at(29, 1, 2, 59), at(29, 1, 3, 0), 7, true, "01:03"},
        {at(29, 23, 54, 59), at(29, 23, 55, 0), 7, true, "the last slot of the day"},
        // A new day always starts a file, whatever the minutes.
        {at(29, 23, 59, 59), at(30, 0, 0, 0), 7, true, "midnight after a short slot"},
        {at(29, 23, 59, 59), at(30, 0, 0, 0), 10, true, "midnight"},
        {at(29, 23, 59, 59), at(30, 0, 0, 0), 1440, true, "midnight, daily files"},
        {at(29, 0, 0, 0), at(29, 23, 59, 59), 1440, false, "a whole day"},
        {RecordTime{2026, 12, 31, 23, 59, 59}, RecordTime{2027, 1, 1, 0, 0, 0}, 60, true,
         "a new year"},
        {RecordTime{2026, 2, 28, 23, 59, 59}, RecordTime{2026, 3, 1, 0, 0, 0}, 60, true,
         "a new month"},
        // A clock that jumps: by the wall clock, each slot a file of its own.
        {at(29, 1, 59, 59), at(29, 3, 0, 0), 10, true, "summer time skips an hour"},
        {at(29, 1, 59, 59), at(29, 3, 0, 0), 1440, false, "skipped within a day"},
        {at(25, 2, 59, 59), at(25, 2, 0, 0), 10, true, "winter time repeats an hour"},
        {at(25, 2, 59, 59), at(25, 2, 0, 0), 60, false, "back within the slot"},
        {at(29, 10, 0, 1), at(29, 9, 59, 58), 10, true, "a step back over a boundary"},
        {at(30, 0, 0, 1), at(29, 23, 59, 59), 1440, true, "a step back into yesterday"},
        {at(29, 10, 10, 0), at(29, 10, 10, 0), 10, false, "the same second"},
        // Out of range: never.
        {at(29, 10, 9, 59), at(29, 10, 10, 0), 0, false, "0 minutes"},
        {at(29, 23, 59, 59), at(30, 0, 0, 0), 1441, false, "more than a day"},
    };
    // A failed row does not stop the loop, and its text tells which one it was.
    for (const auto& c : cases)
        EXPECT_EQ(beginsSegment(c.previous, c.now, c.minutes), c.cut) << c.why;
}

TEST(SegmentCutter, CutsBetweenPicturesOfOneFileOnly) {
    SegmentCutter cutter(10);
    std::vector<bool> cuts;
    for (const RecordTime& t : {at(29, 10, 9, 58), at(29, 10, 9, 59), at(29, 10, 10, 0),
                                at(29, 10, 10, 1), at(29, 10, 20, 5)})
        cuts.push_back(cutter.cutBefore(t));
    // The first picture has none before it to differ from. 10:20:05 is cut although no picture
    // came at 10:20:00 exactly.
    EXPECT_EQ(cuts, (std::vector<bool>{false, false, true, false, true}));

    // A file closed at 10:20:05 and opened again at 10:31: its first picture is no cut.
    cutter.forget();
    // Compared with the remembered 10:20:05, this picture would lie in another slot and be cut.
    EXPECT_FALSE(cutter.cutBefore(at(29, 10, 31, 0)));
    EXPECT_FALSE(cutter.cutBefore(at(29, 10, 31, 1)));
    // Cut against 10:31:01, so the cutter remembers times again after forget().
    EXPECT_TRUE(cutter.cutBefore(at(29, 10, 40, 0)));

    // Built without a length, a cutter makes no cut even where both the slot and the day change.
    SegmentCutter never;
    EXPECT_FALSE(never.cutBefore(at(29, 10, 9, 59)));
    EXPECT_FALSE(never.cutBefore(at(30, 10, 10, 0)));
}

}  // namespace
}  // namespace vq
