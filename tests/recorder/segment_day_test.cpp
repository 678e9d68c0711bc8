// Long recordings cut into segments, on the capture thread's own loop with a camera
// that gives a picture every 30 s: a day takes a few seconds, and every cut can be
// checked against the records on either side of it.
#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "common/picture_headers.h"
#include "common/wake_signal.h"
#include "recorder/recording_writer.h"
#include "tests/recorder/capture_fixture.h"

namespace vq::capture_testing {
namespace {

constexpr uint32_t kEveryMs = 30'000;

// Each wait of the thread lasts one picture interval, whatever it asks for.
class StepClock final : public Clock {
public:
    explicit StepClock(std::time_t start) : manual_(start, kStartTick) {}
    uint32_t tickMs() override { return manual_.tickMs(); }
    RecordTime localTime() override { return manual_.localTime(); }
    void sleepMs(uint32_t ms) override { manual_.sleepMs(ms); }
    bool waitMs(uint32_t, WakeSignal& signal, uint64_t seen) override {
        if (onWait)
            onWait();
        if (signal.raisedSince(seen))
            return true;
        manual_.advanceMs(kEveryMs);
        return signal.raisedSince(seen);
    }
    std::function<void()> onWait;

private:
    ManualClock manual_;
};

// The time zone for one test, the one before restored.
class TimeZone {
public:
    explicit TimeZone(const char* zone) {
        if (const char* before = std::getenv("TZ"))
            before_ = before;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~TimeZone() {
        if (before_)
            ::setenv("TZ", before_->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }
    TimeZone(const TimeZone&) = delete;
    TimeZone& operator=(const TimeZone&) = delete;

private:
    std::optional<std::string> before_;
};

struct Record {
    RecordTime time;
    uint32_t tick = 0;
};

struct SegmentFile {
    fs::path path;
    std::vector<Record> records;
    bool firstIsIdr = false;
    int pictures = 0;  // decoded by a decoder that starts at this file
};

SegmentFile readSegment(const fs::path& path) {
    SegmentFile out;
    out.path = path;
    RecordScanner scanner;
    EXPECT_TRUE(scanner.open(path)) << scanner.error();
    VideoDecoder decoder;
    EXPECT_TRUE(decoder.open(VideoCodec::H264, {}, 0, 0, true));
    auto count = [&](const AVFrame&) { ++out.pictures; };
    while (auto r = scanner.next()) {
        const auto unit = r->video.subspan(4);
        if (out.records.empty())
            forEachNal(unit, [&](int type, auto) { out.firstIsIdr |= type == 5; });
        out.records.push_back({r->header.time, r->header.tick});
        EXPECT_TRUE(decoder.decode(unit, count)) << path;
    }
    decoder.drain(count);
    EXPECT_EQ(scanner.end(), ScanEnd::Eof) << path;
    return out;
}

// The ten minutes of the local day a moment falls in.
std::tuple<int, int, int, int> tenMinutesOf(const RecordTime& t) {
    return {t.year, t.month, t.day, t.hour * 6 + t.minute / 10};
}

class SegmentDayTest : public CaptureTest {
protected:
    // Records `seconds` of pictures with 10-minute segments from `start`; the files
    // in the order they were finished.
    std::vector<SegmentFile> recordDay(std::time_t start, int seconds) {
        std::vector<fs::path> closed;
        state_.recordingClosed = [&](const fs::path& path) { closed.push_back(path); };
        state_.recording = 1;
        // Small pictures: the day's encodes are what the test costs.
        state_.captureHeight = 120;
        state_.captureWidth = 160;
        StepClock clock(start);
        const uint64_t pictures = uint64_t(seconds) * 1000 / kEveryMs;
        clock.onWait = [&] {
            if (camera_.framesDelivered() == pictures)
                exit();
        };
        CameraCapture& c = make(forwarding(), clock);
        c.cutEvery(10);
        c.captureThreadMain();
        EXPECT_EQ(camera_.framesDelivered(), pictures);
        EXPECT_EQ(state_.recordingFailed.load(), 0);

        std::vector<SegmentFile> files;
        for (const fs::path& path : closed)
            files.push_back(readSegment(path));
        EXPECT_EQ(recordingsIn(folder_).size(), closed.size()) << "a file never finished";
        return files;
    }

    // Every picture in exactly one file, in order, and cut only at the first picture
    // of a new ten minutes, which is a key picture and names its file.
    void expectCutsAtBoundaries(const std::vector<SegmentFile>& files) {
        uint64_t records = 0;
        const Record* last = nullptr;
        for (const SegmentFile& f : files) {
            SCOPED_TRACE(f.path.filename().string());
            ASSERT_FALSE(f.records.empty());
            records += f.records.size();
            EXPECT_EQ(f.pictures, int(f.records.size())) << "every picture decodes";
            EXPECT_TRUE(f.firstIsIdr);
            const Record& first = f.records.front();
            const std::string stem = f.path.stem().string();
            const std::string named =
                RecordingWriter::recordingPath({}, first.time).stem().string();
            EXPECT_EQ(stem.substr(0, named.size()), named);
            for (const Record& r : f.records) {
                if (last) {
                    EXPECT_EQ(uint32_t(r.tick - last->tick), kEveryMs) << "lost or repeated";
                }
                EXPECT_EQ(tenMinutesOf(r.time), tenMinutesOf(first.time)) << "not cut";
                last = &r;
            }
            if (&f != &files.front()) {
                const Record& before = (&f - 1)->records.back();
                EXPECT_NE(tenMinutesOf(before.time), tenMinutesOf(first.time)) << "cut early";
            }
        }
        EXPECT_EQ(records, camera_.framesDelivered());
    }
};

// 2025-12-15 12:03:17 UTC, off a boundary: a first file of 6 minutes 30 s, 143 whole
// ones from 12:10:17, a last one from 12:00:17 on the next day to 12:02:47.
TEST_F(SegmentDayTest, ADayInTenMinuteFilesLosesAndRepeatsNoPicture) {
    TimeZone zone("UTC0");
    const auto files = recordDay(1765800197, 24 * 3600);
    ASSERT_EQ(files.size(), 145u);
    expectCutsAtBoundaries(files);
    EXPECT_EQ(files.front().path.filename(), "20251215120317.vqx");
    EXPECT_EQ(files[1].path.filename(), "20251215121017.vqx");
    EXPECT_EQ(files[1].records.size(), 20u);
    EXPECT_EQ(files[72].path.filename(), "20251216000017.vqx") << "midnight";
    EXPECT_EQ(files.back().path.filename(), "20251216120017.vqx");
    EXPECT_EQ(files.back().records.size(), 6u);
}

// Summer time ends at 03:00 CEST on 2026-10-25: the wall clock goes back to 02:00,
// and the repeated hour's six files take the names of the first ones with -2.
TEST_F(SegmentDayTest, TheRepeatedHourAtTheEndOfSummerTimeHasFilesOfItsOwn) {
    TimeZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
    const auto files = recordDay(1792884797, 3 * 3600);  // from 01:33:17 CEST
    ASSERT_EQ(files.size(), 19u);
    expectCutsAtBoundaries(files);
    std::vector<std::string> names;
    for (const SegmentFile& f : files)
        names.push_back(f.path.filename().string());
    EXPECT_EQ(names[3], "20261025020017.vqx");
    EXPECT_EQ(names[8], "20261025025017.vqx");
    EXPECT_EQ(names[9], "20261025020017-2.vqx") << "at 02:00:17 CET";
    EXPECT_EQ(names[14], "20261025025017-2.vqx");
    EXPECT_EQ(names[15], "20261025030017.vqx");
    EXPECT_EQ(names.back(), "20261025033017.vqx");
}

// The record button on at 12:05 and off at 12:12:30, on again at 12:25: the cut at
// 12:10 and no other. A file opened after a pause is no cut, though its first picture
// lies in another slot than the last picture recorded; the elapsed time shown runs on
// across the cut.
TEST_F(SegmentDayTest, TheRecordButtonRecordsInSegments) {
    TimeZone zone("UTC0");  // kStart is 12:00:00
    CameraCapture& c = make();
    c.cutEvery(10);
    ASSERT_TRUE(c.connectCamera());
    c.startLoop();
    uint32_t elapsed = 0;
    auto passAt = [&](uint32_t minutes, uint32_t seconds) {
        const uint32_t at = (minutes * 60 + seconds) * 1000;
        clock_.advanceMs(at - elapsed);
        elapsed = at;
        c.loopPass();
    };
    state_.recording = 1;
    for (uint32_t s = 5 * 60; s <= 12 * 60; s += 30)
        passAt(s / 60, s % 60);
    EXPECT_EQ(state_.recordStartTick.load(), kStartTick + 5 * 60'000) << "runs on";
    EXPECT_EQ(state_.recordingFileOpen.load(), 1);
    state_.recording = 0;
    passAt(12, 30);
    state_.recording = 1;
    passAt(25, 0);
    passAt(25, 30);
    state_.recording = 0;
    passAt(26, 0);
    c.finishLoop();

    EXPECT_EQ(state_.recordingFailed.load(), 0);
    auto files = recordingsIn(folder_);
    std::sort(files.begin(), files.end());
    ASSERT_EQ(files.size(), 3u);
    const int records[] = {10, 5, 2};
    const char* names[] = {"20251215120500.vqx", "20251215121000.vqx", "20251215122500.vqx"};
    for (size_t i = 0; i < files.size(); ++i) {
        EXPECT_EQ(files[i].filename(), names[i]);
        const SegmentFile f = readSegment(files[i]);
        EXPECT_EQ(f.records.size(), size_t(records[i])) << names[i];
        EXPECT_TRUE(f.firstIsIdr) << names[i];
    }
}

}  // namespace
}  // namespace vq::capture_testing
