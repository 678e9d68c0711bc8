// The recorder without a window: the dialog's side of the capture thread, run on a
// QCoreApplication's event loop, with no widget and no display. It records from the
// moment the camera delivers until `recordFor` ends it or the exit command (SIGINT,
// SIGTERM) comes; the capture thread finishes and closes the file either way. What
// the dialog would show on its status line is told on standard error instead, once
// each, in the language installed.
#pragma once

#include <QObject>
#include <QTimer>

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.h"
#include "recorder/capture_thread.h"
#include "recorder/dialog_link.h"
#include "recorder/recorder_state.h"

class QEventLoop;

namespace vq {

class WindowlessRecorder final : public QObject, public DialogLink {
public:
    // Where the lines meant for whoever runs the program go: standard error unless set.
    // Called on the UI thread, and on the capture thread for its reports.
    using LineSink = std::function<void(std::string_view line)>;

    WindowlessRecorder(RecorderState& state, CameraFactory makeCamera, Clock& clock);
    ~WindowlessRecorder() override;

    // As the dialog's: call before initialise().
    void useFolder(std::filesystem::path folder) { folderOverride_ = std::move(folder); }
    void useSize(FrameSize size) { state_.askSize(size); }
    // Stop after `seconds` from the camera's connection; 0: go on until the exit command.
    void recordFor(int seconds) { recordSeconds_ = seconds; }
    // Goes on in a new file at each whole multiple of `minutes` of the local day.
    void segmentEvery(int minutes) { capture_.cutEvery(minutes); }
    // Files are made only for movement, with the seconds before it.
    void recordOnMovement(const MotionSettings& settings) {
        capture_.recordOnMovement(settings);
        onMovement_ = true;
    }
    void tellLinesTo(LineSink sink) { tell_ = std::move(sink); }

    // Makes the recordings folder, switches recording on and starts the capture thread.
    void initialise();
    // kIdExit ends the recording and then the program; other ids do nothing.
    void command(int id);
    // Runs the event loop until the capture thread has ended: 0, or 1 when the camera
    // could not be connected, or (recording until told to stop) a recording failed.
    int exec();
    bool ended() const { return result_.has_value(); }

    // DialogLink: callable from any thread.
    void postMessage(uint32_t message, int32_t wParam, int32_t lParam) override;
    Surface& display() override { return display_; }
    void displayChanged() override {}
    bool showsPreview() const override { return false; }
    void report(std::string_view line) override;

protected:
    bool event(QEvent* event) override;

private:
    void watch();
    void tellStatus();
    void end(int result);

    RecorderState& state_;
    std::filesystem::path folderOverride_;
    int recordSeconds_ = 0;
    LineSink tell_;
    // UI thread below.
    bool onMovement_ = false;           // files only for movement: none may come for long
    bool cameraSeen_ = false;           // the camera connected once: the time runs
    bool failedItself_ = false;         // ended by a failed recording, not by a command
    std::vector<std::string> pending_;  // status lines from before the connection
    std::string lastTold_;
    std::optional<int> result_;
    QEventLoop* loop_ = nullptr;
    QTimer watch_;
    // Held while an event is posted, and taken before one is read: Qt's queue hands
    // events between threads under a lock of its own, which ThreadSanitizer cannot see.
    std::mutex handOver_;
    Surface display_;        // empty: no preview is drawn
    CameraCapture capture_;  // last: its thread ends before the rest goes
};

}  // namespace vq
