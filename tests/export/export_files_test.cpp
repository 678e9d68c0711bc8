// The exporter's parts that meet the world: cut points as users type them, the
// time zone behind the creation time, the temporary file behind the output and
// the moment it takes the output's name.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/export/exporter.h"
#include "common/export/pending_output.h"
#include "common/record_time.h"
#include "tests/export/test_streams.h"

namespace vq {
namespace {

namespace fs = std::filesystem;

// Day, hour, minute and second have one digit here, so a missing leading zero would show.
TEST(RecordTime, StampIsWhatThePlayerDraws) {
    EXPECT_EQ(stampText(RecordTime{2026, 12, 6, 7, 4, 9}), "2026.12.06 07:04:09");
}

// A space or a T may stand between date and time. The refused ones are, in order, 29 February of a
// common year, a year too early, hour 24, an hour padded with a space, slashes, a missing digit
// and an empty text.
TEST(RecordTime, ParsesOnlyTimesARecordCouldCarry) {
    EXPECT_EQ(parseRecordTime("2026-12-16 07:54:10"), (RecordTime{2026, 12, 16, 7, 54, 10}));
    EXPECT_EQ(parseRecordTime("2024-02-29T23:59:59"), (RecordTime{2024, 2, 29, 23, 59, 59}));
    for (const char* bad : {"2026-02-29 00:00:00", "2011-12-16 07:54:10", "2026-12-16 24:00:00",
                            "2026-12-16  7:54:10", "2026/12/16 07:54:10", "2026-12-16 07:54:1", ""})
        EXPECT_FALSE(parseRecordTime(bad)) << bad;
}

// The zone is state of the whole process, so it must be put back after each test or later tests
// would compute local times in the wrong zone.
class TimeZone : public testing::Test {
protected:
    // tzset makes the C library take up the changed variable at once.
    void use(const char* zone) {
        setenv("TZ", zone, 1);
        tzset();
    }
    // A variable that was unset is removed again rather than set to empty, because an empty TZ
    // means UTC and not the system's own zone.
    void TearDown() override {
        if (saved_)
            setenv("TZ", saved_->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    // Read when the fixture is built, before a test body can call use(). The text is copied
    // because setenv may invalidate the pointer getenv gave.
    std::optional<std::string> saved_ =
        std::getenv("TZ") ? std::optional<std::string>(std::getenv("TZ")) : std::nullopt;
};

// The first and last cases take the same wall time: 1797407650 - 1797378850 = 28800 s, the eight
// hours Shanghai is ahead of UTC. The Berlin date lies in July, so a fixed winter offset of one
// hour would fail.
TEST_F(TimeZone, LocalTimeBecomesUtcByTheZonesRules) {
    use("Asia/Shanghai");
    EXPECT_EQ(utcSeconds({2026, 12, 16, 7, 54, 10}), 1797378850);  // 2026-12-15 23:54:10Z
    use("Europe/Berlin");
    EXPECT_EQ(utcSeconds({2026, 7, 1, 12, 0, 0}), 1782900000);  // summer time: 10:00Z
    use("UTC");
    EXPECT_EQ(utcSeconds({2026, 12, 16, 7, 54, 10}), 1797407650);
}

TEST(CutPoint, WallClockOrSeconds) {
    const auto wall = parseCutPoint("2026-12-16 07:54:10");
    ASSERT_TRUE(wall && wall->wallClock);
    EXPECT_EQ(wall->text, "2026-12-16 07:54:10");
    EXPECT_EQ(*wall->wallClock, (RecordTime{2026, 12, 16, 7, 54, 10}));
    EXPECT_EQ(parseCutPoint("12")->offsetMs, 12000);
    EXPECT_EQ(parseCutPoint("2.5")->offsetMs, 2500);
    EXPECT_FALSE(parseCutPoint("12")->wallClock);
    for (const char* bad : {"", "-1", "1e3", "abc", "12s", "."})
        EXPECT_FALSE(parseCutPoint(bad)) << bad;
}

// A time of day alone names that time on the day of the recording's first record,
// or on the next day when it comes before that record's time (the recording ran on
// past midnight).
TEST(CutPoint, TimeOfDayFallsOnTheRecordingsOwnDay) {
    // wallClock stays empty because the date is not known until the recording's first record is.
    const auto point = parseCutPoint("17:03:00");
    ASSERT_TRUE(point && point->timeOfDay && !point->wallClock);
    EXPECT_EQ(point->text, "17:03:00");
    struct Case {
        RecordTime first;
        const char* time;
        RecordTime expected;
    };
    // A time equal to the first record's stays on that day (second row); one second earlier moves
    // to the next (fourth row). The others carry that extra day over the ends of a month and a
    // year, and over 28 February in a leap year, giving the 29th, and in a common one, giving 1
    // March.
    const Case cases[] = {
        {{2026, 12, 16, 17, 2, 45}, "17:03:00", {2026, 12, 16, 17, 3, 0}},
        {{2026, 12, 16, 17, 3, 0}, "17:03:00", {2026, 12, 16, 17, 3, 0}},
        {{2026, 12, 16, 23, 59, 30}, "00:00:10", {2026, 12, 17, 0, 0, 10}},
        {{2026, 12, 16, 17, 3, 1}, "17:03:00", {2026, 12, 17, 17, 3, 0}},
        {{2026, 12, 31, 22, 0, 0}, "01:00:00", {2027, 1, 1, 1, 0, 0}},
        {{2028, 2, 28, 12, 0, 0}, "11:00:00", {2028, 2, 29, 11, 0, 0}},
        {{2027, 2, 28, 12, 0, 0}, "11:00:00", {2027, 3, 1, 11, 0, 0}},
        {{2026, 4, 30, 12, 0, 0}, "00:00:00", {2026, 5, 1, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        const auto t = parseCutPoint(c.time);
        ASSERT_TRUE(t && t->timeOfDay) << c.time;
        EXPECT_EQ(onRecordingDay(c.first, *t->timeOfDay), c.expected)
            << isoText(c.first) << " + " << c.time;
    }
    // All three fields are needed, two digits each, with colons between them.
    for (const char* bad : {"24:00:00", "17:60:00", "17:03:60", "7:03:00", "17:03", "17-03-00"})
        EXPECT_FALSE(parseCutPoint(bad)) << bad;
}

// Gives each test a fresh directory of its own, so that counting temporary files in it sees only
// what this test made.
class Pending : public testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/vq-pending-XXXXXX";
        ASSERT_TRUE(mkdtemp(pattern));
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }
    // Counts only temporaries that belong to out.mp4, so tests using this must give their output
    // that name. Searching backwards from position 0 makes rfind a test of the name's beginning.
    int temporaries() const {
        int n = 0;
        for (const auto& e : fs::directory_iterator(dir_))
            n += e.path().filename().string().rfind(".out.mp4.export-", 0) == 0;
        return n;
    }
    // A file that cannot be opened gives an empty string, the same as an empty file.
    static std::string contents(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
    fs::path dir_;
};

// The first export is dropped without a commit and its destructor removes the temporary; the
// second commits. In both, the output's name must not exist before the commit.
TEST_F(Pending, TheOutputAppearsOnlyWhenCommitted) {
    const fs::path out = dir_ / "out.mp4";
    {
        PendingOutput pending;
        ASSERT_TRUE(pending.create(out, false)) << pending.error();
        // The unnamed stream closes at the end of the statement, so its bytes are in the file
        // before the next line looks at it or commits it.
        std::ofstream(pending.path()) << "half";
        EXPECT_FALSE(fs::exists(out));
        EXPECT_EQ(temporaries(), 1);
    }
    EXPECT_FALSE(fs::exists(out));
    EXPECT_EQ(temporaries(), 0);  // given up: removed
    PendingOutput pending;
    ASSERT_TRUE(pending.create(out, false));
    std::ofstream(pending.path()) << "whole";
    ASSERT_EQ(pending.commit(), PendingOutput::Commit::Done) << pending.error();
    EXPECT_EQ(fs::file_size(out), 5u);
    EXPECT_EQ(temporaries(), 0);
}

// Without leave to replace, create itself refuses, before any work is done. The new contents have
// 4 bytes against the old 3, so the size alone tells which file is there.
TEST_F(Pending, AnExistingOutputIsReplacedOnlyWhenAsked) {
    const fs::path out = dir_ / "out.mp4";
    std::ofstream(out) << "old";
    PendingOutput refused;
    EXPECT_FALSE(refused.create(out, false));
    EXPECT_NE(refused.error().find("exists"), std::string::npos);
    PendingOutput pending;
    ASSERT_TRUE(pending.create(out, true));
    std::ofstream(pending.path()) << "new!";
    ASSERT_EQ(pending.commit(), PendingOutput::Commit::Done);
    EXPECT_EQ(fs::file_size(out), 4u);
}

// Of the three temporaries, one has no export behind it, one is held by a living PendingOutput and
// one belongs to another output. Only the first may go: the count falls from 2 to 1, the other
// output's file never being counted.
TEST_F(Pending, StaleTemporariesGoButOnesBeingWrittenStay) {
    const fs::path out = dir_ / "out.mp4";
    std::ofstream(temporaryPrefix(out) + "killed01") << "left by a killed export";
    PendingOutput running;
    ASSERT_TRUE(running.create(out, false));
    std::ofstream(dir_ / ".other.mp4.export-killed02") << "another output's";
    EXPECT_EQ(temporaries(), 2);
    EXPECT_EQ(removeStaleTemporaries(out), 1);
    EXPECT_EQ(temporaries(), 1);
    EXPECT_TRUE(fs::exists(running.path()));
    EXPECT_TRUE(fs::exists(dir_ / ".other.mp4.export-killed02"));
}

// A rename without the flag that refuses an existing name, as on file systems
// that lack it; and one of a kernel without renameat2 at all.
int renameWithoutFlags(const char* from, const char* to, unsigned flags) {
    // Only calls with flags fail; a plain rename still works and silently replaces an existing
    // target. So placeFile must find another way to refuse a taken name.
    if (flags != 0) {
        errno = EINVAL;
        return -1;
    }
    return std::rename(from, to);
}
int renameOfAnOldKernel(const char* from, const char* to, unsigned flags) {
    // The same behaviour with the other error code, since placeFile has to treat both as "flags
    // not available" and not as a failed export.
    if (flags != 0) {
        errno = ENOSYS;
        return -1;
    }
    return std::rename(from, to);
}

// One row of the table: which rename the system offers, whether the output's name is taken and
// whether it may be replaced.
struct PlaceCase {
    // Becomes part of the test's name, so only letters, digits and underscores are allowed.
    const char* name;
    RenameCall rename;
    bool taken;  // the name exists already
    bool replace;
};

// The parameter comes through WithParamInterface because Pending already derives from
// testing::Test.
class Place : public Pending, public testing::WithParamInterface<PlaceCase> {};

TEST_P(Place, AnExistingNameIsReplacedOnlyWhenAsked) {
    const auto& c = GetParam();
    const fs::path from = dir_ / ".out.mp4.export-test", to = dir_ / "out.mp4";
    std::ofstream(from) << "new";
    if (c.taken)
        std::ofstream(to) << "theirs";
    // Cleared so that the EEXIST checked below can only come from this call.
    errno = 0;
    const int rc = placeFile(from.c_str(), to.c_str(), c.replace, c.rename);
    const bool refused = c.taken && !c.replace;
    EXPECT_EQ(rc, refused ? -1 : 0);
    if (refused) {
        EXPECT_EQ(errno, EEXIST);
    }
    // A refusal must leave both files as they were. A success must leave one name only: if the
    // file is placed by linking, the old name has to be removed as well.
    EXPECT_EQ(contents(to), refused ? "theirs" : "new");
    EXPECT_EQ(fs::exists(from), refused);
}

// The rows cross the kinds of rename with free and taken names. The outcome must depend on taken
// and replace alone, never on which rename was at hand.
INSTANTIATE_TEST_SUITE_P(
    Table, Place,
    testing::Values(PlaceCase{"free", systemRename, false, false},
                    PlaceCase{"taken", systemRename, true, false},
                    PlaceCase{"taken_replaced", systemRename, true, true},
                    PlaceCase{"free_by_a_link", renameWithoutFlags, false, false},
                    PlaceCase{"taken_by_a_link", renameWithoutFlags, true, false},
                    PlaceCase{"taken_replaced_without_flags", renameWithoutFlags, true, true},
                    PlaceCase{"free_on_an_old_kernel", renameOfAnOldKernel, false, false},
                    PlaceCase{"taken_on_an_old_kernel", renameOfAnOldKernel, true, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Raised by the rename below once the name is given: an interrupt that comes
// while the commit is under way.
std::atomic<bool> gInterruptedInRename{false};
// The real rename runs first, so the flag goes up when the output already has its final name but
// commit has not yet returned. The flag is global because a plain function can capture nothing.
int renameThenInterrupt(const char* from, const char* to, unsigned flags) {
    const int rc = systemRename(from, to, flags);
    gInterruptedInRename.store(true, std::memory_order_release);
    return rc;
}

TEST_F(Pending, AnInterruptDuringTheCommitLeavesNoOutput) {
    const fs::path out = dir_ / "out.mp4";
    // Reset because a repeated run in the same process would find it still raised from the last
    // one.
    gInterruptedInRename.store(false);
    {
        PendingOutput pending(renameThenInterrupt);
        ASSERT_TRUE(pending.create(out, false));
        std::ofstream(pending.path()) << "whole";
        // The rename itself has succeeded by now, so commit must look at the flag again afterwards
        // and take the finished output away.
        EXPECT_EQ(pending.commit(&gInterruptedInRename), PendingOutput::Commit::Interrupted);
        EXPECT_NE(pending.error().find("interrupted"), std::string::npos) << pending.error();
    }
    EXPECT_FALSE(fs::exists(out));
    EXPECT_EQ(temporaries(), 0);
    // Raised before the commit: nothing is renamed at all.
    PendingOutput pending;
    ASSERT_TRUE(pending.create(out, false));
    // The flag is still up from the first half, which is what makes this the case of an interrupt
    // before the commit.
    EXPECT_EQ(pending.commit(&gInterruptedInRename), PendingOutput::Commit::Interrupted);
    EXPECT_FALSE(fs::exists(out));
}

// What happens to the output while the export finishes it: a file of that name
// appears (another export to the same name), or the user interrupts.
enum class Meanwhile { Appears, Interrupt };

// One row: the output before the export, what happens during it, and the exit code and contents
// expected afterwards.
struct FinishingCase {
    const char* name;
    const char* before;  // the output's contents before the export, if any
    bool replace;
    Meanwhile meanwhile;
    // 0 when the export took the name, 1 when interrupted, 2 when the name was taken by another
    // file.
    int exitCode;
    const char* after;  // the output's contents after it; "" for the export, null for none
};

class Finishing : public Pending, public testing::WithParamInterface<FinishingCase> {};

// Runs a whole export of a small recording and steps in through the progress hook. The container
// is set explicitly, while the output stays out.mp4 because temporaries() looks for that name.
TEST_P(Finishing, TheOutputIsNeverReplacedUnaskedNorWrittenWhenInterrupted) {
    const auto& c = GetParam();
    std::vector<Part> parts;
    for (const auto& picture : encodeH263(20, 10))
        parts.push_back(Part{picture, {}});
    const fs::path in = dir_ / "in.vqx", out = dir_ / "out.mp4";
    writeRecording(in, "h263", parts);
    if (c.before)
        std::ofstream(out) << c.before;
    ExportRequest request;
    request.input = in;
    request.output = out;
    request.container = Container::Matroska;
    request.replace = c.replace;
    std::atomic<bool> cancel{false};
    ExportHooks hooks;
    hooks.cancel = &cancel;
    // By the Finishing phase the check for an existing output at the start has passed, so a file
    // written now can only be noticed when the output gets its name. Both actions may be repeated
    // without harm if the phase reports more than once.
    hooks.progress = [&](ExportPhase phase, uint64_t, uint64_t) {
        if (phase != ExportPhase::Finishing)
            return;
        if (c.meanwhile == Meanwhile::Appears)
            std::ofstream(out) << "theirs";
        else
            cancel.store(true, std::memory_order_release);
    };
    const ExportResult result = exportRecording(request, hooks);
    EXPECT_EQ(result.exitCode, c.exitCode) << result.message;
    EXPECT_EQ(result.message.find('\n'), std::string::npos);
    if (c.exitCode == 2) {
        EXPECT_NE(result.message.find(out.string()), std::string::npos) << result.message;
    }
    if (!c.after) {
        EXPECT_FALSE(fs::exists(out));
    } else if (*c.after) {
        const std::string held = contents(out);
        // A plain truth check, so that a failure prints the size and not the bytes of a whole
        // media file.
        EXPECT_TRUE(held == c.after)
            << "the output holds " << held.size() << " bytes, not \"" << c.after << "\"";
    } else {
        // Well above the 6 bytes of "theirs", so the file must be the export's own.
        EXPECT_GT(fs::file_size(out), 1000u);
    }
    EXPECT_EQ(temporaries(), 0);
}

// A file that appears survives unless replacing was asked for. An interrupt wins even then: with
// "old" in place and replacing allowed, "old" must still be there afterwards.
INSTANTIATE_TEST_SUITE_P(
    Table, Finishing,
    testing::Values(FinishingCase{"appears", nullptr, false, Meanwhile::Appears, 2, "theirs"},
                    FinishingCase{"appears_with_force", nullptr, true, Meanwhile::Appears, 0, ""},
                    FinishingCase{"interrupted", nullptr, false, Meanwhile::Interrupt, 1, nullptr},
                    FinishingCase{"interrupted_with_force", "old", true, Meanwhile::Interrupt, 1,
                                  "old"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vq
