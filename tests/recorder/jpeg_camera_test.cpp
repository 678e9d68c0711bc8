// The capture thread recording a JPEG camera (the test camera's JPEG mode, through
// the decoder the V4L2 backend uses) at the large sizes, on a manual clock.
#include <algorithm>

#include "platform/camera_test_pattern.h"
#include "tests/recorder/capture_fixture.h"

namespace vq::capture_testing {
namespace {

// Whether a decoded picture shows the test picture's bars from top to bottom: a
// picture grey or torn where a damaged frame was concealed shows flat rows.
bool barsInEveryBand(const AVFrame& f) {
    for (int band = 1; band < 8; ++band) {
        const uint8_t* row = f.data[0] + ptrdiff_t(f.height * band / 10) * f.linesize[0];
        // Leave the middle out, where the grey box travels.
        int lowest = 255, highest = 0;
        for (int x = 0; x < f.width; ++x) {
            if (x > f.width * 3 / 8 && x < f.width * 5 / 8)
                continue;
            lowest = std::min<int>(lowest, row[x]);
            highest = std::max<int>(highest, row[x]);
        }
        if (lowest > 40 || highest < 200)
            return false;
    }
    return true;
}

class JpegCameraTest : public CaptureTest, public ::testing::WithParamInterface<FrameSize> {};

TEST_P(JpegCameraTest, DamagedFramesAreDroppedAndEveryRecordedPictureIsWhole) {
    const FrameSize size = GetParam();
    state_.captureHeight = size.height;
    state_.captureWidth = size.width;
    TestPatternCamera* camera = nullptr;
    CameraCapture& c = make(
        [&]() -> std::unique_ptr<CameraDriver> {
            auto made = std::make_unique<TestPatternCamera>(clock_, TestPatternCamera::Mode::Mjpeg);
            camera = made.get();
            return made;
        },
        clock_);
    ASSERT_TRUE(c.connectCamera());
    EXPECT_EQ(state_.captureFormat.header.biCompression, kFourccI420);
    state_.recording = 1;
    c.startLoop();
    constexpr int kGrabs = 50;  // pictures 0 to 49: 17 cut short, 37 with a stray marker
    c.loopPass();
    for (int i = 1; i < kGrabs; ++i)
        grab(c);
    state_.recording = 0;
    clock_.advanceMs(kGrabIntervalMs + 1);
    c.loopPass();
    EXPECT_EQ(camera->damagedFrames(), 2u);

    const auto files = recordingsIn(folder_);
    ASSERT_EQ(files.size(), 1u);
    RecordScanner scanner;
    ASSERT_TRUE(scanner.open(files[0]));
    EXPECT_EQ(scanner.fileHeader().width, size.width);
    EXPECT_EQ(scanner.fileHeader().height, size.height);
    VideoDecoder decoder;
    ASSERT_TRUE(decoder.open(VideoCodec::H264, {}, 0, 0, true));
    int pictures = 0, whole = 0;
    auto look = [&](const AVFrame& f) {
        ++pictures;
        whole += f.width == size.width && f.height == size.height && barsInEveryBand(f);
    };
    std::vector<uint32_t> gaps;  // picture numbers after which one is missing
    std::optional<uint32_t> lastTick;
    uint32_t index = 0;
    while (auto r = scanner.next()) {
        if (lastTick && r->header.tick - *lastTick != kGrabIntervalMs + 1) {
            EXPECT_EQ(r->header.tick - *lastTick, 2 * (kGrabIntervalMs + 1));
            gaps.push_back(index++);
        }
        lastTick = r->header.tick;
        ++index;
        EXPECT_TRUE(decoder.decode(r->video.subspan(4), look));
    }
    decoder.drain(look);
    EXPECT_EQ(gaps, (std::vector<uint32_t>{17, 37}));
    EXPECT_EQ(pictures, kGrabs - 2);
    EXPECT_EQ(whole, pictures);
    c.finishLoop();
}

INSTANTIATE_TEST_SUITE_P(Sizes, JpegCameraTest,
                         ::testing::Values(FrameSize{1280, 720}, FrameSize{1920, 1080}),
                         [](const auto& info) {
                             return std::to_string(info.param.width) + "x" +
                                    std::to_string(info.param.height);
                         });

}  // namespace
}  // namespace vq::capture_testing
