/*
 * Turns timer ticks, mouse and key events and file dialogs into calls on the engine (player_) and
 * the skin (skin_). Different inputs meet in shared actions: Space and a click on the play button
 * both reach pressPlay, F11 and a double click both reach toggleFullScreen. News from the engine
 * is polled: each tick compares its counters with the values seen last. A layout change rebuilds
 * rectangles, surfaces and window in a fixed order, with hoverTracking off meanwhile. runAt calls
 * initialise before exec, because the skin has no surface to draw on until it is attached.
 */
#include "player/ui/player_window.h"

#include <QCoreApplication>
#include <QCursor>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStandardPaths>
#include <QWindow>

#include <algorithm>
#include <cstdio>

#include "common/recording_day.h"
#include "common/recordings_folder.h"
#include "player/engine/player.h"
#include "player/engine/reader.h"
#include "player/ui/skin.h"
#include "player/ui/snapshot.h"

namespace vq {
namespace {

// Maps Qt's key codes to the window's own numbers; the 0 for an unlisted key matches no branch of
// onKey, so such a key does nothing.
int virtualKey(int qtKey) {
    switch (qtKey) {
        case Qt::Key_Escape:
            return kKeyEscape;
        case Qt::Key_F2:
            return kKeyF2;
        case Qt::Key_Space:
            return kKeySpace;
        case Qt::Key_Left:
            return kKeyLeft;
        case Qt::Key_Right:
            return kKeyRight;
        case Qt::Key_F11:
            return kKeyF11;
        case Qt::Key_PageUp:
            return kKeyPageUp;
        case Qt::Key_PageDown:
            return kKeyPageDown;
        default:
            return 0;
    }
}

}  // namespace

// The braces fill title, filter, save, folder and name in that order; chooseFile adds the start
// folder or the proposed name afterwards.
FileDialogRequest openDialogRequest() {
    return {QCoreApplication::translate("vqplay", "选择文件对话框"),
            QCoreApplication::translate("vqplay", "VQX Files (*.vqx)"),
            false,
            {},
            {}};
}

FileDialogRequest saveDialogRequest() {
    return {QCoreApplication::translate("vqplay", "保存图片对话框"),
            QCoreApplication::translate("vqplay", "BMP Files (*.bmp)"),
            true,
            {},
            {}};
}

std::filesystem::path findRecordingsFolder() {
    // The recorder's own choice, made without making anything: a folder the
    // recorder has not made yet holds no recordings.
    const std::filesystem::path folder = chooseRecordingsFolder(
        executableFolder(),
        QFile::encodeName(QStandardPaths::writableLocation(QStandardPaths::MoviesLocation))
            .toStdString(),
        QFile::encodeName(QDir::homePath()).toStdString(), couldMakeWritableFolder);
    // With an error_code, a folder that is missing or cannot be examined gives false instead of
    // throwing, so the caller gets an empty path.
    std::error_code error;
    return std::filesystem::is_directory(folder, error) ? folder : std::filesystem::path();
}

// exec runs a nested event loop, so the window's timer goes on ticking until the dialog closes.
// Names cross from file system bytes to QString and back with decodeName and encodeName.
std::optional<std::string> runFileDialog(QWidget* owner, const FileDialogRequest& request) {
    QFileDialog dialog(owner, request.title, QFile::decodeName(request.folder.c_str()),
                       request.filter);
    dialog.setModal(true);
    if (request.save) {
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
        dialog.setOption(QFileDialog::DontConfirmOverwrite);
        if (!request.name.empty())
            dialog.selectFile(QFile::decodeName(request.name.c_str()));
    } else {
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        dialog.setFileMode(QFileDialog::ExistingFile);
    }
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return QFile::encodeName(dialog.selectedFiles().front()).toStdString();
}

// A widget has no window handle before its native window exists; the false returned then makes
// onLeftClick fall back to moving the window itself.
bool startSystemMove(QWidget* window) {
    QWindow* handle = window->windowHandle();
    return handle && handle->startSystemMove();
}

PlayerWindow::PlayerWindow(Player& player, PlayerSkin& skin, Clock& clock, WindowServices services)
    : player_(player), skin_(skin), clock_(clock), services_(std::move(services)) {
    setModal(true);
    // Motion over the window tells the tick where the cursor is.
    setMouseTracking(true);
    timer_.setInterval(kTimerPeriodMs);
    QObject::connect(&timer_, &QTimer::timeout, this, [this] { onTimerTick(); });
    // Recordings cut into files play on from one into the next (reader thread).
    player_.followOn = [](const std::string& path, const RecordMoment& last) {
        // Works from its two arguments alone and touches no member of the window, since it runs on
        // the reader thread while the window belongs to the UI thread.
        const auto next = followingRecording(path, last);
        return next ? std::optional<std::string>(next->string()) : std::nullopt;
    };
}

// attachWindow creates the surfaces and places the window, so the cursor can be mapped to its
// final position, and the first tick finds surfaces to work with.
void PlayerWindow::initialise() {
    updateTitle();
    skin_.attachWindow(this);
    readCursor();
    timer_.start();
}

int PlayerWindow::run(const std::string& file, LayoutMode layout) {
    return runAt(file, layout, 0, {});
}

int PlayerWindow::runAt(const std::string& file, LayoutMode layout, int32_t percent,
                        const RecordTime& at) {
    // A recording found by its time is named in the title, as one found by its place.
    titleNamesFile_ = at.year != 0;
    // Framed is taken before the window first shows: the first surfaces are the
    // Framed ones, without the pause and the second set that F2 would cost.
    if (layout == LayoutMode::Framed) {
        skin_.framedSkin = true;
        skin_.applyLayout();
    }
    initialise();
    // The top left corner passes the test in toggleFullScreen, as contains counts the left and top
    // edges as inside.
    if (layout == LayoutMode::FullScreen)
        toggleFullScreen(skin_.videoRect.left, skin_.videoRect.top);
    // A notice given before the window had a surface was kept as text alone; it is drawn here, and
    // stays if no file is opened below.
    drawNotice();
    if (!file.empty())
        openFileAt(file, percent, at);
    return exec();
}

// The engine's counters are looked at before the hoverTracking test, so a followed file still
// reaches the title while a file dialog is open; hover and repaint wait until it closes.
void PlayerWindow::onTimerTick() {
    reportNotRecording();
    followFiles();
    if (!skin_.hoverTracking)
        return;
    // With the cursor off the window, a point outside it stands in, so the hover flags go off.
    const QPoint c = cursor_.value_or(QPoint(-1, -1));
    skin_.hoverOpen = contains(skin_.openRect, c.x(), c.y());
    skin_.hoverPlay = contains(skin_.playRect, c.x(), c.y());
    // Play and pause share one rectangle; drawButtons picks the flag and picture that fit the
    // playing state.
    skin_.hoverPause = skin_.hoverPlay;
    skin_.hoverSnapshot = contains(skin_.snapshotRect, c.x(), c.y());
    // This repaint is what brings each new picture and the progress to the screen;
    // with nothing new (paused, ended, no file) the window stays as it is.
    if (skin_.hasNewToShow())
        update();
}

// Esc leaves full screen first and closes the window only from the other layouts. F2 is ignored in
// full screen, which keeps framedSkin as the layout to return to.
void PlayerWindow::onKey(int key) {
    if (key == kKeyEscape) {
        if (skin_.fullScreen)
            toggleFullScreen(skin_.videoRect.left + 2, skin_.videoRect.top + 2);
        else
            postClose();
    } else if (key == kKeyF2 && !skin_.fullScreen) {
        skin_.framedSkin = !skin_.framedSkin;
        swapSkin();
    } else if (key == kKeySpace) {
        pressPlay();
    } else if (key == kKeyLeft || key == kKeyRight) {
        seekBy(key == kKeyRight ? kSeekStepPercent : -kSeekStepPercent);
    } else if (key == kKeyPageDown || key == kKeyPageUp) {
        openNeighbour(key == kKeyPageDown ? 1 : -1);
    } else if (key == kKeyF11) {
        // As a double click on the picture: the point lies in the video area of
        // every layout.
        toggleFullScreen(skin_.videoRect.left + 2, skin_.videoRect.top + 2);
    }
}

// The picture left from an earlier playback is cleared only when nothing is playing.
void PlayerWindow::pressPlay() {
    if (!player_.isPlaying())
        skin_.clearVideo();
    player_.playPause();
}

// At 97 percent a step of 5 gives 102 and is held to 99; at 3 percent a step of -5 gives -2 and
// becomes 1.
void PlayerWindow::seekBy(int step) {
    // The bar asks for 1 to 99 only; a step beyond either end stops there.
    player_.requestSeek(std::clamp(player_.progress() + step, 1, 99));
}

// Expects framedSkin to be changed already. The order matters: createSurfaces sizes the video
// surface from the rectangles applyLayout sets, the notice needs that new surface, placeWindow
// composes the result, and the cursor is read once the window has moved.
void PlayerWindow::swapSkin() {
    skin_.hoverTracking = false;
    clock_.sleepMs(kLayoutPauseMs);
    skin_.applyLayout();
    skin_.createSurfaces();
    drawNotice();
    skin_.placeWindow();
    readCursor();
    skin_.hoverTracking = true;
}

void PlayerWindow::toggleFullScreen(int x, int y) {
    if (!contains(skin_.videoRect, x, y))
        return;
    skin_.hoverTracking = false;
    clock_.sleepMs(kLayoutPauseMs);
    // FullScreen shows the Phone pictures; leaving it returns to the skin before.
    const bool framed = skin_.framedSkin;
    // createSurfaces picks the skin picture by framedSkin, so it must be false while entering.
    // From Framed, the flag goes true, false, then true again after placeWindow; on leaving it is
    // not cleared, so the Framed picture is loaded.
    if (!skin_.fullScreen)
        skin_.framedSkin = false;
    skin_.fullScreen = !skin_.fullScreen;
    skin_.applyLayout();
    skin_.createSurfaces();
    drawNotice();
    skin_.placeWindow();
    skin_.framedSkin = framed;
    readCursor();
    skin_.hoverTracking = true;
}

void PlayerWindow::onLeftClick(int x, int y) {
    const Rect& bar = skin_.progressRect;
    if (contains(bar, x, y)) {
        // Phone has a vertical bar filling from the bottom, the others a horizontal one filling
        // from the left. On a vertical bar from 100 to 300, a click at y 250 gives (50 * 100) /
        // 200 = 25.
        const int p = skin_.layoutMode() == LayoutMode::Phone
                          ? ((bar.bottom - y) * 100) / (bar.bottom - bar.top)
                          : ((x - bar.left) * 100) / (bar.right - bar.left);
        // The division can yield 0 near the start, and 100 on the top row of the vertical bar;
        // both are ignored rather than clamped.
        if (p > 0 && p < 100)
            player_.requestSeek(p);
    }
    if (contains(skin_.closeRect, x, y)) {
        // FullScreen carries the Framed close and drag rectangles, so a click there is swallowed
        // without closing or moving anything.
        if (!skin_.fullScreen)
            postClose();
        return;
    }
    if (contains(skin_.dragRect, x, y)) {
        if (!skin_.fullScreen) {
            // The window system is asked first. Only if it declines is the press point kept, for
            // mouseMoveEvent to move the window by.
            dragOffset_.reset();
            if (!services_.startMove || !services_.startMove(this))
                dragOffset_ = QPoint(x, y);
        }
        return;
    }
    if (contains(skin_.openRect, x, y)) {
        // Ticks go on during the dialog; with tracking off they neither change the hover flags nor
        // ask for a repaint.
        skin_.hoverTracking = false;
        if (const auto name = chooseFile(false))
            openFile(*name);
        skin_.hoverTracking = true;
    } else if (contains(skin_.playRect, x, y)) {
        pressPlay();
    } else if (contains(skin_.snapshotRect, x, y)) {
        skin_.hoverTracking = false;
        saveSnapshotAs();
        skin_.hoverTracking = true;
    }
}

std::optional<std::string> PlayerWindow::chooseFile(bool save) {
    if (!services_.chooseFile)
        return std::nullopt;
    FileDialogRequest request = save ? saveDialogRequest() : openDialogRequest();
    if (save) {
        // Named after the time stamped on the picture shown, which may be records
        // behind the one read last; nothing shown, no name.
        const RecordTime shown = skin_.shownTime();
        if (shown.year != 0)
            request.name = timeStampedName(shown, ".bmp");
    } else {
        request.folder = openDialogFolder();
    }
    return services_.chooseFile(this, request);
}

// Takes the folder of the file opened last, then the recordings folder if it exists, then the home
// folder.
std::filesystem::path PlayerWindow::openDialogFolder() const {
    if (!lastFolder_.empty())
        return lastFolder_;
    if (services_.recordingsFolder) {
        const std::filesystem::path recordings = services_.recordingsFolder();
        std::error_code error;
        if (!recordings.empty() && std::filesystem::is_directory(recordings, error))
            return recordings;
    }
    return QFile::encodeName(QDir::homePath()).toStdString();
}

void PlayerWindow::openFile(const std::string& path) {
    openFileAt(path, 0, {});
}

void PlayerWindow::openFileAt(const std::string& path, int32_t percent, const RecordTime& at) {
    // The engine keeps a path of limited length: a longer one, cut short, could
    // name another file.
    if (path.empty() || path.size() > Player::kMaxPathLength)
        return;
    // Otherwise the next layout change would draw the old notice over the new file's picture.
    notice_.clear();
    skin_.clearVideo();
    std::error_code error;
    // If the path cannot be made absolute the result is empty, and openDialogFolder moves on to
    // its next choice.
    lastFolder_ = std::filesystem::absolute(path, error).parent_path();
    openedPath_ = path;
    notRecordingReported_ = false;
    // Both counters are read before open, so a count the new file raises differs from them and is
    // noticed by a later tick.
    notRecordingsSeen_ = player_.notRecordings.load(std::memory_order_acquire);
    filesFollowedSeen_ = player_.filesFollowed.load(std::memory_order_acquire);
    player_.open(path, skin_.videoSurface, skin_.videoArea(), percent, at);
    updateTitle();
}

void PlayerWindow::openNeighbour(int step) {
    // The engine may have gone on into a later file by itself, so its current path comes before
    // the one opened here.
    const std::filesystem::path current = player_.currentPath().empty()
                                              ? std::filesystem::path(openedPath_)
                                              : std::filesystem::path(player_.currentPath());
    if (current.empty())
        return;
    const auto name =
        neighbourOf(listRecordings(current.parent_path()), current.filename().string(), step);
    if (!name)
        return;
    // Set before openFile, which rebuilds the title.
    titleNamesFile_ = true;
    openFile((current.parent_path() / *name).string());
}

// Several files followed between two ticks cause one update, with the path current by then.
void PlayerWindow::followFiles() {
    const uint32_t followed = player_.filesFollowed.load(std::memory_order_acquire);
    if (followed == filesFollowedSeen_)
        return;
    filesFollowedSeen_ = followed;
    openedPath_ = player_.currentPath();
    titleNamesFile_ = true;
    updateTitle();
}

// Once files are to be named, a path ending in a.vqx gives "a.vqx - " before the translated title;
// until then the title stands alone.
void PlayerWindow::updateTitle() {
    const QString title = QCoreApplication::translate("vqplay", "视频回放工具");
    if (!titleNamesFile_ || openedPath_.empty()) {
        setWindowTitle(title);
        return;
    }
    const QString name =
        QFile::decodeName(std::filesystem::path(openedPath_).filename().string().c_str());
    setWindowTitle(name + QStringLiteral(" - ") + title);
}

void PlayerWindow::showNotice(std::string text) {
    notice_ = std::move(text);
    drawNotice();
}

void PlayerWindow::drawNotice() {
    if (notice_.empty() || !skin_.videoSurface)
        return;
    skin_.clearVideo();
    // The vq:: is needed: inside the class the plain name finds this method, not the free
    // function.
    vq::drawNotice(*skin_.videoSurface, skin_.videoArea(), notice_);
}

// Once per file opened: a replay of the same file finds the same header.
void PlayerWindow::reportNotRecording() {
    const uint32_t found = player_.notRecordings.load(std::memory_order_acquire);
    if (found == notRecordingsSeen_)
        return;
    // Noted even when the message is held back, so that one count is not examined again on each
    // tick.
    notRecordingsSeen_ = found;
    if (!notRecordingReported_)
        std::fprintf(stderr, "vqplay: %s: not a recording\n", openedPath_.c_str());
    notRecordingReported_ = true;
}

void PlayerWindow::saveSnapshotAs() {
    const auto name = chooseFile(true);
    if (name && !saveSnapshot(skin_, *name))
        std::fprintf(stderr, "vqplay: cannot write %s\n", snapshotFileName(*name).c_str());
}

// Queued, so the key or click handler that asked returns before the surfaces are released.
void PlayerWindow::postClose() {
    QMetaObject::invokeMethod(
        this, [this] { onCloseMessage(); }, Qt::QueuedConnection);
}

void PlayerWindow::onCloseMessage() {
    // Two quick requests can both be queued; the second finds the timer stopped and the window
    // hidden.
    if (!timer_.isActive() && !isVisible())
        return;  // already closed by an earlier message
    // The timer stops before the surfaces go, so no tick works on a released skin; done then ends
    // exec with 0.
    timer_.stop();
    skin_.shutDown();
    QDialog::done(0);
}

// The base version is not called, so the dialog does not hide by itself: in full screen a close
// request just leaves full screen.
void PlayerWindow::reject() {
    onKey(kKeyEscape);
}

// The inner block ends the painter before the window's shape is touched. The mask is computed from
// the back buffer that paint has just composed, so it has to follow.
void PlayerWindow::paintEvent(QPaintEvent*) {
    {
        QPainter painter(this);
        skin_.paint(painter);
    }
    skin_.refreshKeyMask();
}

void PlayerWindow::mousePressEvent(QMouseEvent* event) {
    cursor_ = event->position().toPoint();
    if (event->button() == Qt::LeftButton) {
        const QPoint p = event->position().toPoint();
        onLeftClick(p.x(), p.y());
    }
}

void PlayerWindow::readCursor() {
    const QPoint at = mapFromGlobal(QCursor::pos());
    cursor_ = rect().contains(at) ? std::optional(at) : std::nullopt;
}

void PlayerWindow::enterEvent(QEnterEvent* event) {
    cursor_ = event->position().toPoint();
}

void PlayerWindow::leaveEvent(QEvent*) {
    cursor_.reset();
}

void PlayerWindow::mouseMoveEvent(QMouseEvent* event) {
    cursor_ = event->position().toPoint();
    // Pressed at (40, 10) in the window and now at (500, 300) on the desktop, the mouse puts the
    // window's corner at (460, 290).
    if (dragOffset_ && (event->buttons() & Qt::LeftButton))
        move(event->globalPosition().toPoint() - *dragOffset_);
}

void PlayerWindow::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton)
        dragOffset_.reset();
}

// Qt delivers the first press of a double click as an ordinary press, so onLeftClick has already
// acted on it; the second arrives here instead.
void PlayerWindow::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        const QPoint p = event->position().toPoint();
        toggleFullScreen(p.x(), p.y());
    }
}

// QDialog's own handling is not called, so Enter and Esc have no effect beyond what onKey gives
// them.
void PlayerWindow::keyPressEvent(QKeyEvent* event) {
    onKey(virtualKey(event->key()));
}

}  // namespace vq
