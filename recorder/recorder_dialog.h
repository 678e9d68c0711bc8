// The recorder as the user meets it: one dialog whose upper 640 x 480 pixels show
// the camera picture and whose bottom strip holds four buttons: record, capture
// size, open the recordings folder, exit. Runs on the UI thread; the capture
// thread reaches it only through queued events (DialogLink).
#pragma once

#include <QDialog>
#include <QPushButton>
#include <QTimer>

#include <QSocketNotifier>

#include <array>
#include <filesystem>
#include <list>
#include <memory>
#include <string>
#include <string_view>

#include "common/clock.h"
#include "common/surface.h"
#include "platform/run_program.h"
#include "recorder/capture_thread.h"
#include "recorder/dialog_link.h"
#include "recorder/recorder_state.h"

namespace vq {

// The strip below the display area that holds the buttons.
inline constexpr int32_t kButtonStripHeight = 36;
// A status that arrives while the picture is shown stays over it this long, so that
// it can be read at all: the next picture would otherwise cover it at once.
inline constexpr int kStatusOverPictureMs = 3000;
inline constexpr std::string_view kFolderFailedText =
    QT_TRANSLATE_NOOP("vqrecord", "无法打开录像文件夹!");

// Where button `index` (0 record, 1 size, 2 folder, 3 exit, left to right) goes
// for a display area `displayWidth` wide and `displayHeight` high.
QRect buttonGeometry(int index, int displayWidth = kDisplayWidth,
                     int displayHeight = kDisplayHeight);
// Centred on the work area's right and bottom edges only, as the dialog always was.
QPoint dialogPosition(const QRect& workArea, QSize windowSize);

class RecorderDialog final : public QDialog, public DialogLink {
public:
    RecorderDialog(RecorderState& state, CameraFactory makeCamera, Clock& clock,
                   QWidget* parent = nullptr);
    ~RecorderDialog() override;

    // Recordings go to `folder` instead of the one chosen at initialisation.
    void useFolder(std::filesystem::path folder) { folderOverride_ = std::move(folder); }
    // The size to capture at first, instead of 320 x 240. Call before initialise().
    void useSize(FrameSize size);
    // Unattended: record from the moment the camera is connected, stop after
    // `seconds`, close the file and end. Call before initialise().
    void recordFor(int seconds) { recordSeconds_ = seconds; }
    // Recordings go on in a new file at each whole multiple of `minutes` of the local
    // day. Call before initialise().
    void segmentEvery(int minutes) { capture_.cutEvery(minutes); }
    void recordOnMovement(const MotionSettings& settings) { capture_.recordOnMovement(settings); }
    // The program the folder button runs with the recordings folder's path (the
    // desktop's opener, xdg-open from PATH, unless set). It runs on while the
    // dialog goes on; a program that cannot be started or ends in failure is
    // told in the status line.
    void setFolderOpener(std::string program) { folderOpener_ = std::move(program); }
    bool folderOpenerRunning() const { return !folderOpenings_.empty(); }

    // Disables record and size, makes the recordings folder, places the dialog
    // and starts the capture thread.
    void initialise();
    // A button's action, by control id; other ids do nothing.
    void command(int id);
    QPushButton* button(int id);
    const CameraCapture& capture() const { return capture_; }
    // The status line as the dialog paints it: in the language installed.
    QString shownStatus() const;

    // DialogLink: callable from any thread.
    void postMessage(uint32_t message, int32_t wParam, int32_t lParam) override;
    Surface& display() override { return display_; }
    void displayChanged() override;
    void report(std::string_view line) override;

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    // Escape ends nothing here; Enter presses nothing, as no button is a default.
    void reject() override {}

private:
    // An opener of the folder still running, watched for its end.
    struct FolderOpening {
        std::unique_ptr<StartedProgram> program;
        std::unique_ptr<QSocketNotifier> ended;
    };

    void setUpButtons();
    void centre();
    void openFolder();
    void folderOpenerEnded(std::list<FolderOpening>::iterator opening);
    void paintBackground();
    void watchUnattended();

    RecorderState& state_;
    std::filesystem::path folderOverride_;
    int recordSeconds_ = 0;
    bool cameraSeen_ = false;  // UI thread: the unattended recording's time runs
    std::string folderOpener_ = "xdg-open";
    std::list<FolderOpening> folderOpenings_;  // UI thread

    Surface display_{kDisplayWidth, kDisplayHeight};  // shared: capture thread writes
    Surface background_;                              // UI thread
    bool previewShown_ = false;  // UI thread: a picture arrived since the last status
    QTimer statusOverPicture_;   // UI thread: running while the status stays over the picture
    // UI thread: initialise() has placed the dialog, and whether it knew the frame then.
    bool placed_ = false;
    bool placedWithFrame_ = false;
    QPushButton recordButton_{this};
    QPushButton sizeButton_{this};
    QPushButton folderButton_{this};
    QPushButton exitButton_{this};
    QTimer unattendedTimer_;
    CameraCapture capture_;  // last: its thread ends before the rest goes
};

}  // namespace vq
