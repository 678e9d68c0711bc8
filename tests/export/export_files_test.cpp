// The exporter's parts that meet the world: cut points as users type them, the
// time zone behind the creation time, and the temporary file behind the output.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "common/export/exporter.h"
#include "common/export/pending_output.h"
#include "common/record_time.h"

namespace vq {
namespace {

namespace fs = std::filesystem;

TEST(RecordTime, StampIsWhatThePlayerDraws) {
    EXPECT_EQ(stampText(RecordTime{2026, 12, 6, 7, 4, 9}), "2026.12.06 07:04:09");
}

TEST(RecordTime, ParsesOnlyTimesARecordCouldCarry) {
    EXPECT_EQ(parseRecordTime("2026-12-16 07:54:10"), (RecordTime{2026, 12, 16, 7, 54, 10}));
    EXPECT_EQ(parseRecordTime("2024-02-29T23:59:59"), (RecordTime{2024, 2, 29, 23, 59, 59}));
    for (const char* bad : {"2026-02-29 00:00:00", "2011-12-16 07:54:10", "2026-12-16 24:00:00",
                            "2026-12-16  7:54:10", "2026/12/16 07:54:10", "2026-12-16 07:54:1", ""})
        EXPECT_FALSE(parseRecordTime(bad)) << bad;
}

class TimeZone : public testing::Test {
protected:
    void use(const char* zone) {
        setenv("TZ", zone, 1);
        tzset();
    }
    void TearDown() override {
        if (saved_)
            setenv("TZ", saved_->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    std::optional<std::string> saved_ =
        std::getenv("TZ") ? std::optional<std::string>(std::getenv("TZ")) : std::nullopt;
};

TEST_F(TimeZone, LocalTimeBecomesUtcByTheZonesRules) {
    use("Asia/Shanghai");
    EXPECT_EQ(utcSeconds({2026, 12, 16, 7, 54, 10}), 1797378850);  // 2026-12-15 23:54:10Z
    use("Europe/Berlin");
    EXPECT_EQ(utcSeconds({2026, 7, 1, 12, 0, 0}), 1782900000);  // summer time: 10:00Z
    use("UTC");
    EXPECT_EQ(utcSeconds({2026, 12, 16, 7, 54, 10}), 1797407650);
}

TEST(CutPoint, WallClockOrSeconds) {
    const auto wall = parseCutPoint("2026-12-16 07:54:10");
    ASSERT_TRUE(wall && wall->wallClock);
    EXPECT_EQ(*wall->wallClock, (RecordTime{2026, 12, 16, 7, 54, 10}));
    EXPECT_EQ(parseCutPoint("12")->offsetMs, 12000);
    EXPECT_EQ(parseCutPoint("2.5")->offsetMs, 2500);
    EXPECT_FALSE(parseCutPoint("12")->wallClock);
    for (const char* bad : {"", "-1", "1e3", "abc", "12s", "."})
        EXPECT_FALSE(parseCutPoint(bad)) << bad;
}

class Pending : public testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/vq-pending-XXXXXX";
        ASSERT_TRUE(mkdtemp(pattern));
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }
    int temporaries() const {
        int n = 0;
        for (const auto& e : fs::directory_iterator(dir_))
            n += e.path().filename().string().rfind(".out.mp4.export-", 0) == 0;
        return n;
    }
    fs::path dir_;
};

TEST_F(Pending, TheOutputAppearsOnlyWhenCommitted) {
    const fs::path out = dir_ / "out.mp4";
    {
        PendingOutput pending;
        ASSERT_TRUE(pending.create(out, false)) << pending.error();
        std::ofstream(pending.path()) << "half";
        EXPECT_FALSE(fs::exists(out));
        EXPECT_EQ(temporaries(), 1);
    }
    EXPECT_FALSE(fs::exists(out));
    EXPECT_EQ(temporaries(), 0);  // given up: removed
    PendingOutput pending;
    ASSERT_TRUE(pending.create(out, false));
    std::ofstream(pending.path()) << "whole";
    ASSERT_TRUE(pending.commit()) << pending.error();
    EXPECT_EQ(fs::file_size(out), 5u);
    EXPECT_EQ(temporaries(), 0);
}

TEST_F(Pending, AnExistingOutputIsReplacedOnlyWhenAsked) {
    const fs::path out = dir_ / "out.mp4";
    std::ofstream(out) << "old";
    PendingOutput refused;
    EXPECT_FALSE(refused.create(out, false));
    EXPECT_NE(refused.error().find("exists"), std::string::npos);
    PendingOutput pending;
    ASSERT_TRUE(pending.create(out, true));
    std::ofstream(pending.path()) << "new!";
    ASSERT_TRUE(pending.commit());
    EXPECT_EQ(fs::file_size(out), 4u);
}

TEST_F(Pending, StaleTemporariesGoButOnesBeingWrittenStay) {
    const fs::path out = dir_ / "out.mp4";
    std::ofstream(temporaryPrefix(out) + "killed01") << "left by a killed export";
    PendingOutput running;
    ASSERT_TRUE(running.create(out, false));
    std::ofstream(dir_ / ".other.mp4.export-killed02") << "another output's";
    EXPECT_EQ(temporaries(), 2);
    EXPECT_EQ(removeStaleTemporaries(out), 1);
    EXPECT_EQ(temporaries(), 1);
    EXPECT_TRUE(fs::exists(running.path()));
    EXPECT_TRUE(fs::exists(dir_ / ".other.mp4.export-killed02"));
}

}  // namespace
}  // namespace vq
