// A shown player window whose file dialogs and window moves are recorded, and the
// helpers the window tests share.
#pragma once

#include <QGuiApplication>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "player/engine/player.h"
#include "player/ui/player_window.h"
#include "player/ui/skin.h"
#include "tests/player/recording_builder.h"
#include "tests/player/widgets_environment.h"

namespace vq::testing_support {

namespace fs = std::filesystem;

inline constexpr uint32_t kMarker = 0x563412;  // 0x00BBGGRR, found in no picture

inline QSize screenSize() {
    const QRect g = QGuiApplication::primaryScreen()->geometry();
    return QSize(g.x() + g.width(), g.y() + g.height());
}

// A folder of this test program's own, so test programs running side by side keep
// apart.
inline fs::path testRoot() {
    return fs::temp_directory_path() / fs::read_symlink("/proc/self/exe").filename();
}

inline fs::path testFolder() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "_" + info->name();
    std::replace(name.begin(), name.end(), '/', '_');
    const fs::path folder = testRoot() / name;
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder;
}

// Each test runs in a process of its own, and tests run side by side: each makes
// the recording apart and moves it into place in one step, so that none reads a
// file another is still writing.
inline const fs::path& sharedRecording() {
    static const fs::path path = [] {
        const fs::path own = testRoot() / ("recording." + std::to_string(::getpid()));
        const fs::path made = synthRecording(own, 40);
        const fs::path shared = testRoot() / "recording" / made.filename();
        fs::create_directories(shared.parent_path());
        fs::rename(made, shared);
        fs::remove_all(own);
        return shared;
    }();
    return path;
}

inline bool videoHolds(const Surface& s, uint32_t pixel) {
    auto lock = s.lock();
    for (int y = 0; y < s.height(); ++y)
        for (int x = 0; x < s.width(); ++x)
            if (s.pixel(x, y) == pixel)
                return true;
    return false;
}

inline bool videoIsAll(const Surface& s, uint32_t pixel) {
    auto lock = s.lock();
    for (int y = 0; y < s.height(); ++y)
        for (int x = 0; x < s.width(); ++x)
            if (s.pixel(x, y) != pixel)
                return false;
    return true;
}

// A shown player window whose file dialogs and window moves are recorded, and whose
// layout pauses take no time. `playerClock` paces the engine.
template <typename PlayerClock>
struct WindowFixtureT : ::testing::Test {
    PlayerClock playerClock;
    ManualClock layoutClock{1765790000, 0};
    Player player{playerClock};
    PlayerSkin skin{player};
    std::vector<FileDialogRequest> requests;
    std::optional<std::string> answer;
    int moves = 0;
    PlayerWindow window{player, skin, layoutClock,
                        WindowServices{[this](QWidget* owner, const FileDialogRequest& r) {
                                           EXPECT_EQ(owner, &window);
                                           requests.push_back(r);
                                           return answer;
                                       },
                                       [this](QWidget*) { return ++moves, true; }}};

    void SetUp() override {
        window.initialise();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
    void TearDown() override { player.close(); }

    void click(int x, int y) { QTest::mouseClick(&window, Qt::LeftButton, {}, QPoint(x, y)); }
    void doubleClick(int x, int y) {
        QTest::mouseDClick(&window, Qt::LeftButton, {}, QPoint(x, y));
    }
    void key(Qt::Key k) { QTest::keyClick(&window, k); }
    void handleMessages() {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
    void markVideo() { PlayerSkin::fillSolid(*skin.videoSurface, skin.videoArea(), kMarker); }
    void expectLayout(LayoutMode mode, QSize windowSize, QSize videoSize) {
        EXPECT_EQ(skin.layoutMode(), mode);
        EXPECT_EQ(window.size(), windowSize);
        EXPECT_EQ(QSize(skin.videoSurface->width(), skin.videoSurface->height()), videoSize);
        const QPoint at = mode == LayoutMode::FullScreen
                              ? QPoint(0, 0)
                              : QPoint((screenSize().width() - windowSize.width()) / 2,
                                       (screenSize().height() - windowSize.height()) / 2);
        EXPECT_EQ(window.pos(), at);
    }
};

using WindowFixture = WindowFixtureT<LoggingClock>;

}  // namespace vq::testing_support
