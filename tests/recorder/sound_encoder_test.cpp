#include "recorder/sound_encoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "common/amr_frame.h"
#include "common/av_handles.h"
#include "tests/recorder/amr_testing.h"

namespace vq {
namespace {

using namespace amr_testing;

constexpr int64_t kNs = 1'000'000'000;
constexpr int64_t kMs = 1'000'000;
constexpr int64_t kMicStartNs = 5'000 * kMs;         // any monotonic moment
constexpr int64_t kPictureNs = 50 * kMs;             // a picture every 50 ms
constexpr int64_t kTolerance = kAmrSampleRate / 50;  // 20 ms of output samples
constexpr int64_t kBeepNs = 60 * kMs;

// A microphone whose clock runs `ppm` fast (negative: slow) against the monotonic
// clock: it takes rate * (1 + ppm / 1e6) samples each true second, and stamps each
// block with the true moment of its first sample, as a sound server does.
struct SimulatedMic {
    SoundFormat format{48'000, 2};
    double ppm = 0;
    int blockFrames = 480;
    // Beeps of 1 kHz, 60 ms long, starting `beepEvery` true seconds apart from `firstBeep`
    // seconds after the microphone starts; or a steady tone when `beepEvery` is 0.
    double firstBeep = 1.0, beepEvery = 10.0;
    // Blocks taken but never delivered, in true seconds since the start.
    double lostFrom = -1, lostTo = -1;
    // Stamps off their true moment by up to this, either way, as a sound server's are.
    int64_t jitterNs = 0;
    // From this true moment on (seconds since the start), stamps are off by `stepNs`,
    // as when a sound server corrects its idea of the latency.
    double stepAt = -1;
    int64_t stepNs = 0;

    int64_t next = 0;     // frames delivered or lost so far
    uint32_t lcg = 1234;  // the jitter's pseudo-random sequence

    double trueRate() const { return format.sampleRate * (1 + ppm / 1e6); }
    // The stamp of the moment `t` seconds after the start.
    int64_t stampAt(double t) const {
        return kMicStartNs + std::llround(t * double(kNs)) +
               (stepAt >= 0 && t >= stepAt ? stepNs : 0);
    }
    int64_t stampOf(int64_t frame) const { return stampAt(double(frame) / trueRate()); }
    double level(double t) const {
        if (beepEvery > 0) {
            const double since = t - firstBeep;
            if (since < 0 || std::fmod(since, beepEvery) >= double(kBeepNs) / kNs)
                return 0;
        }
        return 12'000 * std::sin(2 * M_PI * 1000 * t);
    }
    // The next block delivered; lost blocks are passed over.
    SoundBlock take() {
        for (;;) {
            SoundBlock block;
            block.capturedNs = stampOf(next);
            const double t = double(block.capturedNs - kMicStartNs) / kNs;
            lcg = lcg * 1103515245u + 12345u;
            if (jitterNs > 0)
                block.capturedNs += int64_t((lcg >> 8) % uint32_t(2 * jitterNs + 1)) - jitterNs;
            block.samples.resize(size_t(blockFrames * format.channels));
            for (int i = 0; i < blockFrames; ++i) {
                const auto v = int16_t(level(double(next + i) / trueRate()));
                for (int c = 0; c < format.channels; ++c)
                    block.samples[size_t(i * format.channels + c)] = v;
            }
            next += blockFrames;
            if (!(t >= lostFrom && t < lostTo))
                return block;
        }
    }
};

// The samples of [from, to) with no loud one within 2 ms (a tone's zero crossings are
// not quiet).
int64_t quietSamples(const std::vector<float>& pcm, int64_t from, int64_t to) {
    int64_t quiet = 0;
    const int64_t end = std::min<int64_t>(to, int64_t(pcm.size()) - 8);
    for (int64_t i = std::max<int64_t>(from, 8); i < end; ++i) {
        float peak = 0;
        for (int64_t j = i - 8; j < i + 8; ++j)
            peak = std::max(peak, std::fabs(pcm[size_t(j)]));
        quiet += peak < 0.02f;
    }
    return quiet;
}

// What a recording of `seconds` at a picture every 50 ms made of the microphone.
struct Recorded {
    std::vector<uint8_t> amr;  // every record's audio part, joined
    int64_t startNs = 0;       // the first picture's moment
    int64_t worstStray = 0;    // output samples against 8000 x elapsed, at any record
    int64_t worstStep = 0;     // the largest change of that stray from one record to the next
    int64_t worstPartEnd = 0;  // how far before its picture a record's sound ended, in samples
    int64_t records = 0;
};

// Each picture's moment comes after the sound of it has been added (the microphone
// delivers a block beyond it), as it does when the capture thread takes a record.
Recorded record(SimulatedMic& mic, double seconds, SoundSync sync = {},
                double firstPictureAt = 0.25) {
    Recorded run;
    SoundEncoder encoder;
    std::string error;
    if (!encoder.open(mic.format, error, sync)) {
        ADD_FAILURE() << error;
        return run;
    }
    run.startNs = kMicStartNs + std::llround(firstPictureAt * kNs);
    const int64_t pictures = std::llround(seconds * kNs / kPictureNs);
    int64_t fedUntil = 0;
    int64_t lastStray = 0;
    for (int64_t k = 0; k <= pictures; ++k) {
        const int64_t pictureNs = run.startNs + k * kPictureNs;
        const int64_t blockNs = mic.blockFrames * kNs / mic.format.sampleRate;
        while (fedUntil < pictureNs + blockNs) {
            SoundBlock block = mic.take();
            fedUntil = block.capturedNs + blockNs;
            encoder.add(block);
        }
        const auto part = encoder.takeUntil(pictureNs);
        run.amr.insert(run.amr.end(), part.begin(), part.end());
        if (k == 0) {
            EXPECT_TRUE(part.empty()) << "sound before the first picture";
            continue;
        }
        // Where the output stands against where the stamps say it should.
        const int64_t lastStamp = mic.stampOf(mic.next);
        const int64_t expected = (lastStamp - run.startNs) * kAmrSampleRate / kNs;
        const int64_t stray = encoder.samplesOut() - expected;
        run.worstStray = std::max(run.worstStray, std::abs(stray));
        if (k > 1)
            run.worstStep = std::max(run.worstStep, std::abs(stray - lastStray));
        lastStray = stray;
        const int64_t taken = int64_t(run.amr.size() / 32) * kAmrFrameSamples;
        const int64_t elapsed = k * kPictureNs * kAmrSampleRate / kNs;
        EXPECT_LE(taken, elapsed) << "sound past its picture in record " << k;
        run.worstPartEnd = std::max(run.worstPartEnd, elapsed - taken);
        run.records = k;
    }
    return run;
}

// Each beep's place in the decoded sound, against 8000 x its stamp.
struct BeepPlaces {
    int64_t found = 0;
    int64_t worst = 0;
    int64_t first = 0, last = 0;  // the first and last beep's offsets, signed
};

BeepPlaces placeBeeps(const SimulatedMic& mic, const Recorded& run, const std::vector<float>& pcm) {
    BeepPlaces places;
    for (double t = mic.firstBeep;; t += mic.beepEvery) {
        const int64_t stampNs = mic.stampAt(t);
        if (stampNs < run.startNs)
            continue;
        const int64_t expected = (stampNs - run.startNs) * kAmrSampleRate / kNs;
        if (expected + kAmrSampleRate / 10 >= int64_t(pcm.size()))
            break;
        const auto onset = beepFrom(pcm, expected - kAmrSampleRate / 2, kBeepNs);
        if (!onset) {
            places.worst = INT64_MAX;
            break;
        }
        if (places.found++ == 0)
            places.first = *onset - expected;
        places.last = *onset - expected;
        places.worst = std::max(places.worst, std::abs(*onset - expected));
    }
    return places;
}

TEST(SoundEncoderTest, RefusesFormatsWithoutSoundAndThenTakesNothing) {
    for (const SoundFormat format :
         {SoundFormat{0, 1}, SoundFormat{48'000, 0}, SoundFormat{-1, 2}}) {
        SoundEncoder encoder;
        std::string error;
        EXPECT_FALSE(encoder.open(format, error)) << format.sampleRate << " x " << format.channels;
        EXPECT_FALSE(error.empty());
        encoder.add(SoundBlock{std::vector<int16_t>(960), 0});
        EXPECT_TRUE(encoder.takeUntil(0).empty());
        EXPECT_TRUE(encoder.takeUntil(kNs).empty());
        EXPECT_EQ(encoder.samplesOut(), 0);
    }
}

TEST(SoundEncoderTest, FramesAre122kbit) {
    SimulatedMic mic;
    const Recorded run = record(mic, 3.0);
    ASSERT_EQ(run.amr.size(), size_t(3 * 50 * 32));
    for (size_t at = 0; at < run.amr.size(); at += 32)
        ASSERT_EQ(amrFrameSize(run.amr[at]), 32u) << "frame at byte " << at;
    EXPECT_EQ(decodeAmr(run.amr).size(), size_t(3 * kAmrSampleRate));
}

// Where the sound starts: at the first picture, whenever the microphone started.
struct StartCase {
    const char* name;
    double firstPictureAt;  // seconds after the microphone's first block
    double firstBeep;       // a beep every 1.15 s from then on
    double heardAt;         // when the first beep heard comes, in seconds after the picture
};

void PrintTo(const StartCase& c, std::ostream* os) {
    *os << c.name;
}

class SoundStartTest : public testing::TestWithParam<StartCase> {};

TEST_P(SoundStartTest, TheFirstRecordsSoundStartsAtItsPicture) {
    SimulatedMic mic;
    mic.firstBeep = GetParam().firstBeep;
    mic.beepEvery = 1.15;
    const Recorded run = record(mic, 3.0, {}, GetParam().firstPictureAt);
    const auto pcm = decodeAmr(run.amr);
    const auto beep = beepFrom(pcm, 0, kBeepNs);
    ASSERT_TRUE(beep);
    EXPECT_NEAR(double(*beep), GetParam().heardAt* kAmrSampleRate, kTolerance);
    EXPECT_LE(run.worstStray, kTolerance);
    // Before the microphone started there is silence of that length.
    const int64_t late = std::llround(std::max(-GetParam().firstPictureAt, 0.0) * kAmrSampleRate);
    EXPECT_GE(quietSamples(pcm, 0, late), late - kTolerance);
}

INSTANTIATE_TEST_SUITE_P(
    Starts, SoundStartTest,
    testing::Values(
        // The beep 0.15 s before the picture is dropped; the next is 1 s after it.
        StartCase{"soundBeforeThePictureDropped", 0.25, 0.1, 1.0},
        // The microphone opened 12 s before recording began.
        StartCase{"longBeforeThePicture", 12.0, 0.1, 12.75 - 12.0},
        // The microphone's first block comes 0.2 s after the picture.
        StartCase{"microphoneLate", -0.2, 0.1, 0.3}),
    [](const auto& info) { return std::string(info.param.name); });

// Over an hour the microphone's clock runs 300 ppm fast or slow: 1.08 s by the end
// were the sound laid down as it arrives.
struct DriftCase {
    const char* name;
    SoundFormat format;
    double ppm;
};

void PrintTo(const DriftCase& c, std::ostream* os) {
    *os << c.name;
}

class SoundDriftTest : public testing::TestWithParam<DriftCase> {};

TEST_P(SoundDriftTest, StaysInStepForAnHourWithoutSteps) {
    SimulatedMic mic;
    mic.format = GetParam().format;
    mic.ppm = GetParam().ppm;
    mic.blockFrames = mic.format.sampleRate / 100;
    const Recorded run = record(mic, 3600.0);
    EXPECT_EQ(run.records, 72'000);
    EXPECT_LE(run.worstStray, kTolerance) << "output samples against the stamps";
    EXPECT_LE(run.worstStep, kAmrSampleRate / 100) << "a correction stepped by over 10 ms";
    EXPECT_LT(run.worstPartEnd, kAmrFrameSamples)
        << "a record's sound ended over a frame before its picture";
    const auto pcm = decodeAmr(run.amr);
    const BeepPlaces beeps = placeBeeps(mic, run, pcm);
    std::printf(
        "samples of 8 kHz: worst stray %lld, worst step %lld; beeps late by %lld "
        "first, %lld last, %lld at worst\n",
        (long long)run.worstStray, (long long)run.worstStep, (long long)beeps.first,
        (long long)beeps.last, (long long)beeps.worst);
    EXPECT_EQ(beeps.found, 360);
    EXPECT_LE(beeps.worst, kTolerance) << "a beep out of place by " << beeps.worst << " samples";
}

INSTANTIATE_TEST_SUITE_P(Clocks, SoundDriftTest,
                         testing::Values(DriftCase{"fast48kStereo", {48'000, 2}, +300},
                                         DriftCase{"slow44k1Mono", {44'100, 1}, -300}),
                         [](const auto& info) { return std::string(info.param.name); });

// The same clock with stretching off is kept near its stamps only by steps, which
// the hour above must not show: the measure of a step sees them.
TEST(SoundEncoderTest, WithoutStretchingADriftingClockIsMendedInSteps) {
    SimulatedMic mic;
    mic.ppm = 300;
    SoundSync steps;
    steps.maxStretch = 0;
    const Recorded run = record(mic, 120.0, steps);
    EXPECT_LE(run.worstStray, kTolerance);
    EXPECT_GE(run.worstStep, std::llround(steps.stepSeconds * kAmrSampleRate));
}

// Stamps a few milliseconds off, either way, are followed smoothly, not by steps.
TEST(SoundEncoderTest, JitteryStampsOfADriftingClockStayInStep) {
    SimulatedMic mic;
    mic.ppm = 300;
    mic.jitterNs = 4 * kMs;
    const Recorded run = record(mic, 120.0);
    EXPECT_LE(run.worstStray, kTolerance);
    EXPECT_LE(run.worstStep, kAmrSampleRate / 100);
    EXPECT_LT(run.worstPartEnd, kAmrFrameSamples);
    const auto pcm = decodeAmr(run.amr);
    const BeepPlaces beeps = placeBeeps(mic, run, pcm);
    EXPECT_EQ(beeps.found, 12);
    EXPECT_LE(beeps.worst, kTolerance);
}

TEST(SoundEncoderTest, MissingBlocksBecomeSilenceOfTheirLength) {
    SimulatedMic mic;
    mic.beepEvery = 0;  // a steady tone, so the silence shows
    mic.lostFrom = 2.0;
    mic.lostTo = 2.3;
    const Recorded run = record(mic, 6.0, {}, 0.25);
    const auto pcm = decodeAmr(run.amr);
    const int64_t gapStart = std::llround((2.0 - 0.25) * kAmrSampleRate);
    const int64_t gap = std::llround(0.3 * kAmrSampleRate);
    // The silence is where the blocks were lost and as long as they were...
    EXPECT_GE(quietSamples(pcm, gapStart + kTolerance, gapStart + gap - kTolerance),
              gap - 2 * kTolerance);
    EXPECT_EQ(quietSamples(pcm, gapStart - 10 * kTolerance, gapStart - kTolerance), 0);
    EXPECT_EQ(quietSamples(pcm, gapStart + gap + kTolerance, gapStart + gap + 10 * kTolerance), 0);
    // ...and the output count keeps to the stamps across it.
    EXPECT_LE(run.worstStray, kTolerance);
}

// Beeps a second apart, and between the second and the third the stamps go wrong.
struct GapCase {
    const char* name;
    double lostFrom, lostTo;  // blocks lost
    double stepAt;            // stamps stepping
    int64_t stepNs;
};

void PrintTo(const GapCase& c, std::ostream* os) {
    *os << c.name;
}

class SoundGapTest : public testing::TestWithParam<GapCase> {};

TEST_P(SoundGapTest, LaterBeepsStayWhereTheirStampsSay) {
    SimulatedMic mic;
    mic.firstBeep = 1.0;
    mic.beepEvery = 1.0;
    mic.lostFrom = GetParam().lostFrom;
    mic.lostTo = GetParam().lostTo;
    mic.stepAt = GetParam().stepAt;
    mic.stepNs = GetParam().stepNs;
    const Recorded run = record(mic, 8.0);
    EXPECT_LE(run.worstStray, kTolerance);
    const auto pcm = decodeAmr(run.amr);
    const BeepPlaces beeps = placeBeeps(mic, run, pcm);
    EXPECT_EQ(beeps.found, 8);
    EXPECT_LE(beeps.worst, kTolerance);
}

INSTANTIATE_TEST_SUITE_P(Gaps, SoundGapTest,
                         testing::Values(GapCase{"blocksLost", 2.5, 2.8, -1, 0},
                                         GapCase{"stampsStepForward", -1, -1, 2.5, 100 * kMs},
                                         GapCase{"stampsStepBack", -1, -1, 2.5, -100 * kMs}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vq
