/*
 * Drives a real player window with synthetic clicks, keys, cursor moves and timer ticks, and
 * checks what they do to the window, its skin and its player. A fixture supplies these three
 * objects together with a count of window drags, a log of file dialog requests and the answer the
 * next dialog gives. Input goes to the window first; its effects are then read from the skin's
 * layout and pixels, the player's atomics or the files written. Closing and cursor motion take
 * effect through the event queue, so tests call handleMessages() before checking them, and
 * playback runs on another thread, so they wait for its counters. Hover state and repaints come
 * from onTimerTick(), which many tests call by hand.
 */
#include "player/ui/player_window.h"

#include <QApplication>
#include <QCursor>
#include <QFileDialog>
#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "common/bmp_file.h"
#include "player/engine/player.h"
#include "player/ui/skin.h"
#include "tests/player/recording_builder.h"
#include "tests/player/widgets_environment.h"
#include "tests/player/window_fixture.h"

namespace vq {
namespace {

namespace fs = std::filesystem;
using namespace vq::testing_support;

// Registered during static initialisation, so the environment is set up before the first test
// builds a widget. GoogleTest owns the object and deletes it; the pointer exists just to give the
// call a place to run.
const auto* const kApp = ::testing::AddGlobalTestEnvironment(new WidgetsEnvironment);

TEST_F(WindowFixture, StartsTitledShownWithItsTimer) {
    EXPECT_EQ(window.windowTitle(), QStringLiteral("视频回放工具"));
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(window.windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(window.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(window.timerActive());
    expectLayout(LayoutMode::Phone, QSize(520, 276), QSize(332, 236));
}

struct ClickCase {
    bool framed;
    int x, y;
    int seek;   // the seek requested, 0 for none
    int moves;  // window drags started
};

class ProgressClick : public WindowFixture, public ::testing::WithParamInterface<ClickCase> {};

// The Phone bar is vertical and grows upward: y = 138 asks for 50 and y = 22 for 99. The Framed
// bar is horizontal and grows to the right: x = 14 asks for 1, 273 for 50 and 537 for 99. The
// other rows sit on or just past the edges, where one pixel decides whether a seek or a drag
// happens.
TEST_P(ProgressClick, SeeksOnlyInsideTheBar) {
    const ClickCase& c = GetParam();
    // The fixture starts in Phone, so one F2 gives the Framed layout whose coordinates the framed
    // rows use.
    if (c.framed)
        key(Qt::Key_F2);
    click(c.x, c.y);
    EXPECT_EQ(player.seekPercent.load(), c.seek);
    EXPECT_EQ(moves, c.moves);
    EXPECT_TRUE(window.isVisible());
}

// In Phone the bar lies in the drag region: a click there seeks and drags.
INSTANTIATE_TEST_SUITE_P(
    Rows, ProgressClick,
    ::testing::Values(ClickCase{false, 428, 256, 0, 1}, ClickCase{false, 428, 255, 0, 1},
                      ClickCase{false, 428, 21, 0, 1}, ClickCase{false, 428, 22, 99, 1},
                      ClickCase{false, 428, 138, 50, 1}, ClickCase{false, 424, 138, 50, 1},
                      ClickCase{false, 432, 138, 0, 0}, ClickCase{true, 8, 354, 0, 0},
                      ClickCase{true, 13, 354, 0, 0}, ClickCase{true, 14, 354, 1, 0},
                      ClickCase{true, 273, 353, 50, 0}, ClickCase{true, 537, 355, 99, 0},
                      ClickCase{true, 273, 356, 0, 0}));

TEST_F(WindowFixture, CloseSpotEndsThePlayer) {
    click(30, 100);
    EXPECT_TRUE(window.isVisible()) << "the close message is queued, not handled at once";
    handleMessages();
    EXPECT_FALSE(window.isVisible());
    EXPECT_FALSE(window.timerActive());
    // The skin gives up its video surface on closing, so nothing may dereference videoSurface
    // after this point.
    EXPECT_EQ(skin.videoSurface, nullptr);
    EXPECT_EQ(window.result(), 0);
}

TEST_F(WindowFixture, VideoClickDragsAndDoubleClickTogglesFullScreen) {
    click(200, 100);
    EXPECT_EQ(moves, 1);
    doubleClick(200, 100);
    // The full-screen video leaves 128 rows of the screen free: a screen 1080 high gives a video
    // 952 high.
    expectLayout(LayoutMode::FullScreen, screenSize(),
                 QSize(screenSize().width(), screenSize().height() - 128));
    EXPECT_EQ(skin.skinPicture.width(), 520) << "FullScreen shows the Phone pictures";
    // In FullScreen the close and drag spots do nothing, and F2 is ignored.
    const int movesBefore = moves;
    // The drag count to compare with is taken after the double click, because the presses within
    // that double click may start drags of their own.
    click(530, 10);
    click(100, 100);
    key(Qt::Key_F2);
    handleMessages();
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(moves, movesBefore);
    EXPECT_EQ(skin.layoutMode(), LayoutMode::FullScreen);
    doubleClick(100, 100);
    expectLayout(LayoutMode::Phone, QSize(520, 276), QSize(332, 236));
}

TEST_F(WindowFixture, WindowFollowsTheMouseWhereTheSystemCannotMoveIt) {
    // The comma expression counts the attempt and then returns false, which tells the window that
    // the system did not take over the move. The window then has to follow the mouse itself.
    window.setMoveStarter([this](QWidget*) { return ++moves, false; });
    const QPoint start = window.pos();
    QTest::mousePress(&window, Qt::LeftButton, {}, QPoint(200, 100));
    QTest::mouseMove(&window, QPoint(230, 120));
    // The window moves by the distance between the press and the cursor: from (200, 100) to (230,
    // 120) is (30, 20).
    EXPECT_EQ(window.pos(), start + QPoint(30, 20));
    QTest::mouseRelease(&window, Qt::LeftButton, {}, QPoint(200, 100));
    QTest::mouseMove(&window, QPoint(260, 140));
    EXPECT_EQ(window.pos(), start + QPoint(30, 20)) << "the drag ends with the button";
    // One press asks the move starter once, however many mouse moves follow it.
    EXPECT_EQ(moves, 1);
}

// Leaving full screen goes back to the layout it was entered from, here Framed and not the Phone
// layout the window started in. A close request is therefore a step back in full screen and ends
// the window in the other layouts.
TEST_F(WindowFixture, LayoutKeysAndCloseFromTheWindowManager) {
    key(Qt::Key_F2);
    expectLayout(LayoutMode::Framed, QSize(548, 420), QSize(512, 324));
    doubleClick(470, 380);  // off the video: nothing
    EXPECT_EQ(skin.layoutMode(), LayoutMode::Framed);
    doubleClick(100, 100);
    expectLayout(LayoutMode::FullScreen, screenSize(),
                 QSize(screenSize().width(), screenSize().height() - 128));
    key(Qt::Key_Escape);
    expectLayout(LayoutMode::Framed, QSize(548, 420), QSize(512, 324));
    doubleClick(100, 100);
    window.close();  // the window manager's close acts as Esc: FullScreen ends
    handleMessages();
    EXPECT_TRUE(window.isVisible());
    expectLayout(LayoutMode::Framed, QSize(548, 420), QSize(512, 324));
    key(Qt::Key_F2);
    expectLayout(LayoutMode::Phone, QSize(520, 276), QSize(332, 236));
    // Each layout change pauses once on the layout clock. There are six so far: F2, double click,
    // Esc, double click, close, F2. The double click off the video changes no layout and adds no
    // pause.
    EXPECT_EQ(layoutClock.tickMs(), 6 * kLayoutPauseMs);
    window.close();
    handleMessages();
    EXPECT_FALSE(window.isVisible());
}

TEST_F(WindowFixture, EscClosesOutsideFullScreen) {
    key(Qt::Key_Escape);
    handleMessages();
    EXPECT_FALSE(window.isVisible());
    EXPECT_FALSE(window.timerActive());
}

TEST_F(WindowFixture, OpenButtonPlaysTheChosenFile) {
    // The marker colour fills the video so that a later check can tell an untouched surface from
    // one that was cleared or drawn on.
    markVideo();
    // No answer has been set yet, so the dialog reports a cancel. The request is still logged,
    // which lets its title and filter be checked here.
    click(460, 60);  // cancelled: nothing changes
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].title, QStringLiteral("选择文件对话框"));
    EXPECT_EQ(requests[0].filter, QStringLiteral("VQX Files (*.vqx)"));
    EXPECT_FALSE(requests[0].save);
    EXPECT_TRUE(videoIsAll(*skin.videoSurface, pixelFromColour(kMarker)));
    EXPECT_EQ(player.opened.load(), 0);
    EXPECT_TRUE(skin.hoverTracking);

    answer = sharedRecording().string();
    click(460, 60);
    EXPECT_TRUE(skin.hoverTracking);
    EXPECT_EQ(player.opened.load(), 1);
    EXPECT_FALSE(videoHolds(*skin.videoSurface, pixelFromColour(kMarker)));
    // The player draws straight into the skin's surface, so both must hold the same one.
    EXPECT_EQ(player.target().surface, skin.videoSurface);
    // Opening leaves the video black until the decoder delivers, so the check for something other
    // than black has to wait for a drawn picture.
    ASSERT_TRUE(waitWithEvents([&] { return player.drawnCount.load() > 0; }));
    EXPECT_FALSE(videoIsAll(*skin.videoSurface, 0xFF000000));
}

TEST_F(WindowFixture, OverlongPathIsNotOpened) {
    // One character over the limit. The path is refused before the player is asked to open it and
    // before the video is cleared, so the marker survives.
    answer = std::string(Player::kMaxPathLength + 1, 'a');
    markVideo();
    click(460, 60);
    EXPECT_EQ(player.opened.load(), 0);
    EXPECT_TRUE(videoIsAll(*skin.videoSurface, pixelFromColour(kMarker)));
}

TEST_F(WindowFixture, PlayWithNothingOpenedClearsTheVideo) {
    markVideo();
    click(460, 130);
    EXPECT_TRUE(videoIsAll(*skin.videoSurface, 0xFF000000));
    EXPECT_EQ(player.progress(), 0);
    EXPECT_EQ(player.isPlaying(), 0);
}

TEST_F(WindowFixture, PlayWhilePausedResumesWithoutClearing) {
    // Setting the atomics by hand gives a paused playback with no reader or decoder that could
    // draw over the marker or change the state during the test.
    player.playing.store(1);  // a playback that is paused, without threads
    player.paused.store(1);
    markVideo();
    click(460, 130);
    EXPECT_EQ(player.isPaused(), 0);
    EXPECT_TRUE(videoIsAll(*skin.videoSurface, pixelFromColour(kMarker)));
    click(460, 130);
    EXPECT_EQ(player.isPaused(), 1);
    // No threads stand behind this playback, so the flag is put back before the fixture is torn
    // down.
    player.playing.store(0);
}

TEST_F(WindowFixture, PlayAfterTheEndReplaysFromTheStart) {
    answer = sharedRecording().string();
    click(460, 60);
    // The reader must have finished before its sleeps are counted; a sleep added later would spoil
    // the comparison with the replay.
    ASSERT_TRUE(waitWithEvents([&] { return !player.readerRunning(); }));
    ASSERT_TRUE(waitWithEvents([&] { return player.drawnCount.load() > 0; }));
    EXPECT_GT(player.progress(), 90);
    const size_t sleepsBefore = playerClock.sleeps().size();
    markVideo();
    click(460, 130);
    EXPECT_FALSE(videoHolds(*skin.videoSurface, pixelFromColour(kMarker)));
    ASSERT_TRUE(waitWithEvents([&] { return !player.readerRunning(); }));
    // The replay paused 50 ms, then paced every record of the file again.
    const auto sleeps = playerClock.sleeps();
    ASSERT_GT(sleeps.size(), sleepsBefore + 1);
    EXPECT_EQ(sleeps[sleepsBefore], Player::kReplayPauseMs);
    // The first run's count serves as the index of the replay pause and as the number of sleeps
    // expected after it. With 10 sleeps in the first run, entry 10 is the pause and the total is
    // 21.
    EXPECT_EQ(sleeps.size() - sleepsBefore - 1, sleepsBefore);
}

// Named once per opening: a replay reads the same header again, and says nothing.
TEST_F(WindowFixture, FileThatIsNoRecordingIsNamedOnceOnStandardError) {
    const fs::path file = testFolder() / "random.vqx";
    std::ofstream(file) << std::string(4096, 'r');
    // Waits for the reader to stop as well as for the count, so that the tick that follows finds
    // the result ready to report.
    const auto readerFound = [&](uint32_t n) {
        return waitWithEvents(
            [&] { return !player.readerRunning() && player.notRecordings.load() == n; });
    };
    ::testing::internal::CaptureStderr();
    window.openFile(file.string());
    const bool opened = readerFound(1);
    window.onTimerTick();
    window.pressPlay();
    const bool replayed = readerFound(2);
    window.onTimerTick();
    window.openFile(file.string());
    const bool reopened = readerFound(3);
    window.onTimerTick();
    // The capture ends before the first assertion that can leave the test, since an early return
    // would leave standard error redirected for later tests.
    const std::string said = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(opened && replayed && reopened);
    const std::string line = "vqplay: " + file.string() + ": not a recording\n";
    // Three reads failed, but only two were openings: the tick after the replay adds no line.
    EXPECT_EQ(said, line + line);
}

using RealTimeWindow = WindowFixtureT<SystemClock>;

// Runs on the system clock so that playback takes real time and can be caught and paused partway
// through the file.
TEST_F(RealTimeWindow, PauseHoldsThePlaybackAndShowsThePlayIcon) {
    answer = sharedRecording().string();
    click(460, 60);
    ASSERT_TRUE(waitWithEvents([&] { return player.isPlaying() && player.drawnCount.load() > 0; }));
    click(460, 130);
    EXPECT_EQ(player.isPaused(), 1);
    // A record the reader had begun before the pause is handed on first.
    ASSERT_TRUE(waitWithEvents([&] { return player.readerResting.load() == 1; }));
    // Read only once the reader rests; before that, a record still being handed on could move the
    // progress and fail the later comparison.
    const int progress = player.progress();
    // Off the button: under the cursor the play icon would be shown hovered.
    QCursor::setPos(window.mapToGlobal(QPoint(200, 100)));
    handleMessages();
    window.onTimerTick();
    ASSERT_FALSE(skin.hoverPlay);
    window.repaint();
    const QImage face = window.grab().toImage();
    // Skips 48 pixels of 4 bytes, 192 bytes, to reach the second 48 x 48 icon in the strip's first
    // row. The QImage wraps the strip's memory without copying, so it needs the strip's own line
    // length and must not outlive the strip.
    const QImage playIcon = QImage(reinterpret_cast<const uchar*>(skin.buttonStrip.row(0)) + 48 * 4,
                                   48, 48, skin.buttonStrip.bytesPerLine(), QImage::Format_RGB32);
    // Both sides are brought to RGB32, since images of different formats need not compare equal
    // even when they look the same.
    EXPECT_EQ(face.copy(440, 112, 48, 48).convertToFormat(QImage::Format_RGB32), playIcon);
    QTest::qWait(150);
    EXPECT_EQ(player.progress(), progress);
    click(460, 130);
    EXPECT_EQ(player.isPaused(), 0);
}

// The phone case gives a name without an extension and expects .bmp to be added; the framed case
// already has it and expects no second one.
TEST_F(WindowFixture, SnapshotWritesTheVideoAreaOfEachSkin) {
    const fs::path folder = testFolder();
    struct Case {
        QPoint button;
        const char* name;
        const char* file;
        int w, h;
    } cases[] = {{{460, 200}, "phone", "phone.bmp", 332, 236},
                 {{150, 380}, "framed.bmp", "framed.bmp", 512, 324}};
    for (const Case& c : cases) {
        PlayerSkin::fillSolid(*skin.videoSurface, skin.videoArea(), 0x00FF00);
        window.repaint();  // the snapshot is taken from what the last paint composed
        answer = (folder / c.name).string();
        click(c.button.x(), c.button.y());
        EXPECT_EQ(requests.back().title, QStringLiteral("保存图片对话框"));
        EXPECT_EQ(requests.back().filter, QStringLiteral("BMP Files (*.bmp)"));
        EXPECT_TRUE(requests.back().save);
        const fs::path file = folder / c.file;
        ASSERT_TRUE(fs::exists(file)) << file;
        // A 54-byte header, then three bytes a pixel: 332 x 236 gives 235,056 bytes of pixels and
        // a file of 235,110. BMP pads rows to a multiple of four bytes, but rows of 996 and 1536
        // bytes need no padding, so the formula has no term for it. Another width might need one.
        EXPECT_EQ(fs::file_size(file), 54u + uint64_t(c.w) * c.h * 3);
        std::ifstream in(file, std::ios::binary);
        const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
        const auto picture = decodeBmp(bytes);
        ASSERT_TRUE(picture);
        EXPECT_EQ(picture->pixel(0, 0), 0xFF00FF00u);
        EXPECT_EQ(picture->pixel(c.w - 1, c.h - 1), 0xFF00FF00u);
        // Switches to Framed for the second case and back to Phone after it, so the cancelled
        // click below lands on the Phone snapshot button again.
        key(Qt::Key_F2);
    }
    answer.reset();
    click(460, 200);  // cancelled: nothing written
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), {}), 2);
}

// The real dialogs, answered from a timer while they run modal.
TEST(FileDialogs, OpenAndSaveDialogsAskForTheirFiles) {
    const fs::path folder = testFolder();
    const fs::path existing = folder / "a.vqx";
    std::ofstream(existing) << "x";
    QWidget owner;
    struct Case {
        FileDialogRequest request;
        fs::path answer;
        QFileDialog::AcceptMode mode;
        QFileDialog::FileMode files;
    } cases[] = {
        {openDialogRequest(), existing, QFileDialog::AcceptOpen, QFileDialog::ExistingFile},
        {saveDialogRequest(), folder / "new.bmp", QFileDialog::AcceptSave, QFileDialog::AnyFile},
        {saveDialogRequest(), existing, QFileDialog::AcceptSave, QFileDialog::AnyFile},
    };
    for (const Case& c : cases) {
        bool seen = false;
        // Queued before the dialog opens and run by the dialog's own event loop, because
        // runFileDialog() does not return until the dialog is closed.
        QTimer::singleShot(0, [&] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            // A failed assertion leaves just this lambda, not the test; the check of seen after
            // the dialog catches a callback that never got this far.
            ASSERT_NE(dialog, nullptr);
            seen = true;
            EXPECT_EQ(dialog->parentWidget(), &owner);
            EXPECT_EQ(dialog->windowTitle(), c.request.title);
            EXPECT_EQ(dialog->nameFilters(), QStringList{c.request.filter});
            EXPECT_EQ(dialog->acceptMode(), c.mode);
            EXPECT_EQ(dialog->fileMode(), c.files);
            // Saving over an existing file must not raise a question: that would be a second modal
            // dialog, which nothing here answers. The third case picks such a file.
            EXPECT_EQ(dialog->testOption(QFileDialog::DontConfirmOverwrite), c.request.save);
            dialog->selectFile(QString::fromStdString(c.answer.string()));
            // QFileDialog makes accept() protected, while QDialog has it public. The call is
            // virtual, so it still runs the file dialog's version.
            static_cast<QDialog*>(dialog)->accept();  // through the public slot
        });
        // Closes a dialog left open after five seconds so that the run cannot hang. It captures
        // nothing because it may fire after this iteration's variables are gone.
        QTimer::singleShot(5000, [] {
            if (auto* dialog = QApplication::activeModalWidget())
                dialog->close();
        });
        EXPECT_EQ(runFileDialog(&owner, c.request), c.answer.string());
        EXPECT_TRUE(seen);
    }
    QTimer::singleShot(0, [] { QApplication::activeModalWidget()->close(); });
    EXPECT_EQ(runFileDialog(&owner, openDialogRequest()), std::nullopt) << "cancelled";
}

TEST_F(WindowFixture, TimerTracksTheCursorOverTheButtons) {
    struct Case {
        QPoint at;
        bool open, play, snapshot;
    } cases[] = {{{460, 60}, true, false, false},  {{460, 130}, false, true, false},
                 {{460, 200}, false, false, true}, {{600, 100}, false, false, false},
                 {{460, 130}, false, true, false}, {{200, 100}, false, false, false}};
    // (600, 100) is off the window: leaving it clears the hover.
    for (const Case& c : cases) {
        QCursor::setPos(window.mapToGlobal(c.at));
        // The order matters: the cursor moves, the window receives the motion, and then the tick
        // updates the hover flags. Play and pause share one button, so their flags change
        // together.
        handleMessages();  // the motion reaches the window
        window.onTimerTick();
        EXPECT_EQ(skin.hoverOpen, c.open);
        EXPECT_EQ(skin.hoverPlay, c.play);
        EXPECT_EQ(skin.hoverPause, c.play);
        EXPECT_EQ(skin.hoverSnapshot, c.snapshot);
    }
    // With tracking off, a tick leaves the flags alone. The last case above ended off the buttons,
    // so hoverOpen is false beforehand and would turn true here if tracking still worked.
    skin.hoverTracking = false;
    QCursor::setPos(window.mapToGlobal(QPoint(460, 60)));
    handleMessages();
    window.onTimerTick();
    EXPECT_FALSE(skin.hoverOpen);
}

// A tick repaints only when there is something new to show: a paused or empty
// window stays still between ticks.
struct TickCase {
    const char* name;
    void (*change)(WindowFixture&);
    bool repaints;
};

// GoogleTest finds this through the argument's namespace and prints the case name in place of the
// struct's raw bytes.
void PrintTo(const TickCase& c, std::ostream* out) {
    *out << c.name;
}

void cursorAt(WindowFixture& f, QPoint at) {
    QCursor::setPos(f.window.mapToGlobal(at));
    f.handleMessages();
}

const TickCase kTickCases[] = {
    {"Nothing", [](WindowFixture&) {}, false},
    {"CursorStillOffTheButtons",
     [](WindowFixture& f) {
         cursorAt(f, {210, 110});
     },
     false},
    {"NewPicture", [](WindowFixture& f) { f.player.drawnCount.fetch_add(1); }, true},
    {"Progress", [](WindowFixture& f) { f.player.progressPercent.store(37); }, true},
    {"CursorOverAButton",
     [](WindowFixture& f) {
         cursorAt(f, {460, 60});
     },
     true},
    {"PlayingResumed",
     [](WindowFixture& f) {
         f.player.playing.store(1);
         f.player.paused.store(0);
     },
     true},
    {"VideoCleared", [](WindowFixture& f) { f.skin.clearVideo(); }, true},
};

class TickRepaint : public WindowFixture, public ::testing::WithParamInterface<TickCase> {};

// Runs in four steps: settle, confirm that an idle tick paints nothing, apply the change, then
// confirm that the next tick is idle again. Compositions are compared with a baseline because the
// window has already painted by then.
TEST_P(TickRepaint, OnlyWhatIsNewIsPainted) {
    const TickCase& k = GetParam();
    cursorAt(*this, {200, 100});  // over the picture, off the buttons
    // This tick takes up whatever is new since the window opened, including the cursor position
    // just set, so that it is not mistaken for the effect of the change.
    window.onTimerTick();
    handleMessages();
    const int composed = skin.compositions();
    window.onTimerTick();
    handleMessages();
    ASSERT_EQ(skin.compositions(), composed) << "a tick with nothing new paints nothing";

    k.change(*this);
    window.onTimerTick();
    handleMessages();
    EXPECT_EQ(skin.compositions() > composed, k.repaints);
    window.onTimerTick();
    handleMessages();
    // Two ticks have passed since the change, but it may be composed once at most: from a baseline
    // of 5, a repainting case ends at 6 and a still one at 5.
    EXPECT_EQ(skin.compositions(), composed + (k.repaints ? 1 : 0)) << "shown once, then still";
}

// The case names become part of the test names, so they must be unique and free of spaces and
// punctuation.
INSTANTIATE_TEST_SUITE_P(Changes, TickRepaint, ::testing::ValuesIn(kTickCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vq
