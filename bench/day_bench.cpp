// A recording left running, measured where it is cut and where it is joined again.
//   day_bench cuts FILE...
//       The files of one recording cut into segments, in the order they were made:
//       at each cut, the ticks from the last picture of one file to the first of the
//       next against the grab interval inside the files, and the pictures that gap
//       leaves out or writes twice.
//   day_bench join FILE
//       Plays the last seconds of FILE with the player engine at real pace, going on
//       into the file that follows it, and times the pictures drawn: the wall-clock
//       gap between the last picture of one file and the first of the next, and what
//       it adds to the step between the two pictures as they were recorded.
#include <QGuiApplication>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench/timing.h"
#include "common/clock.h"
#include "common/record_scanner.h"
#include "common/recording_day.h"
#include "player/engine/player.h"

extern "C" {
#include <libavutil/log.h>
}

namespace {

using Steady = std::chrono::steady_clock;
using vq::bench::median;

std::vector<vq::RecordMoment> momentsOf(const char* path) {
    std::vector<vq::RecordMoment> moments;
    vq::RecordScanner scanner;
    if (!scanner.open(path)) {
        std::fprintf(stderr, "day_bench: %s\n", scanner.error().c_str());
        return moments;
    }
    while (const auto r = scanner.next())
        moments.push_back({r->header.time, r->header.tick});
    return moments;
}

std::vector<uint32_t> ticksOf(const char* path) {
    std::vector<uint32_t> ticks;
    for (const vq::RecordMoment& m : momentsOf(path))
        ticks.push_back(m.tick);
    return ticks;
}

int runCuts(int argc, char** argv) {
    std::vector<std::vector<uint32_t>> files;
    std::vector<double> inside;
    for (int i = 0; i < argc; ++i) {
        files.push_back(ticksOf(argv[i]));
        if (files.back().empty())
            return 1;
        for (size_t k = 1; k < files.back().size(); ++k)
            inside.push_back(double(files.back()[k] - files.back()[k - 1]));
    }
    const double interval = median(inside);
    int lost = 0, doubled = 0;
    double worstGap = 0;
    for (size_t f = 1; f < files.size(); ++f) {
        const double gap = double(int64_t(files[f].front()) - int64_t(files[f - 1].back()));
        worstGap = std::max(worstGap, gap);
        // A gap of one interval is the next grab; of none or less, a picture again.
        if (gap <= interval / 2)
            ++doubled;
        else
            lost += int(std::lround(gap / interval)) - 1;
        std::printf("cut %zu: %.0f ms between the files, grab interval %.0f ms\n", f, gap,
                    interval);
    }
    std::printf("figure cuts %zu\n", files.size() - 1);
    std::printf("figure cut_pictures_lost_or_doubled %d\n", lost + doubled);
    std::printf("figure cut_gap_intervals %.2f x\n", interval > 0 ? worstGap / interval : 0);
    return 0;
}

int runJoin(const char* first) {
    vq::SystemClock clock;
    vq::Player player(clock);
    player.followOn = [](const std::string& path, const vq::RecordMoment& last) {
        const auto next = vq::followingRecording(path, last);
        return next ? std::optional<std::string>(next->string()) : std::nullopt;
    };
    auto surface = std::make_shared<vq::Surface>(320, 240);
    // Three seconds before the end (times are to the second), and a second past the join.
    const std::vector<vq::RecordMoment> moments = momentsOf(first);
    if (moments.size() < 80)
        return std::fprintf(stderr, "day_bench: %s is too short\n", first), 1;
    player.startAt = moments[moments.size() - 60].time;
    // Draw moments and the file each was of, taken as the video thread tells of them.
    std::vector<Steady::time_point> drawnAt;
    std::vector<uint32_t> fileOf;
    player.open(first, surface, surface->bounds());
    uint32_t seen = 0;
    int afterJoin = 0;
    for (;;) {
        const uint64_t wake = player.observerWake.count();
        const uint32_t drawn = player.drawnCount.load(std::memory_order_acquire);
        if (drawn != seen) {
            // Counted more than one at once: the waiter was late, and the gap unknown.
            for (; seen < drawn; ++seen) {
                drawnAt.push_back(Steady::now());
                fileOf.push_back(player.filesFollowed.load(std::memory_order_acquire));
            }
            if (fileOf.back() > 0 && ++afterJoin > 20)
                break;
        }
        // Ends at the next picture drawn or thread ended; a second without either once
        // the reader has read the last file is the end of the day.
        const bool readerDone = !player.readerRunning();
        if (!player.observerWake.waitRealMs(1000, wake) && readerDone)
            break;
    }
    player.close();
    std::vector<double> inside, joins;
    for (size_t i = 1; i < drawnAt.size(); ++i) {
        const double ms =
            std::chrono::duration<double, std::milli>(drawnAt[i] - drawnAt[i - 1]).count();
        (fileOf[i] != fileOf[i - 1] ? joins : inside).push_back(ms);
    }
    if (drawnAt.empty() || joins.empty()) {
        std::fprintf(stderr, "day_bench: %zu pictures drawn, %zu joins\n", drawnAt.size(),
                     joins.size());
        return 1;
    }
    double worst = 0;
    for (double j : joins)
        worst = std::max(worst, j);
    std::sort(inside.begin(), inside.end());
    std::printf(
        "%zu pictures drawn across %zu joins; inside the files %.1f ms (median), %.1f ms "
        "(99th percentile), %.1f ms at most; joins %.1f ms at most\n",
        drawnAt.size(), joins.size(), median(inside), inside[inside.size() * 99 / 100],
        inside.back(), worst);
    // What the join added to the step the recording itself has there.
    const auto next = vq::followingRecording(first, moments.back());
    const auto start = next ? vq::readRecordingStart(*next) : std::nullopt;
    const auto recorded = start ? vq::joinGapMs(moments.back(), start->first) : std::nullopt;
    if (!recorded)
        return std::fprintf(stderr, "day_bench: no recording follows on from %s\n", first), 1;
    std::printf("figure join_gap_ms %.1f ms\n", worst);
    std::printf("figure join_recorded_ms %u ms\n", *recorded);
    std::printf("figure join_added_ms %.1f ms\n", worst - *recorded);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    av_log_set_level(AV_LOG_QUIET);
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "cuts" && argc > 3)
        return runCuts(argc - 2, argv + 2);
    if (command == "join" && argc == 3) {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        int qtArgc = 1;
        char name[] = "day_bench";
        char* qtArgv[] = {name, nullptr};
        QGuiApplication app(qtArgc, qtArgv);  // the time text is drawn with Qt's fonts
        return runJoin(argv[2]);
    }
    std::fputs("usage: day_bench cuts FILE FILE... | join FIRST_FILE\n", stderr);
    return 2;
}
