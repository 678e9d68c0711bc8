/*
 * Checks saving part of a drawing surface as a 24-bit BMP, by reading back the bytes that reach
 * the disk. Tests that write files take a fresh folder from testFolder, draw into a Surface, call
 * saveSnapshot, then look at the file's raw bytes, its decoded pixels or its size. The file-name
 * and area rules are also checked directly, through snapshotFileName and snapshotRegion.
 */
#include "player/ui/snapshot.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "common/bmp_file.h"

namespace vq {
namespace {

namespace fs = std::filesystem;

// The folder is named after the running test, so this must be called from inside a test body. It
// is emptied first, so files from an earlier run can't satisfy a check.
fs::path testFolder() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const fs::path folder = fs::temp_directory_path() / "vq_snapshot_test" / info->name();
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder;
}

std::vector<uint8_t> readAll(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Reads low byte first. Each byte is widened before its shift, as a plain int would overflow for a
// top byte of 128 or more.
uint32_t u32(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 |
           uint32_t(b[at + 3]) << 24;
}
uint16_t u16(const std::vector<uint8_t>& b, size_t at) {
    return uint16_t(b[at] | b[at + 1] << 8);
}

TEST(Snapshot, NameGetsTheExtensionUnlessItEndsInIt) {
    const std::pair<std::string, std::string> cases[] = {
        {"shot", "shot.bmp"},
        {"shot.bmp", "shot.bmp"},
        {"shot.BMP", "shot.BMP.bmp"},
        {"a", "a.bmp"},
        {"", ".bmp"},
        {".bmp", ".bmp"},
        {"dir.bmp/x", "dir.bmp/x.bmp"},
        {"shot.bmpx", "shot.bmpx.bmp"},
    };
    for (const auto& [name, expected] : cases)
        EXPECT_EQ(snapshotFileName(name), expected) << name;
}

TEST(Snapshot, WritesTheHeaderAndTheVideoAreaBottomRowFirst) {
    const fs::path folder = testFolder();
    Surface back(40, 30);
    // Colours hold blue in the high byte and red in the low one, so this surround is red.
    back.fillRect(Rect{0, 0, 40, 30}, 0x0000FF);
    const Rect video{4, 2, 36, 26};  // 32 x 24
    back.fillRect(video, 0x00FF00);
    // Right and bottom edges are exclusive: 25 to 26 is the single row 25.
    back.fillRect(Rect{4, 25, 36, 26}, 0xFF0000);  // the bottom row of the area: blue
    ASSERT_TRUE(saveSnapshot(back, video, (folder / "s").string()));
    const auto b = readAll(folder / "s.bmp");
    // A row takes 32 * 3 = 96 bytes, already a multiple of four, so no padding is counted.
    ASSERT_EQ(b.size(), 54u + 32 * 24 * 3);
    EXPECT_EQ(u16(b, 0), 19778);
    EXPECT_EQ(u32(b, 2), b.size());
    EXPECT_EQ(u32(b, 6), 0u);
    EXPECT_EQ(u32(b, 10), 54u);
    EXPECT_EQ(u32(b, 14), 40u);
    EXPECT_EQ(u32(b, 18), 32u);
    EXPECT_EQ(u32(b, 22), 24u);
    EXPECT_EQ(u16(b, 26), 1);
    EXPECT_EQ(u16(b, 28), 24);
    for (size_t at = 30; at < 54; at += 4)
        EXPECT_EQ(u32(b, at), 0u) << "field at " << at;
    // Blue, green, red bytes; the first stored row is the bottom one.
    EXPECT_EQ(std::vector<uint8_t>(b.begin() + 54, b.begin() + 57),
              (std::vector<uint8_t>{255, 0, 0}));
    // The file ends with the top row's rightmost pixel, which is green.
    EXPECT_EQ(std::vector<uint8_t>(b.end() - 3, b.end()), (std::vector<uint8_t>{0, 255, 0}));
}

TEST(Snapshot, WidthIsRoundedUpAndColumnsBeyondTheBufferStayBlack) {
    // FullScreen on a screen 802 wide: the area is 804 wide, 2 columns past the buffer.
    const fs::path folder = testFolder();
    Surface back(802, 200);
    back.fillRect(back.bounds(), 0xFFFFFF);
    const Rect video{0, 0, 802, 72};
    EXPECT_EQ(snapshotRegion(video), (Rect{0, 0, 804, 72}));
    ASSERT_TRUE(saveSnapshot(back, video, (folder / "wide.bmp").string()));
    const auto bytes = readAll(folder / "wide.bmp");
    EXPECT_EQ(bytes.size(), 54u + 804 * 72 * 3);
    const auto picture = decodeBmp(bytes);
    ASSERT_TRUE(picture);
    // Column 801 is the buffer's last; 802 and 803 exist only through the rounding.
    for (int y : {0, 71}) {
        EXPECT_EQ(picture->pixel(801, y), 0xFFFFFFFFu);
        EXPECT_EQ(picture->pixel(802, y), 0xFF000000u);
        EXPECT_EQ(picture->pixel(803, y), 0xFF000000u);
    }
}

TEST(Snapshot, ReplacesAnExistingFile) {
    const fs::path folder = testFolder();
    const fs::path file = folder / "old.bmp";
    // The temporary stream closes at the end of this statement, before the save. The new file
    // needs just 438 bytes, so any leftover tail would show in the size.
    std::ofstream(file) << std::string(1'000'000, 'x');
    Surface back(16, 8);
    ASSERT_TRUE(saveSnapshot(back, Rect{0, 0, 16, 8}, file.string()));
    EXPECT_EQ(fs::file_size(file), 54u + 16 * 8 * 3);
}

TEST(Snapshot, FailureIsReported) {
    const fs::path folder = testFolder();
    Surface back(16, 8);
    EXPECT_FALSE(saveSnapshot(back, Rect{0, 0, 16, 8}, (folder / "missing" / "x").string()));
    EXPECT_FALSE(fs::exists(folder / "missing"));
    // A device that takes no byte: the file opens, the write fails.
    if (fs::exists("/dev/full")) {
        // The link carries the extension because saving to "full" opens "full.bmp".
        fs::create_symlink("/dev/full", folder / "full.bmp");
        EXPECT_FALSE(saveSnapshot(back, Rect{0, 0, 16, 8}, (folder / "full").string()));
    }
}

}  // namespace
}  // namespace vq
