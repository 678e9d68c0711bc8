// Where the window and its dialogs go: the screen the window is on, among two
// monitors of unequal sizes; the folder the open dialog starts in; the name the
// save dialog proposes.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QTimer>

#include <gtest/gtest.h>

#include <fstream>

#include "common/record_scanner.h"
#include "common/recordings_folder.h"
#include "tests/player/window_fixture.h"

namespace vq {
namespace {

using namespace vq::testing_support;

// Two monitors on the offscreen platform: the primary, and a larger one right of it.
const QRect kPrimary(0, 0, 1024, 768);
const QRect kSecond(1024, 0, 1280, 1024);

class TwoScreens : public ::testing::Environment {
public:
    void SetUp() override {
        const fs::path config = fs::temp_directory_path() / "vq_two_screens.json";
        std::ofstream(config) << R"({"windowFrameMargins": false, "screens": [
            {"name": "primary", "x": 0, "y": 0, "width": 1024, "height": 768},
            {"name": "second", "x": 1024, "y": 0, "width": 1280, "height": 1024}]})";
        qputenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + config.string()).c_str());
    }
};

// Registered first, so the platform is set before the application starts.
const auto* const kScreens = ::testing::AddGlobalTestEnvironment(new TwoScreens);
const auto* const kApp = ::testing::AddGlobalTestEnvironment(new WidgetsEnvironment);

QRect centred(const QRect& screen, QSize size) {
    return QRect(screen.x() + (screen.width() - size.width()) / 2,
                 screen.y() + (screen.height() - size.height()) / 2, size.width(), size.height());
}

TEST_F(WindowFixture, EachLayoutTakesTheScreenTheWindowIsOn) {
    ASSERT_EQ(QGuiApplication::screens().size(), 2);
    EXPECT_EQ(window.geometry(), centred(kPrimary, QSize(520, 276)));
    window.move(kSecond.x() + 100, 300);  // the user drags it onto the second monitor
    doubleClick(200, 100);
    EXPECT_EQ(skin.layoutMode(), LayoutMode::FullScreen);
    EXPECT_EQ(window.geometry(), kSecond);
    EXPECT_EQ(QSize(skin.videoSurface->width(), skin.videoSurface->height()),
              QSize(1280, 1024 - 128));
    EXPECT_EQ(skin.playRect, fullScreenRects(1280, 1024).play);
    key(Qt::Key_Escape);
    EXPECT_EQ(window.geometry(), centred(kSecond, QSize(520, 276)));
    key(Qt::Key_F2);
    EXPECT_EQ(window.geometry(), centred(kSecond, QSize(548, 420)));
    window.move(300, 200);  // and back onto the primary
    doubleClick(100, 100);
    EXPECT_EQ(window.geometry(), kPrimary);
    EXPECT_EQ(QSize(skin.videoSurface->width(), skin.videoSurface->height()),
              QSize(1024, 768 - 128));
    key(Qt::Key_Escape);
    EXPECT_EQ(window.geometry(), centred(kPrimary, QSize(548, 420)));
}

TEST_F(WindowFixture, OpenDialogStartsWhereTheRecordingsAre) {
    const fs::path root = testFolder();
    const fs::path recordings = root / "录像文件";
    const fs::path home = QFile::encodeName(QDir::homePath()).toStdString();
    window.setRecordingsFolder([&] { return recordings; });
    click(460, 60);  // the recorder has made no folder yet: home
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests.back().folder, home);
    fs::create_directories(recordings);
    click(460, 60);
    EXPECT_EQ(requests.back().folder, recordings);
    // Once a file was opened, its folder, whether from the dialog or the command line.
    const fs::path other = root / "other";
    fs::create_directories(other);
    fs::copy_file(sharedRecording(), other / "a.vqx");
    answer = (other / "a.vqx").string();
    click(460, 60);
    answer.reset();
    click(460, 60);
    EXPECT_EQ(requests.back().folder, other);
    window.openFile(sharedRecording().string());
    click(460, 60);
    EXPECT_EQ(requests.back().folder, sharedRecording().parent_path());
    EXPECT_TRUE(requests.back().name.empty());
}

TEST_F(WindowFixture, SaveDialogProposesTheTimeOfThePictureShown) {
    click(460, 200);  // nothing shown: no name proposed
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests.back().name, "");
    EXPECT_TRUE(requests.back().save);
    // At the end of the file the last picture stays, stamped with its record's time.
    RecordScanner scanner;
    ASSERT_TRUE(scanner.open(sharedRecording()));
    RecordTime last;
    uint32_t records = 0;
    for (; const auto record = scanner.next(); ++records)
        last = record->header.time;
    window.openFile(sharedRecording().string());
    ASSERT_TRUE(waitWithEvents([&] { return !player.readerRunning(); }));
    // One picture a record, the last ones given back by the decoder at the end.
    ASSERT_TRUE(waitWithEvents([&] { return player.drawnCount.load() == records; }));
    window.repaint();  // what the window shows is what its last paint composed
    click(460, 200);
    EXPECT_EQ(requests.back().name, timeStampedName(last, ".bmp"));
    EXPECT_EQ(requests.back().name.size(), 18u);
}

using GatedWindowFixture = WindowFixtureT<GatedClock>;

// The reader reads a record's header, and so its time, before the pace that hands it
// on, and the decoder holds pictures back: near a second's change the record read
// last is of the next second while the picture shown is still of this one.
TEST_F(GatedWindowFixture, SaveDialogProposesThePictureShownNotTheRecordReadLast) {
    RecordScanner scanner;
    ASSERT_TRUE(scanner.open(sharedRecording()));
    std::vector<RecordTime> times;
    while (const auto record = scanner.next())
        times.push_back(record->header.time);
    const size_t change = size_t(std::find_if(times.begin(), times.end(),
                                              [&](const RecordTime& t) { return t != times[0]; }) -
                                 times.begin());
    ASSERT_GT(change, 3u);
    ASSERT_LT(change, times.size());
    window.openFile(sharedRecording().string());
    // Records before the change handed on and decoded; the reader holds the first of
    // the next second, read, in its pace.
    playerClock.allow(change);
    ASSERT_TRUE(waitFor([&] {
        return playerClock.begun() == change + 1 && player.rings.videoUnread() == 0 &&
               player.drawnCount.load() > 0;
    }));
    ASSERT_EQ(player.recordTime(), times[change]);
    window.repaint();
    click(460, 200);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests.back().name, timeStampedName(times[0], ".bmp"))
        << "the record read last is named " << timeStampedName(times[change], ".bmp");
    // A cleared area shows no picture: no name.
    skin.clearVideo();
    window.repaint();
    click(460, 200);
    EXPECT_EQ(requests.back().name, "");
    playerClock.allowAll();
}

// The real dialogs start where they are asked to, with the name proposed.
TEST(FileDialogs, StartInTheFolderAskedWithTheNameProposed) {
    const fs::path folder = testFolder();
    QWidget owner;
    FileDialogRequest open = openDialogRequest(), save = saveDialogRequest();
    open.folder = folder;
    save.folder = folder;
    save.name = "20261215093000.bmp";
    for (const FileDialogRequest* request : {&open, &save}) {
        QString directory, proposed;
        QTimer::singleShot(0, [&] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(dialog, nullptr);
            directory = dialog->directory().absolutePath();
            proposed = dialog->selectedFiles().value(0);
            dialog->close();
        });
        EXPECT_EQ(runFileDialog(&owner, *request), std::nullopt);
        EXPECT_EQ(directory, QString::fromStdString(folder.string()));
        if (request->save) {
            EXPECT_EQ(proposed, QString::fromStdString((folder / save.name).string()));
        }
    }
}

}  // namespace
}  // namespace vq
