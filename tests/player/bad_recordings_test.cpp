// The damaged recordings of tests/data/bad-recordings played from disk by the engine:
// each ends cleanly with the outcome the corpus's table gives it, and so do the
// things a user can pick instead of a recording.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "player/engine/byte_source.h"
#include "player/engine/player.h"
#include "tests/player/recording_builder.h"

namespace vq {
namespace {

namespace fs = std::filesystem;
using namespace vq::testing_support;

const auto* const kQt = ::testing::AddGlobalTestEnvironment(new QtEnvironment);
const fs::path kCorpus = VQ_BAD_RECORDINGS;

enum class Shows { Nothing, InvalidText, Pictures };

struct Outcome {
    const char* file;
    Shows shows;
    uint32_t pictures;   // drawn before the end
    int32_t seekTo = 0;  // percent asked for before the first record is read
};

// Plays a file from disk without pacing; play() is true when the reader ended and
// at least `pictures` were drawn. The player keeps its counts for the checks.
struct DiskPlayback {
    LoggingClock clock;
    int32_t seekTo = 0;
    Player player{clock, [this](const std::string& path) {
                      auto source = openFileSource(path);
                      if (seekTo)
                          player.requestSeek(seekTo);
                      return source;
                  }};
    std::shared_ptr<Surface> surface = std::make_shared<Surface>(160, 120);

    bool play(const fs::path& path, uint32_t pictures) {
        player.open(path.string(), surface, surface->bounds());
        const bool ended = waitFor([&] { return !player.readerRunning(); });
        // Enough pictures, then a moment for any that should not be there.
        const bool drawn = waitFor([&] { return player.drawnCount.load() >= pictures; });
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        player.close();
        return ended && drawn;
    }
};

TEST(BadRecordings, EachEndsCleanlyWithItsOutcome) {
    const Outcome outcomes[] = {
        {"empty.vqx", Shows::InvalidText, 0},
        {"header-1023-bytes.vqx", Shows::Nothing, 0},
        {"upper-case-tag.vqx", Shows::InvalidText, 0},
        {"absurd-picture-size.vqx", Shows::InvalidText, 0},
        {"random-after-header.vqx", Shows::Nothing, 0},
        {"sizes-0xffffffff.vqx", Shows::Pictures, 3},
        {"body-over-any-buffer.vqx", Shows::Pictures, 21},
        {"sync-word-at-seek-point.vqx", Shows::Nothing, 0, 50},
        {"truncated-last-record.vqx", Shows::Pictures, 20},
    };
    for (const auto& o : outcomes) {
        SCOPED_TRACE(o.file);
        DiskPlayback p;
        p.seekTo = o.seekTo;
        ASSERT_TRUE(p.play(kCorpus / o.file, o.pictures));
        EXPECT_EQ(p.player.drawnCount.load(), o.pictures);
        EXPECT_EQ(p.player.isPlaying(), 0);
        EXPECT_EQ(allBlack(*p.surface), o.shows == Shows::Nothing);
        if (o.shows == Shows::InvalidText) {
            EXPECT_EQ(p.player.rings.video.writeTotal(), 0u);
        }
    }
}

// Without the sync word in its data the same seek finds the next real record and
// plays on: the end above is the damaged record's doing.
TEST(BadRecordings, SeekPastTheDamagedRecordPlaysOn) {
    const fs::path folder = fs::path(::testing::TempDir()) / "vq-seek-good";
    fs::create_directories(folder);
    std::ifstream in(kCorpus / "sync-word-at-seek-point.vqx", std::ios::binary);
    std::vector<char> bytes(std::istreambuf_iterator<char>(in), {});
    const uint8_t sync[] = {0x78, 0x56, 0x34, 0x12, 0x09, 0x00, 0x34, 0x12};
    const auto at =
        std::search(bytes.begin() + 1024, bytes.end(), std::begin(sync), std::end(sync));
    ASSERT_NE(at, bytes.end());
    *at = 0x79;
    std::ofstream(folder / "mended.vqx", std::ios::binary).write(bytes.data(), bytes.size());
    DiskPlayback p;
    p.seekTo = 50;
    ASSERT_TRUE(p.play(folder / "mended.vqx", 1));
    EXPECT_GT(p.player.rings.video.writeTotal(), 0u);
    fs::remove_all(folder);
}

// What the open dialog or the command line can hand over besides a recording: the
// reader ends at once, draws nothing and never blocks.
TEST(BadRecordings, ThingsThatAreNotFilesEndQuietly) {
    const fs::path folder = fs::path(::testing::TempDir()) / "vq-not-files";
    fs::remove_all(folder);
    fs::create_directories(folder / "folder.vqx");
    ASSERT_EQ(::mkfifo((folder / "pipe.vqx").c_str(), 0600), 0);
    const fs::path unreadable = folder / "unreadable.vqx";
    fs::copy_file(kCorpus / "truncated-last-record.vqx", unreadable);
    fs::permissions(unreadable, fs::perms::none);
    std::vector<fs::path> paths = {folder / "folder.vqx", folder / "pipe.vqx"};
    if (::geteuid() != 0)  // root reads it anyway
        paths.push_back(unreadable);
    for (const auto& path : paths) {
        SCOPED_TRACE(path.string());
        DiskPlayback p;
        ASSERT_TRUE(p.play(path, 0));
        EXPECT_EQ(p.player.drawnCount.load(), 0u);
        EXPECT_TRUE(allBlack(*p.surface));
    }
    fs::remove_all(folder);
}

}  // namespace
}  // namespace vq
