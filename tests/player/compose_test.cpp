// The composition of a picture into the video area converts straight into the
// area's pixels and copies a stamp of the time text. It must give exactly the
// pixels of the way it replaced: convert to BGR24, flip bottom row first, fill the
// area black, draw the bottom-up picture centred, draw the time on top.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/record_scanner.h"
#include "player/engine/picture_compose.h"
#include "player/engine/video_decoder.h"
#include "tests/player/recording_builder.h"

namespace vq {
namespace {

namespace fs = std::filesystem;
using namespace vq::testing_support;

const auto* const kQt = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

constexpr const char* kTime = "2026.12.15 09:30:07";

// The pictures of a real recording of the synthetic camera, decoded.
std::vector<FramePtr> decodedPictures(int width, int height, int count) {
    const fs::path folder =
        fs::temp_directory_path() /
        ("vq-compose-" + std::to_string(::getpid()) + "-" + std::to_string(width));
    const fs::path path = synthRecording(folder, count, width, height);
    std::vector<FramePtr> out;
    RecordScanner scanner;
    VideoDecoder decoder;
    if (!scanner.open(path) || !decoder.open(VideoCodec::H264, {}, width, height))
        return out;
    const auto keep = [&](const AVFrame& f) { out.emplace_back(av_frame_clone(&f)); };
    while (const auto r = scanner.next())
        decoder.decode(r->video.subspan(4), keep);  // past the unit's length
    decoder.drain(keep);
    fs::remove_all(folder);
    return out;
}

TextStyle timeStyle() {
    TextStyle style;
    style.colour = 0xC8C8C8;
    style.background = TextBackground::Opaque;
    style.backgroundColour = 0x141414;
    return style;
}

// The composition as it was done before, step by step.
Surface composedTheOldWay(const AVFrame& frame, FittedSize fitted, FittedSize area,
                          const std::string& text) {
    const int fw = fitted.width, fh = fitted.height;
    SwsPtr converter(sws_getContext(frame.width, frame.height, AVPixelFormat(frame.format), fw, fh,
                                    AV_PIX_FMT_BGR24, SWS_BICUBIC, nullptr, nullptr, nullptr));
    // Room for what libswscale writes past the last row's end.
    std::vector<uint8_t> converted(size_t(fw) * fh * 3 + 64), flipped(converted.size());
    uint8_t* dst[4] = {converted.data()};
    const int dstStride[4] = {fw * 3};
    sws_scale(converter.get(), frame.data, frame.linesize, 0, frame.height, dst, dstStride);
    const size_t row = size_t(fw) * 3;
    for (int i = 0; i < fh; ++i)
        std::copy_n(&converted[i * row], row, &flipped[size_t(fh - 1 - i) * row]);
    Surface s(area.width, area.height);
    s.fillRect(s.bounds(), 0x000000);
    if (fw <= area.width && fh <= area.height)
        s.drawBgrBottomUp(flipped, fw, fh, (area.width - fw) / 2, (area.height - fh) / 2);
    s.drawText(text, s.bounds(), TextFlags::SingleLine | TextFlags::Center, timeStyle());
    return s;
}

// Index of the first pixel that differs, or -1.
int64_t firstDifference(const Surface& a, const Surface& b) {
    for (int32_t y = 0; y < a.height(); ++y)
        for (int32_t x = 0; x < a.width(); ++x)
            if (a.pixel(x, y) != b.pixel(x, y))
                return int64_t{y} * a.width() + x;
    return -1;
}

struct Case {
    int sourceWidth, sourceHeight;
    Rect target;
    Rect fittedFor;  // the rectangle the fitted size was made for (the target unless it shrank)
};

const Case kCases[] = {
    {640, 480, {0, 0, 512, 324}, {0, 0, 512, 324}},    // Framed
    {640, 480, {0, 0, 332, 236}, {0, 0, 332, 236}},    // Phone: converted aside, as in:
    {640, 480, {0, 0, 316, 236}, {0, 0, 316, 236}},    // the picture fills the area
    {640, 480, {0, 0, 436, 324}, {0, 0, 436, 324}},    // picture 2 columns in: 8-byte aligned
    {640, 480, {0, 0, 1280, 896}, {0, 0, 1280, 896}},  // full screen, scaled up
    {320, 240, {0, 0, 642, 362}, {0, 0, 642, 362}},    // area rounded up beyond the target
    {320, 240, {0, 0, 318, 238}, {0, 0, 318, 238}},    // picture rounded up beyond the target
    {320, 240, {0, 0, 160, 120}, {0, 0, 160, 120}},    // scaled down, text wider than the area
    {640, 480, {0, 0, 300, 200}, {0, 0, 512, 324}},    // the area just shrank: no picture
    // 1920 x 1080 scaled down in the same single pass as it is converted.
    {1920, 1080, {0, 0, 332, 236}, {0, 0, 332, 236}},    // Phone
    {1920, 1080, {0, 0, 512, 324}, {0, 0, 512, 324}},    // Framed
    {1920, 1080, {0, 0, 1280, 896}, {0, 0, 1280, 896}},  // full screen
};

class Compose : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        hd_ = decodedPictures(1920, 1080, 12);
        large_ = decodedPictures(640, 480, 12);
        small_ = decodedPictures(320, 240, 12);
    }
    static void TearDownTestSuite() {
        hd_.clear();
        large_.clear();
        small_.clear();
    }
    static const std::vector<FramePtr>& pictures(int width) {
        return width == 1920 ? hd_ : width == 640 ? large_ : small_;
    }

    static std::vector<FramePtr> hd_, large_, small_;
};
std::vector<FramePtr> Compose::hd_, Compose::large_, Compose::small_;

TEST_F(Compose, GivesThePixelsOfConvertFlipFillAndDraw) {
    for (const Case& c : kCases) {
        const auto& frames = pictures(c.sourceWidth);
        ASSERT_GE(frames.size(), 10u);
        const FittedSize fitted = fitToTarget(c.sourceWidth, c.sourceHeight, c.fittedFor);
        const FittedSize area = composeAreaFor(c.target);
        SwsPtr converter;
        ComposeScratch scratch;
        // One area serves picture after picture, as in the engine; it starts red so
        // that any pixel left undrawn shows.
        Surface composed(area.width, area.height);
        composed.fillRect(composed.bounds(), 0x0000FF);
        for (size_t i = 0; i < frames.size(); i += 3) {
            const AVFrame& frame = *frames[i];
            ASSERT_TRUE(prepareConverter(converter, frame, fitted));
            // A wide text first, then the time: nothing of the wider one may remain.
            composeFrame(*converter, frame, fitted, composed, "a wider text than the time, 2026",
                         scratch);
            composeFrame(*converter, frame, fitted, composed, kTime, scratch);
            EXPECT_TRUE(scratch.text.copies()) << "the time is copied, not drawn again";
            const Surface want = composedTheOldWay(frame, fitted, area, kTime);
            const int64_t at = firstDifference(composed, want);
            ASSERT_EQ(at, -1) << c.sourceWidth << " into " << c.target.right << "x"
                              << c.target.bottom << ", picture " << i << ": pixel ("
                              << at % area.width << ", " << at / area.width << ") is " << std::hex
                              << composed.pixel(int32_t(at % area.width), int32_t(at / area.width))
                              << " for "
                              << want.pixel(int32_t(at % area.width), int32_t(at / area.width));
        }
    }
}

TEST_F(Compose, CentresThePictureOnBlack) {
    // 640 x 480 in 512 x 324: 432 x 324 with 40 black columns either side.
    const AVFrame& frame = *pictures(640).back();
    const FittedSize fitted = fitToTarget(640, 480, Rect{0, 0, 512, 324});
    ASSERT_EQ(fitted.width, 432);
    SwsPtr converter;
    ASSERT_TRUE(prepareConverter(converter, frame, fitted));
    Surface area(512, 324);
    area.fillRect(area.bounds(), 0x0000FF);
    ComposeScratch scratch;
    composeFrame(*converter, frame, fitted, area, "", scratch);
    int lit = 0;
    for (int32_t y = 0; y < 324; ++y) {
        for (int32_t x : {0, 39, 472, 511})
            ASSERT_EQ(area.pixel(x, y), 0xFF000000u) << x << "," << y;
        for (int32_t x = 40; x < 472; x += 7)
            lit += (area.pixel(x, y) & 0xFFFFFF) != 0;
    }
    EXPECT_GT(lit, 324 * 40);
}

}  // namespace
}  // namespace vq
