#include "recorder/preview.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

extern "C" {
#include <libswscale/swscale.h>
}

#include "recorder/level_meter.h"
#include "tests/recorder/recorder_test_support.h"

namespace vq {
namespace {

using namespace testing_support;

const auto* const kQt = ::testing::AddGlobalTestEnvironment(new QtAppEnvironment<QGuiApplication>);

constexpr std::time_t kStart = 1765800000;
constexpr uint32_t kStartTick = 0xFFFFF000;  // the elapsed time must survive the wrap

struct Bgr {
    uint8_t b, g, r;
};

// A bottom-up 24-bit frame: `bottom` in its first row (the picture's last), `rest` elsewhere.
std::vector<uint8_t> bgrFrame(int w, int h, Bgr rest, Bgr bottom) {
    std::vector<uint8_t> bytes;
    for (int row = 0; row < h; ++row)
        for (int x = 0; x < w; ++x) {
            const Bgr c = row == 0 ? bottom : rest;
            bytes.insert(bytes.end(), {c.b, c.g, c.r});
        }
    return bytes;
}

// A top-down YUYV frame: white in its first rows, black below.
std::vector<uint8_t> yuyvFrame(int w, int h, int whiteRows) {
    std::vector<uint8_t> bytes;
    for (int row = 0; row < h; ++row)
        for (int x = 0; x < w; x += 2) {
            const uint8_t y = row < whiteRows ? 235 : 16;
            bytes.insert(bytes.end(), {y, 128, y, 128});
        }
    return bytes;
}

bool isRed(uint32_t p) {
    return (p >> 16 & 0xFF) > 180 && (p >> 8 & 0xFF) < 80 && (p & 0xFF) < 80;
}
bool isYellow(uint32_t p) {
    return (p >> 16 & 0xFF) > 180 && (p >> 8 & 0xFF) > 180 && (p & 0xFF) < 80;
}

int countPixels(const Surface& s, const Rect& r, bool (*test)(uint32_t)) {
    int n = 0;
    for (int y = r.top; y < r.bottom; ++y)
        for (int x = r.left; x < r.right; ++x)
            n += test(s.pixel(x, y));
    return n;
}

// The overlays live in the top band; the left half is the elapsed time's, the
// right half the resolution line's.
constexpr Rect kLeftBand{0, 0, 200, 26};
constexpr Rect kRightBand{320, 0, 640, 26};

class PreviewTest : public ::testing::Test {
protected:
    void open(int w, int h, uint32_t compression) {
        state_.captureFormat.header = makeBitmapInfo(w, h, compression);
        state_.captureWidth = w;
        state_.captureHeight = h;
        preview_.openPreview(link_);
    }
    bool draw(const std::vector<uint8_t>& bytes, uint32_t flags = kVhdrDone) {
        return preview_.drawPreview(VideoHeader{bytes, flags, 0});
    }
    std::vector<uint32_t> band(const Rect& r) {
        std::vector<uint32_t> out;
        for (int y = r.top; y < r.bottom; ++y)
            for (int x = r.left; x < r.right; ++x)
                out.push_back(link_.display().pixel(x, y));
        return out;
    }

    RecorderState state_;
    ManualClock clock_{kStart, kStartTick};
    FakeDialogLink link_;
    PreviewCompositor preview_{state_, clock_};
    const Bgr grey_{128, 128, 128};
};

TEST_F(PreviewTest, ElapsedTimeCountsHoursWithoutLimitAcrossTheTickWrap) {
    const struct {
        uint64_t ms;
        const char* text;
    } cases[] = {
        {0, "录像时间 00:00:00"},
        {999, "录像时间 00:00:00"},
        {3'723'000, "录像时间 01:02:03"},
        {3'723'999, "录像时间 01:02:03"},
        {360'000'000, "录像时间 100:00:00"},
    };
    for (const auto& c : cases) {
        ManualClock clock(kStart, kStartTick);
        state_.recordStartTick = clock.tickMs();
        clock.advanceMs(c.ms);
        EXPECT_EQ(PreviewCompositor(state_, clock).formatElapsed(), c.text) << c.ms << " ms";
    }
}

TEST_F(PreviewTest, SmallPictureFillsTheDisplayUprightWithOnlyTheResolutionLine) {
    open(320, 240, kBiRgb);
    ASSERT_TRUE(draw(bgrFrame(320, 240, grey_, Bgr{255, 0, 0})));
    EXPECT_EQ(link_.displayChanges, 1);
    const Surface& d = link_.display();
    // Opaque pixels everywhere; grey below the overlays, the picture's last row blue.
    for (int y = 30; y < kDisplayHeight; ++y) {
        for (int x = 0; x < kDisplayWidth; ++x) {
            ASSERT_EQ(d.pixel(x, y) >> 24, 0xFFu);
            if (y < kDisplayHeight - 4) {
                ASSERT_EQ(d.pixel(x, y) & 0xFFFFFF, 0x808080u) << x << "," << y;
            }
        }
    }
    EXPECT_EQ(d.pixel(320, kDisplayHeight - 1) & 0xFFFFFF, 0x0000FFu);
    // Not recording: no elapsed time, and the yellow line at the right only.
    EXPECT_EQ(countPixels(d, kLeftBand, isRed), 0);
    EXPECT_EQ(countPixels(d, kLeftBand, isYellow), 0);
    EXPECT_GT(countPixels(d, kRightBand, isYellow), 50);
}

TEST_F(PreviewTest, YuyvPictureIsScaledTopDown) {
    open(640, 480, kFourccYuy2);
    ASSERT_TRUE(draw(yuyvFrame(640, 480, 240)));
    const Surface& d = link_.display();
    EXPECT_GT(d.pixel(100, 100) & 0xFF, 0xF0u);  // white half at the top
    EXPECT_LT(d.pixel(100, 400) & 0xFF, 0x10u);  // black half below
}

bool isBlack(uint32_t p) {
    return (p & 0xFFFFFF) == 0;
}
bool isWhite(uint32_t p) {
    return (p >> 16 & 0xFF) > 0xF0 && (p >> 8 & 0xFF) > 0xF0 && (p & 0xFF) > 0xF0;
}

// Pictures of another shape than the display's keep theirs, between black bars,
// and the overlays drawn on a bar are drawn afresh with each picture.
TEST_F(PreviewTest, OtherShapesKeepTheirsBetweenBlackBars) {
    const struct {
        int w, h;
        Rect picture;
    } cases[] = {
        {1280, 720, {0, 60, 640, 420}},
        {1920, 1080, {0, 60, 640, 420}},
        {480, 640, {140, 0, 500, 480}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
        const auto white = yuyvFrame(c.w, c.h, c.h);
        state_.recording = 1;
        state_.recordStartTick = clock_.tickMs();
        // The time at 1 s, then at 2:01:06, where every digit differs.
        open(c.w, c.h, kFourccYuy2);
        clock_.advanceMs(1000);
        ASSERT_TRUE(draw(white));
        clock_.advanceMs(7'265'000);
        ASSERT_TRUE(draw(white));
        const auto afterBoth = band(kLeftBand);
        open(c.w, c.h, kFourccYuy2);
        ASSERT_TRUE(draw(white));
        EXPECT_EQ(band(kLeftBand), afterBoth) << "the earlier time shows through";
        EXPECT_GT(countPixels(link_.display(), kLeftBand, isRed), 50);

        // Below the overlays: white inside the picture, black outside.
        const Surface& d = link_.display();
        const Rect& p = c.picture;
        for (int y = 30; y < kDisplayHeight; y += 3)
            for (int x = 0; x < kDisplayWidth; x += 3) {
                const bool inside = x >= p.left && x < p.right && y >= p.top && y < p.bottom;
                ASSERT_EQ(inside ? isWhite(d.pixel(x, y)) : isBlack(d.pixel(x, y)), true)
                    << x << "," << y << (inside ? " inside" : " outside");
            }
    }
}

// A 4:2:0 picture with edges, gradients and colour in every direction.
std::vector<uint8_t> i420Frame(int w, int h) {
    std::vector<uint8_t> bytes(size_t(w) * size_t(h) * 3 / 2);
    uint8_t* y = bytes.data();
    uint8_t* u = y + size_t(w) * size_t(h);
    uint8_t* v = u + size_t(w) * size_t(h) / 4;
    for (int r = 0; r < h; ++r)
        for (int x = 0; x < w; ++x)
            y[size_t(r) * size_t(w) + size_t(x)] =
                uint8_t((x / 7 + r / 5) % 2 ? 16 + (x * 3 + r) % 200 : 235);
    for (int r = 0; r < h / 2; ++r)
        for (int x = 0; x < w / 2; ++x) {
            u[size_t(r) * size_t(w / 2) + size_t(x)] = uint8_t(16 + (x * 5) % 224);
            v[size_t(r) * size_t(w / 2) + size_t(x)] = uint8_t(16 + (r * 3 + x) % 224);
        }
    return bytes;
}

// Cameras of 1280 x 720, 1920 x 1080 and 1280 x 960 fill the display at a whole
// fraction of their size: their pictures are averaged in blocks and then converted,
// within a step or two of what libswscale's area scaling makes of them.
TEST_F(PreviewTest, WholeMultiplesOfTheDisplayLookAsTheAreaScalerMakesThem) {
    const struct {
        int w, h;
        Rect picture;
    } cases[] = {{1280, 720, {0, 60, 640, 420}},
                 {1920, 1080, {0, 60, 640, 420}},
                 {1280, 960, {0, 0, 640, 480}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
        const auto frame = i420Frame(c.w, c.h);
        open(c.w, c.h, kFourccI420);
        ASSERT_TRUE(draw(frame));
        const int pw = c.picture.right - c.picture.left, ph = c.picture.bottom - c.picture.top;
        SwsPtr area(sws_getContext(c.w, c.h, AV_PIX_FMT_YUV420P, pw, ph, AV_PIX_FMT_BGRA, SWS_AREA,
                                   nullptr, nullptr, nullptr));
        ASSERT_TRUE(area);
        std::vector<uint8_t> reference(size_t(pw) * size_t(ph) * 4 + 64);
        const uint8_t* src[4] = {frame.data(), frame.data() + size_t(c.w) * size_t(c.h),
                                 frame.data() + size_t(c.w) * size_t(c.h) * 5 / 4};
        const int srcStride[4] = {c.w, c.w / 2, c.w / 2};
        uint8_t* dst[4] = {reference.data()};
        const int dstStride[4] = {pw * 4};
        sws_scale(area.get(), src, srcStride, 0, c.h, dst, dstStride);
        // Filters differ at sharp edges by a few steps; a plane or a row misplaced
        // differs everywhere by tens.
        int64_t difference = 0, samples = 0;
        for (int y = std::max(30, c.picture.top); y < c.picture.bottom; ++y)
            for (int x = 0; x < pw; ++x) {
                const uint32_t shown = link_.display().pixel(c.picture.left + x, y);
                const uint8_t* want = &reference[(size_t(y - c.picture.top) * pw + x) * 4];
                for (int channel = 0; channel < 3; ++channel, ++samples)
                    difference += std::abs(int(shown >> (8 * channel) & 0xFF) - int(want[channel]));
            }
        EXPECT_LT(double(difference) / double(samples), 3.0);
    }
}

TEST_F(PreviewTest, RecordingShowsTheElapsedTimeAndAFailureInItsPlace) {
    open(320, 240, kBiRgb);
    const auto frame = bgrFrame(320, 240, grey_, grey_);
    state_.recording = 1;
    state_.recordStartTick = clock_.tickMs();

    auto leftBandAfter = [&](uint64_t ms) {
        clock_.advanceMs(ms);
        EXPECT_TRUE(draw(frame));
        return band(kLeftBand);
    };
    const auto atOne = leftBandAfter(1000);
    EXPECT_GT(countPixels(link_.display(), kLeftBand, isRed), 50);
    EXPECT_NE(leftBandAfter(1000), atOne) << "the time must move on";

    state_.recordingFailed = 1;
    const auto failed = leftBandAfter(1000);
    EXPECT_GT(countPixels(link_.display(), kLeftBand, isRed), 50);
    EXPECT_EQ(leftBandAfter(5000), failed) << "a failed recording must not count on";
    EXPECT_NE(failed, atOne);
}

// The meter is drawn over the lower right corner alone; the rest is the picture and
// overlays as without it.
TEST_F(PreviewTest, TheSoundLevelIsDrawnInItsCornerAndNothingElseChanges) {
    open(320, 240, kBiRgb);
    const auto frame = bgrFrame(320, 240, grey_, grey_);
    state_.recording = 1;
    state_.recordStartTick = clock_.tickMs();
    ASSERT_TRUE(draw(frame));
    const auto without = band({0, 0, kDisplayWidth, kDisplayHeight});
    preview_.showSoundLevel(-6.0);
    ASSERT_TRUE(draw(frame));
    Surface expected(kDisplayWidth, kDisplayHeight);
    for (int y = 0; y < kDisplayHeight; ++y)
        std::copy_n(without.begin() + y * kDisplayWidth, kDisplayWidth, expected.row(y));
    drawLevelMeter(expected, -6.0);
    for (int y = 0; y < kDisplayHeight; ++y)
        for (int x = 0; x < kDisplayWidth; ++x)
            ASSERT_EQ(link_.display().pixel(x, y), expected.pixel(x, y)) << x << "," << y;
    const int litX = kMeterRect.left + 1, litY = kMeterRect.top + 1;
    EXPECT_EQ(link_.display().pixel(litX, litY), 0xFF00FF00u) << "lit green";
    EXPECT_NE(without[size_t(litY * kDisplayWidth + litX)], 0xFF00FF00u);
    preview_.showSoundLevel(std::nullopt);
    ASSERT_TRUE(draw(frame));
    EXPECT_EQ(band({0, 0, kDisplayWidth, kDisplayHeight}), without);
}

TEST_F(PreviewTest, FramesThatDoNotMatchTheFormatLeaveThePreviousPicture) {
    open(320, 240, kBiRgb);
    ASSERT_TRUE(draw(bgrFrame(320, 240, grey_, grey_)));
    const auto before = band(Rect{0, 100, 640, 101});
    const auto blue = bgrFrame(320, 240, Bgr{255, 0, 0}, Bgr{255, 0, 0});
    const std::vector<std::vector<uint8_t>> wrong = {
        std::vector<uint8_t>(blue.begin(), blue.end() - 3),  // one pixel short
        [&] {
            auto b = blue;
            b.push_back(0);
            return b;
        }(),  // one byte long
        {},
    };
    for (const auto& frame : wrong)
        EXPECT_FALSE(draw(frame)) << frame.size();
    EXPECT_EQ(link_.displayChanges, 1);
    EXPECT_EQ(band(Rect{0, 100, 640, 101}), before);

    // A YUYV format: a frame shorter than one picture is refused.
    open(320, 240, kFourccYuy2);
    const auto wholeYuyv = yuyvFrame(320, 240, 0);
    const std::vector<uint8_t> shortYuyv(wholeYuyv.begin(), wholeYuyv.end() - 2);
    EXPECT_FALSE(draw(shortYuyv));
}

TEST_F(PreviewTest, NothingIsDrawnWhenClosedOrForAFormatItCannotRead) {
    const auto frame = bgrFrame(320, 240, grey_, grey_);
    EXPECT_FALSE(draw(frame));  // never opened
    open(320, 240, kBiRgb);
    preview_.closePreview();
    EXPECT_FALSE(draw(frame));
    state_.captureFormat.header = BitmapInfoHeader{};  // the format could not be read
    preview_.openPreview(link_);
    EXPECT_FALSE(draw(frame));
    EXPECT_EQ(link_.displayChanges, 0);
}

}  // namespace
}  // namespace vq
