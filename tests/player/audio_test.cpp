// The sound path end to end: AMR-NB in the records, PCM out of the device.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <thread>

#include "common/byte_order.h"
#include "common/record_scanner.h"
#include "player/engine/audio.h"
#include "player/engine/player.h"
#include "tests/player/recording_builder.h"
#include "tests/player/scanned_records.h"
#include "tools/vqx/synth_h263.h"

namespace vq {
namespace {

namespace fs = std::filesystem;
using namespace vq::testing_support;
using Clock_ = std::chrono::steady_clock;

const auto* const kQt = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

// A sound device that finishes each block 10 ms after it is written, on a thread of
// its own, and remembers everything it was asked.
class FakeAudioOut final : public AudioOut {
public:
    struct Log {
        std::mutex mutex;
        int opens = 0, closes = 0;
        std::vector<std::vector<uint8_t>> blocks;
        Clock_::time_point closedAt;
    };
    explicit FakeAudioOut(std::shared_ptr<Log> log) : log_(std::move(log)) {}
    ~FakeAudioOut() override { close(); }

    bool open(const AudioFormat& format, BlockDoneCallback onDone) override {
        if (format.sampleRate != 8000 || format.channels != 1 || format.bitsPerSample != 16)
            return false;
        onDone_ = std::move(onDone);
        stop_ = false;
        worker_ = std::thread([this] { run(); });
        std::lock_guard lock(log_->mutex);
        ++log_->opens;
        return true;
    }
    bool write(std::span<const uint8_t> block) override {
        std::lock_guard lock(mutex_);
        queued_.push_back(Clock_::now() + std::chrono::milliseconds(10));
        std::lock_guard logLock(log_->mutex);
        log_->blocks.emplace_back(block.begin(), block.end());
        return true;
    }
    void reset() override {
        std::unique_lock lock(mutex_);
        for (size_t i = 0; i < queued_.size(); ++i)
            onDone_(0);
        queued_.clear();
    }
    void close() override {
        if (!worker_.joinable())
            return;
        reset();
        stop_ = true;
        worker_.join();
        std::lock_guard lock(log_->mutex);
        ++log_->closes;
        log_->closedAt = Clock_::now();
    }
    bool isOpen() const override { return worker_.joinable(); }
    std::string lastError() const override { return {}; }

private:
    void run() {
        while (!stop_) {
            {
                std::lock_guard lock(mutex_);
                if (!queued_.empty() && queued_.front() <= Clock_::now()) {
                    queued_.erase(queued_.begin());
                    onDone_(0);
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    std::shared_ptr<Log> log_;
    BlockDoneCallback onDone_;
    std::mutex mutex_;
    std::vector<Clock_::time_point> queued_;
    std::atomic<bool> stop_{false};
    std::thread worker_;
};

class SoundPath : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = fs::temp_directory_path() / ("vq-sound-" + std::to_string(::getpid()));
        fs::create_directories(folder_);
        tone_ = folder_ / "tone.vqx";
        std::string error;
        ASSERT_TRUE(vqx::writeH263Recording(tone_, 2, vqx::SynthSound::Tone, error)) << error;
        RecordScanner scanner;
        ASSERT_TRUE(scanner.open(tone_));
        while (auto r = scanner.next())
            audioBytes_ += r->header.audioSize;
    }
    void TearDown() override { fs::remove_all(folder_); }

    Player::AudioOpener fake() {
        return [log = log_] { return std::make_unique<FakeAudioOut>(log); };
    }
    size_t blocks() {
        std::lock_guard lock(log_->mutex);
        return log_->blocks.size();
    }

    fs::path folder_, tone_;
    uint64_t audioBytes_ = 0;
    std::shared_ptr<FakeAudioOut::Log> log_ = std::make_shared<FakeAudioOut::Log>();
};

// Frequency from the zero crossings of 16-bit samples.
double dominantFrequency(std::span<const int16_t> s, int rate) {
    int crossings = 0;
    for (size_t i = 1; i < s.size(); ++i)
        crossings += (s[i - 1] < 0) != (s[i] < 0);
    return crossings / 2.0 / (double(s.size()) / rate);
}

TEST_F(SoundPath, AToneRecordingPlaysAsAOneKilohertzToneOfTheRightLength) {
    const fs::path wav = folder_ / "out.wav";
    SystemClock clock;
    Player player(clock, openFileSource, [wav] { return makeAudioOut("file:" + wav.string()); });
    auto surface = std::make_shared<Surface>(176, 144);
    player.open(tone_.string(), surface, surface->bounds());
    ASSERT_TRUE(waitFor([&] { return !player.readerRunning(); }));
    ASSERT_TRUE(waitFor([&] {
        return player.rings.pcmBlocksWaiting() == 0 &&
               player.audio.blocksWritten.load() == player.audio.blocksDone.load();
    }));
    EXPECT_GT(player.drawnCount.load(), 30u);  // the H.263 pictures are drawn too
    player.close();

    std::ifstream in(wav, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    ASSERT_GT(bytes.size(), 44u);
    const uint32_t dataBytes = readU32le(bytes, 40);
    ASSERT_EQ(dataBytes, bytes.size() - 44);
    // All but the losses: the last 256 bytes or fewer of AMR-NB (32-byte frames of
    // 160 samples), and the last partial 2000-byte block.
    const uint64_t frames = audioBytes_ / 32;
    const uint64_t decodable = (audioBytes_ - 256) / 32 * 320;
    EXPECT_LE(dataBytes, frames * 320);
    EXPECT_GE(dataBytes + 2000, decodable);
    EXPECT_EQ(dataBytes % 2000, 0u);
    std::vector<int16_t> samples(dataBytes / 2);
    std::memcpy(samples.data(), bytes.data() + 44, dataBytes);
    EXPECT_NEAR(dominantFrequency(samples, 8000), 1000.0, 30.0);
}

std::vector<int16_t> wavSamples(const fs::path& wav) {
    std::ifstream in(wav, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    if (bytes.size() < 44 || readU32le(bytes, 40) != bytes.size() - 44)
        return {};
    std::vector<int16_t> samples((bytes.size() - 44) / 2);
    std::memcpy(samples.data(), bytes.data() + 44, samples.size() * 2);
    return samples;
}

// The end of a file: the last pictures (under one 8192-byte window, and the one the
// parser holds) are drawn, and the sound plays to its last frame, the last output
// block made whole with silence.
TEST_F(SoundPath, EveryPictureAndAllOfTheSoundArePlayed) {
    auto recording = scanRecording(tone_);
    recording.records.back().audio.resize(32);  // 99 frames: the sound ends inside a block
    size_t frames = 0;
    std::vector<uint8_t> stream;
    for (const auto& r : recording.records) {
        frames += r.audio.size() / 32;
        stream.insert(stream.end(), r.video.begin(), r.video.end());
    }
    const size_t pictures = h263PictureStarts(stream).size();
    ASSERT_EQ(pictures, 40u);
    const fs::path file = folder_ / "tone99.vqx", wav = folder_ / "out.wav";
    const auto bytes = buildRecording(recording);
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));

    FastClock clock;
    Player player(clock, openFileSource, [wav] { return makeAudioOut("file:" + wav.string()); });
    auto surface = std::make_shared<Surface>(176, 144);
    player.open(file.string(), surface, surface->bounds());
    ASSERT_TRUE(waitFor([&] { return !player.readerRunning(); }));
    ASSERT_TRUE(waitFor([&] { return player.drawnCount.load() >= pictures; }));
    ASSERT_TRUE(waitFor([&] {
        return player.rings.pcm.unread() == 0 &&
               player.audio.blocksWritten.load() == player.audio.blocksDone.load();
    }));
    EXPECT_EQ(player.drawnCount.load(), pictures);
    player.close();

    const auto samples = wavSamples(wav);
    const size_t played = frames * 160;  // samples in the file's sound
    EXPECT_EQ(samples.size(), (played + 999) / 1000 * 1000) << "frames: " << frames;
    size_t lastLoud = 0;
    for (size_t i = 0; i < samples.size(); ++i)
        if (std::abs(samples[i]) > 1000)
            lastLoud = i;
    // The tone lasts into the last frame; after it only silence.
    EXPECT_GE(lastLoud + 160, played)
        << "the sound ends " << (played - lastLoud) << " samples early";
    EXPECT_LT(lastLoud, played);
    for (size_t i = played; i < samples.size(); ++i)
        ASSERT_EQ(samples[i], 0) << i;
}

TEST_F(SoundPath, PauseLetsTwoBlocksPlayOnAndResumeLosesNothing) {
    // The reader goes on only as far as the test lets it, well short of the end
    // (50 records), so the file is still playing when paused.
    GatedClock clock;
    Player player(clock, openFileSource, fake());
    auto surface = std::make_shared<Surface>(176, 144);
    player.open(tone_.string(), surface, surface->bounds());
    clock.allow(30);  // 60 AMR-NB frames: 8 blocks
    ASSERT_TRUE(waitFor([&] { return blocks() >= 3; }));
    ASSERT_EQ(player.isPlaying(), 1);
    player.playPause();
    ASSERT_EQ(player.isPaused(), 1);
    const int32_t atPause = player.audio.blocksWritten.load();
    // The output stands still, and what it had queued plays to its end.
    ASSERT_TRUE(waitFor([&] {
        return player.audioOutResting.load() == 1 &&
               player.audio.blocksWritten.load() == player.audio.blocksDone.load();
    }));
    EXPECT_LE(player.audio.blocksWritten.load() - atPause, 1);  // one may have been under way
    player.playPause();
    clock.allowAll();
    ASSERT_TRUE(waitFor([&] { return !player.readerRunning(); }));
    ASSERT_TRUE(waitFor([&] {
        return player.rings.audioUnread() <= kAudioChunk && player.rings.pcmBlocksWaiting() == 0;
    }));
    player.close();
    // Every whole block decoded reached the device, in order.
    EXPECT_EQ(blocks(), player.rings.pcm.writeTotal() / kPcmBlockSize);
    EXPECT_EQ(uint32_t(player.audio.blocksWritten.load()),
              player.rings.pcm.readTotal() / kPcmBlockSize);
}

TEST_F(SoundPath, ClosingResetsTheDeviceAfterTwoHundredMilliseconds) {
    FastClock clock;
    Player player(clock, openFileSource, fake());
    auto surface = std::make_shared<Surface>(176, 144);
    player.open(tone_.string(), surface, surface->bounds());
    ASSERT_TRUE(waitFor([&] { return blocks() >= 1; }));
    const auto closing = Clock_::now();
    player.close();
    std::lock_guard lock(log_->mutex);
    EXPECT_EQ(log_->closes, 1);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(log_->closedAt - closing);
    EXPECT_GE(ms.count(), 190);
    EXPECT_LE(ms.count(), 10'000);  // no hang; beyond what a loaded machine adds
}

TEST_F(SoundPath, ARecordingWithoutSoundOpensAndClosesTheDeviceOnly) {
    const fs::path silent = synthRecording(folder_ / "h264", 10);
    FastClock clock;
    Player player(clock, openFileSource, fake());
    auto surface = std::make_shared<Surface>(176, 144);
    player.open(silent.string(), surface, surface->bounds());
    ASSERT_TRUE(waitFor([&] { return player.drawnCount.load() == 10; }));
    player.close();
    std::lock_guard lock(log_->mutex);
    EXPECT_EQ(log_->opens, 1);
    EXPECT_EQ(log_->closes, 1);
    EXPECT_TRUE(log_->blocks.empty());
}

TEST_F(SoundPath, ACorruptedFrameSkips256BytesAndDecodingGoesOn) {
    // Turn one frame in the middle into a "no data" frame, which the decoder refuses.
    std::vector<uint8_t> file;
    {
        std::ifstream in(tone_, std::ios::binary);
        file.assign(std::istreambuf_iterator<char>(in), {});
    }
    RecordScanner scanner;
    ASSERT_TRUE(scanner.open(tone_));
    uint64_t target = 0;
    for (int k = 0; auto r = scanner.next(); ++k)
        if (k == 20)
            target = r->offset + kRecordHeaderSize + r->header.videoSize;
    ASSERT_GT(target, 0u);
    file[target] = 0x7C;
    const fs::path bad = folder_ / "bad.vqx";
    std::ofstream(bad, std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));

    auto decodedPcm = [&](const fs::path& path) {
        FastClock clock;
        Player player(clock, openFileSource, {});
        player.open(path.string(), nullptr, Rect{});
        EXPECT_TRUE(waitFor([&] { return !player.readerRunning(); }));
        // The end of the sound is done once its last bytes are decoded.
        EXPECT_TRUE(waitFor([&] {
            return player.soundEndsPosted.load() > 0 &&
                   player.soundEndsDone.load() == player.soundEndsPosted.load();
        }));
        const uint32_t pcm = player.rings.pcm.writeTotal();
        player.close();
        return pcm;
    };
    const uint32_t clean = decodedPcm(tone_);
    const uint32_t damaged = decodedPcm(bad);
    // The bad frame and the rest of its 256 bytes are lost, nothing more: at most
    // 9 frames of 320 bytes, and decoding went on after it.
    EXPECT_LT(damaged, clean);
    EXPECT_GE(damaged + 9 * 320, clean);
}

TEST(AmrFrames, SizesFollowTheHeaderByte) {
    EXPECT_EQ(amrFrameSize(0x3C), 32u);  // 12.2 kbit/s
    EXPECT_EQ(amrFrameSize(0x04), 13u);  // 4.75 kbit/s
    EXPECT_EQ(amrFrameSize(0x44), 6u);   // comfort noise
    EXPECT_EQ(amrFrameSize(0x7C), 1u);   // no data
    const float in[] = {0.f, 1.f, -1.f, 2.f, -2.f, 0.5f};
    int16_t out[6];
    floatToS16(in, out);
    EXPECT_EQ(out[1], 32767);
    EXPECT_EQ(out[2], -32767);
    EXPECT_EQ(out[3], 32767);
    EXPECT_EQ(out[4], -32767);
    EXPECT_EQ(out[5], 16384);
}

}  // namespace
}  // namespace vq
