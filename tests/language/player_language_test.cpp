// The player's window, its dialogs and what it draws, in the user's language.
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "common/ui_language.h"
#include "player/engine/reader.h"
#include "player/ui/command_line.h"
#include "tests/language/language_expectation.h"
#include "tests/player/widgets_environment.h"
#include "tests/player/window_fixture.h"

namespace vq {
namespace {

namespace fs = std::filesystem;
using namespace vq::testing_support;

// GoogleTest sets environments up in the order they were registered, which within a file is
// declaration order. The widgets environment therefore has to stay above the language one, which
// installs the language into the process it prepared.
const auto* const kApp = ::testing::AddGlobalTestEnvironment(new WidgetsEnvironment);
const auto* const kLanguage = ::testing::AddGlobalTestEnvironment(new LanguageEnvironment);

TEST_F(WindowFixture, PlayerWindowAndItsDialogsSpeakTheLanguage) {
    expectText(window.windowTitle(), text("视频回放工具", "Video Player"));
    expectText(openDialogRequest().title, text("选择文件对话框", "Open a recording"));
    // The filter reads the same in both languages; the English run still checks that it holds no
    // Chinese character.
    expectText(openDialogRequest().filter, text("VQX Files (*.vqx)", "VQX Files (*.vqx)"));
    expectText(saveDialogRequest().title, text("保存图片对话框", "Save the picture"));
    expectText(saveDialogRequest().filter, text("BMP Files (*.bmp)", "BMP Files (*.bmp)"));
}

// What the engine draws for `expected`, on black, as the window's video area.
bool videoShowsNotice(const PlayerSkin& skin, const QString& expected) {
    // The reference has the size of the real surface, so the notice is laid out alike and every
    // pixel can be compared by its own coordinates.
    Surface reference(skin.videoSurface->width(), skin.videoSurface->height());
    drawNotice(reference, skin.videoArea(), expected.toStdString());
    // Held until the function returns, so that the pixels are compared under the surface's own
    // lock. The reference is local and was drawn before, which keeps the lock short.
    auto lock = skin.videoSurface->lock();
    for (int y = 0; y < reference.height(); ++y)
        for (int x = 0; x < reference.width(); ++x)
            if (reference.pixel(x, y) != skin.videoSurface->pixel(x, y))
                return false;
    return true;
}

TEST_F(WindowFixture, FileThatIsNoRecordingIsSaidInTheLanguage) {
    const fs::path file = testFolder() / "random.vqx";
    // The temporary stream closes at the end of this statement, so the bytes are on file before
    // the window opens it. 4096 bytes are more than a 1024-byte file header: the content is what
    // gets refused, not the length.
    std::ofstream(file) << std::string(4096, 'r');
    const Text expected = text("无效的日志文件", "Invalid recording file");
    window.openFile(file.string());
    EXPECT_TRUE(waitWithEvents([&] { return videoShowsNotice(skin, expected.expected()); }));
}

TEST_F(WindowFixture, RefusedFileIsSaidInTheLanguageThroughLayoutChanges) {
    const fs::path root = testFolder();
    // Each name stays under the usual limit of 255 bytes, so the file can be created, while the
    // two together already make 200 + 1 + 64 = 265 characters before the root is added.
    const fs::path deep = root / std::string(200, 'd') / (std::string(60, 'f') + ".vqx");
    fs::create_directories(deep.parent_path());
    std::ofstream(deep) << "x";
    const struct {
        fs::path path;
        Text notice;
    } cases[] = {
        {root / "missing.vqx", text("文件不存在", "No such file")},
        {root, text("这是一个文件夹", "This is a folder")},
        {deep, text("文件路径太长", "The file path is too long")},
    };
    for (const auto& c : cases) {
        const RecordingPath checked = checkRecordingPath(c.path);
        // Stops the test on a path accepted by mistake, since the notice is used as text right
        // below.
        ASSERT_NE(checked.notice, nullptr) << c.path;
        const QString notice = translatedText("vqplay", checked.notice);
        expectText(notice, c.notice);
        window.showNotice(notice.toStdString());
        EXPECT_TRUE(videoShowsNotice(skin, c.notice.expected()));
        // The comparison asks the skin for its video area again, so the notice is expected where
        // the layout after the key puts it. The next case starts from the layout this key left.
        key(Qt::Key_F2);
        EXPECT_TRUE(videoShowsNotice(skin, c.notice.expected())) << "after F2";
    }
    // Unreadable: the same as root sees it is not for this test to make.
    expectText(translatedText("vqplay", "没有读取权限"), text("没有读取权限", "Permission denied"));
}

}  // namespace
}  // namespace vq
