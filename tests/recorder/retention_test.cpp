/*
 * Checks which recordings are deleted to keep space free or to honour an age limit, and in which
 * order. The first tests cover what feeds that decision: the key read from a file name and the
 * reserve read from text. Most of the others run Retention over a SimulatedFolder in memory, and
 * the last fixture uses a real directory. The folder is listed once, at the first call of
 * beforeNewFile or fileMade; afterwards the list is kept up to date by hand, and whileWriting
 * spares the file it is given. Callbacks report each deletion and each failure, and the tests
 * compare their order.
 */
#include "recorder/retention.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "recorder/recording_writer.h"
#include "tests/recorder/recorder_test_support.h"
#include "tests/recorder/simulated_store.h"

namespace vq {
namespace {

using namespace testing_support;

// Ages count back from here to the second. With a limit of 2 days the border is 2026-12-14
// 12:30:00: a recording named 20261214123000 stays, 20261214122959 goes.
constexpr RecordTime kNow{2026, 12, 16, 12, 30, 0};
// Just the prefix of the paths handed over in the simulated tests; the entries themselves live in
// SimulatedFolder.
const std::filesystem::path kFolder = "/recordings";

// ---- names ----------------------------------------------------------------------

TEST(RecordingNameTest, OnlyTheRecordersOwnNamesAreRecordings) {
    struct Case {
        const char* name;
        std::optional<RecordingKey> key;
    };
    const Case cases[] = {
        {"20261216123000.vqx", RecordingKey{20261216123000, 1}},
        {"20261216123000-2.vqx", RecordingKey{20261216123000, 2}},
        {"20261216123000-999.vqx", RecordingKey{20261216123000, 999}},
        {"19991231235960.vqx", RecordingKey{19991231235960, 1}},
        {"20261216123000.vqx.part", std::nullopt},
        {"notes.vqx", std::nullopt},
        {"2026121612300.vqx", std::nullopt},
        {"202612161230001.vqx", std::nullopt},
        {"20261216123000-x.vqx", std::nullopt},
        {"20261216123000-1.vqx", std::nullopt},
        {"20261216123000-02.vqx", std::nullopt},
        {"20261216123000-1000.vqx", std::nullopt},
        {"20261216123000-.vqx", std::nullopt},
        {"20261216123000.VQX", std::nullopt},
        {"20261316123000.vqx", std::nullopt},
        {"20261200123000.vqx", std::nullopt},
        {"20261216243000.vqx", std::nullopt},
        {"2026121612300a.vqx", std::nullopt},
        {".vqx", std::nullopt},
        {"", std::nullopt},
    };
    // A name without a suffix is number 1, which is why "-1" is refused: two names would otherwise
    // share a key. Suffixes run from 2 to 999 without leading zeros. Second 60 is accepted, while
    // month 13, day 00 and hour 24 are not.
    for (const Case& c : cases) {
        EXPECT_EQ(recordingKeyOf(c.name), c.key) << c.name;
        // The way back must give the same text, so a key stands for exactly one file name.
        if (c.key) {
            EXPECT_EQ(recordingNameOf(*c.key), c.name);
        }
    }
}

// Plain text order would get this wrong: "-" sorts before ".", putting the second recording ahead
// of the first, and "-10" sorts before "-2".
TEST(RecordingNameTest, FurtherRecordingsOfASecondFollowItsFirstInNumberOrder) {
    const auto key = [](const char* name) { return *recordingKeyOf(name); };
    EXPECT_LT(key("20261216122959-3.vqx"), key("20261216123000.vqx"));
    EXPECT_LT(key("20261216123000.vqx"), key("20261216123000-2.vqx"));
    EXPECT_LT(key("20261216123000-2.vqx"), key("20261216123000-10.vqx"));
}

// ---- --keep-free's values ---------------------------------------------------------

TEST(FreeReserveTest, BytesWithBinarySuffixesOrAShare) {
    struct Case {
        const char* text;
        std::optional<uint64_t> bytes;  // of a 1,000,000-byte file system
    };
    const Case cases[] = {
        {"1", 1},
        {"500", 500},
        {"4K", 4096},
        {"4k", 4096},
        {"3M", 3u << 20},
        {"2G", 2ull << 30},
        {"1T", 1ull << 40},
        {"10%", 100'000},
        {"2.5%", 25'000},
        {"", std::nullopt},
        {"0", std::nullopt},
        {"0%", std::nullopt},
        {"100%", std::nullopt},
        {"150%", std::nullopt},
        {"-1", std::nullopt},
        {"-5%", std::nullopt},
        {"1.5G", std::nullopt},
        {"G", std::nullopt},
        {"%", std::nullopt},
        {"10 %", std::nullopt},
        {"1KB", std::nullopt},
        {"1P", std::nullopt},
        {"17179869184G", std::nullopt},
        {"99999999999999999999", std::nullopt},
    };
    // A fraction is allowed in a share but not in a byte count, and a share must lie strictly
    // between 0 and 100. 17179869184G is 2^34 times 2^30, or 2^64, one more than 64 bits can hold,
    // so it is refused and does not wrap to 0.
    for (const Case& c : cases) {
        const std::optional<FreeReserve> reserve = parseFreeReserve(c.text);
        // Stops the test on a mismatch, so that both optionals are known to hold a value when they
        // are read below.
        ASSERT_EQ(reserve.has_value(), c.bytes.has_value()) << c.text;
        if (reserve) {
            EXPECT_EQ(reserve->of(1'000'000), *c.bytes) << c.text;
        }
    }
}

// ---- which recordings go, in which order -----------------------------------------

FreeReserve bytes(uint64_t n) {
    // A reserve is either a byte count or a share; the one not in use is 0.
    return FreeReserve{n, 0};
}
FreeReserve percent(double p) {
    return FreeReserve{0, p};
}
// More than any simulated file system holds: everything that may go, goes.
const FreeReserve kEverything = bytes(1ull << 50);

// One folder and the deletions expected from it. Free space is the capacity less the sizes of the
// files.
struct RetentionCase {
    const char* name;
    std::vector<std::pair<std::string, uint64_t>> files;
    uint64_t capacity;
    // The reserve first, then the age limit in days; either may be left out.
    RetentionRules rules;
    std::vector<std::string> gone;  // in this order
    // When set, the pass runs as during a recording and this file must survive, even if it is the
    // oldest, is past the age limit or is the sole candidate.
    std::optional<std::string> writing = std::nullopt;
    // Entries that are not regular files, though their names may look like recordings.
    std::vector<std::pair<std::string, EntryKind>> others = {};
    // Replaced where the age limit has to cross a year: one day before 2026-01-01 00:00:00 is
    // 2025-12-31 00:00:00, and a recording of that second stays.
    RecordTime now = kNow;
};

// GoogleTest finds this by its name and prints the case's name in place of the raw bytes of the
// struct.
void PrintTo(const RetentionCase& c, std::ostream* out) {
    *out << c.name;
}

// In the first case 900 of 1000 are used, so 100 are free against 350 wanted; deleting one file of
// 300 gives 400 and the pass stops. Having exactly the reserve is enough: 400 free against 400
// wanted takes nothing. A share is taken of the whole capacity, so 50% means 500, and 100 free
// grows to 400 and then 700, costing two files. With both rules, age goes first: the file of
// December 1st leaves 200 free, and space then takes the one of the 15th.
const RetentionCase kRetentionCases[] = {
    {"FreeSpaceTakesTheOldestUntilEnough",
     {{"20261216090000.vqx", 300}, {"20261214100000.vqx", 300}, {"20261215100000.vqx", 300}},
     1000,
     {bytes(350), {}},
     {"20261214100000.vqx"}},
    {"EnoughFreeSpaceTakesNothing",
     {{"20261214100000.vqx", 300}, {"20261215100000.vqx", 300}},
     1000,
     {bytes(400), {}},
     {}},
    {"FurtherRecordingsOfASecondGoInNumberOrder",
     {{"20261216123000-10.vqx", 100},
      {"20261216123000-2.vqx", 100},
      {"20261216123000.vqx", 100},
      {"20261216122959-3.vqx", 100}},
     450,
     {bytes(300), {}},
     {"20261216122959-3.vqx", "20261216123000.vqx", "20261216123000-2.vqx"}},
    {"ALikeNameIsNoRecording",
     {{"20261216123000.vqx.part", 100},
      {"notes.vqx", 100},
      {"2026121612300.vqx", 100},
      {"20261216123000-x.vqx", 100},
      {"20261216123000-1.vqx", 100},
      {"20261216123000.VQX", 100},
      {"20261316123000.vqx", 100},
      {"20261216110000.vqx", 100}},
     1000,
     {kEverything, {}},
     {"20261216110000.vqx"},
     std::nullopt,
     {{"20261210120000.vqx", EntryKind::Folder}, {"20261210120001.vqx", EntryKind::Link}}},
    {"AShareOfTheFileSystem",
     {{"20261214100000.vqx", 300}, {"20261215100000.vqx", 300}, {"20261216100000.vqx", 300}},
     1000,
     {percent(50), {}},
     {"20261214100000.vqx", "20261215100000.vqx"}},
    {"ASmallShareTakesNothing",
     {{"20261214100000.vqx", 300}, {"20261215100000.vqx", 300}, {"20261216100000.vqx", 300}},
     1000,
     {percent(10), {}},
     {}},
    {"DaysCountFromTheNamesStart",
     {{"20261216000000.vqx", 1},
      {"20261214123000.vqx", 1},
      {"20261214122959.vqx", 1},
      {"20261201000000.vqx", 1}},
     1000,
     {std::nullopt, 2},
     {"20261201000000.vqx", "20261214122959.vqx"}},
    {"DaysAcrossTheYearsEnd",
     {{"20251230235959.vqx", 1}, {"20251231000000.vqx", 1}, {"20251231000000-2.vqx", 1}},
     1000,
     {std::nullopt, 1},
     {"20251230235959.vqx"},
     std::nullopt,
     {},
     RecordTime{2026, 1, 1, 0, 0, 0}},
    {"OldOnesFirstThenForSpace",
     {{"20261201000000.vqx", 100}, {"20261215000000.vqx", 400}, {"20261216000000.vqx", 400}},
     1000,
     {bytes(400), 3},
     {"20261201000000.vqx", "20261215000000.vqx"}},
    {"TheFileBeingWrittenStaysThoughOldest",
     {{"20261216090000.vqx", 300}, {"20261216080000.vqx", 300}, {"20261216100000.vqx", 300}},
     1000,
     {kEverything, 1},
     {"20261216090000.vqx", "20261216100000.vqx"},
     "20261216080000.vqx"},
    {"TheFileBeingWrittenStaysThoughTooOld",
     {{"20261201000000.vqx", 300}, {"20261202000000.vqx", 300}},
     1000,
     {std::nullopt, 1},
     {"20261202000000.vqx"},
     "20261201000000.vqx"},
    {"NothingMayGo",
     {{"20261216090000.vqx", 900}},
     1000,
     {kEverything, 1},
     {},
     "20261216090000.vqx"},
};

class RetentionCaseTest : public ::testing::TestWithParam<RetentionCase> {};

TEST_P(RetentionCaseTest, TheRightRecordingsGoInTheirOrder) {
    const RetentionCase& c = GetParam();
    SimulatedFolder folder;
    folder.capacity = c.capacity;
    for (const auto& [name, size] : c.files)
        folder.entries[name] = {size, EntryKind::File};
    for (const auto& [name, kind] : c.others)
        folder.entries[name] = {0, kind};
    WallClock clock(c.now);
    std::vector<std::string> said, failed;
    Retention retention(
        c.rules, clock,
        [&](const std::filesystem::path& p) {
            EXPECT_EQ(p.parent_path(), kFolder);
            said.push_back(p.filename());
        },
        [&](const std::filesystem::path& p, const std::string&) { failed.push_back(p); },
        simulatedStore(folder));
    // fileMade comes first, as it does when the recorder opens a file; whileWriting then names the
    // file that has to stay.
    if (c.writing) {
        retention.fileMade(kFolder / *c.writing);
        retention.whileWriting(kFolder / *c.writing);
    } else {
        retention.beforeNewFile(kFolder);
    }
    // The store's requests are compared as well as the reports, so a mere attempt on a file that
    // must stay fails the test too.
    EXPECT_EQ(folder.removeRequests, c.gone);
    EXPECT_EQ(said, c.gone);
    EXPECT_TRUE(failed.empty());
}

// The names become part of the test names, so they must be unique and hold only letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Folders, RetentionCaseTest, ::testing::ValuesIn(kRetentionCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- the list, kept by hand ---------------------------------------------------------

class RetentionListTest : public ::testing::Test {
protected:
    // The callbacks and the store refer to the fixture's members, so the result must not outlive
    // the test. Further changes to folder_ are seen by the Retention already made.
    Retention make(RetentionRules rules) {
        return Retention(
            rules, clock_, [&](const std::filesystem::path& p) { said_.push_back(p.filename()); },
            [&](const std::filesystem::path& p, const std::string& why) {
                failed_.push_back(p.filename().string() + ": " + why);
            },
            simulatedStore(folder_));
    }

    void SetUp() override {
        // Three files of 100 leave 700 free at the start; the reserves in the tests below are
        // chosen around that figure.
        folder_.capacity = 1000;
        for (const char* name : {"20261214100000.vqx", "20261215100000.vqx", "20261216100000.vqx"})
            folder_.entries[name] = {100};
    }

    SimulatedFolder folder_;
    WallClock clock_{kNow};
    std::vector<std::string> said_, failed_;
};

TEST_F(RetentionListTest, TheFolderIsListedOnceAndAQuietPassOnlyAsksForTheSpace) {
    // Neither rule bites: 700 are free, then 600 with the new file, against 500 wanted, and no
    // recording is near 30 days old.
    Retention retention = make({bytes(500), 30});
    retention.beforeNewFile(kFolder);
    EXPECT_EQ(folder_.listings, 1);
    EXPECT_EQ(folder_.spaceLooks, 1);
    folder_.entries["20261216120000.vqx"] = {100};
    retention.fileMade(kFolder / "20261216120000.vqx");
    for (int i = 0; i < 5; ++i)
        retention.whileWriting(kFolder / "20261216120000.vqx");
    EXPECT_EQ(folder_.listings, 1);
    // One look before the file was made and one for each of the five passes.
    EXPECT_EQ(folder_.spaceLooks, 6);
    EXPECT_TRUE(folder_.removeRequests.empty());
    EXPECT_EQ(retention.known(),
              (std::vector<std::string>{"20261214100000.vqx", "20261215100000.vqx",
                                        "20261216100000.vqx", "20261216120000.vqx"}));
}

TEST_F(RetentionListTest, FilesTheRecorderMakesJoinTheListAndDeletedOnesLeaveIt) {
    Retention retention = make({bytes(500), {}});
    retention.beforeNewFile(kFolder);
    // Made by another program after the listing: not the recorder's to delete.
    folder_.entries["20261201000000.vqx"] = {100};
    folder_.entries["20261216120000.vqx"] = {100};
    retention.fileMade(kFolder / "20261216120000.vqx");
    folder_.entries["20261216120100.vqx"] = {100};
    retention.fileMade(kFolder / "20261216120100.vqx");
    folder_.otherUse = 100;  // the file being written grows: 700 used, 300 free
    // Two deletions of 100 raise 300 free to exactly the 500 wanted.
    retention.whileWriting(kFolder / "20261216120100.vqx");
    EXPECT_EQ(said_, (std::vector<std::string>{"20261214100000.vqx", "20261215100000.vqx"}));
    // Four files of 100 remain, so 700 are used again and two more must go. That includes
    // 20261216120000, which the recorder made itself but is no longer writing.
    folder_.otherUse = 300;
    retention.whileWriting(kFolder / "20261216120100.vqx");
    EXPECT_EQ(said_, (std::vector<std::string>{"20261214100000.vqx", "20261215100000.vqx",
                                               "20261216100000.vqx", "20261216120000.vqx"}));
    EXPECT_EQ(retention.known(), std::vector<std::string>{"20261216120100.vqx"});
    // By its name it is the oldest of all and would have gone first, had the folder been listed
    // again.
    EXPECT_TRUE(folder_.entries.count("20261201000000.vqx"));
    EXPECT_EQ(folder_.listings, 1);
}

TEST_F(RetentionListTest, ARecordingThatCannotGoIsSaidOnceAndTheNextGoesInstead) {
    Retention retention = make({bytes(800), {}});
    retention.fileMade(kFolder / "20261216120000.vqx");  // listed here, at first use
    // Became a folder after the listing.
    folder_.entries["20261214100000.vqx"].kind = EntryKind::Folder;
    // 700 are free against 800 wanted. The refused entry frees nothing, so the pass moves on to
    // the next oldest, which makes up the difference.
    retention.whileWriting(kFolder / "20261216120000.vqx");
    EXPECT_EQ(failed_, std::vector<std::string>{"20261214100000.vqx: not a regular file"});
    EXPECT_EQ(said_, std::vector<std::string>{"20261215100000.vqx"});
    retention.whileWriting(kFolder / "20261216120000.vqx");
    EXPECT_EQ(failed_.size(), 1u);
}

TEST_F(RetentionListTest, ARecordingGoneMeanwhileIsPassedOverQuietly) {
    Retention retention = make({bytes(700), {}});
    retention.beforeNewFile(kFolder);
    // 700 free meets the reserve of 700 exactly, so the first call merely fills the list.
    EXPECT_TRUE(said_.empty());
    folder_.entries.erase("20261214100000.vqx");
    folder_.otherUse = 200;  // 400 used, 600 free
    retention.beforeNewFile(kFolder);
    EXPECT_TRUE(failed_.empty());
    // The missing file was still on the list and was asked for, but it frees nothing and reaches
    // neither callback. The next one brings 600 free up to 700.
    EXPECT_EQ(folder_.removeRequests,
              (std::vector<std::string>{"20261214100000.vqx", "20261215100000.vqx"}));
    EXPECT_EQ(said_, std::vector<std::string>{"20261215100000.vqx"});
}

TEST_F(RetentionListTest, AFileHeldOpenElsewhereCountsAsFreed) {
    // Wants 100 more than is free. A deleted file that is still open elsewhere keeps its blocks
    // until it is closed, so the pass has to add up the bytes each deletion reports. If it waited
    // for the free figure to rise, it would go on deleting recordings for nothing.
    Retention retention = make({bytes(800), {}});
    folder_.heldOpen.insert("20261214100000.vqx");
    retention.beforeNewFile(kFolder);
    EXPECT_EQ(said_, std::vector<std::string>{"20261214100000.vqx"});
}

TEST_F(RetentionListTest, WithoutTheSpaceKnownOnlyAgeCounts) {
    folder_.spaceKnown = false;
    // The reserve could not be met by any deletion, yet without figures it must take nothing. The
    // age border is December 14th at 12:30, so just the recording of 10:00 that day goes.
    Retention retention = make({kEverything, 2});
    retention.beforeNewFile(kFolder);
    EXPECT_EQ(said_, std::vector<std::string>{"20261214100000.vqx"});
}

// ---- a real folder ------------------------------------------------------------------

class FolderStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = makeTestFolder("retention");
        // The recordings get a folder of their own, so that the targets of the links lie outside
        // the one being cleaned.
        folder_ = root_ / "recordings";
        fs::create_directories(folder_);
        fs::create_directories(root_ / "elsewhere");
    }
    void TearDown() override { fs::remove_all(root_); }

    static void write(const fs::path& path, size_t bytes) {
        // The temporary stream closes at the end of the statement, so the bytes are in the file
        // when this returns.
        std::ofstream(path, std::ios::binary) << std::string(bytes, 'x');
    }

    fs::path root_, folder_;
};

TEST_F(FolderStoreTest, OnlyPlainRecordingsOfTheFolderItselfGo) {
    write(folder_ / "20261210120000.vqx", 5000);
    write(folder_ / "20261210130000-2.vqx", 5000);
    write(folder_ / "notes.vqx", 10);
    write(folder_ / "20261210120000.vqx.part", 10);
    // A link named like a recording, to a recording elsewhere: neither goes.
    write(root_ / "elsewhere" / "20261201000000.vqx", 10);
    fs::create_symlink(root_ / "elsewhere" / "20261201000000.vqx", folder_ / "20261202000000.vqx");
    // A link to a folder of recordings, and a folder named like one holding one.
    fs::create_directory_symlink(root_ / "elsewhere", folder_ / "20261203000000.vqx");
    fs::create_directories(folder_ / "20261204000000.vqx");
    write(folder_ / "20261204000000.vqx" / "20261205000000.vqx", 10);

    WallClock clock(kNow);
    std::vector<fs::path> said;
    std::vector<std::string> failed;
    // No store is passed here, so Retention works on the real file system.
    Retention retention(
        {kEverything, {}}, clock, [&](const fs::path& p) { said.push_back(p); },
        [&](const fs::path& p, const std::string& why) { failed.push_back(p.string() + why); });
    retention.beforeNewFile(folder_);

    EXPECT_EQ(said, (std::vector<fs::path>{folder_ / "20261210120000.vqx",
                                           folder_ / "20261210130000-2.vqx"}));
    EXPECT_TRUE(failed.empty());
    for (const char* kept : {"notes.vqx", "20261210120000.vqx.part"})
        EXPECT_TRUE(fs::is_regular_file(folder_ / kept)) << kept;
    EXPECT_TRUE(fs::is_symlink(folder_ / "20261202000000.vqx"));
    EXPECT_TRUE(fs::is_symlink(folder_ / "20261203000000.vqx"));
    // The targets are checked as well as the links, since a deletion that followed a link would
    // show up here.
    EXPECT_TRUE(fs::exists(root_ / "elsewhere" / "20261201000000.vqx"));
    EXPECT_TRUE(fs::exists(folder_ / "20261204000000.vqx" / "20261205000000.vqx"));
}

// The names the recorder gives are the ones retention takes, in the order made.
TEST_F(FolderStoreTest, TheWritersNamesAreRecordingsInTheOrderMade) {
    const fs::path path = RecordingWriter::recordingPath(folder_, {2026, 12, 16, 12, 30, 0});
    std::vector<RecordingKey> keys;
    // Each round asks for the same path, so from the second on the writer has to pick a numbered
    // name. Eleven rounds go past -9 to -10, where text order and number order part.
    for (int i = 0; i < 11; ++i) {
        RecordingWriter writer;
        ASSERT_TRUE(writer.open(path, 320, 240));
        // Reads the name the writer settled on, which may differ from the path it was asked for.
        const std::optional<RecordingKey> key = recordingKeyOf(writer.path().filename().string());
        ASSERT_TRUE(key) << writer.path();
        keys.push_back(*key);
    }
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
    EXPECT_EQ(keys.back(), (RecordingKey{20261216123000, 11}));
}

TEST_F(FolderStoreTest, TheFileSystemsFiguresAndTheBytesAFileTook) {
    write(folder_ / "20261210120000.vqx", 64 * 1024);
    const auto store = openFolderStore(folder_);
    const std::optional<DiskFigures> figures = store->space();
    ASSERT_TRUE(figures);
    EXPECT_GT(figures->totalBytes, 0u);
    EXPECT_LE(figures->freeBytes, figures->totalBytes);
    EXPECT_EQ(store->regularFiles(), std::vector<std::string>{"20261210120000.vqx"});
    std::string why;
    const std::optional<uint64_t> freed = store->remove("20261210120000.vqx", why);
    ASSERT_TRUE(freed) << why;
    // At least, not exactly: space is handed out in blocks, so a file can take more than its
    // length.
    EXPECT_GE(*freed, 64u * 1024);
    // A file already gone gives no value and no reason. The empty reason sets it apart from a
    // refusal, which says why, and lets a pass skip it quietly.
    EXPECT_FALSE(store->remove("20261210120000.vqx", why));
    EXPECT_TRUE(why.empty());
}

}  // namespace
}  // namespace vq
