// The simulated microphone on a manual clock, and the choice of backend by name.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/clock.h"
#include "platform/sound_source.h"
#include "platform/sound_source_backends.h"

namespace vq {
namespace {

constexpr int64_t kMs = 1'000'000;
constexpr uint32_t kStartTick = 5000;
constexpr int64_t kOpenNs = int64_t{kStartTick} * kMs;

// The N of "ppm=N" among the options; 0 without.
int64_t ppmIn(const std::string& options) {
    const size_t at = options.find("ppm=");
    return at == std::string::npos ? 0 : std::stoll(options.substr(at + 4));
}

// The simulator on a manual clock, and every frame it delivered, in order, with each
// block's stamp checked against the frames before it: the moment its first frame was
// taken by the simulator's clock, which runs `ppm` off.
struct MicRun {
    explicit MicRun(const std::string& options, uint32_t startTick = kStartTick)
        : clock{0, startTick}, openNs(int64_t{startTick} * kMs), ppm(ppmIn(options)) {
        std::string error;
        source = makeTestSoundSource(options, clock, &error);
        EXPECT_TRUE(source) << options << ": " << error;
        if (source) {
            EXPECT_TRUE(source->open());
        }
    }
    // Moves the clock on and reads; what read said.
    bool step(uint64_t ms) {
        clock.advanceMs(ms);
        std::vector<SoundBlock> got;
        const bool ok = source->read(got);
        const int32_t rate = source->format().sampleRate;
        for (const SoundBlock& b : got) {
            // The moment its first frame was taken, by the clock that runs off.
            const int64_t takenNs = openNs + int64_t(__int128{frames} * 1'000'000'000 * 1'000'000 /
                                                     (int64_t{rate} * (1'000'000 + ppm)));
            stampsTaken = stampsTaken && b.capturedNs == takenNs;
            frames += int64_t(b.samples.size()) / source->format().channels;
            ++blocks;
            if (keepSamples)
                samples.insert(samples.end(), b.samples.begin(), b.samples.end());
        }
        return ok;
    }

    ManualClock clock{0, kStartTick};
    int64_t openNs = kOpenNs;
    int64_t ppm = 0;
    std::unique_ptr<SoundSource> source;
    bool keepSamples = false;
    std::vector<int16_t> samples;
    int64_t frames = 0;
    int64_t blocks = 0;
    bool stampsTaken = true;
};

// The runs of sound in `samples`: first frame, end.
std::vector<std::pair<int64_t, int64_t>> beepSpans(const std::vector<int16_t>& samples) {
    std::vector<std::pair<int64_t, int64_t>> found;
    for (int64_t i = 0; i < int64_t(samples.size()); ++i) {
        if (samples[size_t(i)] == 0)
            continue;
        // Within a beep a 1 kHz wave at 8 kHz is never zero twice in a row.
        if (!found.empty() && i - found.back().second <= 1)
            found.back().second = i + 1;
        else
            found.push_back({i, i + 1});
    }
    return found;
}

TEST(SimulatedMicrophoneTest, DeliversItsOwnClocksCountOverAnHour) {
    struct Case {
        std::string options;
        int64_t framesInAnHour;  // 3600 s x 8000 Hz x (1 + ppm / 10^6)
    };
    const Case cases[] = {
        {"silence", 28'800'000},
        {"silence:ppm=300", 28'808'640},
        {"silence:ppm=-300", 28'791'360},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        MicRun run(c.options);
        ASSERT_TRUE(run.source);
        EXPECT_EQ(run.source->format().sampleRate, 8000);
        EXPECT_EQ(run.source->format().channels, 1);
        for (int second = 1; second <= 3600; ++second) {
            ASSERT_TRUE(run.step(1000));
            // Only whole 20 ms blocks, each delivered once its last frame was taken.
            ASSERT_LE(run.frames, c.framesInAnHour * second / 3600);
            ASSERT_GT(run.frames + 160, c.framesInAnHour * second / 3600);
        }
        EXPECT_EQ(run.frames, c.framesInAnHour);
        EXPECT_EQ(run.blocks, c.framesInAnHour / 160);
        EXPECT_TRUE(run.stampsTaken);
    }
}

// Beeps happen at seconds of the monotonic clock, after open or whole ones (ticks);
// a fast sample clock catches each at a later frame: the first frame taken at or
// after the moment.
TEST(SimulatedMicrophoneTest, BeepsLandAtTheFramesTakenAtTheirMoments) {
    struct Case {
        std::string options;
        std::vector<std::pair<int64_t, int64_t>> beeps;  // first frame, end
        uint32_t startTick = kStartTick;
    };
    const Case cases[] = {
        {"beeps=1,2.5", {{8000, 8400}, {20000, 20400}}},
        {"beeps=1,2.5:ppm=300", {{8003, 8403}, {20006, 20407}}},
        {"beeps=1,2.5:ppm=-300", {{7998, 8398}, {19994, 20394}}},
        {"ppm=-300:beeps=0.125", {{1000, 1400}}},
        // Opened at 5.3 s: the ticks' beeps at 6, 7, 8 and 9 s.
        {"ticks", {{5600, 6000}, {13600, 14000}, {21600, 22000}, {29600, 30000}}, 5300},
        {"ticks:ppm=300", {{5602, 6002}, {13605, 14005}, {21607, 22007}, {29609, 30009}}, 5300},
        // The last beep's last frame, 29990, falls on a zero of the wave.
        {"ppm=-300:ticks", {{5599, 5999}, {13596, 13996}, {21594, 21994}, {29592, 29990}}, 5300},
        // Opened 20 ms into the beep of second 5: its rest sounds.
        {"ticks", {{0, 240}, {7840, 8240}, {15840, 16240}, {23840, 24240}, {31840, 32000}}, 5020},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        MicRun run(c.options, c.startTick);
        ASSERT_TRUE(run.source);
        run.keepSamples = true;
        for (int step = 0; step < 400; ++step)
            ASSERT_TRUE(run.step(10));
        EXPECT_TRUE(run.stampsTaken);
        EXPECT_EQ(beepSpans(run.samples), c.beeps);
    }
}

TEST(SimulatedMicrophoneTest, FaultsComeAtTheirMoments) {
    struct Case {
        std::string options;
        int64_t lastGoodMs;  // reads succeed up to here; -1: never fail within 10 s
        SoundFault fault;
        int64_t framesDelivered;  // by the end
    };
    const Case cases[] = {
        {"stalled", 1999, SoundFault::Silent, 0},
        {"gone=1.5", 1499, SoundFault::Gone, 12'000},
        {"", -1, SoundFault::None, 80'000},
        {"silence", -1, SoundFault::None, 80'000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        MicRun run(c.options);
        ASSERT_TRUE(run.source);
        int64_t failedAt = -1;
        for (int64_t ms = 1; ms <= 10'000 && failedAt < 0; ++ms)
            if (!run.step(1))
                failedAt = ms;
        EXPECT_EQ(failedAt, c.lastGoodMs < 0 ? -1 : c.lastGoodMs + 1);
        EXPECT_EQ(run.source->fault(), c.fault);
        EXPECT_EQ(run.frames, c.framesDelivered);
        EXPECT_EQ(run.source->lastError().empty(), c.fault == SoundFault::None);
    }
}

TEST(SimulatedMicrophoneTest, TakesItsRateAndChannels) {
    MicRun run("rate=48000:channels=2");
    ASSERT_TRUE(run.source);
    EXPECT_EQ(run.source->format().sampleRate, 48000);
    EXPECT_EQ(run.source->format().channels, 2);
    run.keepSamples = true;
    ASSERT_TRUE(run.step(1000));
    EXPECT_EQ(run.blocks, 50);
    EXPECT_EQ(run.frames, 48'000);
    EXPECT_TRUE(run.stampsTaken);
    // The tone is in both channels alike, at its loudest at the first frame.
    ASSERT_EQ(run.samples.size(), 96'000u);
    EXPECT_EQ(run.samples[0], run.samples[1]);
    EXPECT_GT(run.samples[0], 9000);
}

TEST(SoundSourceNamesTest, BackendsAreChosenByName) {
    struct Case {
        std::string name;
        bool made;
        bool opens;
    };
    const Case cases[] = {
        {"test", true, true},
        {"test:beeps=1,2:ppm=-300", true, true},
        {"test:silence:rate=44100", true, true},
        {"test:ticks:ppm=300", true, true},
        {"none", true, false},
        {"test:", true, true},
        {"test:bogus", false, false},
        {"test:ppm=", false, false},
        {"test:ppm=3x", false, false},
        {"test:beeps=", false, false},
        {"test:beeps=1,,2", false, false},
        {"test:beeps=1.2345", false, false},
        {"test:rate=100", false, false},
        {"test:channels=3", false, false},
        {"test:gone=-1", false, false},
        {"", false, false},
        {"list", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        auto source = makeSoundSource(c.name, &error);
        EXPECT_EQ(bool(source), c.made);
        EXPECT_EQ(error.empty(), c.made) << error;
        if (source) {
            EXPECT_EQ(source->open(), c.opens) << source->lastError();
        }
    }
}

}  // namespace
}  // namespace vq
