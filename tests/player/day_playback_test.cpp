// A day of recordings played through: files cut from one recording go on into one
// another, paced as one recording, and a file after a pause ends playback.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <vector>

#include "common/record_scanner.h"
#include "common/recording_day.h"
#include "common/recording_names.h"
#include "player/engine/player.h"
#include "tests/player/recording_builder.h"

namespace vq {
namespace {

namespace fs = std::filesystem;
using namespace vq::testing_support;

const auto* const kQt = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

class DayPlayback : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = fs::temp_directory_path() / ("vq-day-" + std::to_string(::getpid()));
        fs::remove_all(folder_);
    }
    void TearDown() override { fs::remove_all(folder_); }

    // Plays the first of `files` with the folder followed, to the end.
    void playThrough(Player& player, const std::vector<fs::path>& files) {
        player.followOn = [](const std::string& path, const RecordMoment& last) {
            const auto next = followingRecording(path, last);
            return next ? std::optional<std::string>(next->string()) : std::nullopt;
        };
        surface_ = std::make_shared<Surface>(320, 240);
        player.open(files.front().string(), surface_, surface_->bounds());
        ASSERT_TRUE(waitFor([&] { return player.playing.load() != 0; }));
        ASSERT_TRUE(waitFor([&] { return !player.readerRunning(); }, 60'000));
    }

    fs::path folder_;
    std::shared_ptr<Surface> surface_;
};

TEST_F(DayPlayback, SegmentsOfOneRecordingPlayAsOne) {
    const auto files = synthSegments(folder_, {40, 41, 39});
    ASSERT_EQ(files.size(), 3u);
    const std::vector<RecordTime> times = recordTimes(files);
    ASSERT_EQ(times.size(), 120u);

    LoggingClock clock(true);
    Player player(clock);
    playThrough(player, files);
    ASSERT_TRUE(waitFor([&] { return player.drawnCount.load() == times.size(); }))
        << player.drawnCount.load() << " of " << times.size();
    EXPECT_EQ(player.decodedCount.load(), times.size());
    EXPECT_EQ(player.filesFollowed.load(), 2u);
    EXPECT_EQ(player.currentPath(), files.back().string());
    EXPECT_EQ(player.drawnTime(), times.back());

    // The first record waits the first pace; every other, joins included, one
    // picture interval (50 ms, plus the reader's 1 ms).
    const std::vector<uint32_t> sleeps = clock.sleeps();
    ASSERT_EQ(sleeps.size(), times.size());
    for (size_t i = 1; i < sleeps.size(); ++i)
        EXPECT_EQ(sleeps[i], 51u) << "record " << i;
    player.close();
}

TEST_F(DayPlayback, AFileAfterAPauseIsNotGoneOnTo) {
    struct Case {
        uint32_t pauseMs;  // more than one picture interval before the second file
        uint32_t followed;
        uint32_t lastPace;  // before the second file's first record, when followed
    };
    const Case cases[] = {{1850, 1, 1901}, {0, 1, 51}, {2050, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pauseMs);
        fs::remove_all(folder_);
        const auto files = synthSegments(folder_, {20, 20}, {c.pauseMs});
        ASSERT_EQ(files.size(), 2u);
        LoggingClock clock(true);
        Player player(clock);
        playThrough(player, files);
        EXPECT_EQ(player.filesFollowed.load(), c.followed);
        const uint32_t records = 20 + 20 * c.followed;
        ASSERT_TRUE(waitFor([&] { return player.drawnCount.load() == records; }))
            << player.drawnCount.load() << " of " << records;
        const std::vector<uint32_t> sleeps = clock.sleeps();
        ASSERT_EQ(sleeps.size(), records);
        if (c.followed) {
            // Longer than the reader's 1000 ms at most: cut to it.
            EXPECT_EQ(sleeps[20], std::min(c.lastPace, 1000u));
        }
        player.close();
    }
}

// A next file that follows on in time but holds pictures of another size would need
// other decoders: playback ends where the first file does.
TEST_F(DayPlayback, AFileOfAnotherStreamIsNotGoneOnTo) {
    const auto first = synthSegments(folder_, {20}).front();
    // Made on the same simulated clock: the same start, named -2.
    const auto second = synthRecording(folder_, 20, 640, 480);
    ASSERT_EQ(listRecordings(folder_),
              (std::vector<std::string>{first.filename().string(), second.filename().string()}));
    const auto start = readRecordingStart(second);
    ASSERT_TRUE(start);
    RecordScanner scanner;
    ASSERT_TRUE(scanner.open(first));
    RecordMoment last;
    while (const auto r = scanner.next())
        last = {r->header.time, r->header.tick};
    ASSERT_TRUE(followsOn(last, start->first));

    LoggingClock clock(true);
    Player player(clock);
    playThrough(player, {first, second});
    EXPECT_EQ(player.filesFollowed.load(), 0u);
    EXPECT_EQ(player.currentPath(), first.string());
    EXPECT_EQ(clock.sleeps().size(), 20u);
    player.close();
}

// Started at a moment, the first picture drawn is of that second or the next (the
// first key picture at or after it), never of one before, and the recording holding
// it goes on into the next.
TEST_F(DayPlayback, StartsAtTheFirstRecordAtOrAfterAMoment) {
    const auto files = synthSegments(folder_, {100, 100});
    const std::vector<RecordTime> times = recordTimes(files);
    const RecordTime moment = times[150];
    const auto name = startedBy(listRecordings(folder_), moment);
    ASSERT_EQ(name, files[1].filename().string());
    const auto percent = percentHolding(folder_ / *name, moment);
    ASSERT_TRUE(percent);

    GatedClock clock;
    Player player(clock);
    auto surface = std::make_shared<Surface>(320, 240);
    player.open((folder_ / *name).string(), surface, surface->bounds(), *percent, moment);
    // One record at a time, until a picture is drawn.
    for (uint64_t allowed = 1; allowed < 200 && player.drawnCount.load() == 0; ++allowed) {
        clock.allow(1);
        ASSERT_TRUE(
            waitFor([&] { return player.drawnCount.load() > 0 || clock.begun() > allowed; }));
    }
    ASSERT_GT(player.drawnCount.load(), 0u);
    const auto seconds = [](const RecordTime& t) {
        return wallSeconds({t.year, t.month, t.day, t.hour, t.minute, t.second});
    };
    const int64_t drawn = seconds(player.drawnTime());
    EXPECT_GE(drawn, seconds(moment));
    EXPECT_LE(drawn, seconds(moment) + 1);
    clock.allowAll();
    player.close();
}

}  // namespace
}  // namespace vq
