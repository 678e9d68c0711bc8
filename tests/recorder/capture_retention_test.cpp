// The capture thread's two moments for the folder's limits: before each new file,
// and once a second while one is written; never per picture, never between files.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "recorder/retention.h"
#include "tests/recorder/capture_fixture.h"
#include "tests/recorder/simulated_store.h"

namespace vq {
namespace {

using namespace capture_testing;

class CaptureRetentionTest : public CaptureTest {
protected:
    void SetUp() override {
        CaptureTest::SetUp();
        // Older than the clock's day, kStart.
        disk_.capacity = 1000;
        for (const char* name : {"20251201100000.vqx", "20251202100000.vqx", "20251202110000.vqx"})
            disk_.entries[name] = {300};
        state_.retention = &retention_;
    }

    // Grabs until the clock has moved `ms` past where it was.
    void grabFor(CameraCapture& c, uint32_t ms) {
        for (uint32_t moved = 0; moved + kGrabIntervalMs + 1 <= ms; moved += kGrabIntervalMs + 1)
            grab(c);
    }

    SimulatedFolder disk_;
    std::vector<std::string> said_;
    std::vector<size_t> filesWhenSaid_;  // recordings in the real folder at each deletion
    Retention retention_{{FreeReserve{350, 0}, {}},
                         clock_,
                         [this](const fs::path& p) {
                             said_.push_back(p.filename());
                             filesWhenSaid_.push_back(recordingsIn(folder_).size());
                         },
                         {},
                         simulatedStore(disk_)};
};

TEST_F(CaptureRetentionTest, OldRecordingsGoBeforeTheNewFileAndEachSecondWhileItIsWritten) {
    CameraCapture& c = make();
    ASSERT_TRUE(c.connectCamera());
    c.startLoop();
    state_.recording = 1;
    c.loopPass();  // the first frame makes the file
    ASSERT_TRUE(c.encoder().fileOpen());
    EXPECT_EQ(said_, std::vector<std::string>{"20251201100000.vqx"});
    EXPECT_EQ(filesWhenSaid_, std::vector<size_t>{0});
    const std::string writing = c.encoder().filePath().filename();
    EXPECT_EQ(retention_.known().back(), writing);

    // The disk fills while the file is written: seen at the next second, not before.
    disk_.otherUse = 300;
    const int looks = disk_.spaceLooks;
    grabFor(c, kRetentionEveryMs - 1);
    EXPECT_EQ(disk_.spaceLooks, looks);
    EXPECT_EQ(said_.size(), 1u);
    grab(c);
    EXPECT_GT(disk_.spaceLooks, looks);
    EXPECT_EQ(said_, (std::vector<std::string>{"20251201100000.vqx", "20251202100000.vqx"}));

    // Nothing else may go: the file being written stays, and so does the recording.
    disk_.otherUse = 5000;
    grabFor(c, kRetentionEveryMs + kGrabIntervalMs + 1);
    EXPECT_EQ(said_.back(), "20251202110000.vqx");
    EXPECT_EQ(std::count(disk_.removeRequests.begin(), disk_.removeRequests.end(), writing), 0);
    EXPECT_TRUE(c.encoder().fileOpen());
    EXPECT_EQ(retention_.known(), std::vector<std::string>{writing});

    // Between recordings nothing is looked at.
    state_.recording = 0;
    grab(c);
    const int looksWhenStopped = disk_.spaceLooks;
    grabFor(c, 3 * kRetentionEveryMs);
    EXPECT_EQ(disk_.spaceLooks, looksWhenStopped);
    c.finishLoop();
    EXPECT_TRUE(fs::exists(folder_ / writing));
}

// The listing, which a full folder makes long, is done before the camera delivers.
TEST_F(CaptureRetentionTest, TheFolderIsListedAsTheThreadStarts) {
    camera_.script.failConnect = true;
    CameraCapture& c = make();
    c.captureThreadMain();
    EXPECT_EQ(disk_.listings, 1);
    EXPECT_EQ(retention_.known().size(), 3u);
    EXPECT_TRUE(said_.empty());
}

}  // namespace
}  // namespace vq
