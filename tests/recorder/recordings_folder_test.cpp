/*
 * Checks the choice of the folder that recordings go into, and the test for program folders that
 * belong to the system. Candidates come in a fixed order, beside the program, then videos, then
 * home, and the first that can be written wins. The fixture works on real directories below a
 * temporary root, where a regular file stands in for a place that cannot be written. The choosing
 * call makes the folder it picks unless it is given a check that only looks, so the tests have to
 * mind what earlier calls left behind.
 */
#include "common/recordings_folder.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "tests/recorder/recorder_test_support.h"

namespace vq {
namespace {

using namespace testing_support;

class RecordingsFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = makeTestFolder("folder");
        // A regular file: nothing can be made below it, as in a folder we may not write.
        std::ofstream(root_ / "blocked") << "x";
    }
    void TearDown() override {
        // Touches the root alone, not what lies below it. A test that takes rights from a deeper
        // folder gives them back itself.
        fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add);
        fs::remove_all(root_);
    }
    // Lies below a regular file, so making it fails for root too, which missing permission bits
    // would not ensure.
    fs::path blocked() const { return root_ / "blocked" / "bin"; }

    fs::path root_;
    const fs::path name_{std::string(kRecordingsFolderName)};
};

TEST_F(RecordingsFolderTest, FirstFolderThatCanBeWrittenWins) {
    const fs::path program = root_ / "bin";
    const fs::path videos = root_ / "home" / "Videos";
    const fs::path home = root_ / "home";
    const struct {
        fs::path program, videos, home, expected;
    } cases[] = {
        {program, videos, home, program / name_},
        {blocked(), videos, home, videos / name_},  // installed where it may not write
        {blocked(), {}, home, home / name_},        // no videos folder known
        {blocked(), root_ / "blocked" / "v", home, home / name_},
        {{}, videos, home, videos / name_},  // the program's folder cannot be told
        // Installed: never beside the program, though root could write there.
        {"/usr/bin", videos, home, videos / name_},
        {"/usr/local/bin/", {}, home, home / name_},
    };
    for (const auto& c : cases) {
        const fs::path chosen = chooseRecordingsFolder(c.program, c.videos, c.home);
        EXPECT_EQ(chosen, c.expected);
        EXPECT_TRUE(fs::is_directory(chosen)) << chosen;
    }
    // Home is the last resort: its path comes back even though nothing can be made there, so the
    // result is not empty.
    EXPECT_EQ(chooseRecordingsFolder(blocked(), {}, root_ / "blocked"), root_ / "blocked" / name_);
}

TEST_F(RecordingsFolderTest, ExistingFolderWithoutWritePermissionIsPassedOver) {
    if (::geteuid() == 0)
        GTEST_SKIP() << "root may write anywhere";
    const fs::path program = root_ / "bin";
    fs::create_directories(program / name_);
    // The folder exists and can be read, so a check for existence alone would wrongly settle on
    // it.
    fs::permissions(program / name_, fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_EQ(chooseRecordingsFolder(program, root_ / "v", root_), root_ / "v" / name_);
    fs::permissions(program / name_, fs::perms::owner_all);
}

TEST(SystemProgramFolder, InstalledPlacesOnly) {
    const struct {
        const char* folder;
        bool system;
    } cases[] = {
        {"/usr/bin", true},
        {"/usr/bin/", true},
        {"/usr/./bin", true},
        {"/usr/lib/../bin", true},
        {"/bin", true},
        {"/sbin", true},
        {"/usr/sbin", true},
        {"/usr/local/bin", true},
        {"/usr/local/sbin", true},
        {"/usr/games", true},
        {"/usr/local/games", true},
        {"/usr/lib/vq", true},
        {"/usr/libexec", true},
        {"/usr/local/libexec/vq", true},
        {"/opt/vq/bin", true},
        // Unpacked packages, build trees and look-alikes keep the folder beside them.
        {"/tmp/root/usr/bin", false},
        {"/home/u/vq/usr/local/bin", false},
        {"/work/build/recorder", false},
        {"/usr/src/vq/build/recorder", false},
        {"/usr/binaries", false},
        {"/usr/local", false},
        {"/usr", false},
        {"/", false},
        {"/opt/vq", false},
        {"/opt/vq/build/bin", false},
        {"/opt/bin", false},
        {"/usr/bin/../../tmp", false},
        {"usr/bin", false},  // relative: not a place a running program was found in
        {"", false},
    };
    // Paths are judged after their dots are resolved: "/usr/lib/../bin" counts as /usr/bin, while
    // "/usr/bin/../../tmp" ends up as /tmp and does not.
    for (const auto& c : cases)
        EXPECT_EQ(isSystemProgramFolder(c.folder), c.system) << c.folder;
}

// The player looks for the folder the recorder would choose, and makes nothing.
TEST_F(RecordingsFolderTest, LookingAgreesWithMakingAndMakesNothing) {
    const fs::path program = root_ / "bin", videos = root_ / "home" / "Videos";
    const struct {
        fs::path program, videos, home;
    } cases[] = {
        {program, videos, root_ / "home"},
        {blocked(), videos, root_ / "home"},
        {blocked(), root_ / "blocked" / "v", root_ / "home"},
        {blocked(), {}, root_ / "blocked"},
    };
    for (const auto& c : cases) {
        // Looking has to come before making, since a folder already made would hide a difference
        // between the two.
        const fs::path looked =
            chooseRecordingsFolder(c.program, c.videos, c.home, couldMakeWritableFolder);
        // The one entry is the blocked file from SetUp.
        EXPECT_EQ(std::distance(fs::directory_iterator(root_), {}), 1) << "made something";
        EXPECT_EQ(looked, chooseRecordingsFolder(c.program, c.videos, c.home));
        // Clears what the making call left, so the next case starts again with the blocked file
        // alone.
        fs::remove_all(root_ / "bin");
        fs::remove_all(root_ / "home");
    }
}

TEST(ExecutableFolder, IsTheFolderOfThisTest) {
    // Relies on the test binary being built under this very name.
    EXPECT_TRUE(fs::exists(executableFolder() / "recordings_folder_test"));
}

}  // namespace
}  // namespace vq
