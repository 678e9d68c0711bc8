// Flash and beep onsets, and their pairing, on made-up decoded pictures and sound.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <string>
#include <vector>

#include "common/av_offsets.h"

namespace vq {
namespace {

constexpr int kRate = 8000;

// Pictures taken at `times`, bright during the first 100 ms of each second after
// `flashPhaseMs`.
std::vector<PictureLuma> picturesAt(const std::vector<int64_t>& times, int64_t flashPhaseMs) {
    std::vector<PictureLuma> out;
    for (const int64_t t : times) {
        const int64_t into = ((t - flashPhaseMs) % 1000 + 1000) % 1000;
        out.push_back({t, into < 100 ? 200.0 : 40.0});
    }
    return out;
}

// A grab every `stepMs` from `fromMs` until `toMs`, the k-th (7k mod
// `jitterEvery`) ms late.
std::vector<int64_t> grabs(int64_t fromMs, int64_t toMs, int64_t stepMs, int64_t jitterEvery = 0) {
    std::vector<int64_t> out;
    for (int64_t t = fromMs, k = 0; t < toMs; t += stepMs, ++k)
        out.push_back(t + (jitterEvery ? (k * 7) % jitterEvery : 0));
    return out;
}

TEST(FlashOnsetsTest, PutsFlashesOnTheirCommonPhaseWithinTheStatedResolution) {
    const struct Case {
        const char* name;
        std::vector<int64_t> times;
        int64_t phase;  // where each flash truly begins, modulo a second
        double widestResolution;
        bool onWholeSeconds;
    } cases[] = {
        // Grabs on a 50 ms grid 3 ms past the seconds see every flash 3 ms late,
        // and the whole second before lies within the phase's range.
        {"grid", grabs(1003, 10'000, 50), 0, 50, true},
        // Grabs whose period does not divide the second meet each flash at another
        // moment of it, which narrows the phase down.
        {"47 ms", grabs(1003, 30'000, 47), 0, 5, true},
        {"phase 370", grabs(517, 20'000, 41, 13), 370, 10, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const FlashOnsets f = findFlashOnsets(picturesAt(c.times, c.phase));
        ASSERT_FALSE(f.ms.empty());
        EXPECT_TRUE(f.onCommonPhase);
        EXPECT_EQ(f.onWholeSeconds, c.onWholeSeconds);
        EXPECT_LE(f.resolutionMs, c.widestResolution);
        for (const double onset : f.ms) {
            const double truth = std::floor((onset - c.phase) / 1000) * 1000 + c.phase;
            EXPECT_GE(onset, truth);
            EXPECT_LE(onset - f.resolutionMs, truth);
            if (c.onWholeSeconds) {
                EXPECT_EQ(onset, truth);
            }
        }
        // One flash a second, each second of the recording after the first picture.
        EXPECT_NEAR(double(f.ms.size()), double(c.times.back() - c.times.front()) / 1000, 1.0);
    }
}

TEST(FlashOnsetsTest, FlashesOffTheSecondsKeepTheirFirstBrightPicture) {
    // Flashes at 1000, 2330 and 3710 ms, seen by pictures 50 ms apart.
    std::vector<PictureLuma> pictures;
    for (int64_t t = 0; t < 5000; t += 50) {
        const bool lit =
            (t >= 1000 && t < 1100) || (t >= 2330 && t < 2430) || (t >= 3710 && t < 3810);
        pictures.push_back({t, lit ? 180.0 : 30.0});
    }
    const FlashOnsets f = findFlashOnsets(pictures);
    EXPECT_FALSE(f.onCommonPhase);
    EXPECT_EQ(f.ms, (std::vector<double>{1000, 2350, 3750}));
    EXPECT_EQ(f.resolutionMs, 50);
}

TEST(FlashOnsetsTest, NoFlashInPicturesThatHardlyChange) {
    std::vector<PictureLuma> pictures;
    for (int64_t t = 0; t < 5000; t += 50)
        pictures.push_back({t, 100.0 + double(t % 300) / 20});
    EXPECT_TRUE(findFlashOnsets(pictures).ms.empty());
    EXPECT_TRUE(findFlashOnsets({}).ms.empty());
}

// `seconds` of faint noise with a 50 ms 1 kHz beep of `level` at each of `beepsAt`
// (sample positions).
std::vector<float> soundWith(double seconds, const std::vector<int64_t>& beepsAt, double level,
                             double noise = 0.001) {
    std::vector<float> out(size_t(seconds * kRate));
    uint32_t state = 12345;
    for (float& s : out) {
        state = state * 1'664'525u + 1'013'904'223u;
        s = float(noise * (double(state >> 8) / double(1 << 24) - 0.5) * 2);
    }
    for (const int64_t at : beepsAt)
        for (int64_t i = 0; i < kRate / 20 && at + i < int64_t(out.size()); ++i)
            out[size_t(at + i)] +=
                float(level * std::sin(2 * std::numbers::pi * 1000 * double(i) / kRate +
                                       std::numbers::pi / 4));
    return out;
}

TEST(BeepOnsetsTest, FindsEachBeepToWithinASample) {
    const std::vector<int64_t> at{4000, 12'345, 20'001, 28'800};
    for (const double level : {0.5, 0.05}) {
        SCOPED_TRACE(level);
        const auto onsets = findBeepOnsets(soundWith(4, at, level), kRate, 1000);
        ASSERT_EQ(onsets.size(), at.size());
        for (size_t i = 0; i < at.size(); ++i)
            EXPECT_NEAR(onsets[i], 1000 + double(at[i]) / 8, 0.25) << i;
    }
}

TEST(BeepOnsetsTest, NoBeepInNoiseSilenceOrAWhisper) {
    EXPECT_TRUE(findBeepOnsets(soundWith(4, {}, 0), kRate, 0).empty());
    EXPECT_TRUE(findBeepOnsets(soundWith(4, {}, 0, 0), kRate, 0).empty());
    EXPECT_TRUE(findBeepOnsets(soundWith(4, {8000, 16'000}, 0.004), kRate, 0).empty());
    // A beep in the first quarter second may be the end of one begun before.
    EXPECT_EQ(findBeepOnsets(soundWith(4, {100, 16'000}, 0.5), kRate, 0).size(), 1u);
}

// Flashes at each whole second seen by a picture every 50 ms; beeps `offsetMs`
// after them, drifting by `ppm`; the sound starts at the first picture.
struct Scene {
    std::vector<PictureLuma> pictures;
    std::vector<float> sound;
    double startMs;
};
Scene sceneOf(double seconds, double offsetMs, double ppm) {
    Scene s;
    s.pictures = picturesAt(grabs(10'020, 10'020 + int64_t(seconds * 1000), 50, 37), 0);
    s.startMs = double(s.pictures.front().ms);
    std::vector<int64_t> beeps;
    for (int64_t flash = 11'000; flash < 10'000 + seconds * 1000; flash += 1000) {
        const double at = double(flash) + offsetMs + double(flash - 11'000) * ppm / 1e6;
        beeps.push_back(std::llround((at - s.startMs) * kRate / 1000));
    }
    s.sound = soundWith(seconds, beeps, 0.3);
    return s;
}

TEST(AvSyncTest, MeasuresOffsetAndDrift) {
    const struct Case {
        double offsetMs, ppm;
    } cases[] = {{35, 300},
                 {-20, -300},
                 {0, 0},
                 {120, 0},
                 // Sound that drifts past half a second late is followed, not taken
                 // for early sound of the next second.
                 {400, 3000},
                 {-300, -3000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.offsetMs) + " ms, " + std::to_string(c.ppm) + " ppm");
        const Scene s = sceneOf(120, c.offsetMs, c.ppm);
        std::string error;
        const auto report = measureAvSync(s.pictures, s.sound, kRate, s.startMs, error);
        ASSERT_TRUE(report) << error;
        EXPECT_GE(report->offsets.size(), 118u);
        for (const AvOffset& o : report->offsets)
            EXPECT_NEAR(o.offsetMs(), c.offsetMs + (o.pictureMs - 11'000) * c.ppm / 1e6,
                        report->flashes.resolutionMs + 0.25);
        // Halfway through the two minutes the drift has added 0.06 ms per ppm.
        EXPECT_NEAR(report->medianMs, c.offsetMs + c.ppm * 0.06, 3);
        ASSERT_TRUE(report->driftMsPerHour);
        EXPECT_NEAR(*report->driftMsPerHour, c.ppm * 3.6, 20);
    }
}

TEST(AvSyncTest, SaysWhatIsMissing) {
    const Scene s = sceneOf(10, 35, 0);
    const std::vector<PictureLuma> dull(40, PictureLuma{0, 90});
    const std::vector<float> quiet(80'000, 0.0f);
    std::string error;
    EXPECT_FALSE(measureAvSync(dull, s.sound, kRate, s.startMs, error));
    EXPECT_EQ(error, "no flash found in the pictures");
    EXPECT_FALSE(measureAvSync(s.pictures, quiet, kRate, s.startMs, error));
    EXPECT_EQ(error, "no beep found in the sound");
    // Sound that begins a minute after the pictures end.
    EXPECT_FALSE(measureAvSync(s.pictures, s.sound, kRate, s.startMs + 70'000, error));
    EXPECT_EQ(error, "no beep within half a second of a flash");
}

}  // namespace
}  // namespace vq
