// The recorder's dialog, its status line and its preview overlays, in the user's
// language.
#include <QAbstractButton>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "common/ui_language.h"
#include "recorder/recorder_dialog.h"
#include "tests/language/language_expectation.h"
#include "tests/player/widgets_environment.h"
#include "tests/recorder/recorder_test_support.h"

namespace vq {
namespace {

namespace fs = std::filesystem;
using namespace vq::testing_support;

const auto* const kApp = ::testing::AddGlobalTestEnvironment(new WidgetsEnvironment);
// Must stay second: environments are set up in the order of registration, and the language is
// installed once the widgets environment is up.
const auto* const kLanguage = ::testing::AddGlobalTestEnvironment(new LanguageEnvironment);

class RecorderLanguage : public ::testing::Test {
protected:
    // Ends the dialog while the state and the clock it was built on still exist.
    void TearDown() override { dialog_.reset(); }

    // The state and the clock come before dialog_ because its initialiser uses both, and members
    // are initialised in declaration order.
    RecorderState state_;
    SystemClock clock_;
    // A camera that cannot be made: the capture thread says so and ends.
    std::optional<RecorderDialog> dialog_{std::in_place, state_, [] { return nullptr; }, clock_};
};

TEST_F(RecorderLanguage, DialogButtonsStatusesAndOverlaysSpeakTheLanguage) {
    RecorderDialog& d = *dialog_;
    d.useFolder(makeTestFolder("language"));
    d.recordFor(60);
    expectText(d.button(kIdSize)->text(), text("高清显示", "HD view"));
    expectText(d.button(kIdFolder)->text(), text("查看文件", "Show files"));
    expectText(d.button(kIdExit)->text(), text("退出程序", "Quit"));
    // The Chinese label before the first recording differs from the one after a stop, checked
    // further down, while the English is the same for both. Only the Chinese run can tell the two
    // apart.
    expectText(d.button(kIdRecord)->text(), text("开始录制", "Start recording"));
    d.initialise();
    expectText(d.button(kIdRecord)->text(), text("停止记录", "Stop recording"));
    // The capture thread clears its flag when it ends. Waiting for that makes the failed camera's
    // status certain to have been raised before it is checked.
    EXPECT_TRUE(waitWithEvents([&] { return !state_.captureThread.load(); }));
    // Delivers what is still queued for this thread when the wait ends, so the status and the
    // button are read after those events took effect.
    QCoreApplication::sendPostedEvents();
    expectText(d.shownStatus(), text("创建视频捕获窗口失败!", "Could not open the camera!"));
    expectText(d.button(kIdRecord)->text(), text("开始记录", "Start recording"));
    d.command(kIdSize);
    // The size reached is read from the state rather than assumed. The button names the size it
    // would switch to: at a width of 640 it offers the SD view, otherwise the HD view.
    const bool large = state_.captureWidth.load() == 640;
    expectText(d.button(kIdSize)->text(),
               large ? text("普清显示", "SD view") : text("高清显示", "HD view"));
    // Covers buttons not named above too. In a Chinese run the first half of the condition is
    // already true, so nothing is required of them.
    for (const QAbstractButton* b : d.findChildren<QAbstractButton*>())
        EXPECT_TRUE(!expectEnglish() || !hasChinese(b->text())) << b->text().toStdString();
    EXPECT_TRUE(!expectEnglish() || !hasChinese(d.windowTitle()));

    const struct {
        std::string_view status;
        Text shown;
    } statuses[] = {
        {kCameraLostText,
         text("摄像头连接已断开,正在重新连接...", "The camera is disconnected, reconnecting...")},
        {kCameraBackText, text("摄像头已重新连接", "The camera is connected again")},
        {kSoundLostText, text("麦克风已断开或没有声音,以静音代替",
                              "The microphone is gone or silent: recording silence instead")},
        {kFolderFailedText, text("无法打开录像文件夹!", "Cannot open the recordings folder!")},
        {kRecordingFailedText, text("录像文件写入失败!", "Could not write the recording file!")},
        {kRecordingEmptyText, text("录像中没有画面!", "No picture in the recording!")},
        {kWaitingForMovementText, text("等待移动...", "Waiting for movement...")},
        {kRecordingMovementText, text("检测到移动,正在录像", "Movement: recording")},
    };
    for (const auto& s : statuses) {
        // The status goes in as the program's own constant and is compared as the dialog shows it,
        // so a constant without a translation fails the English run.
        showStatus(state_, d, s.status);
        expectText(d.shownStatus(), s.shown);
    }
}

TEST_F(RecorderLanguage, PreviewOverlaysSpeakTheLanguage) {
    ManualClock clock(1765790000, 0);
    RecorderState state;
    PreviewCompositor preview(state, clock);
    // 10,800,000 + 1,500,000 + 7,000 = 12,307,000 ms, which must read 03:25:07: three different
    // fields, each padded to two digits.
    clock.advanceMs(3 * 3600'000 + 25 * 60'000 + 7'000);
    expectText(QString::fromStdString(preview.formatElapsed()),
               text("录像时间 03:25:07", "Recording 03:25:07"));
    // The camera's size is set before the preview opens and differs from the display size, so
    // swapped numbers would show in the text.
    state.captureFormat.header.biWidth = 320;
    state.captureFormat.header.biHeight = 240;
    FakeDialogLink dialog;
    preview.openPreview(dialog);
    // The space at the end belongs to the expected text in both languages, since the comparison is
    // exact.
    expectText(
        QString::fromStdString(preview.formatResolution()),
        text("摄像头分辨率：320x240，显示分辨率：640x480 ", "Camera 320x240, display 640x480 "));
}

}  // namespace
}  // namespace vq
