// A folder's recordings exported as one file: which recordings a span takes and
// where each falls, then folders the recorder's encoder wrote, joined, read back by
// ffprobe and played by mpv.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/export/day_span.h"
#include "common/export/exporter.h"
#include "common/record_scanner.h"
#include "common/record_time.h"
#include "tests/player/recording_builder.h"

namespace vq {
namespace {

namespace fs = std::filesystem;
using namespace vq::testing_support;

// The date is fixed, so cases differ only in time of day and tick, and the two can be made to
// disagree. The casts are needed because braces refuse to narrow a non-constant int to uint16_t.
RecordMoment at(int hour, int minute, int second, uint32_t tick) {
    return RecordMoment{
        RecordTime{2026, 12, 16, uint16_t(hour), uint16_t(minute), uint16_t(second)}, tick};
}

// The last value of each recording is its length in ticks, 10950 - 1000 = 9950 for the first.
// Within the run a place is the difference of first ticks: 11000 - 1000 = 10000. The fourth file's
// tick 7 lies below 30950, so the clock decides: it begins 240 s after 08:00:29, giving 20000 +
// 9950 + 240000 = 269950.
TEST(DaySpan, PlacesEachRecordingByTicksWithinARunAndByTheClockBetweenRuns) {
    // Three files of one run, 10 s each (ticks agree with the clock), then a run
    // begun four minutes later whose ticks start afresh.
    const std::vector<SpanRecording> day = {
        {at(8, 0, 0, 1000), at(8, 0, 9, 10950), 9950},
        {at(8, 0, 10, 11000), at(8, 0, 19, 20950), 9950},
        {at(8, 0, 20, 21000), at(8, 0, 29, 30950), 9950},
        {at(8, 4, 29, 7), at(8, 4, 39, 10007), 10000},
    };
    struct Case {
        const char* name;
        std::optional<RecordTime> from, to;
        std::vector<SpanPlace> places;
    };
    // Places count from the start of the first recording taken, not from the span's own start: a
    // span from 08:00:15 puts the second file at 0. A recording whose last second equals the start
    // is still taken, while one that begins in the second the end names is left out.
    const Case cases[] = {
        {"all", {}, {}, {{0, 0}, {1, 10000}, {2, 20000}, {3, 20000 + 9950 + 240000}}},
        {"from the middle of the second",
         at(8, 0, 15, 0).time,
         at(8, 0, 25, 0).time,
         {{1, 0}, {2, 10000}}},
        {"from the last second of the first",
         at(8, 0, 9, 0).time,
         {},
         {{0, 0}, {1, 10000}, {2, 20000}, {3, 269950}}},
        {"in the pause: the next run", at(8, 2, 0, 0).time, {}, {{3, 0}}},
        {"to the second the third begins", {}, at(8, 0, 20, 0).time, {{0, 0}, {1, 10000}}},
        {"nothing between", at(8, 1, 0, 0).time, at(8, 2, 0, 0).time, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(placeDaySpan(day, c.from, c.to), c.places) << c.name;
}

// By the clock the second recording would begin 3609 s before the first one ends. The gap is taken
// as none instead, so it lands at 9950, the first one's length, and places never run backwards.
TEST(DaySpan, AClockSetBackPlacesTheNextRecordingRightAfter) {
    const std::vector<SpanRecording> day = {
        {at(8, 0, 0, 1000), at(8, 0, 9, 10950), 9950},
        {at(7, 0, 0, 50), at(7, 0, 5, 5050), 5000},
    };
    EXPECT_EQ(placeDaySpan(day, {}, {}), (std::vector<SpanPlace>{{0, 0}, {1, 9950}}));
}

struct Packet {
    // Milliseconds, rounded from the seconds ffprobe prints.
    int64_t ptsMs = 0;
    bool key = false;
};

// The file's pictures as ffprobe reads them, in the order they are shown.
std::vector<Packet> probePictures(const fs::path& file) {
    // Packets are listed rather than frames, so ffprobe need not decode anything. With p=0 the
    // section name is dropped and each line begins with the time, as in "0.050000,K__".
    const std::string command =
        "ffprobe -v error -select_streams v:0 -show_entries "
        "packet=pts_time,flags -of csv=p=0 '" +
        file.string() + "'";
    // pclose is the deleter, so the pipe is closed on return. If popen fails the pointer is null,
    // the loop is skipped and the result is empty.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    std::vector<Packet> packets;
    char line[256];
    while (pipe && std::fgets(line, sizeof line, pipe.get())) {
        double seconds = 0;
        char flags[16] = "";
        // Both fields must be read, so a line whose time is no number, such as "N/A", is skipped.
        // The width 15 leaves room for the terminating zero in flags.
        if (std::sscanf(line, "%lf,%15s", &seconds, flags) == 2)
            packets.push_back(Packet{std::llround(seconds * 1000.0), flags[0] == 'K'});
    }
    // Packets arrive in decoding order, where a B picture comes after a later-shown one; the tests
    // measure steps between neighbours on screen.
    std::sort(packets.begin(), packets.end(),
              [](const Packet& a, const Packet& b) { return a.ptsMs < b.ptsMs; });
    return packets;
}

// Untimed: a pause of minutes is not waited through.
bool playsToTheEnd(const fs::path& file) {
    // The time limit ends a player that hangs. Raising cplayer alone to info lets through the line
    // that tells why playback ended, while other modules print errors only.
    const std::string command =
        "timeout 120 mpv --no-config --untimed --vo=null --ao=null "
        "--msg-level=all=error,cplayer=info '" +
        file.string() + "' 2>&1";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    std::string out;
    char line[512];
    while (pipe && std::fgets(line, sizeof line, pipe.get()))
        out += line;
    // The verdict rests on the reason mpv prints for stopping, not on its exit status, which the
    // pipe's deleter discards.
    return out.find("(End of file)") != std::string::npos;
}

// Gives each test a recordings folder and an output path beside it, so the output is never among
// the folder's own files. SetUp writes nothing; the tests fill the folder themselves.
class DayExport : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes running at the same time apart, and the removal
        // clears what an earlier process of the same id left behind.
        root_ = fs::temp_directory_path() / ("vq-day-export-" + std::to_string(::getpid()));
        fs::remove_all(root_);
        folder_ = root_ / "day";
        out_ = root_ / "out.mp4";
    }
    void TearDown() override { fs::remove_all(root_); }

    // Times go through text and parseCutPoint, the way a typed cut point does; a bound left out
    // stays open. Replacing is allowed because some tests export twice to the same path.
    ExportResult exportDay(std::optional<RecordTime> from = {}, std::optional<RecordTime> to = {}) {
        ExportRequest r;
        r.input = folder_;
        r.output = out_;
        r.replace = true;
        if (from)
            r.from = parseCutPoint(isoText(*from));
        if (to)
            r.to = parseCutPoint(isoText(*to));
        return exportRecording(r);
    }

    fs::path root_, folder_, out_;
};

// The files meet at pictures 40 and 81. A step over 50 ms there would be a gap, and a step of 0 or
// less would put two pictures at one moment or out of order.
TEST_F(DayExport, SegmentsOfOneRunJoinWithoutAGap) {
    const auto files = synthSegments(folder_, {40, 41, 39});
    ASSERT_EQ(files.size(), 3u);
    const ExportResult result = exportDay();
    ASSERT_EQ(result.exitCode, 0) << result.message;
    EXPECT_EQ(result.pictures, 120u);
    const auto pictures = probePictures(out_);
    ASSERT_EQ(pictures.size(), 120u);
    EXPECT_EQ(pictures.front().ptsMs, 0);
    for (size_t i = 1; i < pictures.size(); ++i) {
        const int64_t step = pictures[i].ptsMs - pictures[i - 1].ptsMs;
        EXPECT_TRUE(step > 0 && step <= 50) << "picture " << i << " after " << step << " ms";
    }
    EXPECT_TRUE(playsToTheEnd(out_));
}

// The whole export is the yardstick: the expected count is worked out from its times and key
// flags, then compared with what the cut holds. Record 70 lies in the second file (40 to 80) and
// record 110 in the third (81 to 119).
TEST_F(DayExport, ASpanFromTheMiddleOfAFileStartsAtItsKeyPicture) {
    const auto files = synthSegments(folder_, {40, 41, 39});
    const std::vector<RecordTime> times = recordTimes(files);
    ASSERT_EQ(times.size(), 120u);
    ASSERT_EQ(exportDay().exitCode, 0);
    const auto whole = probePictures(out_);
    ASSERT_EQ(whole.size(), 120u);

    // From a second inside the second file to one inside the third: by the whole
    // export, from the last key picture at or before the first record of that
    // second, up to the first record of the second --to names.
    const RecordTime from = times[70], to = times[110];
    // A record's time has whole seconds, so several records share one, and record 70 need not be
    // the first of its second. The search always finds something, since the record asked about
    // matches itself.
    auto firstAt = [&](const RecordTime& t) {
        return std::find_if(times.begin(), times.end(),
                            [&](const RecordTime& x) { return timeKey(x) >= timeKey(t); }) -
               times.begin();
    };
    const int64_t fromMs = whole[size_t(firstAt(from))].ptsMs;
    const int64_t toMs = whole[size_t(firstAt(to))].ptsMs;
    size_t first = 0;
    for (size_t i = 0; i < whole.size(); ++i)
        if (whole[i].key && whole[i].ptsMs <= fromMs)
            first = i;
    // Strictly less, as the picture shown at the end moment is not part of the span.
    const size_t expected = size_t(std::count_if(whole.begin() + ptrdiff_t(first), whole.end(),
                                                 [&](const Packet& p) { return p.ptsMs < toMs; }));
    ASSERT_GT(fromMs, whole[40].ptsMs) << "the cut begins in the second file";

    const ExportResult cut = exportDay(from, to);
    ASSERT_EQ(cut.exitCode, 0) << cut.message;
    const auto pictures = probePictures(out_);
    ASSERT_FALSE(pictures.empty());
    EXPECT_TRUE(pictures.front().key);
    EXPECT_EQ(pictures.size(), expected);
    EXPECT_TRUE(playsToTheEnd(out_));

    // The same span as times of day alone.
    ExportRequest r;
    r.input = folder_;
    r.output = out_;
    r.replace = true;
    // Dropping 11 characters removes the date and the separator after it, leaving "HH:MM:SS". The
    // assertion below makes sure this was read as a time of day, so the date has to come from the
    // recordings.
    r.from = parseCutPoint(isoText(from).substr(11));
    r.to = parseCutPoint(isoText(to).substr(11));
    ASSERT_TRUE(r.from && r.to && r.from->timeOfDay);
    const ExportResult byDay = exportRecording(r);
    ASSERT_EQ(byDay.exitCode, 0) << byDay.message;
    EXPECT_EQ(probePictures(out_).size(), expected);
}

// Pictures 19 and 20 are the two sides of the pause: 240000 ms plus one picture step of 50. The
// tolerance of a second leaves room for record times that carry whole seconds only.
TEST_F(DayExport, APauseBetweenRecordingsStaysAPause) {
    // Four minutes between the last picture of the first file and the second.
    synthSegments(folder_, {20, 20}, {240'000});
    const ExportResult result = exportDay();
    ASSERT_EQ(result.exitCode, 0) << result.message;
    const auto pictures = probePictures(out_);
    ASSERT_EQ(pictures.size(), 40u);
    const int64_t pause = pictures[20].ptsMs - pictures[19].ptsMs;
    EXPECT_NEAR(double(pause), 240'050.0, 1000.0);
    EXPECT_TRUE(playsToTheEnd(out_));
}

// The refusal has exit code 2, one line naming the odd file and its size, and no output at all,
// not even the part that would have fitted.
TEST_F(DayExport, ARecordingOfAnotherSizeIsRefusedByName) {
    synthSegments(folder_, {20});
    const auto other = synthRecording(folder_, 20, 640, 480);
    const ExportResult result = exportDay();
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_NE(result.message.find(other.filename().string()), std::string::npos) << result.message;
    EXPECT_NE(result.message.find("640x480"), std::string::npos) << result.message;
    EXPECT_EQ(result.message.find('\n'), std::string::npos);
    EXPECT_FALSE(fs::exists(out_));
}

TEST_F(DayExport, ADamagedFileInTheMiddleIsNamedAndTheRestExported) {
    const auto files = synthSegments(folder_, {40, 41, 39});
    // Ten bytes off the end leave the last record incomplete and the earlier ones whole, so 120 -
    // 1 = 119 pictures remain. Exit code 1 here goes with an output that was written and plays.
    fs::resize_file(files[1], fs::file_size(files[1]) - 10);
    const ExportResult result = exportDay();
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.message.find(files[1].filename().string()), std::string::npos)
        << result.message;
    // The second file's last record is lost; the third follows on from the one before.
    const auto pictures = probePictures(out_);
    EXPECT_EQ(pictures.size(), 119u);
    EXPECT_TRUE(playsToTheEnd(out_));
}

// "2" parses as an offset of two seconds, valid as a cut point but refused for a folder. The
// message must quote both the option and the text as typed.
TEST_F(DayExport, SecondsAreNoSpanOfAFolder) {
    synthSegments(folder_, {20});
    ExportRequest r;
    r.input = folder_;
    r.output = out_;
    r.from = parseCutPoint("2");
    const ExportResult result = exportRecording(r);
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_NE(result.message.find("--from (2)"), std::string::npos) << result.message;
}

}  // namespace
}  // namespace vq
