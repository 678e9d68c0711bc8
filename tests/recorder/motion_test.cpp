// Movement in small grey pictures, the grey copy of each camera format, and the
// test camera's scene that moves at known moments.
#include "recorder/motion.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/test_motion_scene.h"

namespace vq {
namespace {

constexpr int kW = MotionDetector::kWidth;
constexpr int kH = MotionDetector::kHeight;

// Deterministic noise of -amplitude..amplitude.
int noiseAt(int x, int y, int picture, int amplitude) {
    // A hash of position and picture number, relying on unsigned wrap-around. The same arguments
    // give the same noise, so a failing picture can be reproduced.
    uint32_t v = uint32_t(x) * 73856093u ^ uint32_t(y) * 19349663u ^ uint32_t(picture) * 83492791u;
    v ^= v >> 13;
    v *= 0x5bd1e995u;
    v ^= v >> 15;
    // The modulus 2 * amplitude + 1 keeps zero in the middle: an amplitude of 6 gives 13 values,
    // -6 to 6.
    return int(v % uint32_t(2 * amplitude + 1)) - amplitude;
}

int sceneAt(int x, int y) {
    // A gradient from 70 to 168 with stripes four cells wide that add 25, so at most 193. That
    // leaves room for noise or for 40 levels of added light without clipping at 255.
    return 70 + 100 * y / kH + ((x / 4) % 2 ? 25 : 0);
}

bool inside(int x, int y, int left, int top, int side) {
    return x >= left && x < left + side && y >= top && y < top + side;
}

// A cell of picture number `picture`.
using Cell = std::function<int(int x, int y, int picture)>;

std::vector<uint8_t> pictureOf(const Cell& cell, int picture) {
    std::vector<uint8_t> grey(MotionDetector::kCells);
    // Row by row from the top, clamped so that a cell function may go beyond a byte without
    // wrapping.
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
            grey[size_t(y * kW + x)] = uint8_t(std::clamp(cell(x, y, picture), 0, 255));
    return grey;
}

TEST(MotionDetector, SeesWhatMovesAndLeavesNoiseAndLightAlone) {
    const struct {
        const char* what;
        Cell cell;
        int sensitivity;
        int pictures;
        // Pictures that must move, and the first from which none may.
        std::vector<int> moving;
        std::optional<int> stillFrom;
    } cases[] = {
        {"a still picture with camera noise",
         [](int x, int y, int p) { return sceneAt(x, y) + noiseAt(x, y, p, 6); },
         50,
         300,
         {},
         0},
        {"a block crossing from picture 40 to 80",
         [](int x, int y, int p) {
             // The left edge moves two cells a picture, from 0 to 78. In the pictures listed as
             // moving the block lies wholly inside, and its value of 30 is darker than any part of
             // the scene.
             const bool block = p >= 40 && p < 80 && inside(x, y, (p - 40) * 2, 20, 16);
             return block ? 30 : sceneAt(x, y) + noiseAt(x, y, p, 4);
         },
         50,
         200,
         {40, 50, 60, 70},
         80},
        {"light rising slowly, two levels a picture",
         [](int x, int y, int p) {
             // The scene is halved to make room for the light, which adds 2 a picture and stops at
             // 120 with picture 60. The highest value is 96 + 120 + 3 = 219, so nothing clips.
             return sceneAt(x, y) / 2 + std::min(p, 60) * 2 + noiseAt(x, y, p, 3);
         },
         50,
         200,
         {},
         0},
        {"lights on at once",
         [](int x, int y, int p) { return sceneAt(x, y) + (p >= 50 ? 40 : 0); },
         50,
         200,
         {},
         0},
        {"a block that stays becomes background in time",
         [](int x, int y, int p) {
             // The block is 256 cells, 5.3% of the picture. It must still count as movement 80
             // pictures after it appears and be absorbed by picture 1400; the case leaves open
             // when in between that happens.
             return p >= 20 && inside(x, y, 30, 20, 16) ? 20 : sceneAt(x, y);
         },
         50,
         1500,
         {20, 100},
         1400},
        // 3% of the cells: above the share at 50 (2.55%), below the one at 20 (4.05%).
        {"a 12x12 block at sensitivity 50",
         [](int x, int y, int p) {
             return p >= 10 && inside(x, y, 10, 10, 12) ? 20 : sceneAt(x, y);
         },
         50,
         12,
         {10},
         std::nullopt},
        {"a 12x12 block at sensitivity 20",
         [](int x, int y, int p) {
             return p >= 10 && inside(x, y, 10, 10, 12) ? 20 : sceneAt(x, y);
         },
         20,
         12,
         {},
         0},
        {"three cells at sensitivity 100",
         [](int x, int y, int p) {
             // Three of 4,800 cells are 0.0625%, just above the 0.05% needed at sensitivity 100.
             // The next case shows the same cells far below the 2.55% needed at 50.
             return p >= 10 && y == 5 && x >= 5 && x < 8 ? 250 : sceneAt(x, y);
         },
         100,
         12,
         {10},
         std::nullopt},
        {"three cells at sensitivity 50",
         [](int x, int y, int p) {
             return p >= 10 && y == 5 && x >= 5 && x < 8 ? 250 : sceneAt(x, y);
         },
         50,
         12,
         {},
         0},
        {"15x15 at sensitivity 1: less than a twentieth",
         [](int x, int y, int p) {
             // 225 cells are 4.69% of the picture, under the 5% that sensitivity 1 asks for; the
             // 256 cells of the next case are 5.33%.
             return p >= 10 && inside(x, y, 10, 10, 15) ? 20 : sceneAt(x, y);
         },
         1,
         12,
         {},
         0},
        {"16x16 at sensitivity 1: more than a twentieth",
         [](int x, int y, int p) {
             return p >= 10 && inside(x, y, 10, 10, 16) ? 20 : sceneAt(x, y);
         },
         1,
         12,
         {10},
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new detector for each case, as it carries a background from picture to picture. For
        // the same reason the pictures are shown in order from 0.
        MotionDetector detector(c.sensitivity);
        std::vector<int> seen;
        for (int p = 0; p < c.pictures; ++p)
            if (detector.see(pictureOf(c.cell, p)))
                seen.push_back(p);
        // The listed pictures must be among those seen as moving; others before stillFrom may move
        // as well.
        for (const int p : c.moving)
            EXPECT_NE(std::find(seen.begin(), seen.end(), p), seen.end()) << "picture " << p;
        // A value of 0 forbids movement in the whole run, while an empty one makes no claim about
        // later pictures.
        if (c.stillFrom) {
            for (const int p : seen)
                EXPECT_LT(p, *c.stillFrom) << "picture " << p << " moved";
        }
    }
}

TEST(MotionDetector, TheSensitivityRunsFromATwentiethToATwoThousandthOfThePicture) {
    // The share falls in even steps of 0.0005: sensitivity 50 is 49 steps below 0.05, which gives
    // 0.0255.
    EXPECT_DOUBLE_EQ(MotionDetector::thresholdFor(1), 0.05);
    EXPECT_DOUBLE_EQ(MotionDetector::thresholdFor(50), 0.0255);
    EXPECT_DOUBLE_EQ(MotionDetector::thresholdFor(100), 0.0005);
    for (int s = kMinMotionSensitivity; s < kMaxMotionSensitivity; ++s)
        EXPECT_GT(MotionDetector::thresholdFor(s), MotionDetector::thresholdFor(s + 1));
}

TEST(MotionDetector, APictureOfAnotherSizeIsNotLookedAt) {
    MotionDetector detector;
    // The first picture has nothing to be compared with; it becomes the background and reports no
    // movement.
    EXPECT_FALSE(detector.see(std::vector<uint8_t>(MotionDetector::kCells, 100)));
    EXPECT_FALSE(detector.see(std::vector<uint8_t>(100, 0)));
    std::vector<uint8_t> block(MotionDetector::kCells, 100);
    // Four rows are 6.7% of the picture, above the 5% that even the lowest sensitivity asks for.
    std::fill_n(block.begin(), kW * 4, uint8_t{0});
    EXPECT_TRUE(detector.see(block)) << "the first picture of the size stays the background";
}

// The same scene in each camera format: the same grey copy, cell by cell.
TEST(GreyCopy, EveryCameraFormatGivesTheSameCopy) {
    const int w = 320, h = 240;
    auto luma = [](int x, int y) { return uint8_t(16 + (x * 7 + y * 3) % 200); };
    // Two, one and a half and three bytes a pixel. Chroma is 128 throughout, the neutral value, so
    // the scene is grey in each format.
    std::vector<uint8_t> yuyv(size_t(w * h * 2)), i420(size_t(w * h * 3 / 2), 128),
        bgr(size_t(w * h * 3));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            yuyv[size_t((y * w + x) * 2)] = luma(x, y);
            yuyv[size_t((y * w + x) * 2 + 1)] = 128;
            i420[size_t(y * w + x)] = luma(x, y);
            // An uncompressed bitmap with positive height stores its bottom row first, so scene
            // row 0 goes to stored row 239.
            uint8_t* p = &bgr[size_t(((h - 1 - y) * w + x) * 3)];
            p[0] = p[1] = p[2] = luma(x, y);
        }
    std::vector<uint8_t> fromYuyv, fromI420, fromBgr;
    ASSERT_TRUE(greyCopy(makeBitmapInfo(w, h, kFourccYuy2), yuyv, fromYuyv));
    ASSERT_TRUE(greyCopy(makeBitmapInfo(w, h, kFourccI420), i420, fromI420));
    ASSERT_TRUE(greyCopy(makeBitmapInfo(w, h, kBiRgb), bgr, fromBgr));
    ASSERT_EQ(fromYuyv.size(), size_t(MotionDetector::kCells));
    EXPECT_EQ(fromYuyv, fromI420);
    // Grey from blue, green and red has to be computed, and rounding may put it one level away;
    // the other two formats carry luma as it is and must agree exactly.
    for (size_t i = 0; i < fromBgr.size(); ++i)
        EXPECT_NEAR(fromBgr[i], fromYuyv[i], 1) << "cell " << i;
    // The top-left cell averages the top-left 4x4 pixels, the copy's rows run top-down.
    int sum = 0;
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            sum += luma(x, y);
    // Adding 8 rounds the average to the nearest level. Here the sixteen values add up to 496,
    // which gives 31.
    EXPECT_EQ(fromYuyv[0], (sum + 8) / 16);

    std::vector<uint8_t> grey;
    // Two refusals: a buffer of 1,000 bytes where the format needs 153,600, and a picture with
    // fewer pixels across and down than the copy has cells, although its buffer is long enough.
    EXPECT_FALSE(greyCopy(makeBitmapInfo(w, h, kFourccYuy2), std::span(yuyv).first(1000), grey));
    EXPECT_FALSE(greyCopy(makeBitmapInfo(40, 30, kFourccYuy2), yuyv, grey));
}

TEST(MotionScene, NamesGiveTheSecondsTheBlockStartsAt) {
    using Starts = std::optional<std::vector<uint32_t>>;
    // The bare name stands for 12 and 40. A start may be as late as 86400, the seconds in a day,
    // and one bad or missing number makes the whole name invalid.
    const struct {
        const char* name;
        Starts starts;
    } cases[] = {
        {"test:motion", std::vector<uint32_t>{12, 40}},
        {"test:motion=3", std::vector<uint32_t>{3}},
        {"test:motion=12,40", std::vector<uint32_t>{12, 40}},
        {"test:motion=0,86400", std::vector<uint32_t>{0, 86400}},
        {"test:motion=", std::nullopt},
        {"test:motion=a", std::nullopt},
        {"test:motion=1,", std::nullopt},
        {"test:motion=1,,2", std::nullopt},
        {"test:motion=-1", std::nullopt},
        {"test:motion=86401", std::nullopt},
        {"test:motionx", std::nullopt},
        {"test", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(motionSceneStarts(c.name), c.starts) << c.name;
}

// Drawn, grey-copied and looked at: the detector sees the block, and nothing else.
TEST(MotionScene, MovesOnlyWhileTheBlockCrosses) {
    MotionScene scene({2});
    const BitmapInfoHeader format = makeBitmapInfo(320, 240, kFourccYuy2);
    std::vector<uint8_t> frame(format.biSizeImage), grey;
    MotionDetector detector;
    std::vector<uint32_t> moved;
    for (uint32_t index = 0; index < 200; ++index) {
        // 51 ms between pictures, so the first one past the start at 2000 ms is number 40, at 2040
        // ms.
        const uint32_t at = index * 51;
        ASSERT_TRUE(scene.draw(format, index, at, frame));
        ASSERT_TRUE(greyCopy(format, frame, grey));
        if (detector.see(grey))
            moved.push_back(at);
    }
    ASSERT_FALSE(moved.empty());
    EXPECT_GE(moved.front(), 2000u);
    EXPECT_LT(moved.front(), 2000u + 51);
    EXPECT_LT(moved.back(), 2000u + MotionScene::kMoveMs);
    // The last movement lies within one picture of the end of the crossing, so the detector does
    // not lose the block early.
    EXPECT_GE(moved.back(), 2000u + MotionScene::kMoveMs - 51);
    // With no gap the count follows from the first and last times: 2040 to 2142 ms would be (102 /
    // 51) + 1 = 3 pictures.
    EXPECT_EQ(moved.size(), (moved.back() - moved.front()) / 51 + 1) << "it moved throughout";
}

}  // namespace
}  // namespace vq
