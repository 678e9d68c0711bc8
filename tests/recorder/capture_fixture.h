// The capture thread's test fixture: a scripted camera behind the thread, a
// dialog link that remembers, a private folder, a manual clock, and a look at the
// recordings made. Shared by the capture thread's test files.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "common/record_scanner.h"
#include "player/engine/video_decoder.h"
#include "recorder/capture_thread.h"
#include "tests/recorder/recorder_test_support.h"

namespace vq::capture_testing {

using namespace testing_support;

constexpr std::time_t kStart = 1765800000;
constexpr uint32_t kStartTick = 0xFFFFF000;

constexpr Posted kShowStatus{kUmShowStatus, 0, 0};
constexpr Posted kClose{kUmClose, 0, 0};
constexpr Posted kEnableRecord{kUmEnableControl, kIdRecord, 1};
constexpr Posted kEnableSize{kUmEnableControl, kIdSize, 1};
constexpr Posted kDisableSize{kUmEnableControl, kIdSize, 0};

struct Scan {
    RecordingFileHeader header;
    int records = 0;
    ScanEnd end = ScanEnd::None;
    std::vector<std::pair<int, int>> pictureSizes;
};

inline Scan scan(const fs::path& path) {
    Scan out;
    RecordScanner scanner;
    EXPECT_TRUE(scanner.open(path)) << scanner.error();
    out.header = scanner.fileHeader();
    VideoDecoder decoder;
    EXPECT_TRUE(decoder.open(VideoCodec::H264, {}, 0, 0, true));
    auto sizes = [&](const AVFrame& f) { out.pictureSizes.emplace_back(f.width, f.height); };
    while (auto r = scanner.next()) {
        ++out.records;
        EXPECT_TRUE(decoder.decode(r->video.subspan(4), sizes));
    }
    decoder.drain(sizes);
    out.end = scanner.end();
    return out;
}

class CaptureTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = makeTestFolder("capture");
        state_.recordingsFolder = folder_;
    }
    void TearDown() override { fs::remove_all(folder_); }

    CameraFactory forwarding(ForwardingCamera::Gate* gate = nullptr) {
        return [this, gate] { return std::make_unique<ForwardingCamera>(camera_, gate); };
    }
    CameraCapture& make(CameraFactory factory, Clock& clock) {
        return capture_.emplace(state_, link_, std::move(factory), clock);
    }
    CameraCapture& make() { return make(forwarding(), clock_); }

    // As the exit button does.
    void exit() {
        state_.exitRequested = 1;
        state_.captureWake.raise();
    }

    // One grab: the clock moves past the interval, then a pass runs.
    void grab(CameraCapture& c) {
        clock_.advanceMs(kGrabIntervalMs + 1);
        c.loopPass();
    }

    fs::path folder_;
    RecorderState state_;
    FakeDialogLink link_;
    ScriptedCamera camera_;
    ManualClock clock_{kStart, kStartTick};
    std::optional<CameraCapture> capture_;
};

// A manual clock whose waits are logged: the thread's schedule, exactly.
class ScheduleClock final : public Clock {
public:
    uint32_t tickMs() override { return manual_.tickMs(); }
    RecordTime localTime() override { return manual_.localTime(); }
    void sleepMs(uint32_t ms) override { manual_.sleepMs(ms); }
    void advanceMs(uint32_t ms) { manual_.advanceMs(ms); }
    bool waitMs(uint32_t ms, WakeSignal& signal, uint64_t seen) override {
        waits.push_back(ms);
        if (onWait)
            onWait();
        return manual_.waitMs(ms, signal, seen);
    }
    std::vector<uint32_t> waits;
    std::function<void()> onWait;

private:
    ManualClock manual_{kStart, kStartTick};
};

}  // namespace vq::capture_testing
