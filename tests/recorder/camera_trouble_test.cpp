// The capture thread with a camera in trouble: lost (unplugged, its stream broken)
// and back, or there but refusing to stream.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "recorder/capture_thread.h"
#include "tests/recorder/capture_fixture.h"

namespace vq {
namespace {

using namespace capture_testing;

// ---- a camera lost and back ------------------------------------------------------

struct FailureRunCase {
    const char* name;
    GrabFault fault;
    uint32_t failingMs;
    bool lost;
};

void PrintTo(const FailureRunCase& c, std::ostream* out) {
    *out << c.name;
}

const FailureRunCase kFailureRuns[] = {
    {"GoneForASecond", GrabFault::DeviceGone, kCameraLostAfterMs, true},
    {"BrokenForASecond", GrabFault::StreamBroken, kCameraLostAfterMs, true},
    {"GoneForLessThanASecond", GrabFault::DeviceGone, kCameraLostAfterMs - 60, false},
    {"BrokenForLessThanASecond", GrabFault::StreamBroken, kCameraLostAfterMs - 60, false},
    {"LateForLong", GrabFault::NoFrame, 10 * kCameraLostAfterMs, false},
};

class FailureRunTest : public CaptureTest, public ::testing::WithParamInterface<FailureRunCase> {};

TEST_P(FailureRunTest, OnlyASecondOfLossesClosesTheCamera) {
    const FailureRunCase& k = GetParam();
    CameraCapture& c = make();
    ASSERT_TRUE(c.connectCamera());
    c.startLoop();
    grab(c);
    camera_.script.failGrab = true;
    camera_.script.grabFault = k.fault;
    // The run starts at the first failed grab; each grab comes 51 ms after the last,
    // until one comes at least failingMs after the first.
    grab(c);
    for (uint32_t failing = 0; failing < k.failingMs; failing += kGrabIntervalMs + 1)
        grab(c);
    EXPECT_EQ(c.cameraConnected(), !k.lost);
    EXPECT_EQ(camera_.connected(), !k.lost);
    EXPECT_EQ(link_.reported().size(), k.lost ? 1u : 0u);
    c.finishLoop();
}

INSTANTIATE_TEST_SUITE_P(Runs, FailureRunTest, ::testing::ValuesIn(kFailureRuns),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CaptureTest, AFrameBetweenFailuresKeepsTheCamera) {
    CameraCapture& c = make();
    ASSERT_TRUE(c.connectCamera());
    c.startLoop();
    camera_.script.grabFault = GrabFault::DeviceGone;
    for (int round = 0; round < 3; ++round) {
        camera_.script.failGrab = true;
        for (int i = 0; i < 18; ++i)  // 918 ms of losses
            grab(c);
        camera_.script.failGrab = false;
        grab(c);
    }
    EXPECT_TRUE(c.cameraConnected());
    EXPECT_TRUE(link_.reported().empty());
    c.finishLoop();
}

// Unplugged while recording: what was recorded is finished in its own file, the
// device is let go, looked for every two seconds, and once back a new file begins.
TEST_F(CaptureTest, ALostCameraEndsTheFileAndABackOneStartsANewFile) {
    CameraCapture& c = make();
    state_.recording = 1;
    ASSERT_TRUE(c.connectCamera());
    c.startLoop();
    for (int i = 0; i < 10; ++i)
        grab(c);
    ASSERT_EQ(state_.recordingFileOpen, 1);

    camera_.script.failGrab = true;
    camera_.script.grabFault = GrabFault::DeviceGone;
    camera_.script.failConnect = true;  // unplugged: it cannot be connected either
    while (c.cameraConnected())
        grab(c);
    EXPECT_EQ(state_.recordingFileOpen, 0);
    EXPECT_FALSE(camera_.connected()) << "the device is let go, so that it can come back";
    EXPECT_EQ(state_.statusText.get(), kCameraLostText);
    EXPECT_EQ(state_.cameraLosses, 1);
    EXPECT_EQ(state_.recording, 1) << "the user still wants a recording";
    EXPECT_EQ(link_.reported(), std::vector<std::string>{"camera lost: the device is gone"});
    auto files = recordingsIn(folder_);
    ASSERT_EQ(files.size(), 1u);
    const Scan first = scan(files[0]);
    EXPECT_EQ(first.end, ScanEnd::Eof);
    EXPECT_EQ(first.records, 10) << "every picture before the loss is in the file";
    EXPECT_EQ(first.pictureSizes.size(), 10u);

    // Looked for every two seconds, quietly while it is still missing.
    const size_t connects = camera_.count(CameraRequest::Connect);
    clock_.advanceMs(kReconnectEveryMs - 1);
    c.loopPass();
    EXPECT_EQ(camera_.count(CameraRequest::Connect), connects);
    clock_.advanceMs(1);
    c.loopPass();
    EXPECT_EQ(camera_.count(CameraRequest::Connect), connects + 1);
    EXPECT_EQ(state_.statusText.get(), kCameraLostText);

    camera_.script.failConnect = false;  // plugged in again
    camera_.script.failGrab = false;
    clock_.advanceMs(kReconnectEveryMs);
    c.loopPass();
    ASSERT_TRUE(c.cameraConnected());
    EXPECT_EQ(state_.statusText.get(), kCameraLostText) << "connected, but nothing delivered yet";
    grab(c);
    EXPECT_EQ(state_.statusText.get(), kCameraBackText);
    EXPECT_EQ(link_.reported().back(), "camera back");
    for (int i = 0; i < 4; ++i)
        grab(c);
    EXPECT_EQ(state_.recordingFileOpen, 1);
    c.finishLoop();
    files = recordingsIn(folder_);
    ASSERT_EQ(files.size(), 2u) << "the recording goes on under a new name";
    std::sort(files.begin(), files.end());
    const Scan second = scan(files[1]);
    EXPECT_EQ(second.end, ScanEnd::Eof);
    EXPECT_GE(second.records, 4);
    EXPECT_EQ(scan(files[0]).records, 10) << "the first file is left as it was";
}

// A camera that comes back but whose stream breaks again before it delivers (a
// driver that keeps failing) is one loss: no "back" in between, no file without
// pictures, nothing counted twice.
TEST_F(CaptureTest, ALostCameraIsBackOnlyOnceItDeliversAFrame) {
    CameraCapture& c = make();
    state_.recording = 1;
    ASSERT_TRUE(c.connectCamera());
    c.startLoop();
    for (int i = 0; i < 5; ++i)
        grab(c);
    camera_.script.failGrab = true;
    camera_.script.grabFault = GrabFault::StreamBroken;
    while (c.cameraConnected())
        grab(c);
    for (int look = 0; look < 3; ++look) {
        clock_.advanceMs(kReconnectEveryMs);
        c.loopPass();  // connects again
        ASSERT_TRUE(c.cameraConnected());
        while (c.cameraConnected())
            grab(c);
    }
    EXPECT_EQ(camera_.count(CameraRequest::Connect), 4u);
    EXPECT_EQ(link_.reported(), std::vector<std::string>{"camera lost: its stream broke"});
    EXPECT_EQ(state_.statusText.get(), kCameraLostText);
    EXPECT_EQ(state_.cameraLosses, 1);
    EXPECT_EQ(recordingsIn(folder_).size(), 1u) << "no file for a camera that delivered nothing";

    camera_.script.failGrab = false;
    clock_.advanceMs(kReconnectEveryMs);
    c.loopPass();
    for (int i = 0; i < 3; ++i)
        grab(c);
    EXPECT_EQ(link_.reported().back(), "camera back");
    EXPECT_EQ(state_.statusText.get(), kCameraBackText);
    c.finishLoop();
    auto files = recordingsIn(folder_);
    ASSERT_EQ(files.size(), 2u);
    std::sort(files.begin(), files.end());
    EXPECT_EQ(scan(files[0]).records, 5);
    EXPECT_EQ(scan(files[1]).records, 3);
    EXPECT_EQ(state_.recordingFailed, 0);
}

// A camera that connects but cannot stream (uvcvideo when the USB bus lacks the
// bandwidth) is not lost: the user is told why, once; the stream is asked for every
// two seconds on the same connection; no file is made until a frame comes, and then
// the camera is back and the recording starts.
TEST_F(CaptureTest, ACameraThatCannotStreamIsToldWhyOnceAndRecordsOnceItStreams) {
    camera_.script.failGrab = true;
    camera_.script.grabFault = GrabFault::CannotStream;
    camera_.script.grabError = ENOSPC;
    CameraCapture& c = make();
    state_.recording = 1;
    ASSERT_TRUE(c.connectCamera());
    c.startLoop();
    c.loopPass();
    for (int round = 0; round < 5; ++round) {
        const size_t grabs = camera_.count(CameraRequest::GrabFrame);
        for (uint32_t waited = 0; waited + kGrabIntervalMs + 1 < kReconnectEveryMs;
             waited += kGrabIntervalMs + 1)
            grab(c);
        EXPECT_EQ(camera_.count(CameraRequest::GrabFrame), grabs) << "asked again too soon";
        clock_.advanceMs(kReconnectEveryMs);
        c.loopPass();
        EXPECT_EQ(camera_.count(CameraRequest::GrabFrame), grabs + 1);
    }
    const std::string why = "the camera cannot stream: not enough USB bandwidth";
    EXPECT_EQ(link_.reported(), std::vector<std::string>{why});
    EXPECT_EQ(state_.statusText.get(), why);
    EXPECT_TRUE(c.cameraConnected());
    EXPECT_EQ(camera_.count(CameraRequest::Connect), 1u);
    EXPECT_EQ(state_.cameraLosses, 0);
    EXPECT_EQ(state_.recordingFileOpen, 0);
    EXPECT_TRUE(recordingsIn(folder_).empty());

    camera_.script.failGrab = false;  // the bandwidth came free
    clock_.advanceMs(kReconnectEveryMs);
    c.loopPass();
    for (int i = 0; i < 3; ++i)
        grab(c);
    EXPECT_EQ(link_.reported(), (std::vector<std::string>{why, "camera back"}));
    EXPECT_EQ(state_.statusText.get(), kCameraBackText);
    EXPECT_EQ(state_.recordingFileOpen, 1);
    c.finishLoop();
    const auto files = recordingsIn(folder_);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(scan(files[0]).records, 4);
    EXPECT_EQ(state_.recordingFailed, 0);
}

// The stream refused after it ran ends the file there, like a loss; the next frames
// begin another.
TEST_F(CaptureTest, AStreamRefusedAfterFramesEndsTheFile) {
    CameraCapture& c = make();
    state_.recording = 1;
    ASSERT_TRUE(c.connectCamera());
    c.startLoop();
    for (int i = 0; i < 4; ++i)
        grab(c);
    camera_.script.failGrab = true;
    camera_.script.grabFault = GrabFault::CannotStream;
    camera_.script.grabError = EINVAL;
    grab(c);
    EXPECT_EQ(state_.recordingFileOpen, 0);
    EXPECT_EQ(state_.cameraLosses, 1) << "the time until the next frame goes unrecorded";
    EXPECT_EQ(link_.reported(),
              std::vector<std::string>{"the camera cannot stream: Invalid argument"});
    camera_.script.failGrab = false;
    clock_.advanceMs(kReconnectEveryMs);
    c.loopPass();
    grab(c);
    c.finishLoop();
    auto files = recordingsIn(folder_);
    ASSERT_EQ(files.size(), 2u);
    std::sort(files.begin(), files.end());
    EXPECT_EQ(scan(files[0]).records, 4);
    EXPECT_EQ(scan(files[1]).records, 2);
}

TEST_F(CaptureTest, ACameraLostWhileNotRecordingLeavesNoGap) {
    CameraCapture& c = make();
    ASSERT_TRUE(c.connectCamera());
    c.startLoop();
    camera_.script.failGrab = true;
    camera_.script.grabFault = GrabFault::StreamBroken;
    while (c.cameraConnected())
        grab(c);
    EXPECT_EQ(state_.cameraLosses, 0);
    EXPECT_EQ(link_.reported(), std::vector<std::string>{"camera lost: its stream broke"});
    EXPECT_TRUE(recordingsIn(folder_).empty());
    c.finishLoop();
}
// The whole thread on the manual clock: a camera lost after its first frame, and
// the exit button pressed as the loss is shown.
TEST_F(CaptureTest, ExitWhileTheCameraIsLostEndsTheThread) {
    ScheduleClock clock;
    CameraCapture& c = make(forwarding(), clock);
    state_.recording = 1;
    state_.captureThread = 1;
    camera_.script.grabFault = GrabFault::DeviceGone;
    clock.onWait = [&] { camera_.script.failGrab = true; };  // after the first pass's frame
    link_.onPost = [&](const Posted& p) {
        if (p.message == kUmShowStatus && state_.statusText.get() == kCameraLostText) {
            state_.exitRequested = 1;
            state_.captureWake.raise();
        }
    };
    EXPECT_EQ(c.captureThreadMain(), 0);
    EXPECT_EQ(link_.posted().back(), kClose);
    EXPECT_EQ(state_.captureThread, 0);
    EXPECT_FALSE(camera_.connected());
    const auto files = recordingsIn(folder_);
    ASSERT_EQ(files.size(), 1u);
    const Scan s = scan(files[0]);
    EXPECT_EQ(s.end, ScanEnd::Eof);
    EXPECT_EQ(s.records, 1);
}

}  // namespace
}  // namespace vq
