// The rule that keeps the sound in step with a device whose clock runs off, on
// its own and in the simulated sound path.
#include "player/engine/sound_pace.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <numeric>
#include <vector>

#include "tests/player/sound_drift_sim.h"

namespace vq {
namespace {

using testing_support::DriftRun;
using testing_support::simulateDrift;

// ---- stretching a block -------------------------------------------------------

std::vector<int16_t> ramp(size_t n, int16_t from, int16_t step) {
    std::vector<int16_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = int16_t(from + int(i) * step);
    return v;
}

TEST(StretchBlock, KeepsEndsAndLiesBetweenNeighbours) {
    const auto in = ramp(1000, -9990, 20);
    for (const size_t n : {998u, 999u, 1000u, 1001u, 1002u}) {
        std::vector<int16_t> out(n);
        stretchBlock(in, out);
        EXPECT_EQ(out.front(), in.front()) << n;
        EXPECT_EQ(out.back(), in.back()) << n;
        // A straight line stays straight: each sample where the line puts it.
        for (size_t j = 0; j < n; ++j) {
            const double at = double(j) * 999.0 / double(n - 1);
            ASSERT_NEAR(out[j], -9990 + at * 20, 0.5) << n << " at " << j;
        }
    }
}

TEST(StretchBlock, TheSameLengthIsACopy) {
    std::vector<int16_t> in(1000);
    for (size_t i = 0; i < in.size(); ++i)
        in[i] = int16_t((i * 7919) % 65536 - 32768);  // no line: any blend would show
    std::vector<int16_t> out(1000);
    stretchBlock(in, out);
    EXPECT_EQ(out, in);
}

// ---- the rule on its own ------------------------------------------------------

TEST(SoundPaceRule, LeavesASteadyLevelAlone) {
    // The level as the decoder's chunks make it wobble: a sawtooth of 1280
    // samples around 2000.
    SoundPace pace(8000, 1000);
    for (int k = 0; k < 30'000; ++k)
        ASSERT_EQ(pace.nextBlock(2000 + (k * 1000) % 1280 - 640), 0) << k;
    EXPECT_TRUE(pace.settled());
}

TEST(SoundPaceRule, AGrowingLevelIsSqueezedAndAShrinkingOneStretchedAtMostTwoPerThousand) {
    struct Case {
        int slope;  // samples the level moves per block
        int sign;   // of the correction that answers it
    };
    for (const Case c : {Case{+1, -1}, Case{-1, +1}}) {
        SoundPace pace(8000, 1000);
        int64_t gained = 0;
        int worst = 0;
        for (int k = 0; k < 2000; ++k) {
            const int extra = pace.nextBlock(4000 + int64_t(c.slope) * k);
            gained += extra;
            worst = std::max(worst, std::abs(extra));
            ASSERT_LE(std::abs(pace.ratio()), SoundPace::kMaxRatio) << k;
        }
        EXPECT_EQ(gained > 0 ? 1 : -1, c.sign) << c.slope;
        EXPECT_EQ(worst, 2) << "0.2 % of a 1000-sample block, once the level runs far off";
        EXPECT_GT(std::abs(gained), 2) << c.slope;
    }
}

// A level fed back as a device 300 ppm slow makes it: each block adds 0.3
// samples, each sample left out takes one away.
struct SlowDevice {
    double level = 4000;
    int32_t next(SoundPace& pace) {
        const int32_t extra = pace.nextBlock(int64_t(std::lround(level)));
        level += 0.3 + extra;
        return extra;
    }
};

TEST(SoundPaceRule, ARestartKeepsTheDevicesRateWhileTheLevelIsLearnedAndAResetForgetsIt) {
    SoundPace pace(8000, 1000);
    SlowDevice device;
    for (int k = 0; k < 10'000; ++k)
        device.next(pace);
    const double rate = pace.ratio();
    EXPECT_NEAR(rate, -300e-6, 30e-6);

    pace.restart();
    EXPECT_FALSE(pace.settled());
    device.level += 3000;  // the level after a seek is another
    for (int n = 0; n < SoundPace::kSettleBlocks; ++n) {
        device.next(pace);
        ASSERT_DOUBLE_EQ(pace.ratio(), rate) << n;  // no step: the rate goes on
    }
    EXPECT_TRUE(pace.settled());

    pace.reset();
    for (int n = 0; n < SoundPace::kSettleBlocks; ++n)
        ASSERT_EQ(pace.nextBlock(9000), 0) << n;
    EXPECT_EQ(pace.ratio(), 0.0);
}

TEST(SoundPaceRule, AJumpOfASecondIsLearnedAgainRatherThanCorrected) {
    SoundPace pace(8000, 1000);
    for (int k = 0; k < 200; ++k)
        pace.nextBlock(2000);
    for (int k = 0; k < 200; ++k)
        ASSERT_EQ(pace.nextBlock(2000 + 8001), 0) << k;
}

// ---- an hour against a device that runs off -----------------------------------

// Pictures left out of the checks: [first, last).
struct Skip {
    size_t first = 0, last = 0;
    bool has(size_t i) const { return i >= first && i < last; }
};

double worstFrom(const DriftRun& run, const DriftRun& exact, size_t from, Skip skip = {}) {
    double worst = 0;
    for (size_t i = from; i < run.offsetsMs.size(); ++i)
        if (!skip.has(i))
            worst = std::max(worst, std::abs(run.offsetsMs[i] - exact.offsetsMs.back()));
    return worst;
}

double worstJumpFrom(const DriftRun& run, size_t from, Skip skip = {}) {
    double worst = 0;
    for (size_t i = from + 1; i < run.offsetsMs.size(); ++i)
        if (!skip.has(i) && !skip.has(i - 1))
            worst = std::max(worst, std::abs(run.offsetsMs[i] - run.offsetsMs[i - 1]));
    return worst;
}

// The exact device's run, which the others are measured against.
const DriftRun& exactRun() {
    static const DriftRun run = simulateDrift({.ppm = 0});
    return run;
}

// From 2 s on: before that the device waits now and then for the decoder's first
// chunks, with or without a clock error.
constexpr size_t kFirstChecked = 50;

TEST(SoundDrift, AnExactDeviceHearsTheSoundUnchanged) {
    const DriftRun& run = exactRun();
    EXPECT_TRUE(run.heardAsDecoded);
    EXPECT_EQ(run.blocksCorrected, 0);
    // What an exact device shows is the pipeline's own latency, steady.
    const auto [low, high] =
        std::minmax_element(run.offsetsMs.begin() + kFirstChecked, run.offsetsMs.end());
    EXPECT_LT(*high - *low, 1.0);
}

TEST(SoundDrift, EveryPictureStaysWithin40MsOfItsSoundOverAnHourAt300Ppm) {
    const DriftRun& exact = exactRun();
    for (const int32_t ppm : {300, -300}) {
        const DriftRun run = simulateDrift({.ppm = ppm});
        ASSERT_EQ(run.offsetsMs.size(), exact.offsetsMs.size());
        EXPECT_LE(worstFrom(run, exact, kFirstChecked), 40.0) << ppm;
        EXPECT_LE(worstJumpFrom(run, kFirstChecked), 10.0) << ppm;
        // Silence from a device that ran dry: a fast one's waits, no more than
        // its clock's excess over the hour.
        EXPECT_LE(double(run.starvedMs), 1.1 * 3600 * std::max(ppm, 0) * 1e-3) << ppm;
    }
}

// A slow device has the sound pile up: the rule leaves out as many samples as
// the device falls behind by, give or take 0.1 s of them (where in the band it
// leaves alone the level ends), and without it the sound drifts off by more
// than a second an hour, far past 40 ms.
TEST(SoundDrift, ASlowDeviceIsCaughtUpByLeavingSamplesOut) {
    const DriftRun& exact = exactRun();
    const DriftRun run = simulateDrift({.ppm = -300});
    const double behind = 3600.0 * 8000 * 300 * 1e-6;
    EXPECT_NEAR(double(-run.samplesGained), behind, 8000 * 0.1);
    const DriftRun uncorrected = simulateDrift({.ppm = -300, .correct = false});
    EXPECT_EQ(uncorrected.samplesGained, 0);
    EXPECT_GT(worstFrom(uncorrected, exact, kFirstChecked), 1000.0);
}

// Where the pictures jump or stop, the level the sound had means nothing any
// more: the rule learns it afresh, going on meanwhile with the correction the
// device's rate needs, so that nothing steps and nothing drifts.
TEST(SoundDrift, TheCorrectionStartsAfreshAfterASeekAFileFollowedOnAndAReplay) {
    struct Case {
        const char* what;
        std::function<void(EngineState&, bool)> jump;
    };
    const std::vector<Case> cases{
        {"seek",
         [](EngineState& s, bool begins) {
             if (begins)
                 s.seeksTaken.fetch_add(1);
         }},
        {"file followed on",
         [](EngineState& s, bool begins) {
             if (begins)
                 s.filesFollowed.fetch_add(1);
         }},
        // The reader ends, the last sound plays on, and the next reader begins.
        {"replay", [](EngineState& s, bool begins) { s.playing.store(begins ? 0 : 1); }},
    };
    const DriftRun& exact = exactRun();
    // The sound stops for 500 ms; from there the device waits for the new
    // sound's first chunks as at the start, which takes up to 2 s.
    const Skip hole{15'000 - 4, 15'000 - 4 + 63};
    for (const Case& c : cases) {
        const DriftRun run =
            simulateDrift({.ppm = -300, .seconds = 1200, .jumpAtMs = 600'000, .jump = c.jump});
        // At 300 ppm a sample left out every 3.3 blocks, no more and no fewer,
        // before the level is known again; and after.
        EXPECT_NEAR(double(run.gainedSettling), -SoundPace::kSettleBlocks * 0.3, 3) << c.what;
        EXPECT_GT(run.correctedAfter, 0) << c.what;
        EXPECT_LE(worstFrom(run, exact, kFirstChecked, hole), 40.0) << c.what;
        EXPECT_LE(worstJumpFrom(run, kFirstChecked, hole), 10.0) << c.what;
    }
}

// The output step itself: the rule learns the level anew at the block after a
// seek, a file followed on or the reader's end, and at no other.
TEST(SoundDrift, TheOutputRestartsTheRuleWhereThePicturesJumpOrStop) {
    struct Case {
        const char* what;
        std::function<void(EngineState&)> change;
        bool restarts;
    };
    const std::vector<Case> cases{
        {"nothing", [](EngineState&) {}, false},
        {"seek", [](EngineState& s) { s.seeksTaken.fetch_add(1); }, true},
        {"file followed on", [](EngineState& s) { s.filesFollowed.fetch_add(1); }, true},
        {"reader ended", [](EngineState& s) { s.playing.store(0); }, true},
    };
    for (const Case& c : cases) {
        ManualClock clock(0, 0);
        EngineState state(clock, {},
                          [] { return std::make_unique<testing_support::DriftDevice>(); });
        ASSERT_TRUE(state.rings.allocate());
        ASSERT_TRUE(openAudioOut(state, 8000, 1, 16));
        state.playing.store(1);
        const std::vector<uint8_t> block(kPcmBlockSize);
        ASSERT_TRUE(state.rings.appendPcm(block));
        ASSERT_TRUE(feedAudioBlock(state));  // sees the state as it is
        for (int k = 0; k < SoundPace::kSettleBlocks; ++k)
            state.audio.pace.nextBlock(2000);
        ASSERT_TRUE(state.audio.pace.settled());
        c.change(state);
        ASSERT_TRUE(state.rings.appendPcm(block));
        ASSERT_TRUE(feedAudioBlock(state)) << c.what;
        EXPECT_EQ(state.audio.pace.settled(), !c.restarts) << c.what;
        closeAudioOut(state);
    }
}

}  // namespace
}  // namespace vq
