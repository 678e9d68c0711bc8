/*
 * Exercises the camera drivers and the code that names and finds cameras, with no real camera
 * needed. The driver tests mostly take one path: set a callback, connect to driver 0, perhaps set
 * a format, grab, then look at what the callback logged. Where pictures or their times are
 * compared, a clock moved by hand makes them repeatable, and a separate SyntheticFrameSource
 * renders the picture to expect. The V4L2 driver is tried on paths that are not cameras, and the
 * finding of cameras on temporary folders and lists written out by hand.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/clock.h"
#include "platform/camera_driver.h"
#include "platform/camera_list.h"
#include "platform/camera_test_pattern.h"
#include "platform/camera_v4l2.h"
#include "platform/synthetic_camera.h"
#include "platform/test_flash_scene.h"
#include "platform/v4l2_formats.h"
#include "tests/support/scripted_camera.h"

namespace vq {
namespace {

// Every frame a driver hands over, copied, with the thread it arrived on.
struct FrameLog {
    // The bytes are a copy, so frames of different grabs can still be compared once the driver has
    // moved on.
    struct Frame {
        std::vector<uint8_t> bytes;
        uint32_t flags;
        uint32_t time;
        std::thread::id thread;
    };
    std::vector<Frame> frames;

    // The callback keeps a pointer to this log, so the log must stay alive and in place while a
    // driver may call it. No lock guards the frames: this suits delivery on the thread that grabs,
    // which is also the one that reads them.
    FrameCallback callback() {
        return [this](const VideoHeader& h) {
            frames.push_back({{h.data.begin(), h.data.end()},
                              h.dwFlags,
                              h.dwTimeCaptured,
                              std::this_thread::get_id()});
        };
    }
};

// Odd, zero and negative sizes are passed through here as well, so that the driver is the one to
// refuse them.
CaptureFormat formatOf(int32_t width, int32_t height, uint32_t compression) {
    CaptureFormat f;
    f.header = makeBitmapInfo(width, height, compression);
    return f;
}

// The caller must name a row that lies wholly inside the buffer. Zero bytes mean black in BGR but
// not in YUYV, where black has luma 16, so the test below uses this for BGR alone.
bool rowIsZero(const std::vector<uint8_t>& bytes, size_t row, size_t rowBytes) {
    const auto first = bytes.begin() + ptrdiff_t(row * rowBytes);
    return std::all_of(first, first + ptrdiff_t(rowBytes), [](uint8_t b) { return b == 0; });
}

// ---- the "test" backend --------------------------------------------------

struct SizeCase {
    int32_t width, height;
    uint32_t compression;
    uint16_t bitCount;
    // Expected frame bytes with no padding between rows, for instance 320 * 240 * 2 = 153,600 for
    // YUYV.
    size_t length;
};

class TestPatternFormat : public testing::TestWithParam<SizeCase> {};

TEST_P(TestPatternFormat, DeliversTheSizeAndFormatSet) {
    const SizeCase c = GetParam();
    // Starting the tick at 7000 rather than 0 tells time since the connection apart from the
    // clock's own reading: the grab comes at tick 7120 and its frame must be stamped 120.
    ManualClock clock(0, 7000);
    TestPatternCamera camera(clock);
    FrameLog log;
    ASSERT_TRUE(camera.setFrameCallback(log.callback()));
    ASSERT_TRUE(camera.connect(0));

    CaptureFormat format = formatOf(c.width, c.height, c.compression);
    format.header.biSizeImage = 1;  // a caller's slip, put right on the way back
    // A marker in the bytes beside the header: setting a format corrects the header in the
    // caller's struct but must leave these as they were.
    format.driverBytes[0] = 0xAB;
    ASSERT_TRUE(camera.setVideoFormat(format));
    EXPECT_EQ(format.header.biBitCount, c.bitCount);
    EXPECT_EQ(format.header.biSizeImage, c.length);
    EXPECT_EQ(format.driverBytes[0], 0xAB);

    // A fresh struct, so the values checked come from the driver and not from what the test filled
    // in above.
    CaptureFormat read;
    ASSERT_TRUE(camera.getVideoFormat(read));
    EXPECT_EQ(read.header.biWidth, c.width);
    EXPECT_EQ(read.header.biHeight, c.height);
    EXPECT_EQ(read.header.biCompression, c.compression);
    EXPECT_EQ(read.header.biSizeImage, c.length);

    clock.advanceMs(120);
    ASSERT_TRUE(camera.grabFrame());
    ASSERT_EQ(log.frames.size(), 1u);
    const auto& frame = log.frames[0];
    ASSERT_EQ(frame.bytes.size(), c.length);
    EXPECT_EQ(frame.time, 120u);

    // Exactly the synthetic picture, first of its connection, 120 ms in.
    SyntheticFrameSource expected(c.width, c.height, c.compression);
    // Frame index 0 and 120 ms since the connection are what the driver must have drawn from. Both
    // decide the picture, so a wrong count of either would show in the comparison.
    const auto want = expected.render(0, 120);
    // This form of std::equal takes its length from the first range and never checks the second,
    // which is why the frame's size is asserted beforehand.
    EXPECT_TRUE(std::equal(want.begin(), want.end(), frame.bytes.begin()));

    // The picture's black caption strip is at its foot: the buffer's first row
    // when bottom-up (BGR), its last when top-down (YUYV, luma 16).
    const size_t rowBytes = size_t(c.width) * c.bitCount / 8;
    const size_t last = size_t(c.height) - 1;
    if (c.compression == kBiRgb) {
        EXPECT_TRUE(rowIsZero(frame.bytes, 0, rowBytes));
        EXPECT_FALSE(rowIsZero(frame.bytes, last, rowBytes));
    } else {
        // A YUYV row begins with the luma of its leftmost pixel. At 320 x 240 a row takes 640
        // bytes, so the last one starts at 239 * 640 = 152,960.
        EXPECT_EQ(frame.bytes[last * rowBytes], 16);
        EXPECT_NE(frame.bytes[0], 16);
    }
}

// The flash camera's block is white from each whole second of the monotonic clock
// for 100 ms, black otherwise; the picture around it is the synthetic one.
TEST(TestPatternCamera, FlashLightsItsBlockAtEachWholeSecond) {
    // The moments sit on both sides of each edge: 5099 is the last lit millisecond and 5100 the
    // first dark one. The connection is made at 4900, so a flash timed from it would already be
    // lit at 4990. The ticks must rise, since the clock is moved forward from one to the next.
    const struct {
        uint32_t tick;  // of the monotonic clock, in ms
        bool lit;
    } moments[] = {{4990, false}, {5000, true},  {5099, true},
                   {5100, false}, {5999, false}, {6000, true}};
    for (const uint32_t compression : {kBiRgb, kFourccYuy2}) {
        SCOPED_TRACE(compression);
        ManualClock clock(0, 4900);
        TestPatternCamera camera(clock, TestPatternCamera::Mode::Flash);
        FrameLog log;
        ASSERT_TRUE(camera.setFrameCallback(log.callback()));
        ASSERT_TRUE(camera.connect(0));
        CaptureFormat format = formatOf(320, 240, compression);
        ASSERT_TRUE(camera.setVideoFormat(format));
        SyntheticFrameSource plain(320, 240, compression);
        const size_t pixelBytes = compression == kBiRgb ? 3 : 2;
        // Byte offsets in row 120, the middle one whichever way up the rows are stored. Pixel 160
        // lies inside the block and pixel 2 in the left margin. In BGR they are at 38,560 * 3 =
        // 115,680 and 38,402 * 3 = 115,206. In YUYV both offsets fall on a luma byte.
        const size_t middle = (120 * 320 + 160) * pixelBytes, margin = (120 * 320 + 2) * pixelBytes;
        // Keeps step with the driver's own frame count. It goes up once a grab, so that the plain
        // source draws the same frame of the sequence.
        uint64_t index = 0;
        for (const auto& m : moments) {
            SCOPED_TRACE(m.tick);
            // Moves by the difference to the next moment: 90 ms from 4900 to 4990, then 10, 99, 1,
            // 899 and 1.
            clock.advanceMs(m.tick - clock.tickMs());
            ASSERT_TRUE(camera.grabFrame());
            const auto& bytes = log.frames.back().bytes;
            // YUYV holds video-range luma, with white at 235 and black at 16, while BGR uses the
            // full 0 to 255.
            const uint8_t white = compression == kBiRgb ? 255 : 235;
            const uint8_t black = compression == kBiRgb ? 0 : 16;
            EXPECT_EQ(bytes[middle], m.lit ? white : black);
            // The margin must match a picture drawn without the flash, at the same index and the
            // same time since the connection. At tick 5100, for example, that is index 3 and 200
            // ms.
            EXPECT_EQ(bytes[margin], plain.render(index++, m.tick - 4900)[margin]);
        }
    }
}

// The 64 x 48 picture is 3,072 luma bytes followed by two colour planes of 32 x 24 = 768 bytes.
// The middle of the first colour plane is therefore at 3,072 + 12 * 32 + 16 = 3,472, and that of
// the second 768 further on, at 4,240.
TEST(TestFlashScene, PaintsPlanarPicturesToo) {
    const BitmapInfoHeader format = makeBitmapInfo(64, 48, kFourccI420);
    for (const bool lit : {true, false}) {
        // 77 is neither of the luma values painted nor the neutral colour value 128, so a byte
        // still holding it was not touched.
        std::vector<uint8_t> frame(format.biSizeImage, 77);
        TestFlashScene::paint(frame, format, lit);
        EXPECT_EQ(frame[24 * 64 + 32], lit ? 235 : 16);           // luma, middle
        EXPECT_EQ(frame[24 * 64 + 1], 77);                        // luma, left margin
        // Black and white both carry no colour, so these bytes are 128 whether the block is lit or
        // not.
        EXPECT_EQ(frame[64 * 48 + 12 * 32 + 16], 128);            // blue difference, middle
        EXPECT_EQ(frame[64 * 48 + 32 * 24 + 12 * 32 + 16], 128);  // red difference
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, TestPatternFormat,
                         testing::Values(SizeCase{640, 480, kBiRgb, 24, 640 * 480 * 3},
                                         SizeCase{320, 240, kFourccYuy2, 16, 320 * 240 * 2},
                                         SizeCase{640, 480, kFourccYuy2, 16, 640 * 480 * 2},
                                         SizeCase{320, 240, kBiRgb, 24, 320 * 240 * 3}));

// No format is set here, so the one read back is what a new connection starts with.
TEST(TestPatternCamera, StartsAsAWebcamWouldAndHasNoOverlay) {
    TestPatternCamera camera;
    ASSERT_TRUE(camera.connect(0));
    CaptureFormat format;
    ASSERT_TRUE(camera.getVideoFormat(format));
    EXPECT_EQ(format.header.biWidth, 320);
    EXPECT_EQ(format.header.biHeight, 240);
    EXPECT_EQ(format.header.biCompression, kFourccYuy2);

    CaptureDriverCaps caps;
    // Set to true beforehand, so the check passes only if getCaps really writes the field.
    caps.fHasOverlay = true;
    ASSERT_TRUE(camera.getCaps(caps));
    EXPECT_FALSE(caps.fHasOverlay);
    EXPECT_FALSE(camera.setOverlay(true));

    EXPECT_TRUE(camera.setPreviewRate(50));
    EXPECT_TRUE(camera.setPreview(true));
    EXPECT_TRUE(camera.previewOn());
    EXPECT_EQ(camera.previewRateMs(), 50u);
}

TEST(TestPatternCamera, GrabCallsTheCallbackOnceOnTheCallersThreadBeforeReturning) {
    // The tick starts 16 ms short of 2^32, so the first grab comes at tick 34. The time since the
    // connection must still come out as 50, as it does when the subtraction is unsigned and wraps
    // too.
    ManualClock clock(0, 0xFFFFFFF0);  // connection just before the tick wraps
    TestPatternCamera camera(clock);
    FrameLog log;
    // Stays at -1 if the callback never runs.
    int seenWhileInside = -1;
    ASSERT_TRUE(camera.setFrameCallback([&](const VideoHeader& h) {
        // Taken before the frame is logged, so during grab i it equals i. Together with the size
        // check after the grab, this shows that the callback ran once and before grabFrame
        // returned.
        seenWhileInside = int(log.frames.size());
        log.callback()(h);
    }));
    ASSERT_TRUE(camera.connect(0));
    for (int i = 0; i < 3; ++i) {
        clock.advanceMs(50);
        ASSERT_TRUE(camera.grabFrame());
        ASSERT_EQ(log.frames.size(), size_t(i + 1)) << "after grab " << i;
        EXPECT_EQ(seenWhileInside, i);
        EXPECT_EQ(log.frames.back().flags, kVhdrDone);
        EXPECT_EQ(log.frames.back().time, uint32_t(50 * (i + 1)));
        EXPECT_EQ(log.frames.back().thread, std::this_thread::get_id());
    }
    // The picture moves from one grab to the next.
    EXPECT_NE(log.frames[0].bytes, log.frames[1].bytes);
}

TEST(TestPatternCamera, RefusesWhatItCannotDoAndKeepsItsFormat) {
    TestPatternCamera camera;
    // Deliberately not the driver's starting format: when it is read into at the end, 320 and YUYV
    // can only have come from the driver.
    CaptureFormat format = formatOf(640, 480, kBiRgb);
    CaptureParms parms;
    CaptureDriverCaps caps;
    // Nothing but the callback before a connection.
    EXPECT_TRUE(camera.setFrameCallback({}));
    EXPECT_FALSE(camera.getCaps(caps));
    EXPECT_FALSE(camera.getVideoFormat(format));
    EXPECT_FALSE(camera.setVideoFormat(format));
    EXPECT_FALSE(camera.getSequenceSetup(parms));
    EXPECT_FALSE(camera.setPreview(true));
    EXPECT_FALSE(camera.grabFrame());
    EXPECT_FALSE(camera.disconnect());
    // Refusing driver 1 must leave the camera free to connect to driver 0 just below.
    EXPECT_FALSE(camera.connect(1));  // only one driver

    ASSERT_TRUE(camera.connect(0));
    // Each entry breaks one rule: odd width, odd height, zero width, negative height, a compressed
    // format, and a picture that is too large.
    const std::array<CaptureFormat, 6> bad = {
        formatOf(321, 240, kBiRgb),
        formatOf(320, 241, kFourccYuy2),
        formatOf(0, 240, kBiRgb),
        formatOf(320, -240, kBiRgb),
        formatOf(320, 240, makeFourcc('M', 'J', 'P', 'G')),  // frames are never compressed
        formatOf(4096, 4096, kBiRgb),
    };
    // Taken by value because setVideoFormat may write to the struct it is given, and the table is
    // const.
    for (CaptureFormat f : bad)
        EXPECT_FALSE(camera.setVideoFormat(f)) << f.header.biWidth << "x" << f.header.biHeight;
    ASSERT_TRUE(camera.getVideoFormat(format));
    EXPECT_EQ(format.header.biWidth, 320);
    EXPECT_EQ(format.header.biCompression, kFourccYuy2);
}

TEST(TestPatternCamera, KeepsTheSequenceSetUpItIsGiven) {
    TestPatternCamera camera;
    ASSERT_TRUE(camera.connect(0));
    CaptureParms parms;
    // Reads the current settings, changes four of them and hands the whole struct back, so the
    // remaining fields keep the driver's values.
    ASSERT_TRUE(camera.getSequenceSetup(parms));
    parms.dwRequestMicroSecPerFrame = 50'000;
    parms.fYield = true;
    parms.wPercentDropForError = 50;
    parms.wTimeLimit = 77;
    ASSERT_TRUE(camera.setSequenceSetup(parms));
    CaptureParms read;
    ASSERT_TRUE(camera.getSequenceSetup(read));
    EXPECT_EQ(read.dwRequestMicroSecPerFrame, 50'000u);
    EXPECT_TRUE(read.fYield);
    EXPECT_EQ(read.wPercentDropForError, 50u);
    EXPECT_EQ(read.wTimeLimit, 77u);
}

// Inside the callback the frame's bytes are in use: nothing may replace them.
TEST(TestPatternCamera, RefusesRequestsThatWouldPullTheFrameAwayFromTheCallback) {
    TestPatternCamera camera;
    std::vector<bool> answers;
    std::vector<uint8_t> before, after;
    ASSERT_TRUE(camera.setFrameCallback([&](const VideoHeader& h) {
        before.assign(h.data.begin(), h.data.end());
        CaptureFormat big = formatOf(640, 480, kBiRgb);
        // A braced list is evaluated from left to right, so the requests are made in the order
        // written. Each would replace or end something still in use: the picture buffer, the
        // connection or the callback that is running.
        answers = {camera.setVideoFormat(big), camera.grabFrame(), camera.disconnect(),
                   camera.connect(0), camera.setFrameCallback({})};
        // A second copy through the same header. It equals the first only if none of the refused
        // requests redrew or resized the buffer.
        after.assign(h.data.begin(), h.data.end());
    }));
    ASSERT_TRUE(camera.connect(0));
    ASSERT_TRUE(camera.grabFrame());
    EXPECT_EQ(answers, std::vector<bool>(5, false));
    EXPECT_EQ(before, after);
    // The refused 640 x 480 request must not take effect later either, once the callback has
    // returned.
    CaptureFormat format;
    ASSERT_TRUE(camera.getVideoFormat(format));
    EXPECT_EQ(format.header.biWidth, 320);
}

// ---- the v4l2 backend, without a camera ----------------------------------

TEST(V4l2Camera, ADeviceThatIsNotThereOrNotACameraFailsEveryRequestAtOnce) {
    // A path that does not exist, a device of another kind, and a directory: connecting must fail
    // for each of them, though the driver object itself is made.
    std::vector<std::string> paths = {"/dev/vq-no-such-camera", "/dev/null", "/dev/shm"};
    // Used only where the machine has no such node, since a real device there might answer.
    if (!std::filesystem::exists("/dev/video97"))
        paths.push_back("/dev/video97");
    for (const auto& path : paths) {
        SCOPED_TRACE(path);
        auto camera = makeCameraDriver(path);
        ASSERT_NE(camera, nullptr);
        FrameLog log;
        EXPECT_TRUE(camera->setFrameCallback(log.callback()));
        // The time covers the failed connection and all the requests after it.
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(camera->connect(0));
        CaptureDriverCaps caps;
        CaptureParms parms;
        CaptureFormat format = formatOf(320, 240, kFourccYuy2);
        EXPECT_FALSE(camera->getCaps(caps));
        EXPECT_FALSE(camera->getSequenceSetup(parms));
        EXPECT_FALSE(camera->setSequenceSetup(parms));
        EXPECT_FALSE(camera->getVideoFormat(format));
        EXPECT_FALSE(camera->setVideoFormat(format));
        EXPECT_FALSE(camera->setPreviewRate(50));
        EXPECT_FALSE(camera->setPreview(true));
        EXPECT_FALSE(camera->grabFrame());
        EXPECT_FALSE(camera->stop());
        EXPECT_FALSE(camera->disconnect());
        // Nothing here may wait for a frame: far below the one-second grab wait.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
        EXPECT_TRUE(log.frames.empty());
    }
}

TEST(V4l2Camera, DriverNumbersBeyondTheDevicesAreRefused) {
    auto byNumber = makeV4l2Camera({});
    EXPECT_FALSE(byNumber->connect(-1));
    EXPECT_FALSE(byNumber->connect(64));
    auto byPath = makeV4l2Camera("/dev/null");
    EXPECT_FALSE(byPath->connect(1));
}

// Device rows, padded to 4 bytes a row, made tight and turned bottom-up.
TEST(V4l2Camera, PackRowsStripsPaddingAndFlips) {
    // Three rows of 3 bytes, 4 bytes apart. The last row has no padding, so the buffer holds 2 * 4
    // + 3 = 11 bytes, the least that packRows may accept for this shape.
    const std::vector<uint8_t> device = {1, 2, 3, 0xEE,  //
                                         4, 5, 6, 0xEE,  //
                                         7, 8, 9};
    std::vector<uint8_t> out(9, 0);
    // The arguments after the source are the distance between rows, the bytes kept of each and the
    // number of rows. With the flip on, the row at offset 8 comes out first.
    ASSERT_TRUE(packRows(device, 4, 3, 3, true, out));
    EXPECT_EQ(out, (std::vector<uint8_t>{7, 8, 9, 4, 5, 6, 1, 2, 3}));
    ASSERT_TRUE(packRows(device, 4, 3, 3, false, out));
    EXPECT_EQ(out, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 9}));

    std::vector<uint8_t> untouched(9, 0);
    // Three refusals: a source one byte short of 11, a target one byte short of 9, and rows said
    // to be 2 bytes apart though each holds 3. The check after them shows that a refusal leaves
    // the target unwritten, not half filled.
    EXPECT_FALSE(packRows(std::span(device).first(10), 4, 3, 3, true, untouched));
    EXPECT_FALSE(packRows(device, 4, 3, 3, true, std::span(untouched).first(8)));
    EXPECT_FALSE(packRows(device, 2, 3, 3, true, untouched));
    EXPECT_EQ(untouched, std::vector<uint8_t>(9, 0));
}

// ---- cameras by name ---------------------------------------------------------

// A /dev of plain files and udev-style relative links, as a folder of the test's.
class CameraNames : public ::testing::Test {
protected:
    // The process number in the folder's name keeps test processes running side by side apart.
    // Whatever an earlier run left under the same name is removed first, or creating the links
    // would fail.
    void SetUp() override {
        dev_ = std::filesystem::temp_directory_path() /
               ("vq-camera-names-" + std::to_string(::getpid()));
        std::filesystem::remove_all(dev_);
        std::filesystem::create_directories(dev_ / "v4l/by-id");
        std::filesystem::create_directories(dev_ / "v4l/by-path");
        // Plain files are enough here, as following links needs no device. The last two names lack
        // the number that a video node ends in.
        for (const char* node : {"video0", "video1", "video10", "videoX", "video"})
            std::ofstream(dev_ / node) << "not a camera";
        // A relative target is resolved from the folder the link is in, so ../../video0 in
        // v4l/by-id leads to video0 at the top of the test's folder.
        link("v4l/by-id/usb-Acme_Cam-video-index0", "../../video0");
        link("v4l/by-path/pci-0000:00:14.0-usb-0:1:1.0-video-index0", "../../video0");
        link("v4l/by-id/usb-Other-video-index0", "../../video1");
        // This link dangles: no video7 is created.
        link("v4l/by-id/usb-Gone-video-index0", "../../video7");
    }
    void TearDown() override { std::filesystem::remove_all(dev_); }
    // Takes the link's place first and its target second, the reverse of create_symlink. The
    // target is stored as text and need not exist.
    void link(const std::string& at, const std::string& to) {
        std::filesystem::create_symlink(to, dev_ / at);
    }
    std::filesystem::path dev_;
};

TEST_F(CameraNames, LinksAreThoseThatLeadToTheDevice) {
    // The order of the folders is also the order of the result: by-id links come before by-path
    // ones.
    const std::filesystem::path folders[] = {dev_ / "v4l/by-id", dev_ / "v4l/by-path"};
    EXPECT_EQ(linksTo(dev_ / "video0", folders),
              (std::vector<std::string>{
                  (dev_ / "v4l/by-id/usb-Acme_Cam-video-index0").string(),
                  (dev_ / "v4l/by-path/pci-0000:00:14.0-usb-0:1:1.0-video-index0").string()}));
    EXPECT_EQ(linksTo(dev_ / "video1", folders).size(), 1u);
    // The name video10 begins with video1, whose link must not be counted for it.
    EXPECT_TRUE(linksTo(dev_ / "video10", folders).empty());
    EXPECT_TRUE(linksTo(dev_ / "video7", folders).empty()) << "a node that is gone has none";
}

TEST_F(CameraNames, OnlyDevicesThatCaptureAreListed) {
    // Files with the right names are still not cameras, and a folder that is missing gives an
    // empty list instead of an exception.
    EXPECT_TRUE(listCameras(dev_).empty());
    EXPECT_TRUE(listCameras(dev_ / "no-such-folder").empty());
}

// The card's name must match in full and in case. Of two cameras with the same card, the first
// listed is taken. A by-id link is preferred to the node, but a by-path link is not: the
// integrated camera has one and still gets /dev/video0.
TEST(CameraPathForCard, PrefersTheLinkThatSurvivesAReplug) {
    const std::vector<CameraEntry> cameras = {
        {"/dev/video0", "Integrated Camera", {"/dev/v4l/by-path/pci-0-video-index0"}},
        {"/dev/video2",
         "Acme Cam",
         {"/dev/v4l/by-id/usb-Acme-video-index0", "/dev/v4l/by-path/pci-1-video-index0"}},
        {"/dev/video4", "Acme Cam", {"/dev/v4l/by-id/usb-Acme-2-video-index0"}},
    };
    const struct {
        const char* card;
        std::optional<std::string> path;
    } cases[] = {
        {"Acme Cam", "/dev/v4l/by-id/usb-Acme-video-index0"},
        {"Integrated Camera", "/dev/video0"},
        {"acme cam", std::nullopt},
        {"Acme", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(cameraPathForCard(c.card, cameras), c.path) << '"' << c.card << '"';
}

// Where each connection of a named camera opens, given the cameras present at each.
struct FinderCase {
    // Becomes part of the test's name, so it must be unique and made of letters and digits.
    const char* name;
    std::string camera;  // as --camera takes it
    // One list for each connection, in step with `opened`. Where `lists` is 0 these are never
    // looked at.
    std::vector<std::vector<CameraEntry>> present;
    // Nothing in an entry means that there is no path to open at that connection.
    std::vector<std::optional<std::string>> opened;
    size_t lists;  // how often the cameras present were asked for
};

// GoogleTest finds this by the type's namespace and shows the case's name in its output; otherwise
// it would print the struct's raw bytes.
void PrintTo(const FinderCase& c, std::ostream* out) {
    *out << c.name;
}

// Two cards on the same two nodes, so that a case can swap them as if the system had numbered the
// cameras anew.
const CameraEntry kVivid0{"/dev/video0", "vivid", {}};
const CameraEntry kVivid1{"/dev/video1", "vivid", {}};
const CameraEntry kOther0{"/dev/video0", "Other", {}};
const CameraEntry kOther1{"/dev/video1", "Other", {}};
// In the first case vivid moves from video0 to video1 and is followed there; when no camera is
// listed at the fourth connection, the last path is kept. With "v4l2" the finder starts from
// /dev/video0, learns which card is there once one is present, and follows that card from then on.
// Of two cameras with one card it stays with the node it had while that is listed. The cameras
// named above must be defined before this table, as these objects are initialised from top to
// bottom.
const FinderCase kFinderCases[] = {
    {"CardBackUnderAnotherNode",
     "vivid",
     {{kVivid0}, {kOther0, kVivid1}, {kVivid1}, {}},
     {"/dev/video0", "/dev/video1", "/dev/video1", "/dev/video1"},
     4},
    {"CardWithAByIdLinkKeepsIt",
     "Acme",
     {{{"/dev/video2", "Acme", {"/dev/v4l/by-id/usb-Acme-video-index0"}}},
      {{"/dev/video3", "Acme", {"/dev/v4l/by-id/usb-Acme-video-index0"}}}},
     {"/dev/v4l/by-id/usb-Acme-video-index0", "/dev/v4l/by-id/usb-Acme-video-index0"},
     2},
    {"OfTwoOfOneCardTheSameOne",
     "vivid",
     {{kVivid0}, {kVivid0, {"/dev/video2", "vivid", {}}}, {{"/dev/video2", "vivid", {}}}},
     {"/dev/video0", "/dev/video0", "/dev/video2"},
     3},
    {"DefaultFollowsItsCard",
     "v4l2",
     {{kVivid0, kOther1}, {kOther0, kVivid1}, {}},
     {"/dev/video0", "/dev/video1", "/dev/video1"},
     3},
    {"DefaultLearnsItsCardOnceThere",
     "v4l2",
     {{}, {kVivid0}, {kOther0, kVivid1}},
     {"/dev/video0", "/dev/video0", "/dev/video1"},
     3},
    {"CardNotYetPresent",
     "vivid",
     {{kOther0}, {kOther0, kVivid1}},
     {std::nullopt, "/dev/video1"},
     2},
    {"DeviceStaysPut", "/dev/video0", {{kVivid1}, {kVivid1}}, {"/dev/video0", "/dev/video0"}, 0},
    {"TestCamera", "test", {{kVivid0}}, {"test"}, 0},
};

class CameraFinderTest : public ::testing::TestWithParam<FinderCase> {};

TEST_P(CameraFinderTest, EachConnectionOpensWhereTheCameraIsNow) {
    const FinderCase& k = GetParam();
    size_t lists = 0;
    size_t connection = 0;
    // `connection` is captured by reference, so each call lists the cameras present at the
    // connection being made, not those at the first.
    CameraFinder finder(k.camera, [&] {
        ++lists;
        return k.present[connection];
    });
    for (; connection < k.opened.size(); ++connection)
        EXPECT_EQ(finder.next(), k.opened[connection]) << "connection " << connection;
    // An exact count: a camera known by its card is looked up once for each connection, while a
    // device path or the test camera causes no listing at all.
    EXPECT_EQ(lists, k.lists);
}

INSTANTIATE_TEST_SUITE_P(Names, CameraFinderTest, ::testing::ValuesIn(kFinderCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FormatCameraList, OneLinePerCameraItsLinksIndentedBelow) {
    const std::vector<CameraEntry> cameras = {
        {"/dev/video0", "vivid", {}},
        {"/dev/video2", "Acme Cam", {"/dev/v4l/by-id/a", "/dev/v4l/by-path/b"}},
    };
    EXPECT_EQ(formatCameraList(cameras),
              "/dev/video0\tvivid\n"
              "/dev/video2\tAcme Cam\n"
              "    /dev/v4l/by-id/a\n"
              "    /dev/v4l/by-path/b\n");
}

// ---- the factory -----------------------------------------------------------

TEST(MakeCameraDriver, KnowsItsNamesAndRefusesOthers) {
    // None of these need exist on the machine. Making a driver checks only the name; a device that
    // is absent shows up when connecting.
    for (const char* name : {"test", "test:mjpeg", "test:flash", "v4l2", "/dev/video0",
                             "/dev/video12", "/dev/v4l/by-id/cam"})
        EXPECT_NE(makeCameraDriver(name), nullptr) << name;
    // Near misses: wrong case, a trailing space, a missing /dev/ or leading slash, an empty or
    // unknown part after the colon, and paths outside /dev, including one that climbs out through
    // "..".
    for (const char* name :
         {"", "TEST", "V4L2", "v4l", "test ", "video0", "/dev/", "/dev/../etc/passwd",
          "/etc/passwd", "dev/video0", "scripted", "test:", "test:jpeg"})
        EXPECT_EQ(makeCameraDriver(name), nullptr) << '"' << name << '"';
    auto test = makeCameraDriver("test");
    EXPECT_TRUE(test->connect(0));
}

// YUYV is asked for, but the driver answers in the same struct with I420 and the size that goes
// with it: 921,600 luma bytes plus two planes of 230,400, which makes 1,382,400. A caller must
// therefore read the format back after setting it.
TEST(MakeCameraDriver, TheJpegTestCameraDeliversDecodedPictures) {
    auto camera = makeCameraDriver("test:mjpeg");
    ASSERT_TRUE(camera->connect(0));
    CaptureFormat asked = formatOf(1280, 720, kFourccYuy2);
    ASSERT_TRUE(camera->setVideoFormat(asked));
    EXPECT_EQ(asked.header.biCompression, kFourccI420);
    EXPECT_EQ(asked.header.biSizeImage, 1280u * 720 * 3 / 2);
    FrameLog log;
    camera->setFrameCallback(log.callback());
    ASSERT_TRUE(camera->grabFrame());
    ASSERT_EQ(log.frames.size(), 1u);
    EXPECT_EQ(log.frames[0].bytes.size(), 1280u * 720 * 3 / 2);
}

// ---- which format a V4L2 camera streams in -----------------------------------

TEST(ChooseDeviceFormat, JpegWhereRawIsMissingOrTooSlow) {
    using enum DeviceFormat;
    // Each offer says whether the format exists at the size and its best frame rate, with 0 for a
    // camera that states none.
    const FormatOffer none{}, fast{true, 30}, slow{true, 10}, crawl{true, 5}, unsaid{true, 0};
    // A higher rate alone does not win JPEG the choice: at 10 against 5 raw is kept, at 30 against
    // 10 it is not. When YUYV was not asked for, a fast raw offer leads to conversion, but a slow
    // one still gives way to a fast JPEG.
    const struct {
        FormatOffer yuyv, mjpeg;
        bool yuyvAsked;
        DeviceFormat chosen;
    } cases[] = {
        {fast, fast, true, Yuyv},        // raw keeps up: no decoding
        {slow, fast, true, Mjpeg},       // 1280 x 720 over USB 2.0
        {none, fast, true, Mjpeg},       // only JPEG at the size
        {none, crawl, true, Mjpeg},      // only JPEG, however slow
        {crawl, slow, true, Yuyv},       // JPEG no faster where it matters
        {unsaid, fast, true, Yuyv},      // no rate said: taken to keep up
        {slow, unsaid, true, Mjpeg},     // the same for JPEG
        {slow, none, true, Yuyv},        // raw, however slow, when it is all there is
        {fast, none, false, Converted},  // BGR24 asked: libv4l2 converts
        {slow, fast, false, Mjpeg},     {none, none, true, Converted},
    };
    for (const auto& c : cases)
        EXPECT_EQ(chooseDeviceFormat(c.yuyv, c.mjpeg, c.yuyvAsked), c.chosen)
            << c.yuyv.offered << "/" << c.yuyv.bestRate << " " << c.mjpeg.offered << "/"
            << c.mjpeg.bestRate << " " << c.yuyvAsked;
}

// ---- the scripted fake ---------------------------------------------------

TEST(ScriptedCamera, DeliversTheQueuedFlagsAndLengthsThenDefaults) {
    ScriptedCamera camera;
    FrameLog log;
    ASSERT_TRUE(camera.setFrameCallback(log.callback()));
    ASSERT_TRUE(camera.connect(0));
    CaptureFormat format = formatOf(640, 480, kBiRgb);
    ASSERT_TRUE(camera.setVideoFormat(format));
    const size_t exact = 640 * 480 * 3;

    // Each entry gives flags, a length and a time; an empty length or time leaves that value to
    // the camera's default.
    const std::vector<ScriptedFrame> queued = {{0, {}, {}}, {1, {}, {}},  {8, {}, {}},
                                               {9, {}, {}}, {1, 100, {}}, {1, exact + 5, 999}};
    for (const auto& f : queued)
        camera.queueFrame(f);
    // One grab more than was queued, so the seventh frame shows the defaults: flags 1 and the
    // exact length.
    for (size_t i = 0; i < queued.size() + 1; ++i)
        ASSERT_TRUE(camera.grabFrame());

    ASSERT_EQ(log.frames.size(), queued.size() + 1);
    const std::vector<uint32_t> flags = {0, 1, 8, 9, 1, 1, 1};
    const std::vector<size_t> lengths = {exact, exact, exact, exact, 100, exact + 5, exact};
    for (size_t i = 0; i < log.frames.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(log.frames[i].flags, flags[i]);
        EXPECT_EQ(log.frames[i].bytes.size(), lengths[i]);
    }
    EXPECT_EQ(log.frames[5].time, 999u);
    // The time of 999 belonged to its own frame only; the next one is back on the camera's default
    // timing.
    EXPECT_EQ(log.frames[6].time, 300u);
    // A long frame is the real picture followed by zeros.
    SyntheticFrameSource source(640, 480, kBiRgb);
    // The long frame is the sixth, hence index 5, and its picture is drawn for the time the script
    // gave it. The picture fills the first 921,600 bytes and leaves 5 for the zeros.
    const auto picture = source.render(5, 999);
    EXPECT_TRUE(std::equal(picture.begin(), picture.end(), log.frames[5].bytes.begin()));
    EXPECT_TRUE(std::all_of(log.frames[5].bytes.end() - 5, log.frames[5].bytes.end(),
                            [](uint8_t b) { return b == 0; }));
    EXPECT_EQ(camera.framesDelivered(), 7u);
}

TEST(ScriptedCamera, FailsTheRequestsItIsToldToFail) {
    ScriptedCamera camera;
    // The script is consulted at each request, so a failure can be switched on and off while the
    // camera is in use.
    camera.script.failConnect = true;
    EXPECT_FALSE(camera.connect(0));
    EXPECT_FALSE(camera.connected());
    camera.script.failConnect = false;
    ASSERT_TRUE(camera.connect(0));

    camera.script.failGetFormat = true;
    camera.script.failSetFormat = true;
    camera.script.failGetSequenceSetup = true;
    camera.script.failSetSequenceSetup = true;
    camera.script.failGetCaps = true;
    camera.script.failSetCallback = true;
    camera.script.failGrab = true;
    CaptureFormat format = formatOf(640, 480, kBiRgb);
    CaptureParms parms;
    // A value the camera does not hold, so the 0 read at the end shows that the refused setup was
    // not stored.
    parms.wTimeLimit = 5;
    CaptureDriverCaps caps;
    EXPECT_FALSE(camera.getVideoFormat(format));
    EXPECT_FALSE(camera.setVideoFormat(format));
    EXPECT_FALSE(camera.getSequenceSetup(parms));
    EXPECT_FALSE(camera.setSequenceSetup(parms));
    EXPECT_FALSE(camera.getCaps(caps));
    EXPECT_FALSE(camera.setFrameCallback([](const VideoHeader&) {}));
    EXPECT_FALSE(camera.grabFrame());
    EXPECT_FALSE(camera.hasCallback());
    EXPECT_EQ(camera.format().biWidth, 320);  // refused formats leave it alone
    EXPECT_EQ(camera.sequenceSetup().wTimeLimit, 0u);
    // A grab told to fail is not counted.
    EXPECT_EQ(camera.grabs(), 0u);
}

TEST(ScriptedCamera, RecordsEachRequestWithItsArgumentAndAnswer) {
    ScriptedCamera camera(CameraScript{.hasOverlay = true});
    // Answers are mostly left unchecked here, because the camera records them and the loop at the
    // end compares them all.
    camera.setFrameCallback([](const VideoHeader&) {});
    camera.connect(0);
    CaptureDriverCaps caps;
    ASSERT_TRUE(camera.getCaps(caps));
    EXPECT_TRUE(caps.fHasOverlay);
    camera.setOverlay(true);
    CaptureParms parms;
    parms.dwRequestMicroSecPerFrame = 50'000;
    camera.setSequenceSetup(parms);
    CaptureFormat format = formatOf(641, 480, kBiRgb);
    EXPECT_FALSE(camera.setVideoFormat(format));  // odd width: no driver makes that
    camera.setPreviewRate(50);
    camera.setPreview(true);
    EXPECT_TRUE(camera.previewOn());
    camera.stop();
    camera.setPreview(false);
    camera.setFrameCallback({});
    camera.disconnect();

    using R = CameraRequest;
    // The argument is the driver number, the rate or the microseconds per frame where a request
    // has one, and 1 or 0 for on or off; a callback counts as 1 when given and 0 when empty.
    // Requests with nothing to record hold 0. Questions such as previewOn() leave no entry.
    const std::vector<std::pair<R, int64_t>> want = {{R::SetFrameCallback, 1},
                                                     {R::Connect, 0},
                                                     {R::GetCaps, 0},
                                                     {R::SetOverlay, 1},
                                                     {R::SetSequenceSetup, 50'000},
                                                     {R::SetVideoFormat, 0},
                                                     {R::SetPreviewRate, 50},
                                                     {R::SetPreview, 1},
                                                     {R::Stop, 0},
                                                     {R::SetPreview, 0},
                                                     {R::SetFrameCallback, 0},
                                                     {R::Disconnect, 0}};
    ASSERT_EQ(camera.requests().size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(camera.requests()[i].request, want[i].first);
        EXPECT_EQ(camera.requests()[i].argument, want[i].second);
        // The format with the odd width is the one request refused, and it is recorded all the
        // same.
        EXPECT_EQ(camera.requests()[i].succeeded, want[i].first != R::SetVideoFormat);
    }
    // Entry 5 is that refused request; it keeps the format as asked for.
    EXPECT_EQ(camera.requests()[5].format.biWidth, 641);
    EXPECT_EQ(camera.count(R::SetPreview), 2u);
    EXPECT_EQ(camera.lastArgument(R::SetPreview), 0);
    // A request never made gives nothing, which keeps it apart from one whose last argument was 0,
    // like SetPreview above.
    EXPECT_EQ(camera.lastArgument(R::GrabFrame), std::nullopt);
    EXPECT_FALSE(camera.connected());
    EXPECT_FALSE(camera.hasCallback());
}

}  // namespace
}  // namespace vq
