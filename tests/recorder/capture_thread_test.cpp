#include "recorder/capture_thread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "tests/recorder/capture_fixture.h"

namespace vq {
namespace {

using namespace capture_testing;

const auto* const kQt = ::testing::AddGlobalTestEnvironment(new QtAppEnvironment<QGuiApplication>);

// ---- the frame filter -------------------------------------------------------

class FrameFlagsTest : public CaptureTest,
                       public ::testing::WithParamInterface<std::pair<uint32_t, bool>> {};

TEST_P(FrameFlagsTest, OnlyDoneOrKeyFrameAloneIsShownAndRecorded) {
    const auto [flags, kept] = GetParam();
    CameraCapture& c = make();
    state_.recording = 1;
    ASSERT_TRUE(c.connectCamera());
    c.startLoop();
    ScriptedFrame frame;
    frame.flags = flags;
    camera_.queueFrame(frame);
    c.loopPass();  // opens the file and grabs
    ASSERT_EQ(camera_.framesDelivered(), 1u);
    EXPECT_EQ(link_.displayChanges, kept ? 1 : 0);
    EXPECT_EQ(c.encoder().picturesHeldBack(), kept ? 1u : 0u);
    c.finishLoop();
    const auto files = recordingsIn(folder_);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(scan(files[0]).records, kept ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Flags, FrameFlagsTest,
                         ::testing::Values(std::pair{0u, false}, std::pair{1u, true},
                                           std::pair{8u, true}, std::pair{9u, false}));

// ---- connecting ---------------------------------------------------------------

struct ConnectCase {
    const char* name;
    void (*script)(CameraScript&);
    const char* text;
    bool connects;
};

const ConnectCase kConnectCases[] = {
    {"NoDriver", nullptr, "创建视频捕获窗口失败!", false},
    {"Connect", [](CameraScript& s) { s.failConnect = true; }, "连接摄像头失败!\n", false},
    {"Callback", [](CameraScript& s) { s.failSetCallback = true; }, "设置视频流回调失败!", true},
    {"Setup", [](CameraScript& s) { s.failSetSequenceSetup = true; }, "配置摄像头失败!", true},
    {"SetFormat", [](CameraScript& s) { s.failSetFormat = true; }, "设置摄像头分辨率失败!\n", true},
    {"GetFormat", [](CameraScript& s) { s.failGetFormat = true; }, "获取摄像头分辨率失败!\n", true},
};

void PrintTo(const ConnectCase& c, std::ostream* out) {
    *out << c.name;
}

class ConnectFailureTest : public CaptureTest, public ::testing::WithParamInterface<ConnectCase> {};

TEST_P(ConnectFailureTest, ShowsItsTextAndLeavesTheButtonsUsable) {
    const ConnectCase& k = GetParam();
    if (k.script)
        k.script(camera_.script);
    CameraCapture& c = make(k.script ? forwarding() : CameraFactory{}, clock_);
    state_.recording = 1;  // as after pressing record with no camera
    if (k.connects) {
        ASSERT_TRUE(c.connectCamera());
        EXPECT_EQ(link_.posted(), (std::vector{kShowStatus, kDisableSize}));
        EXPECT_EQ(state_.recording, 1);
    } else {
        state_.captureThread = 1;
        EXPECT_EQ(c.captureThreadMain(), 0);
        // Recording is off again; record and size can be pressed; the dialog stays.
        EXPECT_EQ(link_.posted(), (std::vector{kShowStatus, kEnableRecord, kEnableSize}));
        EXPECT_EQ(state_.recording, 0);
        EXPECT_EQ(state_.captureThread, 0);
        EXPECT_FALSE(camera_.connected());
    }
    EXPECT_EQ(state_.statusText.get(), k.text);
}

INSTANTIATE_TEST_SUITE_P(Failures, ConnectFailureTest, ::testing::ValuesIn(kConnectCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CaptureTest, ConnectingConfiguresTheCameraAndEnablesBothButtons) {
    camera_.script.hasOverlay = true;
    CameraCapture& c = make();
    state_.captureHeight = 480;
    state_.captureWidth = 640;
    ASSERT_TRUE(c.connectCamera());
    EXPECT_EQ(link_.posted(), (std::vector{kEnableRecord, kEnableSize}));
    EXPECT_EQ(camera_.lastArgument(CameraRequest::Connect), 0);
    EXPECT_TRUE(camera_.overlayOn());
    EXPECT_TRUE(camera_.previewOn());
    EXPECT_EQ(camera_.lastArgument(CameraRequest::SetPreviewRate), 50);
    const CaptureParms& p = camera_.sequenceSetup();
    EXPECT_EQ(p.dwRequestMicroSecPerFrame, 50'000u);
    EXPECT_TRUE(p.fYield);
    EXPECT_EQ(p.wPercentDropForError, 50u);
    EXPECT_FALSE(p.fCaptureAudio);
    EXPECT_EQ(p.wNumVideoRequested, CaptureParms{}.wNumVideoRequested);  // kept as read
    // The format the driver wrote back is the one kept.
    EXPECT_EQ(state_.captureFormat.header.biWidth, 640);
    EXPECT_EQ(state_.captureFormat.header.biHeight, 480);
    EXPECT_EQ(state_.captureFormat.header.biSizeImage, camera_.format().biSizeImage);
    EXPECT_TRUE(state_.statusText.get().empty());
}

// A refused size must not leave the recorder describing frames that never come.
TEST_F(CaptureTest, RefusedSizeKeepsTheFormatTheFramesReallyHave) {
    camera_.script.failSetFormat = true;
    CameraCapture& c = make();
    state_.captureHeight = 480;
    state_.captureWidth = 640;
    ASSERT_TRUE(c.connectCamera());
    EXPECT_EQ(state_.captureFormat.header.biWidth, 320);
    EXPECT_EQ(state_.captureFormat.header.biHeight, 240);
    state_.recording = 1;
    c.startLoop();
    c.loopPass();
    grab(c);
    EXPECT_EQ(link_.displayChanges, 2);
    EXPECT_EQ(c.encoder().picturesHeldBack(), 2u);
}

TEST_F(CaptureTest, FramesOfTheWrongLengthAreNeitherShownNorEncoded) {
    camera_.script.initialFormat = makeBitmapInfo(320, 240, kBiRgb);
    CameraCapture& c = make();
    state_.recording = 1;
    ASSERT_TRUE(c.connectCamera());
    c.startLoop();
    for (size_t length : {320 * 240 * 3 - 1, 320 * 240 * 3 + 3, 0}) {
        ScriptedFrame frame;
        frame.length = length;
        camera_.queueFrame(frame);
    }
    c.loopPass();
    grab(c);
    grab(c);
    EXPECT_EQ(camera_.framesDelivered(), 3u);
    EXPECT_EQ(link_.displayChanges, 0);
    EXPECT_EQ(c.encoder().picturesHeldBack(), 0u);
}

TEST_F(CaptureTest, SizeSwitchReopensPreviewAndEncoderForTheNewSize) {
    // Uncompressed frames must match the format exactly, so a preview or encoder
    // still set up for 320 x 240 would refuse every 640 x 480 frame.
    camera_.script.initialFormat = makeBitmapInfo(320, 240, kBiRgb);
    CameraCapture& c = make();
    ASSERT_TRUE(c.connectCamera());
    c.startLoop();
    c.loopPass();
    ASSERT_EQ(link_.displayChanges, 1);

    state_.captureHeight = 480;
    state_.captureWidth = 640;
    grab(c);
    EXPECT_EQ(camera_.format().biWidth, 640);
    EXPECT_EQ(state_.captureFormat.header.biWidth, 640);
    EXPECT_EQ(state_.captureFormat.header.biHeight, 480);
    EXPECT_EQ(link_.displayChanges, 2);

    state_.recording = 1;
    for (int i = 0; i < 12; ++i)
        grab(c);
    state_.recording = 0;
    grab(c);  // closes the file, with every picture in it
    const auto files = recordingsIn(folder_);
    ASSERT_EQ(files.size(), 1u);
    const Scan s = scan(files[0]);
    EXPECT_EQ(s.header.width, 640);
    EXPECT_EQ(s.header.height, 480);
    EXPECT_EQ(s.records, 12);
    ASSERT_EQ(s.pictureSizes.size(), 12u);
    EXPECT_EQ(s.pictureSizes.front(), (std::pair{640, 480}));
    c.finishLoop();
}

TEST_F(CaptureTest, ARecordingThatGotNoPictureSaysSoWhenItStops) {
    camera_.script.failGrab = true;
    CameraCapture& c = make();
    ASSERT_TRUE(c.connectCamera());
    c.startLoop();
    state_.recording = 1;
    c.loopPass();
    grab(c);
    EXPECT_TRUE(state_.statusText.get().empty());
    state_.recording = 0;
    grab(c);
    EXPECT_NE(state_.recordingFailed, 0);
    EXPECT_EQ(state_.statusText.get(), "录像中没有画面!");
    EXPECT_EQ(link_.posted().back(), kShowStatus);
    c.finishLoop();
}

// ---- sizes the camera does not offer -------------------------------------------

// A camera that lacks the asked size records at the closest one it offers that the
// encoder takes, or, offering none the encoder takes, is scaled down to fit the
// asked size; the header, the pictures and the preview's format all say the same.
struct OfferedCase {
    const char* name;
    std::vector<FrameSize> offered;
    FrameSize asked;
    FrameSize captured;
    FrameSize recorded;
};

void PrintTo(const OfferedCase& c, std::ostream* out) {
    *out << c.name;
}

// The sizes a virtual camera of the kernel offers, and common webcam modes.
const std::vector<FrameSize> kWideSizes = {{320, 180}, {640, 360}, {640, 480}, {1280, 720}};
const OfferedCase kOfferedCases[] = {
    {"WideCameraSmall", kWideSizes, {320, 240}, {320, 180}, {320, 180}},
    {"WideCameraLarge", kWideSizes, {640, 480}, {640, 480}, {640, 480}},
    {"CifCamera", {{176, 144}, {352, 288}}, {320, 240}, {352, 288}, {352, 288}},
    {"CifCameraLarge", {{176, 144}, {352, 288}}, {640, 480}, {352, 288}, {352, 288}},
    {"HdOnlySmall", {{1280, 720}, {1920, 1080}}, {320, 240}, {1280, 720}, {320, 180}},
    {"HdOnlyLarge", {{1920, 1080}, {1280, 720}}, {640, 480}, {1280, 720}, {640, 360}},
    {"TallOnly", {{960, 1280}}, {640, 480}, {960, 1280}, {360, 480}},
};

class OfferedSizeTest : public CaptureTest, public ::testing::WithParamInterface<OfferedCase> {};

TEST_P(OfferedSizeTest, RecordsAtASizeTheCameraOffersAndTheHeaderSaysWhich) {
    const OfferedCase& k = GetParam();
    camera_.script.offeredSizes = k.offered;
    camera_.script.initialFormat =
        makeBitmapInfo(k.offered.front().width, k.offered.front().height, kFourccYuy2);
    CameraCapture& c = make();
    state_.captureHeight = k.asked.height;
    state_.captureWidth = k.asked.width;
    ASSERT_TRUE(c.connectCamera());
    EXPECT_TRUE(state_.statusText.get().empty()) << state_.statusText.get();
    EXPECT_EQ(camera_.format().biWidth, k.captured.width);
    EXPECT_EQ(camera_.format().biHeight, k.captured.height);
    EXPECT_EQ(state_.captureFormat.header.biWidth, k.captured.width);
    EXPECT_EQ(state_.captureFormat.header.biHeight, k.captured.height);

    state_.recording = 1;
    c.startLoop();
    for (int i = 0; i < 6; ++i)
        grab(c);
    EXPECT_EQ(link_.displayChanges, 6) << "the preview takes the frames as they are";
    c.finishLoop();
    const auto files = recordingsIn(folder_);
    ASSERT_EQ(files.size(), 1u);
    const Scan s = scan(files[0]);
    EXPECT_EQ(s.header.width, k.recorded.width);
    EXPECT_EQ(s.header.height, k.recorded.height);
    ASSERT_EQ(s.pictureSizes.size(), 6u);
    for (const auto& size : s.pictureSizes)
        EXPECT_EQ(size, (std::pair{k.recorded.width, k.recorded.height}));
}

INSTANTIATE_TEST_SUITE_P(Sizes, OfferedSizeTest, ::testing::ValuesIn(kOfferedCases),
                         [](const auto& info) { return std::string(info.param.name); });
// ---- the thread ---------------------------------------------------------------

// The thread wakes for each grab, 51 ms after the last, and for each look for a lost
// camera, every 2 s; a request in between wakes it without moving either.
TEST_F(CaptureTest, TheThreadWakesExactlyForGrabsLooksAndRequests) {
    ScheduleClock clock;
    CameraCapture& c = make(forwarding(), clock);
    state_.captureThread = 1;
    camera_.script.failGrab = true;
    camera_.script.grabFault = GrabFault::DeviceGone;
    link_.onPost = [&](const Posted&) {
        if (state_.statusText.get() == kCameraLostText)
            camera_.script.failConnect = true;  // still unplugged when looked for
    };
    clock.onWait = [&] {
        if (clock.waits.size() == 5) {
            state_.recording = 1;
            state_.captureWake.raise();
        }
        if (clock.waits.size() == 25)
            exit();
    };
    EXPECT_EQ(c.captureThreadMain(), 0);
    // Grabs fail from the first; the 21st, 1020 ms after it, finds the camera lost.
    std::vector<uint32_t> expected(21, kGrabIntervalMs + 1);  // 20 grabs and the request
    expected.insert(expected.end(), 4, kReconnectEveryMs);
    EXPECT_EQ(clock.waits, expected);
    EXPECT_EQ(camera_.count(CameraRequest::GrabFrame), 21u);
    EXPECT_EQ(camera_.count(CameraRequest::Connect), 4u);  // the first and three looks
    EXPECT_EQ(state_.cameraLosses, 1) << "the request was served: recording was on";
}

struct PaceCase {
    const char* name;
    FrameSize size;
    uint32_t wait;  // between grabs that each take 30 ms
};

const PaceCase kPaceCases[] = {
    {"Small", {320, 240}, kGrabIntervalMs + 1},
    {"Vga", {640, 480}, kGrabIntervalMs + 1},
    {"Hd", {1280, 720}, kGrabIntervalMs + 1 - 30},
    {"FullHd", {1920, 1080}, kGrabIntervalMs + 1 - 30},
};

void PrintTo(const PaceCase& c, std::ostream* out) {
    *out << c.name;
}

class GrabPaceTest : public CaptureTest, public ::testing::WithParamInterface<PaceCase> {};

// A grab that takes 30 ms (a large JPEG decoded, shown and encoded) delays the next
// one by as much at the specified sizes; above 640x480 the interval runs from when the
// grab was asked for, so the camera still gives a picture every 51 ms.
TEST_P(GrabPaceTest, TheIntervalRunsFromTheGrabOrAboveVgaFromItsAsking) {
    ScheduleClock clock;
    camera_.script.whileGrabbing = [&] { clock.advanceMs(30); };
    CameraCapture& c = make(forwarding(), clock);
    state_.captureHeight = GetParam().size.height;
    state_.captureWidth = GetParam().size.width;
    state_.captureThread = 1;
    clock.onWait = [&] {
        if (clock.waits.size() == 6)
            exit();
    };
    EXPECT_EQ(c.captureThreadMain(), 0);
    EXPECT_EQ(camera_.format().biWidth, GetParam().size.width);
    // The first wait follows the first grab, made at once.
    EXPECT_EQ(clock.waits, std::vector<uint32_t>(6, GetParam().wait));
    EXPECT_EQ(camera_.count(CameraRequest::GrabFrame), 6u);
}

INSTANTIATE_TEST_SUITE_P(Sizes, GrabPaceTest, ::testing::ValuesIn(kPaceCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Time that stands still: after the first grab the next one never comes by itself,
// so only a request can end the capture thread's wait. A plain sleep lasts until
// the test lets sleepers go. Both give up after 10 s so that a failed test ends.
class HeldClock final : public Clock {
public:
    uint32_t tickMs() override { return kStartTick; }
    RecordTime localTime() override { return recordTimeFromEpoch(kStart); }
    void sleepMs(uint32_t) override {
        std::unique_lock hold(mutex_);
        ++waits_;
        released_.wait_for(hold, 10s, [&] { return letGo_; });  // ends at letGo
    }
    bool waitMs(uint32_t, WakeSignal& signal, uint64_t seen) override {
        {
            std::scoped_lock hold(mutex_);
            ++waits_;
        }
        return signal.waitRealMs(10'000, seen);  // ends at a raise: time does not move
    }
    void letGo() {
        std::scoped_lock hold(mutex_);
        letGo_ = true;
        released_.notify_all();
    }
    // Sleeps and waits begun, the one under way included.
    int waits() const {
        std::scoped_lock hold(mutex_);
        return waits_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable released_;
    int waits_ = 0;
    bool letGo_ = false;
};

struct RequestCase {
    const char* name;
    void (*ask)(RecorderState&);
    // Read while the thread waits again (or has ended) after serving the request.
    bool (*served)(const RecorderState&, const ScriptedCamera&);
};

void PrintTo(const RequestCase& c, std::ostream* out) {
    *out << c.name;
}

const RequestCase kRequestCases[] = {
    {"Record", [](RecorderState& s) { s.recording = 1; },
     [](const RecorderState& s, const ScriptedCamera&) { return s.recordingFileOpen == 1; }},
    {"Size",
     [](RecorderState& s) {
         s.captureHeight = 480;
         s.captureWidth = 640;
     },
     [](const RecorderState&, const ScriptedCamera& camera) {
         return camera.format().biWidth == 640;
     }},
    {"Exit", [](RecorderState& s) { s.exitRequested = 1; },
     [](const RecorderState& s, const ScriptedCamera&) { return s.captureThread == 0; }},
};

class RequestTest : public CaptureTest, public ::testing::WithParamInterface<RequestCase> {};

// Between grabs the thread sleeps rather than polls, and a request from the dialog
// ends the sleep: it is served long before the next grab would come.
TEST_P(RequestTest, ARequestEndsTheWaitForTheNextGrab) {
    const RequestCase& k = GetParam();
    HeldClock clock;
    CameraCapture& c = make(forwarding(), clock);
    ASSERT_TRUE(c.startCaptureThread());
    ASSERT_TRUE(eventually([&] { return link_.displayChanges == 1 && clock.waits() == 1; }));

    k.ask(state_);
    state_.captureWake.raise();
    const bool prompt = eventually([&] { return clock.waits() == 2 || state_.captureThread == 0; });
    EXPECT_TRUE(prompt) << "the request waited for a grab that does not come";
    if (prompt) {
        EXPECT_TRUE(k.served(state_, camera_));
    }
    EXPECT_EQ(link_.displayChanges, 1) << "no grab is due: time stands still";

    exit();
    clock.letGo();
    ASSERT_TRUE(link_.waitFor(kUmClose));
    c.join();
    EXPECT_EQ(camera_.grabs(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Requests, RequestTest, ::testing::ValuesIn(kRequestCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CaptureTest, ExitWhileRecordingClosesTheWholeFileBeforeTheDialogEnds) {
    SystemClock clock;
    CameraCapture& c = make(forwarding(), clock);
    int fileOpenAtClose = -1;
    int framesAtClose = -1;
    link_.onPost = [&](const Posted& p) {
        if (p.message == kUmClose) {
            fileOpenAtClose = state_.recordingFileOpen;
            framesAtClose = link_.displayChanges;
        }
    };
    state_.recording = 1;
    ASSERT_TRUE(c.startCaptureThread());
    ASSERT_TRUE(eventually([&] { return link_.displayChanges >= 4; }));
    EXPECT_EQ(state_.recordingFileOpen, 1);
    exit();
    ASSERT_TRUE(link_.waitFor(kUmClose));
    c.join();

    EXPECT_EQ(fileOpenAtClose, 0);
    EXPECT_EQ(state_.captureThread, 0);
    EXPECT_FALSE(camera_.connected());
    EXPECT_EQ(link_.posted().back(), kClose);
    const auto files = recordingsIn(folder_);
    ASSERT_EQ(files.size(), 1u);
    const Scan s = scan(files[0]);
    EXPECT_EQ(s.end, ScanEnd::Eof);
    EXPECT_EQ(s.records, framesAtClose) << "every picture shown is in the file";
}

TEST_F(CaptureTest, ExitWhileConnectingTearsDownAfterTheConnectionCompletes) {
    SystemClock clock;
    ForwardingCamera::Gate gate;
    gate.open = false;
    CameraCapture& c = make(forwarding(&gate), clock);
    ASSERT_TRUE(c.startCaptureThread());
    gate.waitEntered();
    exit();
    gate.release();
    ASSERT_TRUE(link_.waitFor(kUmClose));
    c.join();
    EXPECT_EQ(camera_.count(CameraRequest::Connect), 1u);
    EXPECT_EQ(camera_.grabs(), 0u);
    EXPECT_EQ(camera_.count(CameraRequest::Disconnect), 1u);
    EXPECT_FALSE(camera_.hasCallback());
    EXPECT_EQ(link_.posted(), (std::vector{kEnableRecord, kEnableSize, kClose}));
    EXPECT_EQ(state_.captureThread, 0);
}

TEST_F(CaptureTest, RecordAfterAFailedConnectionStartsANewThreadThatRecordsAtOnce) {
    SystemClock clock;
    camera_.script.failConnect = true;
    CameraCapture& c = make(forwarding(), clock);
    ASSERT_TRUE(c.startCaptureThread());
    ASSERT_TRUE(eventually([&] { return state_.captureThread == 0; }));
    EXPECT_TRUE(recordingsIn(folder_).empty());

    camera_.script.failConnect = false;  // the camera is plugged in
    state_.recording = 1;
    ASSERT_TRUE(c.startCaptureThread());
    ASSERT_TRUE(eventually([&] { return state_.recordingFileOpen == 1; }));
    exit();
    ASSERT_TRUE(link_.waitFor(kUmClose));
    c.join();
    EXPECT_EQ(recordingsIn(folder_).size(), 1u);
}

}  // namespace
}  // namespace vq
