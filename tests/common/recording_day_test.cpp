/*
 * Checks the rules that let separate recording files be treated as one run of time. Gaps between a
 * file's last record and the next one's first decide whether they follow on. File names alone give
 * the order, the neighbours and the recording that a moment belongs to. The last test writes a
 * small recording to disk and looks moments up inside it, so its byte counts must match the layout
 * that writeRecording produces.
 */
#include "common/recording_day.h"

#include "common/record_time.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

namespace vq {
namespace {

namespace fs = std::filesystem;

TEST(RecordingDay, FollowsOnWithinTwoSecondsOfTheLastRecord) {
    // The last record of a file at 10:00:00.900, tick 100900.
    const RecordMoment last{{2026, 12, 17, 10, 0, 0}, 100'900};
    struct Case {
        const char* what;
        RecordMoment next;
        std::optional<uint32_t> gap;
        bool follows;
    };
    // Ticks give the gap in milliseconds as long as they agree with the clock: 102,800 - 100,900
    // is 1900 although the clock moved by two seconds. A new run starts its ticks afresh, so at
    // tick 7 the gap comes from the clock, 1000 ms. The next morning the ticks differ by only
    // 99,100, and the clock's fourteen hours win. A clock that went back gives no gap at all.
    const Case cases[] = {
        {"the next picture at once", {{2026, 12, 17, 10, 0, 0}, 100'900}, 0, true},
        {"one picture later", {{2026, 12, 17, 10, 0, 0}, 100'950}, 50, true},
        {"1.9 s later", {{2026, 12, 17, 10, 0, 2}, 102'800}, 1900, true},
        {"2.1 s later", {{2026, 12, 17, 10, 0, 3}, 103'000}, 2100, false},
        {"another run, a second later", {{2026, 12, 17, 10, 0, 1}, 7}, 1000, true},
        {"another run, three seconds later", {{2026, 12, 17, 10, 0, 3}, 7}, 3000, false},
        {"the next morning", {{2026, 12, 18, 0, 0, 0}, 200'000}, 50'400'000u, false},
        {"before the last record", {{2026, 12, 17, 9, 59, 59}, 100'000}, std::nullopt, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(joinGapMs(last, c.next), c.gap) << c.what;
        EXPECT_EQ(followsOn(last, c.next), c.follows) << c.what;
    }
    // Wrapped ticks: the last record just below 2^32, the next just past it.
    const RecordMoment high{{2026, 12, 17, 10, 0, 0}, 0xFFFF'FF00u};
    // Unsigned subtraction carries over the wrap: 0x100 ticks up to 2^32 and 0x40 beyond it make
    // 0x140.
    EXPECT_EQ(joinGapMs(high, {{2026, 12, 17, 10, 0, 0}, 0x40u}), 0x140u);
    // Midnight: a day's last file goes on into the next day's first.
    const RecordMoment late{{2026, 12, 17, 23, 59, 59}, 500'000};
    EXPECT_EQ(joinGapMs(late, {{2026, 12, 18, 0, 0, 0}, 500'050}), 50u);
}

TEST(RecordingDay, RecordingsInTheOrderTheyWereMade) {
    // Seven of these twelve must be dropped: other extensions, a stamp of 13 digits, month 13, a
    // leading letter, and the suffixes -1 and -02, as numbering starts at 2 without leading zeros.
    // Sorting the names as text would fail, since it puts -10 before -2 and both before the name
    // without a suffix.
    const std::vector<std::string> ordered = recordingsInOrder({
        "20261217100000-10.vqx",
        "20261217100000-2.vqx",
        "20261217095959.vqx",
        "notes.txt",
        "20261217100000.vqx",
        "20261217100000.bmp",
        "2026121710000.vqx",
        "20261317100000.vqx",
        "20261217100000-1.vqx",
        "20261217100000-02.vqx",
        "x20261217100000.vqx",
        "20261217100500.vqx",
    });
    const std::vector<std::string> expected = {"20261217095959.vqx", "20261217100000.vqx",
                                               "20261217100000-2.vqx", "20261217100000-10.vqx",
                                               "20261217100500.vqx"};
    EXPECT_EQ(ordered, expected);

    struct Case {
        const char* name;
        int step;
        std::optional<std::string> neighbour;
    };
    // Stepping past either end gives nothing, and so does a name that is not in the list.
    const Case cases[] = {
        {"20261217100000.vqx", 1, "20261217100000-2.vqx"},
        {"20261217100000-2.vqx", 1, "20261217100000-10.vqx"},
        {"20261217100000-10.vqx", -1, "20261217100000-2.vqx"},
        {"20261217100000.vqx", -1, "20261217095959.vqx"},
        {"20261217095959.vqx", -1, std::nullopt},
        {"20261217100500.vqx", 1, std::nullopt},
        {"notes.txt", 1, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(neighbourOf(ordered, c.name, c.step), c.neighbour) << c.name << " " << c.step;

    struct Moment {
        RecordTime time;
        std::optional<std::string> started;
    };
    // The answer is the last recording started at or before the moment; of three begun in the same
    // second that is -10. How long a recording lasts plays no part, so one o'clock the next
    // morning still yields the last file.
    const Moment moments[] = {
        {{2026, 12, 17, 9, 59, 58}, std::nullopt},
        {{2026, 12, 17, 9, 59, 59}, "20261217095959.vqx"},
        {{2026, 12, 17, 10, 0, 0}, "20261217100000-10.vqx"},
        {{2026, 12, 17, 10, 4, 59}, "20261217100000-10.vqx"},
        {{2026, 12, 17, 10, 5, 0}, "20261217100500.vqx"},
        {{2026, 12, 18, 1, 0, 0}, "20261217100500.vqx"},
    };
    for (const Moment& m : moments)
        EXPECT_EQ(startedBy(ordered, m.time), m.started) << isoText(m.time);
}

// A recording of `seconds` seconds from 10:00:00, four records a second of
// `body` bytes each.
fs::path writeRecording(const fs::path& path, int seconds, uint32_t body) {
    std::ofstream out(path, std::ios::binary);
    const FileHeaderBytes header = makeFileHeader(320, 240);
    out.write(reinterpret_cast<const char*>(header.data()), header.size());
    const std::vector<char> bytes(body, 0);
    for (int n = 0; n < seconds * 4; ++n) {
        // The second is set directly, with no carry into the minute, so `seconds` must stay at 60
        // or below.
        const RecordTime t{2026, 12, 17, 10, 0, uint16_t(n / 4)};
        const auto record = makeRecordHeader(t, 1000 + uint32_t(n) * 250, body, 0);
        out.write(reinterpret_cast<const char*>(record.data()), record.size());
        out.write(bytes.data(), bytes.size());
    }
    // Leaving the function closes the stream, so the caller finds the whole file on disk.
    return path;
}

TEST(RecordingDay, FindsTheRecordThatHoldsAMoment) {
    const fs::path folder = fs::path(::testing::TempDir()) / ("day-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    const fs::path file = writeRecording(folder / "20261217100000.vqx", 10, 968);
    std::ofstream(folder / "notes.txt") << "not a recording";
    // 1024 + 40 records of 1000 bytes: the record of second S begins at 1024 + 4000 S.
    struct Case {
        RecordTime moment;
        std::optional<int32_t> percent;
    };
    // Second 5 begins 20,000 bytes after the file header; of 41,024 bytes in all that is 48
    // percent, rounded down. The last records belong to second 9, so second 10 is held by none,
    // just as the second before the start.
    const Case cases[] = {
        {{2026, 12, 17, 10, 0, 0}, 0},
        {{2026, 12, 17, 10, 0, 5}, 20'000 * 100 / 41'024},
        {{2026, 12, 17, 10, 0, 9}, 36'000 * 100 / 41'024},
        {{2026, 12, 17, 10, 0, 10}, std::nullopt},
        {{2026, 12, 17, 9, 59, 59}, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(percentHolding(file, c.moment), c.percent) << isoText(c.moment);

    const auto start = readRecordingStart(file);
    ASSERT_TRUE(start);
    EXPECT_EQ(start->first.time, (RecordTime{2026, 12, 17, 10, 0, 0}));
    EXPECT_EQ(start->first.tick, 1000u);
    EXPECT_FALSE(readRecordingStart(folder / "notes.txt"));
    // The folder also holds notes.txt, which must not be listed.
    EXPECT_EQ(listRecordings(folder), std::vector<std::string>{"20261217100000.vqx"});
    fs::remove_all(folder);
}

}  // namespace
}  // namespace vq
