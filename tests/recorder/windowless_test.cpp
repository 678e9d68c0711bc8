// The recorder without a window, on a QCoreApplication alone: no widget, no GUI
// application, no display. The capture thread runs for real on the scripted
// camera; each test waits for what the thread has done, never for a while.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>
#include <QTranslator>

#include <atomic>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "recorder/preview.h"
#include "recorder/windowless.h"
#include "tests/recorder/capture_fixture.h"

namespace vq {
namespace {

using namespace capture_testing;

const auto* const kQt = ::testing::AddGlobalTestEnvironment(new QtAppEnvironment<QCoreApplication>);

constexpr int kGiveUpMs = 30'000;

std::string withHint(std::string_view why) {
    return std::string(why) + " (" + kNoCameraHint + ")";
}

class WindowlessTest : public ::testing::Test {
protected:
    void SetUp() override { folder_ = makeTestFolder("windowless"); }
    void TearDown() override { fs::remove_all(folder_); }

    WindowlessRecorder& make(CameraFactory factory) {
        state_.recordingClosed = [this](const fs::path& path) {
            closed_.push_back(path);  // capture thread; read after it has ended
        };
        WindowlessRecorder& r = recorder_.emplace(state_, std::move(factory), clock_);
        r.useFolder(folder_);
        r.tellLinesTo([this](std::string_view line) {
            std::scoped_lock hold(toldLock_);
            told_.emplace_back(line);
        });
        return r;
    }
    WindowlessRecorder& make() {
        return make(
            [this] { return std::make_unique<ForwardingCamera>(camera_, nullptr, &grabs_); });
    }

    // Runs the recorder to its end; `step` is called on the event loop until it
    // returns true. A recorder that does not end in time is told to exit and fails.
    int run(WindowlessRecorder& r, std::function<bool()> step = {}) {
        QTimer poll;
        poll.setInterval(2);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (step && step())
                step = {};
        });
        poll.start();
        bool gaveUp = false;
        QTimer::singleShot(kGiveUpMs, &r, [&] {
            gaveUp = true;
            r.command(kIdExit);
        });
        r.initialise();
        const int result = r.exec();
        EXPECT_FALSE(gaveUp) << "the recorder did not end by itself";
        EXPECT_EQ(state_.captureThread, 0);
        return result;
    }

    fs::path folder_;
    RecorderState state_;
    ScriptedCamera camera_;
    std::atomic<uint64_t> grabs_{0};  // capture thread
    ManualClock clock_{kStart, kStartTick};
    std::vector<fs::path> closed_;
    std::mutex toldLock_;
    std::vector<std::string> told_;  // UI thread, and the capture thread's reports; read after
    std::optional<WindowlessRecorder> recorder_;
};

TEST_F(WindowlessTest, RecordsFromTheFirstFrameUntilTheExitCommandAndClosesTheWholeFile) {
    WindowlessRecorder& r = make();
    const int result = run(r, [&] {
        if (grabs_.load(std::memory_order_acquire) < 20 || !state_.recordingFileOpen)
            return false;
        r.command(kIdExit);
        return true;
    });
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(r.ended());
    const auto files = recordingsIn(folder_);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(closed_, files);
    const Scan s = scan(files[0]);
    EXPECT_EQ(s.end, ScanEnd::Eof);
    EXPECT_EQ(s.records, int(camera_.framesDelivered())) << "the encoder was drained into it";
    EXPECT_GE(s.records, 20);
    EXPECT_EQ(state_.recordingFailed, 0);
    EXPECT_TRUE(told_.empty()) << told_.front();
}

TEST_F(WindowlessTest, RecordForEndsItselfOnceItsTimeIsUp) {
    WindowlessRecorder& r = make();
    r.recordFor(1);
    EXPECT_EQ(run(r), 0);
    const auto files = recordingsIn(folder_);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(scan(files[0]).end, ScanEnd::Eof);
    EXPECT_TRUE(told_.empty()) << told_.front();
}

// No camera to make, or one that does not connect: one line with the reason and
// the hint, status 1, no file, with or without a time to record.
struct NoCameraCase {
    const char* name;
    bool makesNone;
    int recordSeconds;
    std::string_view why;
};

const NoCameraCase kNoCameraCases[] = {
    {"NoneToMake", true, 0, "创建视频捕获窗口失败!"},
    {"NotConnecting", false, 0, "连接摄像头失败!"},
    {"NotConnectingForARecord", false, 5, "连接摄像头失败!"},
};

class NoCameraTest : public WindowlessTest, public ::testing::WithParamInterface<NoCameraCase> {};

TEST_P(NoCameraTest, SaysWhyInOneLineAndEndsWithStatus1) {
    const NoCameraCase& k = GetParam();
    camera_.script.failConnect = true;
    WindowlessRecorder& r =
        k.makesNone ? make([] { return std::unique_ptr<CameraDriver>(); }) : make();
    r.recordFor(k.recordSeconds);
    EXPECT_EQ(run(r), 1);
    EXPECT_EQ(told_, std::vector{withHint(k.why)});
    EXPECT_TRUE(recordingsIn(folder_).empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, NoCameraTest, ::testing::ValuesIn(kNoCameraCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A folder where no file can be made. Recording until told to stop, nobody is
// there to try again: the program ends with status 1 (a service restarts it).
// With a time to record it ends as the dialog's --record does, and main's status
// says the failure.
struct UnwritableCase {
    const char* name;
    int recordSeconds;
    int result;
};

class UnwritableTest : public WindowlessTest,
                       public ::testing::WithParamInterface<UnwritableCase> {};

TEST_P(UnwritableTest, AFileThatCannotBeMadeEndsTheRecordingAndIsToldOnce) {
    const UnwritableCase& k = GetParam();
    const fs::path notAFolder = folder_ / "file";
    std::ofstream(notAFolder) << "x";
    WindowlessRecorder& r = make();
    r.useFolder(notAFolder);
    r.recordFor(k.recordSeconds);
    EXPECT_EQ(run(r), k.result);
    EXPECT_EQ(state_.recordingFailed, kRecordingNotWritten);
    EXPECT_EQ(told_, std::vector<std::string>{std::string(kRecordingFailedText)});
    EXPECT_TRUE(closed_.empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, UnwritableTest,
                         ::testing::Values(UnwritableCase{"UntilStopped", 0, 1},
                                           UnwritableCase{"ForAWhile", 600, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// What the dialog would paint on its status line is told once each, in the
// language installed; a refusal to stream the capture thread reports itself.
struct LanguageCase {
    const char* name;
    bool english;
    std::string lost;
    std::string back;
};

class StatusLineTest : public WindowlessTest, public ::testing::WithParamInterface<LanguageCase> {};

TEST_P(StatusLineTest, EachStatusIsToldOnceInTheLanguageInstalled) {
    const LanguageCase& k = GetParam();
    QTranslator english;
    if (k.english) {
        ASSERT_TRUE(english.load(QStringLiteral(":/translations/vq_en.qm")));
        ASSERT_TRUE(QCoreApplication::installTranslator(&english));
    }
    WindowlessRecorder& r = make();
    int step = 0;
    const int result = run(r, [&] {
        switch (step) {
            case 0:
                if (!state_.recordingFileOpen)
                    return false;
                // As the capture thread tells them, one event after another.
                showStatus(state_, r, kCameraLostText);
                showStatus(state_, r, kCameraLostText);
                break;
            case 1:
                showStatus(state_, r, std::string(kCannotStreamText) + "no bandwidth");
                break;
            case 2:
                showStatus(state_, r, kCameraBackText);
                break;
            default:
                r.command(kIdExit);
                return true;
        }
        ++step;
        return false;
    });
    QCoreApplication::removeTranslator(&english);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(told_, (std::vector{k.lost, k.back}));
}

INSTANTIATE_TEST_SUITE_P(
    Languages, StatusLineTest,
    ::testing::Values(LanguageCase{"Chinese", false, std::string(kCameraLostText),
                                   std::string(kCameraBackText)},
                      LanguageCase{"English", true, "The camera is disconnected, reconnecting...",
                                   "The camera is connected again"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vq
