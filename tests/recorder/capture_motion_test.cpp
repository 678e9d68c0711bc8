// The capture thread recording on movement, with the test camera's motion scene on
// a manual clock: what is recorded, from where to where, and what is held meanwhile.
#include <algorithm>

#include "platform/test_motion_scene.h"
#include "tests/recorder/capture_fixture.h"

namespace vq::capture_testing {
namespace {

constexpr uint32_t kEveryMs = kGrabIntervalMs + 1;

// Whether an H.264 unit holds a key (IDR) picture.
bool holdsKeyPicture(std::span<const uint8_t> unit) {
    for (size_t i = 0; i + 3 < unit.size(); ++i)
        if (unit[i] == 0 && unit[i + 1] == 0 && unit[i + 2] == 1 && (unit[i + 3] & 0x1f) == 5)
            return true;
    return false;
}

struct Recording {
    uint32_t firstTick = 0;
    uint32_t lastTick = 0;
    bool beginsAtKey = false;
    bool ticksAscend = true;
    int records = 0;
    int pictures = 0;
    ScanEnd end = ScanEnd::None;
};

Recording look(const fs::path& path) {
    Recording out;
    RecordScanner scanner;
    EXPECT_TRUE(scanner.open(path)) << scanner.error();
    VideoDecoder decoder;
    EXPECT_TRUE(decoder.open(VideoCodec::H264, {}, 0, 0, true));
    auto count = [&](const AVFrame&) { ++out.pictures; };
    while (auto r = scanner.next()) {
        if (out.records++ == 0) {
            out.firstTick = r->header.tick;
            out.beginsAtKey = holdsKeyPicture(r->video.subspan(4));
        } else {
            out.ticksAscend = out.ticksAscend && r->header.tick - out.lastTick - 1 < 0x7fffffffu;
        }
        out.lastTick = r->header.tick;
        EXPECT_TRUE(decoder.decode(r->video.subspan(4), count));
    }
    decoder.drain(count);
    out.end = scanner.end();
    return out;
}

class MotionCaptureTest : public CaptureTest {
protected:
    // Connected to the motion scene with movement at `starts`, recording on movement.
    CameraCapture& start(std::vector<uint32_t> starts, MotionSettings settings,
                         int segmentMinutes = 0) {
        state_.recordingClosed = [this](const fs::path& p) { closed_.push_back(p); };
        CameraCapture& c =
            make([this, starts] { return makeMotionSceneCamera(starts, clock_); }, clock_);
        c.recordOnMovement(settings);
        c.cutEvery(segmentMinutes);
        connectTick_ = clock_.tickMs();
        EXPECT_TRUE(c.connectCamera());
        state_.recording = 1;
        c.startLoop();
        c.loopPass();
        return c;
    }
    // Grabs until `ms` after the connection, checking the queue all along.
    void runUntil(CameraCapture& c, uint32_t ms) {
        while (clock_.tickMs() - connectTick_ < ms) {
            grab(c);
            const PreRoll& queue = c.motion()->queue();
            ASSERT_LE(queue.bytes(), queue.byteBound());
            maxQueued_ = std::max(maxQueued_, queue.bytes());
        }
    }

    uint32_t connectTick_ = 0;
    size_t maxQueued_ = 0;
    std::vector<fs::path> closed_;
};

// Each movement its own file: from a key picture at least --before seconds before
// the block first moved, to --after seconds after it last did, within a group.
TEST_F(MotionCaptureTest, EachMovementIsRecordedWithTheSecondsBeforeAndAfterIt) {
    const MotionSettings settings{50, 5, 10};
    CameraCapture& c = start({12, 40}, settings);
    runUntil(c, 60'000);
    exit();
    c.runCaptureLoop();

    ASSERT_EQ(closed_.size(), 2u);
    EXPECT_EQ(recordingsIn(folder_).size(), 2u);
    for (size_t i = 0; i < closed_.size(); ++i) {
        SCOPED_TRACE(closed_[i].filename().string());
        const uint32_t moved = connectTick_ + (i == 0 ? 12'000u : 40'000u);
        const uint32_t stopped = moved + MotionScene::kMoveMs;
        const Recording r = look(closed_[i]);
        EXPECT_EQ(r.end, ScanEnd::Eof);
        EXPECT_TRUE(r.beginsAtKey);
        EXPECT_TRUE(r.ticksAscend);
        EXPECT_EQ(r.pictures, r.records);
        const int32_t before = int32_t(moved - r.firstTick);
        EXPECT_GE(before, 5000) << "the seconds before the movement";
        EXPECT_LE(before, 5000 + 3000) << "not many more";
        const int32_t after = int32_t(r.lastTick - stopped);
        EXPECT_GE(after, 10'000 - 2 * int32_t(kEveryMs)) << "the seconds after it";
        EXPECT_LE(after, 10'000) << "and no more";
    }
    EXPECT_GT(maxQueued_, 0u);
}

// Camera noise on a still picture: nothing recorded, nothing failed, and the queue
// holds the seconds before, from a key picture, within its bound (640x480: 900 KB).
TEST_F(MotionCaptureTest, AStillNoisyPictureRecordsNothing) {
    state_.askSize({640, 480});
    CameraCapture& c = start({}, MotionSettings{50, 5, 10});
    runUntil(c, 20'000);
    const PreRoll& queue = c.motion()->queue();
    EXPECT_EQ(queue.byteBound(), 900'000u);
    EXPECT_GE(queue.spanMs(), 5000u);
    EXPECT_LT(queue.spanMs(), 5000u + 10 * kEveryMs);
    EXPECT_GT(queue.bytes(), 0u);
    exit();
    c.runCaptureLoop();
    EXPECT_TRUE(closed_.empty());
    EXPECT_TRUE(recordingsIn(folder_).empty());
    EXPECT_EQ(state_.recordingFailed.load(), 0);
    EXPECT_EQ(state_.statusText.get(), kWaitingForMovementText);
}

// The status line follows: waiting, recording, waiting again.
TEST_F(MotionCaptureTest, TheStatusSaysWhetherItWaitsOrRecords) {
    CameraCapture& c = start({2}, MotionSettings{50, 1, 1});
    EXPECT_EQ(state_.statusText.get(), kWaitingForMovementText);
    runUntil(c, 2500);
    EXPECT_EQ(state_.statusText.get(), kRecordingMovementText);
    EXPECT_EQ(state_.recordingFileOpen.load(), 1);
    runUntil(c, 7000);
    EXPECT_EQ(state_.statusText.get(), kWaitingForMovementText);
    EXPECT_EQ(state_.recordingFileOpen.load(), 0);
    EXPECT_EQ(closed_.size(), 1u);
}

// With segments, a file of movement is cut at the boundary like any other, and the
// next one starts at it; the recording switch turned off ends it at once.
TEST_F(MotionCaptureTest, SegmentsCutAFileOfMovement) {
    // kStart is 12:00:00 UTC; a boundary at each whole minute of the local day.
    const RecordTime t0 = clock_.localTime();
    const uint32_t toMinute = uint32_t(60 - t0.second) * 1000;
    CameraCapture& c = start({toMinute / 1000 - 1}, MotionSettings{50, 2, 30}, 1);
    runUntil(c, toMinute + 2000);
    state_.recording = 0;
    clock_.advanceMs(kEveryMs);
    c.loopPass();
    ASSERT_EQ(closed_.size(), 2u);
    const Recording first = look(closed_[0]), second = look(closed_[1]);
    EXPECT_TRUE(first.beginsAtKey);
    EXPECT_TRUE(second.beginsAtKey);
    EXPECT_EQ(second.firstTick, first.lastTick + kEveryMs) << "no picture lost or repeated";
    EXPECT_EQ(second.end, ScanEnd::Eof);
}

}  // namespace
}  // namespace vq::capture_testing
