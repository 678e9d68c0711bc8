/*
 * Checks the meter's drawing pixel by pixel and its peak window block by block. The drawing tests
 * fill a surface with a colour the meter does not use, draw on it and compare the whole surface,
 * so a stray pixel outside the frame shows up too. The window test feeds one meter blocks in time
 * order, so each result depends on the blocks added before it.
 */
#include "recorder/level_meter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace vq {
namespace {

constexpr uint32_t kBackdrop = 0xFF123456;  // a pixel no part of the meter has
constexpr uint32_t kGreen = 0xFF00FF00, kYellow = 0xFFFFFF00, kRed = 0xFFFF0000;
constexpr uint32_t kGrey = 0xFFC0C0C0, kBlack = 0xFF000000;
// The scale inside the frame, 102 pixels wide: yellow from -12 dB, red from -3 dB.
constexpr int kScaleWidth = 102, kYellowAt = 82, kRedAt = 97;

Surface backdrop() {
    Surface s(kDisplayWidth, kDisplayHeight);
    for (int y = 0; y < kDisplayHeight; ++y)
        std::fill_n(s.row(y), kDisplayWidth, kBackdrop);
    return s;
}

bool inside(int x, int y, const Rect& r) {
    return x >= r.left && x < r.right && y >= r.top && y < r.bottom;
}

// What column `x` of the scale shows when `filled` columns are lit.
uint32_t scaleColumn(int x, int filled) {
    if (x >= filled)
        return kBlack;
    return x < kYellowAt ? kGreen : x < kRedAt ? kYellow : kRed;
}

struct LevelCase {
    double db;
    int filled;  // columns of the scale lit
};

class LevelMeterDrawTest : public ::testing::TestWithParam<LevelCase> {};

TEST_P(LevelMeterDrawTest, IsFramedLitToItsLevelAndTouchesNothingElse) {
    const auto [db, filled] = GetParam();
    Surface s = backdrop();
    drawLevelMeter(s, db);
    const Rect& r = kMeterRect;
    // The frame takes one pixel on each side, which leaves the 102 columns of the scale.
    ASSERT_EQ(r.right - r.left - 2, kScaleWidth);
    for (int y = 0; y < kDisplayHeight; ++y)
        for (int x = 0; x < kDisplayWidth; ++x) {
            uint32_t expected = kBackdrop;
            if (inside(x, y, {r.left + 1, r.top + 1, r.right - 1, r.bottom - 1}))
                expected = scaleColumn(x - r.left - 1, filled);
            else if (inside(x, y, r))
                expected = kGrey;
            ASSERT_EQ(s.pixel(x, y), expected) << x << "," << y;
        }
}

// The scale has 1.7 columns for each dB above -60: -30 dB gives 51, and -6 dB gives 91.8, rounded
// to 92. Levels outside -60 to 0 are held at the ends.
INSTANTIATE_TEST_SUITE_P(Levels, LevelMeterDrawTest,
                         ::testing::Values(LevelCase{-90, 0}, LevelCase{-60, 0}, LevelCase{-30, 51},
                                           LevelCase{-6, 92}, LevelCase{-1, 100}, LevelCase{0, 102},
                                           LevelCase{6, 102}));

SoundBlock block(int64_t startMs, int ms, int16_t peak, int channels = 1) {
    SoundBlock b;
    b.capturedNs = startMs * 1'000'000;
    // 8 samples a millisecond at 8000 Hz: 20 ms of mono is 160 samples, silent but for the peak at
    // index 80.
    b.samples.assign(size_t(ms * 8 * channels), 0);
    b.samples[b.samples.size() / 2] = peak;
    return b;
}

TEST(LevelMeterTest, ThePeakOfTheLatest100MsOfSound) {
    const SoundFormat mono{8000, 1};
    LevelMeter meter;
    EXPECT_EQ(meter.peakDb(), kMeterFloorDb) << "no sound yet";
    meter.add(block(0, 20, 16384), mono);
    EXPECT_NEAR(meter.peakDb(), 20 * std::log10(16384 / 32767.0), 1e-9);
    meter.add(block(20, 20, -32768), mono);
    EXPECT_DOUBLE_EQ(meter.peakDb(), 0.0) << "the most negative sample is full scale";
    // Quiet sound for 100 ms after both: they leave the window.
    for (int ms = 40; ms < 120; ms += 20)
        meter.add(block(ms, 20, 100), mono);
    EXPECT_DOUBLE_EQ(meter.peakDb(), 0.0) << "the loud block ended 80 ms before";
    // The latest sound now ends at 140 ms and the loud block ended at 40 ms, so it is just out of
    // the 100 ms window.
    meter.add(block(120, 20, 100), mono);
    EXPECT_NEAR(meter.peakDb(), 20 * std::log10(100 / 32767.0), 1e-9);
    meter.add(block(140, 20, 0), mono);
    meter.add(block(140, 100, 0), mono);
    EXPECT_EQ(meter.peakDb(), kMeterFloorDb) << "silence";
    // A peak of 3 is about -81 dB, which is raised to the floor.
    meter.add(block(240, 20, 3, 2), {8000, 2});
    EXPECT_EQ(meter.peakDb(), kMeterFloorDb) << "below the scale";
}

}  // namespace
}  // namespace vq
