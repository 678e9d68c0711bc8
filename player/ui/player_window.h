// The player's one window: a modal dialog whose face is the skin. Every 80 ms it
// follows the cursor over the buttons and repaints when there is something new to
// show; it dispatches clicks to the skin's regions, switches layouts on F2, double
// click and Esc, and runs the file dialogs. Everything here runs on the UI thread.
#pragma once

#include <QDialog>
#include <QPoint>
#include <QString>
#include <QTimer>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "common/clock.h"
#include "player/ui/skin.h"

namespace vq {

class Player;

// Private window message: asks the dialog to close. Queued, never handled at once.
inline constexpr int kUmClose = 1024 + 128;

inline constexpr int kTimerPeriodMs = 80;
inline constexpr uint32_t kLayoutPauseMs = 200;
inline constexpr int kKeySpace = 32;
inline constexpr int kKeyEscape = 27;
inline constexpr int kKeyLeft = 37;
inline constexpr int kKeyRight = 39;
inline constexpr int kKeyF2 = 113;
inline constexpr int kKeyF11 = 122;
inline constexpr int kKeyPageUp = 33;
inline constexpr int kKeyPageDown = 34;
// How far Left and Right move the playback, in percent of the file.
inline constexpr int kSeekStepPercent = 5;

struct FileDialogRequest {
    QString title;
    QString filter;
    bool save = false;  // accepts a new name in an existing folder, asks nothing on replace
    std::filesystem::path folder;  // where the dialog starts; its own choice when empty
    std::string name;              // the name it proposes, none when empty
};

// Runs a file dialog owned by `owner`: the chosen name in the file system's
// encoding, nothing when cancelled.
using FileChooser =
    std::function<std::optional<std::string>(QWidget* owner, const FileDialogRequest& request)>;
// Starts moving the window with the mouse, as a caption drag would; false when the
// window system cannot.
using MoveStarter = std::function<bool(QWidget* window)>;

std::optional<std::string> runFileDialog(QWidget* owner, const FileDialogRequest& request);
bool startSystemMove(QWidget* window);

FileDialogRequest openDialogRequest();
FileDialogRequest saveDialogRequest();

// The folder the recorder puts its recordings in, when it is there; empty otherwise.
std::filesystem::path findRecordingsFolder();

struct WindowServices {
    FileChooser chooseFile = runFileDialog;
    MoveStarter startMove = startSystemMove;
    std::function<std::filesystem::path()> recordingsFolder = findRecordingsFolder;
};

class PlayerWindow : public QDialog {
public:
    // `clock` times the pause around a layout change.
    PlayerWindow(Player& player, PlayerSkin& skin, Clock& clock, WindowServices services = {});

    // Titles the window, attaches the skin (which shows it) and starts the timer.
    void initialise();
    // initialise, then runs the dialog until it closes; the window first changes to
    // `layout` and opens `file` when given. Returns the dialog's result, 0.
    int run(const std::string& file = {}, LayoutMode layout = LayoutMode::Phone);
    // As run, opening `file` at the first record at or after `at`, a seek to
    // `percent` finding the way there.
    int runAt(const std::string& file, LayoutMode layout, int32_t percent, const RecordTime& at);

    void onTimerTick();
    void onKey(int key);
    void swapSkin();
    void toggleFullScreen(int x, int y);
    void onLeftClick(int x, int y);
    // The play/pause button: plays, pauses, resumes or plays again from the start.
    void pressPlay();
    // Asks for a seek `step` percent from the current progress, kept within the
    // percentages the bar itself can ask for.
    void seekBy(int step);
    std::optional<std::string> chooseFile(bool save);
    // Clears the video area and opens `path` (nothing for a name the engine cannot
    // keep whole). A file that proves to be no recording is named on standard error,
    // once.
    void openFile(const std::string& path);
    // PageDown and PageUp: the recording `step` places after the one playing, in
    // the order of its folder; nothing past either end.
    void openNeighbour(int step);
    // Shows `text` in the video area, as the engine shows a file that is no
    // recording, through layout changes, until a file is opened.
    void showNotice(std::string text);
    const std::string& notice() const { return notice_; }
    void postClose();
    bool timerActive() const { return timer_.isActive(); }
    void setMoveStarter(MoveStarter startMove) { services_.startMove = std::move(startMove); }
    void setRecordingsFolder(std::function<std::filesystem::path()> find) {
        services_.recordingsFolder = std::move(find);
    }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    // Esc and the window manager's close arrive here: both act as Esc.
    void reject() override;

private:
    void onCloseMessage();
    // Asks the window system where the cursor is: once a layout has moved the window
    // under it, when no motion says so.
    void readCursor();
    void startDrag();
    void saveSnapshotAs();
    std::filesystem::path openDialogFolder() const;
    void drawNotice();
    void reportNotRecording();
    // The reader went on into the next recording of the folder.
    void followFiles();
    void openFileAt(const std::string& path, int32_t percent, const RecordTime& at);
    // The title names the recording once the player moves through a folder.
    void updateTitle();

    Player& player_;
    PlayerSkin& skin_;
    Clock& clock_;
    WindowServices services_;
    QTimer timer_;
    // A drag the window does itself, where the window system cannot move it.
    std::optional<QPoint> dragOffset_;
    // Where the cursor is over the window, as its motion last said; none when it is
    // off the window. The tick reads it rather than asking the X server each time.
    std::optional<QPoint> cursor_;
    std::filesystem::path lastFolder_;   // of the file opened last
    std::string notice_;                 // shown in the video area; empty for none
    std::string openedPath_;             // as given to openFile last
    uint32_t notRecordingsSeen_ = 0;     // the engine's notRecordings when last looked at
    bool notRecordingReported_ = false;  // for openedPath_
    uint32_t filesFollowedSeen_ = 0;     // the engine's filesFollowed when last looked at
    bool titleNamesFile_ = false;
};

}  // namespace vq
