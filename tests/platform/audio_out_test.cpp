#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "common/byte_order.h"
#include "platform/audio_out.h"
#include "platform/audio_out_backends.h"
#include "platform/play_clock.h"

namespace vq {
namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;
using Ms = std::chrono::milliseconds;
using TimePoint = PlayClock::TimePoint;

constexpr size_t kBlockBytes = 2000;
constexpr Ms kBlockTime{125};  // 2000 bytes at 16,000 bytes a second
const AudioFormat kPlayerFormat{8000, 1, 16};

// A block whose samples name it: block n holds n * 1000 + i at sample i.
std::vector<uint8_t> makeBlock(int n, size_t bytes = kBlockBytes) {
    std::vector<uint8_t> b(bytes);
    for (size_t i = 0; i < bytes / 2; ++i)
        writeU16le(b, 2 * i, static_cast<uint16_t>(n * 1000 + int(i)));
    return b;
}

Ms since(TimePoint t0, TimePoint t) {
    return std::chrono::duration_cast<Ms>(t - t0);
}
// Time on the manual clock, which starts at TimePoint{}.
Ms at(TimePoint t) {
    return since(TimePoint{}, t);
}

// Polls every millisecond until `done()` holds or `limit` has passed.
template <class Done>
bool eventually(Done done, Ms limit = 10s) {
    const auto end = SteadyClock::now() + limit;
    while (!done() && SteadyClock::now() < end)
        std::this_thread::sleep_for(1ms);
    return done();
}

// Every report of a finished block: its index, when on the device's clock and on
// which thread.
class DoneLog {
public:
    struct Entry {
        uint64_t index;
        TimePoint time;
        std::thread::id thread;
    };

    explicit DoneLog(const PlayClock& clock) : clock_(clock) {}
    // A slow owner: every report takes this long. Set before the device opens.
    void setDelay(Ms delay) { delay_ = delay; }

    BlockDoneCallback callback() {
        return [this](uint64_t index) {
            std::this_thread::sleep_for(delay_);
            std::lock_guard lock(mutex_);
            entries_.push_back({index, clock_.now(), std::this_thread::get_id()});
            count_.store(entries_.size(), std::memory_order_release);
        };
    }
    size_t count() const { return count_.load(std::memory_order_acquire); }
    bool waitFor(size_t n, Ms limit = 10s) const {
        return eventually([&] { return count() >= n; }, limit);
    }
    std::vector<Entry> entries() const {
        std::lock_guard lock(mutex_);
        return entries_;
    }
    std::vector<uint64_t> indices() const {
        std::vector<uint64_t> out;
        for (const Entry& e : entries())
            out.push_back(e.index);
        return out;
    }

private:
    const PlayClock& clock_;
    Ms delay_{0};
    mutable std::mutex mutex_;
    std::vector<Entry> entries_;    // callback thread, under mutex_
    std::atomic<size_t> count_{0};  // callback thread
};

std::vector<uint64_t> upTo(uint64_t n) {
    std::vector<uint64_t> v;
    for (uint64_t i = 0; i < n; ++i)
        v.push_back(i);
    return v;
}

std::vector<Ms> times(const std::vector<TimePoint>& points) {
    std::vector<Ms> out;
    for (const TimePoint t : points)
        out.push_back(at(t));
    return out;
}

// A WAV file read back without help from the code under test.
struct Wav {
    uint16_t formatTag = 0, channels = 0, blockAlign = 0, bits = 0;
    uint32_t rate = 0, byteRate = 0;
    std::vector<uint8_t> data;
};

testing::AssertionResult parseWav(const std::string& path, Wav& wav) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> f{std::istreambuf_iterator<char>(in), {}};
    if (f.size() < 12 || std::string(f.begin(), f.begin() + 4) != "RIFF" ||
        std::string(f.begin() + 8, f.begin() + 12) != "WAVE")
        return testing::AssertionFailure() << "no RIFF/WAVE header";
    if (readU32le(f, 4) != f.size() - 8)
        return testing::AssertionFailure()
               << "RIFF size " << readU32le(f, 4) << ", file " << f.size();
    bool haveFmt = false, haveData = false;
    for (size_t at = 12; at + 8 <= f.size();) {
        const std::string id(f.begin() + ptrdiff_t(at), f.begin() + ptrdiff_t(at + 4));
        const uint32_t size = readU32le(f, at + 4);
        if (at + 8 + size > f.size())
            return testing::AssertionFailure() << "chunk " << id << " runs past the end";
        if (id == "fmt " && size >= 16) {
            wav.formatTag = readU16le(f, at + 8);
            wav.channels = readU16le(f, at + 10);
            wav.rate = readU32le(f, at + 12);
            wav.byteRate = readU32le(f, at + 16);
            wav.blockAlign = readU16le(f, at + 20);
            wav.bits = readU16le(f, at + 22);
            haveFmt = true;
        } else if (id == "data") {
            wav.data.assign(f.begin() + ptrdiff_t(at + 8), f.begin() + ptrdiff_t(at + 8 + size));
            haveData = true;
        }
        at += 8 + size + (size & 1);
    }
    if (!haveFmt || !haveData)
        return testing::AssertionFailure() << "fmt or data chunk missing";
    return testing::AssertionSuccess();
}

// One file a test and process; parameterised test names hold a slash.
std::string tempWavPath() {
    std::string name = testing::UnitTest::GetInstance()->current_test_info()->name();
    std::replace(name.begin(), name.end(), '/', '_');
    name = "vq_audio_" + name + "_" + std::to_string(::getpid()) + ".wav";
    return (std::filesystem::path(testing::TempDir()) / name).string();
}

// ---- behaviour every playing backend shares: "file:..." and "sdl" ------------

// The file backend plays by a manual clock that the test moves, so its schedule
// is checked exactly; SDL's dummy driver plays in real time, so its checks are
// only those a loaded machine cannot break.
class AudioOutBackend : public testing::TestWithParam<std::string> {
protected:
    static void SetUpTestSuite() { setenv("SDL_AUDIODRIVER", "dummy", 1); }

    void SetUp() override {
        if (manualTime()) {
            out_ = makeFileAudioOut(wavPath_, clock_);
            return;
        }
        std::string error;
        out_ = makeAudioOut(GetParam(), &error);
        ASSERT_NE(out_, nullptr) << error;
    }
    void TearDown() override { std::filesystem::remove(wavPath_); }

    bool manualTime() const { return GetParam() == "file"; }
    const PlayClock& deviceClock() const {
        return manualTime() ? static_cast<const PlayClock&>(clock_) : SteadyPlayClock::instance();
    }

    bool open() {
        const bool ok = out_->open(kPlayerFormat, log_.callback());
        EXPECT_TRUE(ok) << out_->lastError();
        return ok;
    }

    // Until one more block is reported to `log`: on the manual clock by moving it
    // to the end of the block under way (again when a reset or close had ended
    // that wait), on a real device by waiting.
    bool playOne(DoneLog& log) {
        const size_t reported = log.count();
        for (bool played = !manualTime(); !played;) {
            if (!eventually([&] { return clock_.pendingWait().has_value(); }))
                return false;
            const size_t wait = *clock_.pendingWait();
            clock_.advanceTo(clock_.deadlines()[wait]);
            played = clock_.awaitEnd(wait);
        }
        return log.waitFor(reported + 1);
    }
    bool playUntil(size_t n) {
        while (log_.count() < n)
            if (!playOne(log_))
                return false;
        return true;
    }

    ManualPlayClock clock_;  // before the device, which plays by it
    std::string wavPath_ = tempWavPath();
    DoneLog log_{deviceClock()};
    std::unique_ptr<AudioOut> out_;
};

TEST_P(AudioOutBackend, FinishesEachBlockOnceInOrderAtTheRealRateOnItsOwnThread) {
    ASSERT_TRUE(open());
    const TimePoint start = deviceClock().now();
    for (int n = 0; n < 3; ++n)
        ASSERT_TRUE(out_->write(makeBlock(n)));
    ASSERT_TRUE(playUntil(3));
    out_->close();  // reports whatever was posted: a stray extra report is in now
    EXPECT_EQ(log_.indices(), upTo(3));
    const auto entries = log_.entries();
    for (size_t k = 0; k < entries.size(); ++k) {
        EXPECT_NE(entries[k].thread, std::this_thread::get_id());
        const Ms due = kBlockTime * int(k + 1);
        if (manualTime()) {
            EXPECT_EQ(since(start, entries[k].time), due) << "block " << k;
        } else {  // SDL hands over 32 ms at a time, so a block may finish that much early
            EXPECT_GE(since(start, entries[k].time), due - 40ms) << "block " << k;
        }
    }
    if (manualTime()) {
        EXPECT_EQ(times(clock_.deadlines()), (std::vector<Ms>{125ms, 250ms, 375ms}));
    }
}

// The queued blocks last a minute, so a reset that let them play, or a device
// that played their time before the next block, would fail even a real-time
// check with bounds no loaded machine reaches.
TEST_P(AudioOutBackend, ResetReportsEveryQueuedBlockBeforeItReturns) {
    constexpr size_t kLongBlock = 20 * 16'000;  // 20 s
    log_.setDelay(10ms);
    ASSERT_TRUE(open());
    for (int n = 0; n < 3; ++n)
        ASSERT_TRUE(out_->write(makeBlock(n, kLongBlock)));
    if (manualTime()) {  // reset in the middle of the first block
        ASSERT_TRUE(clock_.awaitWaits(1));
        clock_.advance(50ms);
    }
    const auto before = SteadyClock::now();
    out_->reset();
    EXPECT_LT(since(before, SteadyClock::now()), 20s);
    EXPECT_EQ(log_.indices(), upTo(3));

    // The device plays on from now, not after the dropped blocks' time.
    ASSERT_TRUE(out_->write(makeBlock(3)));
    if (manualTime()) {
        ASSERT_TRUE(clock_.awaitWaits(2));
        EXPECT_EQ(times(clock_.deadlines()), (std::vector<Ms>{20'000ms, 175ms}));
        clock_.advanceTo(clock_.deadlines()[1]);
    }
    ASSERT_TRUE(log_.waitFor(4));
    EXPECT_EQ(log_.indices(), upTo(4));
}

TEST_P(AudioOutBackend, CloseReportsQueuedBlocksAndTheDeviceReopens) {
    ASSERT_TRUE(open());
    ASSERT_TRUE(out_->write(makeBlock(0)));
    ASSERT_TRUE(out_->write(makeBlock(1)));
    out_->close();
    EXPECT_FALSE(out_->isOpen());
    EXPECT_EQ(log_.indices(), upTo(2));
    EXPECT_FALSE(out_->write(makeBlock(2)));

    DoneLog second(deviceClock());
    ASSERT_TRUE(out_->open(kPlayerFormat, second.callback())) << out_->lastError();
    ASSERT_TRUE(out_->write(makeBlock(2)));
    ASSERT_TRUE(playOne(second));
    out_->close();
    EXPECT_EQ(second.indices(), upTo(1));  // counted afresh from each open
    EXPECT_EQ(log_.count(), 2u);
}

TEST_P(AudioOutBackend, RefusesWhatItCannotPlay) {
    EXPECT_FALSE(out_->write(makeBlock(0))) << "written before open";
    for (const AudioFormat bad : {AudioFormat{0, 1, 16}, AudioFormat{8000, 3, 16},
                                  AudioFormat{8000, 1, 24}, AudioFormat{500'000, 1, 16}}) {
        EXPECT_FALSE(out_->open(bad, {}))
            << bad.sampleRate << "/" << bad.channels << "/" << bad.bitsPerSample;
        EXPECT_FALSE(out_->lastError().empty());
    }
    ASSERT_TRUE(open());
    EXPECT_FALSE(out_->open(kPlayerFormat, {})) << "opened twice";
    EXPECT_TRUE(out_->isOpen());
    const std::vector<uint8_t> odd(kBlockBytes - 1);
    EXPECT_FALSE(out_->write({}));
    EXPECT_FALSE(out_->write(odd)) << "half a sample";
    out_->close();
    EXPECT_EQ(log_.count(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Backends, AudioOutBackend, testing::Values("file", "sdl"),
                         [](const auto& info) { return info.param; });

// ---- the WAV file and its schedule, on the manual clock ---------------------

class WavOutput : public AudioOutBackend {};

TEST_P(WavOutput, WritesThePlayedBlocksInOrderAsPcmWav) {
    ASSERT_TRUE(open());
    std::vector<uint8_t> expected;
    for (int n = 0; n < 4; ++n) {
        const auto block = makeBlock(n);
        ASSERT_TRUE(out_->write(block));
        expected.insert(expected.end(), block.begin(), block.end());
    }
    ASSERT_TRUE(playUntil(4));
    out_->close();
    EXPECT_EQ(out_->lastError(), "");

    Wav wav;
    ASSERT_TRUE(parseWav(wavPath_, wav));
    EXPECT_EQ(wav.formatTag, 1);
    EXPECT_EQ(wav.channels, 1);
    EXPECT_EQ(wav.rate, 8000u);
    EXPECT_EQ(wav.byteRate, 16000u);
    EXPECT_EQ(wav.blockAlign, 2);
    EXPECT_EQ(wav.bits, 16);
    EXPECT_EQ(wav.data, expected);
}

TEST_P(WavOutput, LeavesOutBlocksCutByResetAndEachOpenStartsAnew) {
    ASSERT_TRUE(open());
    ASSERT_TRUE(out_->write(makeBlock(7)));
    ASSERT_TRUE(playUntil(1));
    out_->close();
    const size_t waits = clock_.deadlines().size();

    ASSERT_TRUE(open());
    ASSERT_TRUE(out_->write(makeBlock(0)));
    ASSERT_TRUE(out_->write(makeBlock(1)));
    ASSERT_TRUE(clock_.awaitWaits(waits + 1));
    clock_.advanceTo(clock_.deadlines()[waits]);
    ASSERT_TRUE(log_.waitFor(2));  // block 0 played
    ASSERT_TRUE(clock_.awaitWaits(waits + 2));
    clock_.advance(kBlockTime / 2);  // block 1 half played
    out_->reset();
    ASSERT_TRUE(out_->write(makeBlock(2)));
    ASSERT_TRUE(playUntil(4));
    out_->close();

    Wav wav;
    ASSERT_TRUE(parseWav(wavPath_, wav));
    std::vector<uint8_t> expected = makeBlock(0);
    const auto last = makeBlock(2);
    expected.insert(expected.end(), last.begin(), last.end());
    EXPECT_EQ(wav.data, expected);
}

// The audio output thread's way of feeding: a new block whenever fewer than two
// are queued, written as soon as a report comes. The third block waits for the
// first to finish. The device's thread wakes 30 ms late each time, as on a
// loaded machine: a block queued in time still follows the one before at once.
TEST_P(WavOutput, KeepsTwoQueuedBlocksPlayingBackToBack) {
    constexpr Ms kLate{30};
    ASSERT_TRUE(open());
    std::vector<Ms> writtenAt;
    int written = 0;
    auto feed = [&] {
        while (written < 4 && written - int(log_.count()) < 2) {
            writtenAt.push_back(at(clock_.now()));
            ASSERT_TRUE(out_->write(makeBlock(written++)));
        }
    };
    for (size_t k = 0; k < 4; ++k) {
        feed();
        ASSERT_TRUE(clock_.awaitWaits(k + 1)) << "block " << k;
        EXPECT_EQ(at(clock_.deadlines()[k]), kBlockTime * int(k + 1)) << "block " << k;
        clock_.advanceTo(clock_.deadlines()[k] + kLate);
        ASSERT_TRUE(log_.waitFor(k + 1)) << "block " << k;
    }
    EXPECT_EQ(writtenAt, (std::vector<Ms>{0ms, 0ms, 155ms, 280ms}));
    EXPECT_EQ(log_.indices(), upTo(4));
}

// After a dry spell the next block starts when it is written, not where the
// one before ended; and one written while another plays follows that one.
TEST_P(WavOutput, ABlockAfterADrySpellStartsAtOnce) {
    ASSERT_TRUE(open());
    ASSERT_TRUE(out_->write(makeBlock(0)));
    ASSERT_TRUE(playUntil(1));  // ends at 125 ms
    clock_.advance(200ms);      // nothing to play
    ASSERT_TRUE(out_->write(makeBlock(1)));
    ASSERT_TRUE(clock_.awaitWaits(2));
    clock_.advance(40ms);  // block 1 under way
    ASSERT_TRUE(out_->write(makeBlock(2)));
    ASSERT_TRUE(playUntil(3));
    EXPECT_EQ(times(clock_.deadlines()), (std::vector<Ms>{125ms, 450ms, 575ms}));
}

// A device whose crystal is off takes each block that much sooner or later, and
// the schedule never drifts by rounding: after 10 blocks it is off by exactly
// 10 * 125 ms * ppm / (1e6 + ppm), to the nanosecond.
TEST(FileClockError, BlocksEndSoonerOnAFastClockAndLaterOnASlowOne) {
    for (const int32_t ppm : {0, 300, -300, 100'000}) {
        ManualPlayClock clock;
        DoneLog log(clock);
        const std::string path = tempWavPath();
        auto out = makeFileAudioOut(path, clock, ppm);
        ASSERT_TRUE(out->open(kPlayerFormat, log.callback())) << ppm;
        constexpr int kBlocks = 10;
        for (int n = 0; n < kBlocks; ++n)
            ASSERT_TRUE(out->write(makeBlock(n)));
        for (size_t k = 0; k < kBlocks; ++k) {
            ASSERT_TRUE(clock.awaitWaits(k + 1)) << ppm;
            clock.advanceTo(clock.deadlines()[k]);
            ASSERT_TRUE(log.waitFor(k + 1)) << ppm;
        }
        out->close();
        const auto nominal = std::chrono::nanoseconds(kBlockTime * kBlocks).count();
        const auto end = std::chrono::nanoseconds(clock.deadlines()[kBlocks - 1] - TimePoint{});
        const double expected = double(nominal) * 1e6 / (1e6 + ppm);
        EXPECT_NEAR(double(end.count()), expected, kBlocks) << ppm;
        if (ppm == 0) {
            EXPECT_EQ(end.count(), nominal);
        }
        std::filesystem::remove(path);
    }
}

INSTANTIATE_TEST_SUITE_P(File, WavOutput, testing::Values("file"),
                         [](const auto& info) { return info.param; });

// ---- choosing a backend ------------------------------------------------------

TEST(AudioOutNames, DevicesThatCannotOpenLeaveTheReason) {
    for (const std::string name : {"none", "file:/nonexistent-vq-dir/out.wav"}) {
        auto out = makeAudioOut(name);
        ASSERT_NE(out, nullptr) << name;
        EXPECT_FALSE(out->open(kPlayerFormat, {})) << name;
        EXPECT_FALSE(out->isOpen());
        EXPECT_FALSE(out->lastError().empty()) << name;
        EXPECT_FALSE(out->write(makeBlock(0))) << name;
        out->reset();
        out->close();
    }
}

TEST(AudioOutNames, ReadsAFileOutputsClockError) {
    struct Case {
        std::string name;
        std::optional<FileOutName> expected;  // nothing: refused
    };
    const std::vector<Case> cases{
        {"file:out.wav", FileOutName{"out.wav", 0}},
        {"file:out.wav,ppm=300", FileOutName{"out.wav", 300}},
        {"file:out.wav,ppm=-300", FileOutName{"out.wav", -300}},
        {"file:a,b.wav,ppm=0", FileOutName{"a,b.wav", 0}},
        {"file:a,ppm=1.wav,ppm=7", FileOutName{"a,ppm=1.wav", 7}},
        {"file:out.wav,ppm=100000", FileOutName{"out.wav", 100'000}},
        {"file:out.wav,ppm=-100000", FileOutName{"out.wav", -100'000}},
        {"file:out.wav,ppm=100001", std::nullopt},
        {"file:out.wav,ppm=", std::nullopt},
        {"file:out.wav,ppm=+3", std::nullopt},
        {"file:out.wav,ppm=3x", std::nullopt},
        {"file:out.wav,ppm= 3", std::nullopt},
        {"file:out.wav,ppm=99999999999", std::nullopt},
        {"file:,ppm=3", std::nullopt},
    };
    for (const Case& c : cases) {
        std::string error;
        const auto got = parseFileOutName(c.name, &error);
        ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.name;
        if (got) {
            EXPECT_EQ(got->path, c.expected->path) << c.name;
            EXPECT_EQ(got->ppm, c.expected->ppm) << c.name;
            EXPECT_NE(makeAudioOut(c.name), nullptr) << c.name;
        } else {
            EXPECT_FALSE(error.empty()) << c.name;
            EXPECT_EQ(makeAudioOut(c.name, &error), nullptr) << c.name;
        }
    }
}

TEST(AudioOutNames, RefusesUnknownNames) {
    const std::vector<std::string> names{
        "", "alsa", "SDL", "sdl ", "file", "file:", std::string("file:a\0b", 8)};
    for (const std::string& name : names) {
        std::string error;
        EXPECT_EQ(makeAudioOut(name, &error), nullptr) << name;
        EXPECT_NE(error.find("unknown audio output"), std::string::npos) << name;
    }
    EXPECT_EQ(makeAudioOut("pulse"), nullptr);  // no error text wanted
}

}  // namespace
}  // namespace vq
