// The engine under a user who never lets it be: while a recording plays at its real
// pace, the controlling thread pauses, seeks, resumes, replays, closes and opens
// again at random moments. No operation may stall (each must return within 5 s,
// or the run is failed and ended), and a final uninterrupted play afterwards must
// draw every picture of the file. Run under ThreadSanitizer too
// (scripts/test-sanitize.sh). The seed is printed; VQ_STRESS_SEED repeats a run.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <random>
#include <string>
#include <thread>

#include "common/record_scanner.h"
#include "platform/audio_out.h"
#include "player/engine/player.h"
#include "tests/player/recording_builder.h"
#include "tests/player/scanned_records.h"
#include "tools/vqx/synth_h263.h"

namespace vq {
namespace {

namespace fs = std::filesystem;
using namespace vq::testing_support;
using Steady = std::chrono::steady_clock;

const auto* const kQt = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

constexpr auto kStressTime = std::chrono::milliseconds(2500);
constexpr auto kStallLimit = std::chrono::seconds(5);

uint32_t stressSeed() {
    if (const char* s = std::getenv("VQ_STRESS_SEED"))
        return uint32_t(std::strtoul(s, nullptr, 10));
    return std::random_device{}();
}

// Ends the process when an operation on the engine has not returned within 5 s: a
// stalled engine cannot be unwound, and a hung test would tell nothing.
class StallWatch {
public:
    explicit StallWatch(uint32_t seed) : seed_(seed), thread_([this] { run(); }) {}
    ~StallWatch() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    // Runs `op`, named `what`, under the watch.
    template <class Op>
    void operator()(const char* what, Op op) {
        {
            std::lock_guard lock(mutex_);
            what_ = what;
            started_ = Steady::now();
            busy_ = true;
        }
        changed_.notify_all();
        op();
        std::lock_guard lock(mutex_);
        busy_ = false;
    }

private:
    void run() {
        std::unique_lock lock(mutex_);
        while (!done_) {
            if (busy_ && Steady::now() - started_ > kStallLimit) {
                std::fprintf(stderr, "engine_stress: %s did not return within 5 s (seed %u)\n",
                             what_, seed_);
                std::abort();
            }
            changed_.wait_for(lock, std::chrono::milliseconds(100));
        }
    }

    const uint32_t seed_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool done_ = false, busy_ = false;
    const char* what_ = "";
    Steady::time_point started_;
    std::thread thread_;
};

// What the engine is doing, for a failure's message.
std::string engineState(const Player& p) {
    auto n = [](const auto& a) { return std::to_string(a.load()); };
    return "decoded " + n(p.decodedCount) + ", drawn " + n(p.drawnCount) + ", video unread " +
           std::to_string(p.rings.videoUnread()) + ", codec " + n(p.codecChosen) + ", decoders " +
           n(p.decodersReady) + ", paused " + n(p.paused) + ", stop " + n(p.stopRequested) +
           ", reset waiting " + std::to_string(p.resetWaiting()) + ", threads " +
           n(p.videoDecodeThread) + n(p.audioDecodeThread) + n(p.audioOutThread) +
           n(p.readerThread);
}

class EngineStress : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = fs::temp_directory_path() / ("vq-stress-" + std::to_string(::getpid()));
        fs::create_directories(folder_);
    }
    void TearDown() override { fs::remove_all(folder_); }

    // Random operations for a while, then one play from the start to the end.
    void stressThenPlay(const fs::path& file, uint32_t pictures, Player::AudioOpener audio) {
        const uint32_t seed = stressSeed();
        std::printf("engine_stress: %s, seed %u\n", file.filename().c_str(), seed);
        std::fflush(stdout);  // before any abort
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 random(seed);
        auto below = [&](uint32_t n) { return uint32_t(random() % n); };

        SystemClock clock;  // real pacing: seeks and stops cut real waits short
        Player player(clock, openFileSource, std::move(audio));
        auto surface = std::make_shared<Surface>(176, 144);
        StallWatch watch(seed);
        const std::string path = file.string();
        auto open = [&] { player.open(path, surface, surface->bounds()); };
        watch("open", open);
        int operations = 0;
        for (const auto end = Steady::now() + kStressTime; Steady::now() < end; ++operations) {
            std::this_thread::sleep_for(std::chrono::milliseconds(below(60)));
            const uint32_t pick = below(100);
            if (pick < 35)
                watch("playPause", [&] { player.playPause(); });
            else if (pick < 70)
                watch("requestSeek", [&] { player.requestSeek(int32_t(1 + below(99))); });
            else if (pick < 80)
                watch("close", [&] { player.close(); });
            else if (pick < 90)
                watch("open", open);
            else
                watch("setTarget", [&] { player.setTarget(surface, surface->bounds()); });
        }
        std::printf("engine_stress: %d operations\n", operations);

        // A final play, left alone: every picture of the file is drawn.
        watch("open", open);
        // Pictures come while the file plays (each unit wakes the decoder), not in a
        // burst once the reader has ended.
        EXPECT_TRUE(waitFor([&] { return player.progress() >= 50 || !player.readerRunning(); }));
        // Half of the file read: about half of its pictures handed on; a fifth of
        // them drawn leaves the decoder a wide margin on a loaded machine.
        EXPECT_GE(player.drawnCount.load(), pictures / 5)
            << "half way through the file: " << engineState(player);
        EXPECT_TRUE(waitFor([&] { return !player.readerRunning(); }));
        EXPECT_TRUE(waitFor([&] { return player.drawnCount.load() == pictures; }, 10'000))
            << pictures << " pictures; " << engineState(player);
        EXPECT_EQ(player.decodedCount.load(), pictures);
        watch("close", [&] { player.close(); });
    }

    fs::path folder_;
};

TEST_F(EngineStress, H264RecordingSurvivesRandomPausesSeeksAndCloses) {
    const fs::path file = synthRecording(folder_ / "h264", 41);
    RecordScanner scanner;
    ASSERT_TRUE(scanner.open(file));
    uint32_t records = 0;
    while (scanner.next())
        ++records;
    ASSERT_EQ(records, 41u);  // one picture a record
    stressThenPlay(file, records, {});
}

TEST_F(EngineStress, H263AndSoundRecordingSurvivesRandomPausesSeeksAndCloses) {
    const fs::path file = folder_ / "h263.vqx";
    std::string error;
    ASSERT_TRUE(vqx::writeH263Recording(file, 2, vqx::SynthSound::Tone, error)) << error;
    std::vector<uint8_t> stream;
    for (const auto& r : scanRecording(file).records)
        stream.insert(stream.end(), r.video.begin(), r.video.end());
    const auto pictures = uint32_t(h263PictureStarts(stream).size());
    ASSERT_GT(pictures, 30u);
    // A device that takes blocks and finishes them at the real rate, on its own thread.
    stressThenPlay(file, pictures, [] { return makeAudioOut("file:/dev/null"); });
}

}  // namespace
}  // namespace vq
