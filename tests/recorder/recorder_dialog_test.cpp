/*
 * Drives a RecorderDialog as a user would, with a scripted camera instead of a device, and checks
 * its buttons, status text, the shared RecorderState and the files it leaves. The fixture owns
 * everything the dialog refers to: make() builds a dialog on a fresh folder, and start() also
 * shows it, initialises it and waits for the record button. The capture thread and the folder
 * opener run beside the test, so their results are awaited with qWaitFor, which keeps handling
 * events meanwhile. Status text and widget states are then compared, and pixels are counted in a
 * grab of the window.
 */
#include "recorder/recorder_dialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "common/record_scanner.h"
#include "tests/recorder/recorder_test_support.h"

namespace vq {
namespace {

using namespace testing_support;

// QApplication, not QGuiApplication as for the preview alone: the dialog is made of widgets.
// GoogleTest takes ownership of the environment, so nothing here deletes it.
const auto* const kQt = ::testing::AddGlobalTestEnvironment(new QtAppEnvironment<QApplication>);

QString text(const char* utf8) {
    return QString::fromUtf8(utf8);
}

// Strictly above 200 in all three channels: the bright core of white text counts, while faint
// smoothed edges and saturated colours such as yellow do not.
bool isWhite(QRgb p) {
    return qRed(p) > 200 && qGreen(p) > 200 && qBlue(p) > 200;
}

// QRect's right() and bottom() are the last column and row inside it, hence <=. QRect(160, 220,
// 320, 40) covers x 160 to 479 and y 220 to 259.
int countWhite(const QImage& image, const QRect& r) {
    int n = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            n += isWhite(image.pixel(x, y));
    return n;
}

// A file that is missing reads as an empty string, so a comparison with the expected text fails
// instead of throwing.
std::string contentOf(const fs::path& file) {
    std::ifstream in(file);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The stream is a temporary, closed at the end of its statement. Linux refuses to execute a file
// still open for writing, so the script must be closed before anything runs it.
fs::path writeScript(const fs::path& path, const std::string& body) {
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::add);
    return path;
}

// Stand-ins for the desktop's opener. Each prints on both its outputs, as xdg-open
// does when it finds no file browser; the one that succeeds leaves its arguments
// in `opened`.
enum class Opener { Fails, Succeeds, Missing };

// For Missing nothing is written, yet the path is returned, so the dialog is handed a program that
// does not exist. The successful script writes its argument count and then its first argument, one
// per line. The path of `opened` stands in single quotes in the script and so must not contain
// one.
std::string writeOpener(const fs::path& path, Opener kind, const fs::path& opened) {
    const std::string noise = "echo opener says; echo opener says >&2\n";
    if (kind == Opener::Fails)
        writeScript(path, noise + "exit 3");
    if (kind == Opener::Succeeds)
        writeScript(path, noise + "printf '%s\\n' \"$#\" \"$1\" > '" + opened.string() + "'");
    return path.string();
}

class RecorderDialogTest : public ::testing::Test {
protected:
    void SetUp() override { folder_ = makeTestFolder("dialog"); }
    void TearDown() override {
        dialog_.reset();  // joins a capture thread still running
        // Comes after the dialog is gone, because a running capture thread may still be writing a
        // recording into this folder.
        fs::remove_all(folder_);
    }

    RecorderDialog& make() {
        // emplace destroys an earlier dialog first, but state_ lives on, so a test that calls
        // make() twice must put back what the first dialog changed.
        dialog_.emplace(
            state_,
            [this] { return std::make_unique<ForwardingCamera>(camera_, nullptr, &grabs_); },
            clock_);
        dialog_->useFolder(folder_);
        // A mark that ending the dialog replaces: a test sees 0 once the dialog has ended and 42
        // while nothing has ended it.
        dialog_->setResult(42);
        return *dialog_;
    }
    // Shown and initialised; with a working camera, waits until it is connected.
    RecorderDialog& start() {
        RecorderDialog& d = make();
        d.show();
        d.initialise();
        // The button is also enabled when the capture thread gives up, so this returns with a
        // failing camera too; such tests then wait for captureThread to become 0. EXPECT is used
        // because ASSERT cannot stand in a function that returns a value.
        EXPECT_TRUE(QTest::qWaitFor([&] { return d.button(kIdRecord)->isEnabled(); }, 10'000));
        return d;
    }
    // grab() renders the widget itself, so the result does not depend on other windows covering
    // it.
    QImage shown() { return dialog_->grab().toImage(); }
    std::string opener(const fs::path& path, Opener kind) {
        return writeOpener(path, kind, folder_ / "opened");
    }

    fs::path folder_;
    RecorderState state_;
    ScriptedCamera camera_;
    std::atomic<uint64_t> grabs_{0};  // capture thread
    SystemClock clock_;
    // Declared last and so destroyed first: the dialog refers to the state, camera, counter and
    // clock above.
    std::optional<RecorderDialog> dialog_;
};

TEST_F(RecorderDialogTest, WindowAndButtonsAreLaidOutForTheDisplayArea) {
    RecorderDialog& d = make();
    EXPECT_EQ(d.windowTitle(), "Quorvel");
    EXPECT_FALSE(d.windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(d.windowFlags() & Qt::WindowSystemMenuHint);
    EXPECT_EQ(d.size(), QSize(640, 516));
    const struct {
        int id;
        int x;
        const char* label;
    } buttons[] = {
        {kIdRecord, 16, "开始录制"},
        {kIdSize, 172, "高清显示"},
        {kIdFolder, 328, "查看文件"},
        {kIdExit, 483, "退出程序"},
    };
    // The row starts at 484, four pixels below the 480 rows of the picture, and ends at 512, four
    // above the window's lower edge.
    for (const auto& b : buttons) {
        EXPECT_EQ(d.button(b.id)->geometry(), QRect(b.x, 484, 139, 28)) << b.id;
        EXPECT_EQ(d.button(b.id)->text(), text(b.label));
        // With autoDefault on, Enter would press a button of a QDialog;
        // KeysAndCloseRequestsEndNothing depends on its being off.
        EXPECT_FALSE(d.button(b.id)->autoDefault());
    }
    EXPECT_EQ(d.button(1), nullptr);
}

TEST(DialogPosition, CentresOnTheRightAndBottomEdgesAndTruncatesTowardZero) {
    const QSize window(656, 555);
    // (1280 - 656) / 2 is 312, and (1024 - 555) / 2 is 234.5, cut to 234. The next rectangle
    // starts at (100, 50) but has the same right and bottom edges, 1280 and 1024, and so gives the
    // same point.
    EXPECT_EQ(dialogPosition(QRect(0, 0, 1280, 1024), window), QPoint(312, 234));
    // Left and top edges do not count.
    EXPECT_EQ(dialogPosition(QRect(100, 50, 1180, 974), window), QPoint(312, 234));
    // A work area smaller than the window: -39 / 2 is -19, not -20.
    EXPECT_EQ(dialogPosition(QRect(0, 0, 617, 516), window), QPoint(-19, -19));
}

// From the start size (none given: 320 x 240), each press of the size button: the
// size it sets and the label it then shows. From any size but the small one it goes
// to the small one.
TEST_F(RecorderDialogTest, SizeButtonTogglesBetweenTheTwoSizes) {
    const struct {
        std::optional<FrameSize> start;
        std::vector<std::pair<FrameSize, const char*>> presses;
    } cases[] = {
        {std::nullopt, {{{640, 480}, "普清显示"}, {{320, 240}, "高清显示"}}},
        {FrameSize{1280, 720}, {{{320, 240}, "高清显示"}, {{640, 480}, "普清显示"}}},
    };
    for (const auto& c : cases) {
        RecorderDialog& d = make();
        if (c.start) {
            d.useSize(*c.start);
            EXPECT_EQ(state_.captureWidth, c.start->width);
            EXPECT_EQ(state_.captureHeight, c.start->height);
            // The label names the size the next press leads to, not the current one.
            EXPECT_EQ(d.button(kIdSize)->text(), text("普清显示"));
        }
        for (const auto& [size, label] : c.presses) {
            d.command(kIdSize);
            EXPECT_EQ(state_.captureWidth, size.width);
            EXPECT_EQ(state_.captureHeight, size.height);
            EXPECT_EQ(d.button(kIdSize)->text(), text(label));
        }
        // The sizes live in state_, which outlasts the dialog; without restoring them the next
        // case would start from this one's last size.
        dialog_.reset();
        state_.captureWidth = 320;
        state_.captureHeight = 240;
    }
}

TEST_F(RecorderDialogTest, NoCameraShowsTheStatusAndExitEndsAtOnce) {
    camera_.script.failConnect = true;
    RecorderDialog& d = start();
    EXPECT_TRUE(d.button(kIdSize)->isEnabled());
    EXPECT_EQ(d.button(kIdRecord)->text(), text("开始录制"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return state_.captureThread == 0; }, 10'000));
    // Delivers what the capture thread posted before it ended, so that the window is up to date
    // when it is grabbed.
    QApplication::processEvents();
    EXPECT_EQ(state_.statusText.get(), "连接摄像头失败!\n");
    // White text in the middle of the display area, none on the button strip's row.
    const QImage image = shown();
    EXPECT_GT(countWhite(image, QRect(160, 220, 320, 40)), 50);
    EXPECT_EQ(countWhite(image, QRect(0, 0, 640, 200)), 0);

    d.command(kIdExit);  // no capture thread: ends now
    EXPECT_FALSE(d.isVisible());
    EXPECT_EQ(d.result(), 0);
}

TEST_F(RecorderDialogTest, ExitWhileRecordingEndsOnlyAfterTheFileIsClosed) {
    RecorderDialog& d = start();
    EXPECT_TRUE(d.button(kIdSize)->isEnabled());
    QTest::mouseClick(d.button(kIdRecord), Qt::LeftButton);
    EXPECT_EQ(d.button(kIdRecord)->text(), text("停止记录"));
    EXPECT_FALSE(d.button(kIdSize)->isEnabled());
    // The picture has reached the window, and a few frames reach the file.
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown().pixel(320, 300) != qRgb(0, 0, 0); }, 20'000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return state_.recordingFileOpen == 1; }, 20'000));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // More than the bare header means that record data has reached the file, so the exit
            // below falls in the middle of a recording.
            const auto files = recordingsIn(folder_);
            return files.size() == 1 && fs::file_size(files[0]) > kFileHeaderSize;
        },
        10'000));

    // Exit is only a request here: the window stays until the capture thread has closed the file,
    // which the checks on recordingFileOpen and the scan confirm.
    QTest::mouseClick(d.button(kIdExit), Qt::LeftButton);
    EXPECT_EQ(state_.exitRequested, 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !d.isVisible(); }, 10'000));
    EXPECT_EQ(d.result(), 0);
    EXPECT_EQ(state_.recordingFileOpen, 0);
    const auto files = recordingsIn(folder_);
    ASSERT_EQ(files.size(), 1u);
    RecordScanner scanner;
    ASSERT_TRUE(scanner.open(files[0]));
    int records = 0;
    while (scanner.next())
        ++records;
    // The scan must run to the end of the file, with at least one record read on the way.
    EXPECT_EQ(scanner.end(), ScanEnd::Eof);
    EXPECT_GT(records, 0);
}

TEST_F(RecorderDialogTest, RecordButtonLabelsWhatItWillDoNext) {
    RecorderDialog& d = start();
    d.command(kIdRecord);
    EXPECT_EQ(state_.recording, 1);
    EXPECT_EQ(d.button(kIdRecord)->text(), text("停止记录"));
    EXPECT_FALSE(d.button(kIdSize)->isEnabled());
    d.command(kIdRecord);
    EXPECT_EQ(state_.recording, 0);
    // Not the string shown before the first recording, which is 开始录制; the two must not be swapped
    // in these checks.
    EXPECT_EQ(d.button(kIdRecord)->text(), text("开始记录"));
    EXPECT_TRUE(d.button(kIdSize)->isEnabled());
}

TEST_F(RecorderDialogTest, EnableControlMessageReachesOnlyTheNamedButton) {
    RecorderDialog& d = make();
    d.postMessage(kUmEnableControl, kIdFolder, 0);
    // An id that belongs to no button must be ignored. Messages are queued, so neither takes
    // effect before processEvents.
    d.postMessage(kUmEnableControl, 4242, 0);
    QApplication::processEvents();
    EXPECT_FALSE(d.button(kIdFolder)->isEnabled());
    EXPECT_TRUE(d.button(kIdExit)->isEnabled());
    d.postMessage(kUmEnableControl, kIdFolder, 1);
    QApplication::processEvents();
    EXPECT_TRUE(d.button(kIdFolder)->isEnabled());
}

TEST_F(RecorderDialogTest, KeysAndCloseRequestsEndNothing) {
    RecorderDialog& d = make();
    d.show();
    d.button(kIdRecord)->setFocus();
    // Escape would normally reject a QDialog and Enter press its default button. The keys go both
    // to the dialog and to the focused button, since either could act on them.
    for (int key : {Qt::Key_Escape, Qt::Key_Return, Qt::Key_Enter}) {
        QTest::keyClick(&d, Qt::Key(key));
        QTest::keyClick(d.button(kIdRecord), Qt::Key(key));
    }
    EXPECT_FALSE(d.close());
    QApplication::processEvents();
    EXPECT_TRUE(d.isVisible());
    EXPECT_EQ(d.result(), 42);
    EXPECT_EQ(state_.recording, 0);
    EXPECT_EQ(state_.captureThread, 0);
}

TEST_F(RecorderDialogTest, FolderButtonOpensTheFolderAsItIs) {
    RecorderDialog& d = make();
    const fs::path spaced = folder_ / "my recordings" / "录像文件";
    // Nothing in the test creates this folder, so the dialog must. Its space would split in a
    // shell, and its Chinese characters would change in a URL.
    d.useFolder(spaced);
    d.setFolderOpener(opener(folder_ / "opener", Opener::Succeeds));
    d.initialise();
    d.command(kIdFolder);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !d.folderOpenerRunning(); }, 10'000));
    // One argument, the path itself: no shell split it, no URL encoded it.
    EXPECT_EQ(contentOf(folder_ / "opened"), "1\n" + spaced.string() + "\n");
    EXPECT_TRUE(fs::is_directory(spaced));
    d.command(kIdExit);
}

TEST_F(RecorderDialogTest, RecordButtonOffersToStartAgainWhenAConnectionFailed) {
    camera_.script.failConnect = true;
    RecorderDialog& d = start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return state_.captureThread == 0; }, 10'000));
    d.command(kIdRecord);  // a new thread, which fails to connect as well
    // No events are handled between the press and this check, so it sees the label that the press
    // itself set.
    EXPECT_EQ(d.button(kIdRecord)->text(), text("停止记录"));
    // The thread can be gone before the dialog has handled its last messages; the size button's
    // return shows that the window has caught up.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return state_.captureThread == 0 && d.button(kIdSize)->isEnabled(); }, 10'000));
    EXPECT_EQ(state_.recording, 0);
    EXPECT_EQ(d.button(kIdRecord)->text(), text("开始记录"));
}

TEST_F(RecorderDialogTest, TabVisitsTheButtonsInTheOrderOfTheirIds) {
    RecorderDialog& d = make();
    d.show();
    d.activateWindow();
    // focusWidget() is null unless a window of the application is active.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&d));
    d.button(kIdRecord)->setFocus();
    ASSERT_EQ(QApplication::focusWidget(), d.button(kIdRecord));
    // Exit comes before folder although it stands to the right of it, and the last Tab wraps round
    // to record.
    for (int id : {kIdSize, kIdExit, kIdFolder, kIdRecord}) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), d.button(id)) << id;
    }
}

// Connected, but no frame ever comes: late every time, or refused the stream. The
// time runs all the same, and the recording ends as a failure without a file.
class NoPictureTest : public RecorderDialogTest, public ::testing::WithParamInterface<GrabFault> {};

TEST_P(NoPictureTest, UnattendedRecordingWithoutPicturesEndsAsAFailure) {
    camera_.script.failGrab = true;
    camera_.script.grabFault = GetParam();
    camera_.script.grabError = ENOSPC;
    RecorderDialog& d = make();
    // Nobody presses record or exit in this test: the dialog must start the recording and end by
    // itself.
    d.recordFor(1);
    d.show();
    d.initialise();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !d.isVisible(); }, 10'000));
    EXPECT_EQ(state_.recordingFailed, kRecordingWithoutPictures);
    EXPECT_EQ(state_.statusText.get(), "录像中没有画面!");
    EXPECT_TRUE(recordingsIn(folder_).empty());
}

INSTANTIATE_TEST_SUITE_P(Faults, NoPictureTest,
                         ::testing::Values(GrabFault::NoFrame, GrabFault::CannotStream),
                         [](const auto& info) {
                             return info.param == GrabFault::NoFrame ? "Late" : "Refused";
                         });

// The folder button's outcomes: the folder is gone, the opener fails, is missing or
// works; given to the dialog, or found as xdg-open in PATH as it is by default.
struct FolderCase {
    // Becomes part of the test's name, so it may hold only letters, digits and underscores, and
    // must be unique.
    const char* name;
    bool removeFolder;
    Opener opener;
    // The opener is installed as xdg-open in a directory put at the front of PATH, instead of
    // being passed to setFolderOpener.
    bool throughPath;
    bool failureShown;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in FolderCase's namespace.
// Without it a failure would print the struct's raw bytes.
void PrintTo(const FolderCase& c, std::ostream* out) {
    *out << c.name;
}

class FolderButtonTest : public RecorderDialogTest,
                         public ::testing::WithParamInterface<FolderCase> {
protected:
    void SetUp() override {
        RecorderDialogTest::SetUp();
        if (const char* path = std::getenv("PATH"))
            savedPath_ = path;
    }
    // PATH belongs to the whole process: left changed, it would lead later tests to this test's
    // deleted directory.
    void TearDown() override {
        ::setenv("PATH", savedPath_.c_str(), 1);
        RecorderDialogTest::TearDown();
    }
    std::string savedPath_;
};

TEST_P(FolderButtonTest, TheStatusLineTellsOfAFolderThatCouldNotBeOpened) {
    const FolderCase& k = GetParam();
    camera_.script.failConnect = true;  // the black background, where the status shows
    RecorderDialog& d = make();
    if (k.throughPath) {
        fs::create_directories(folder_ / "bin");
        opener(folder_ / "bin" / "xdg-open", k.opener);
        ::setenv("PATH", ((folder_ / "bin").string() + ":" + savedPath_).c_str(), 1);
    } else {
        d.setFolderOpener(opener(folder_ / "opener", k.opener));
    }
    d.show();
    d.initialise();
    ASSERT_TRUE(QTest::qWaitFor([&] { return state_.captureThread == 0; }, 10'000));
    QApplication::processEvents();
    // Read only after the connection's failure has settled; a status arriving later would look
    // like one from the folder button.
    const std::string before = state_.statusText.get();
    if (k.removeFolder)
        fs::remove_all(folder_);
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    // The capture redirects the file descriptors themselves, so it also catches what a child
    // process inherits and prints.
    d.command(kIdFolder);
    const bool ended = QTest::qWaitFor([&] { return !d.folderOpenerRunning(); }, 10'000);
    const std::string printed =
        ::testing::internal::GetCapturedStderr() + ::testing::internal::GetCapturedStdout();
    // Checked only after both captures are collected, because a failing ASSERT leaves the test and
    // would leave the output redirected.
    ASSERT_TRUE(ended);
    // Removing the folder takes the opener script along, so no `opened` can appear in that case.
    EXPECT_EQ(fs::exists(folder_ / "opened"), k.opener == Opener::Succeeds && !k.removeFolder);
    // What the opener prints reaches neither our standard output nor our error.
    EXPECT_EQ(printed.find("opener says"), std::string::npos) << printed;
    if (k.failureShown) {
        EXPECT_EQ(state_.statusText.get(), "无法打开录像文件夹!");
        QApplication::processEvents();
        EXPECT_GT(countWhite(shown(), QRect(160, 220, 320, 40)), 50);
    } else {
        EXPECT_EQ(state_.statusText.get(), before);
    }
}

// A missing opener is tried by explicit path only: a search through PATH would go on to the
// system's own xdg-open, if there is one.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, FolderButtonTest,
    ::testing::Values(FolderCase{"Removed", true, Opener::Succeeds, false, true},
                      FolderCase{"Refused", false, Opener::Fails, false, true},
                      FolderCase{"RefusedByXdgOpen", false, Opener::Fails, true, true},
                      FolderCase{"NoOpener", false, Opener::Missing, false, true},
                      FolderCase{"Opened", false, Opener::Succeeds, false, false},
                      FolderCase{"OpenedByXdgOpen", false, Opener::Succeeds, true, false}),
    [](const auto& info) { return std::string(info.param.name); });

// An opener that stays (a file browser in the foreground) holds nothing up; its
// failure is told once it ends.
TEST_F(RecorderDialogTest, TheDialogGoesOnWhileTheOpenerRuns) {
    camera_.script.failConnect = true;
    RecorderDialog& d = make();
    const fs::path gate = folder_ / "gate";
    // Opening a FIFO for reading blocks until a writer opens it, so the opener runs for exactly as
    // long as the test wants, with no sleeps.
    ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
    d.setFolderOpener(
        writeScript(folder_ / "opener", "read code < '" + gate.string() + "'\nexit \"$code\""));
    d.show();
    d.initialise();
    ASSERT_TRUE(QTest::qWaitFor([&] { return state_.captureThread == 0; }, 10'000));
    d.command(kIdFolder);
    EXPECT_TRUE(d.folderOpenerRunning());
    // Seeing this message take effect proves that the event loop still turns while the opener is
    // blocked.
    d.postMessage(kUmEnableControl, kIdExit, 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !d.button(kIdExit)->isEnabled(); }, 10'000));
    EXPECT_TRUE(d.folderOpenerRunning());
    EXPECT_NE(state_.statusText.get(), "无法打开录像文件夹!");

    // The opener is let go once it waits at the gate, and ends in failure.
    int writer = -1;
    // With O_NONBLOCK, opening for writing fails until a reader has the FIFO open, so this retries
    // until the script is at the gate. A blocking open would hang the test if the script never got
    // there.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return (writer = ::open(gate.c_str(), O_WRONLY | O_NONBLOCK)) >= 0; }, 10'000));
    // The script reads this line as its exit code, and 1 means failure.
    ASSERT_EQ(::write(writer, "1\n", 2), 2);
    ::close(writer);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !d.folderOpenerRunning(); }, 10'000));
    EXPECT_EQ(state_.statusText.get(), "无法打开录像文件夹!");
}

TEST_F(RecorderDialogTest, AStatusThatArrivesDuringThePictureStaysReadableOverIt) {
    RecorderDialog& d = start();
    d.setFolderOpener(opener(folder_ / "opener", Opener::Fails));
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown().pixel(320, 300) != qRgb(0, 0, 0); }, 20'000));
    const QRect textRow(160, 220, 320, 40);
    // The camera's picture may hold white of its own, so the text is judged by the increase over
    // this count.
    const int before = countWhite(shown(), textRow);
    d.command(kIdFolder);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !d.folderOpenerRunning(); }, 10'000));
    ASSERT_EQ(state_.statusText.get(), "无法打开录像文件夹!");
    const uint64_t grabbed = grabs_.load();
    // A picture already under way may have been drawn without the new status; three further grabs
    // make sure that later pictures have been drawn over it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return grabs_.load() >= grabbed + 3; }, 10'000));
    QApplication::processEvents();  // the pictures reach the window
    EXPECT_GT(countWhite(shown(), textRow), before + 50);
    d.command(kIdExit);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !d.isVisible(); }, 10'000));
}

}  // namespace
}  // namespace vq
