// The player engine measured from inside, where no program can be timed from
// outside: seeking in recordings of growing size, and the first picture.
//   engine_bench seek RECORDING DIR [--sizes 10M,1G,3G] [--rounds 2] [--seeks 5]
//       Builds recordings of about each size in DIR by repeating the records of
//       RECORDING (ticks moving on), then times seek requests on each, at real pace:
//       from the request to the first picture composed after it.
//   engine_bench first RECORDING [--runs 5]
//       Player::open to the first picture composed.
//   engine_bench close RECORDING [--runs 11]
//       Player::close while the recording plays at real pace, until it returns.
//   engine_bench repeat RECORDING OUT BYTES
//       OUT: the records of RECORDING repeated until it holds BYTES (10M, 1G...).
//   engine_bench sound_drift [--ppm 300] [--seconds 3600]
//       The sound output against a device PPM millionths fast and slow, on
//       simulated time: the worst offset of a picture from its sound, next to what
//       an exact device shows, with the rule and without it.
#include <QGuiApplication>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/timing.h"
#include "common/byte_order.h"
#include "common/clock.h"
#include "common/record_scanner.h"
#include "common/recording_format.h"
#include "player/engine/player.h"
#include "tests/player/sound_drift_sim.h"

extern "C" {
#include <libavutil/log.h>
}

namespace {

namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;
using vq::bench::median;

// The Framed layout's video area.
constexpr int kAreaWidth = 512;
constexpr int kAreaHeight = 324;
constexpr size_t kTickOffset = 20;  // in a record header

double msSince(Steady::time_point t) {
    return std::chrono::duration<double, std::milli>(Steady::now() - t).count();
}

template <typename Pred>
bool waitFor(Pred pred, int timeoutMs) {
    const auto start = Steady::now();
    while (!pred()) {
        if (msSince(start) > timeoutMs)
            return false;
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    return true;
}

struct Record {
    vq::RecordHeader header;
    std::vector<uint8_t> body;
};

std::vector<Record> readRecords(const fs::path& path, vq::FileHeaderBytes& fileHeader) {
    std::ifstream in(path, std::ios::binary);
    in.read(reinterpret_cast<char*>(fileHeader.data()), std::streamsize(fileHeader.size()));
    vq::RecordScanner scanner;
    std::vector<Record> records;
    if (!scanner.open(path))
        return records;
    while (const auto r = scanner.next()) {
        Record rec{r->header, {}};
        rec.body.assign(r->video.begin(), r->video.end());
        rec.body.insert(rec.body.end(), r->audio.begin(), r->audio.end());
        records.push_back(std::move(rec));
    }
    return records;
}

// The records of `source` over and over until the file holds `bytes`; each round's
// ticks carry on from the last one's, one picture interval later.
bool buildRepeated(const fs::path& source, const fs::path& out, uint64_t bytes) {
    vq::FileHeaderBytes fileHeader{};
    const auto records = readRecords(source, fileHeader);
    if (records.size() < 2)
        return false;
    const uint32_t step = records[1].header.tick - records[0].header.tick;
    const uint32_t span = records.back().header.tick - records.front().header.tick + step;
    // One round written at once, its ticks patched for each repetition.
    std::vector<uint8_t> round;
    std::vector<size_t> tickAt;
    for (const auto& r : records) {
        const auto h = vq::makeRecordHeader(r.header.time, r.header.tick, r.header.videoSize,
                                            r.header.audioSize);
        tickAt.push_back(round.size() + kTickOffset);
        round.insert(round.end(), h.begin(), h.end());
        round.insert(round.end(), r.body.begin(), r.body.end());
    }
    std::ofstream o(out, std::ios::binary | std::ios::trunc);
    o.write(reinterpret_cast<const char*>(fileHeader.data()), std::streamsize(fileHeader.size()));
    uint64_t written = fileHeader.size();
    for (uint32_t n = 0; written < bytes; ++n) {
        for (size_t i = 0; i < records.size(); ++i) {
            const uint32_t tick = records[i].header.tick + n * span;
            vq::writeU32le(round, tickAt[i], tick);
        }
        o.write(reinterpret_cast<const char*>(round.data()), std::streamsize(round.size()));
        written += round.size();
    }
    return bool(o);
}

struct Engine {
    vq::SystemClock clock;
    vq::Player player{clock};
    std::shared_ptr<vq::Surface> surface = std::make_shared<vq::Surface>(kAreaWidth, kAreaHeight);
};

// Seeks far to and fro, so that the progress right after a seek is new.
constexpr int kPercents[] = {80, 20, 60, 10, 90, 30, 70, 40, 85, 15};

std::vector<double> timeSeeks(const fs::path& file, int seeks, int firstPercent) {
    std::vector<double> out;
    Engine e;
    e.player.open(file.string(), e.surface, e.surface->bounds());
    if (!waitFor([&] { return e.player.drawnCount.load() >= 3; }, 10'000)) {
        std::fprintf(stderr, "engine_bench: %s does not play\n", file.c_str());
        return out;
    }
    for (int i = 0; i < seeks; ++i) {
        const int p = kPercents[(firstPercent + i) % std::size(kPercents)];
        const auto start = Steady::now();
        e.player.requestSeek(p);
        // The reader stores the progress of the first record after the seek before
        // handing it on; pictures composed from then on come from after the seek.
        // That record may be the key picture's, up to a group before the percent.
        const bool landed = waitFor(
            [&] {
                const int now = e.player.progress();
                return e.player.seekPercent.load() == 0 && now >= p - 2 && now <= p + 2;
            },
            5000);
        const uint32_t before = e.player.drawnCount.load();
        if (landed && waitFor([&] { return e.player.drawnCount.load() > before; }, 5000))
            out.push_back(msSince(start));
        else
            std::fprintf(stderr, "engine_bench: a seek to %d%% drew nothing\n", p);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    e.player.close();
    return out;
}

uint64_t parseBytes(const std::string& s) {
    char* end = nullptr;
    const double v = std::strtod(s.c_str(), &end);
    const uint64_t unit = *end == 'G' ? 1ull << 30 : *end == 'M' ? 1ull << 20 : 1;
    return uint64_t(v * double(unit));
}

std::string option(int argc, char** argv, const char* name, const char* fallback) {
    for (int i = 0; i + 1 < argc; ++i)
        if (!std::strcmp(argv[i], name))
            return argv[i + 1];
    return fallback;
}

int runSeek(int argc, char** argv) {
    if (argc < 2)
        return 2;
    const fs::path source = argv[0], dir = argv[1];
    std::vector<std::string> labels;
    std::string sizes = option(argc, argv, "--sizes", "10M,1G,3G") + ",";
    for (size_t at; (at = sizes.find(',')) != std::string::npos; sizes.erase(0, at + 1))
        if (at > 0)
            labels.push_back(sizes.substr(0, at));
    const int rounds = std::atoi(option(argc, argv, "--rounds", "2").c_str());
    const int seeks = std::atoi(option(argc, argv, "--seeks", "5").c_str());
    for (const auto& l : labels)
        if (!buildRepeated(source, dir / ("seek_" + l + ".vqx"), parseBytes(l))) {
            std::fprintf(stderr, "engine_bench: cannot build the %s recording\n", l.c_str());
            return 1;
        }
    std::map<std::string, std::vector<double>> times;
    for (int r = 0; r < rounds; ++r)
        for (const auto& l : labels) {
            const auto t = timeSeeks(dir / ("seek_" + l + ".vqx"), seeks, r * seeks);
            times[l].insert(times[l].end(), t.begin(), t.end());
        }
    for (const auto& l : labels)
        fs::remove(dir / ("seek_" + l + ".vqx"));
    for (const auto& l : labels)
        std::printf("figure seek_ms_%sB %.1f ms\n", l.c_str(), median(times[l]));
    if (labels.size() > 1 && median(times[labels.front()]) > 0)
        std::printf("figure seek_flatness %.2f x\n",
                    median(times[labels.back()]) / median(times[labels.front()]));
    return 0;
}

int runFirst(int argc, char** argv) {
    if (argc < 1)
        return 2;
    const int runs = std::atoi(option(argc, argv, "--runs", "5").c_str());
    std::vector<double> times;
    for (int r = 0; r < runs; ++r) {
        Engine e;
        const auto start = Steady::now();
        e.player.open(argv[0], e.surface, e.surface->bounds());
        if (waitFor([&] { return e.player.drawnCount.load() >= 1; }, 10'000))
            times.push_back(msSince(start));
        e.player.close();
    }
    std::printf("figure first_picture_engine_ms %.1f ms\n", median(times));
    return 0;
}

// Closes at a different moment of the pace each run: the reader may be anywhere in
// the sleep before its next record, the decoder anywhere in a picture.
int runClose(int argc, char** argv) {
    if (argc < 1)
        return 2;
    const int runs = std::atoi(option(argc, argv, "--runs", "11").c_str());
    std::vector<double> times;
    for (int r = 0; r < runs; ++r) {
        Engine e;
        e.player.open(argv[0], e.surface, e.surface->bounds());
        if (!waitFor([&] { return e.player.drawnCount.load() >= 3; }, 10'000)) {
            std::fprintf(stderr, "engine_bench: %s does not play\n", argv[0]);
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(7 * r % 50));
        const auto start = Steady::now();
        e.player.close();
        times.push_back(msSince(start));
    }
    std::printf("figure close_ms %.1f ms\n", median(times));
    return 0;
}

// The worst distance of a picture's offset from the exact device's, from 2 s on
// (before that the device waits for the decoder's first chunks in every run),
// and the worst step from one picture to the next.
struct DriftFigures {
    double worstMs = 0, worstStepMs = 0;
};

DriftFigures driftFigures(const vq::testing_support::DriftRun& run, double exactMs) {
    constexpr size_t kFrom = 50;
    DriftFigures f;
    for (size_t i = kFrom; i < run.offsetsMs.size(); ++i) {
        f.worstMs = std::max(f.worstMs, std::abs(run.offsetsMs[i] - exactMs));
        f.worstStepMs = std::max(f.worstStepMs, std::abs(run.offsetsMs[i] - run.offsetsMs[i - 1]));
    }
    return f;
}

int runSoundDrift(int argc, char** argv) {
    int32_t ppm = 300;
    int64_t seconds = 3600;
    for (int i = 0; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--ppm") == 0)
            ppm = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--seconds") == 0)
            seconds = std::atoll(argv[i + 1]);
    }
    using vq::testing_support::simulateDrift;
    const auto exact = simulateDrift({.ppm = 0, .seconds = seconds});
    if (exact.offsetsMs.empty())
        return 1;
    const double exactMs = exact.offsetsMs.back();
    std::printf("figure sound_drift_exact_latency_ms %.1f ms\n", exactMs);
    std::printf("figure sound_drift_exact_samples_changed %lld blocks\n",
                static_cast<long long>(exact.blocksCorrected));
    double worst = 0;
    for (const int32_t p : {ppm, -ppm}) {
        const char* sign = p < 0 ? "slow" : "fast";
        const auto on = simulateDrift({.ppm = p, .seconds = seconds});
        const auto off = simulateDrift({.ppm = p, .seconds = seconds, .correct = false});
        const DriftFigures f = driftFigures(on, exactMs), g = driftFigures(off, exactMs);
        worst = std::max(worst, f.worstMs);
        std::printf("figure sound_drift_%s_worst_ms %.1f ms\n", sign, f.worstMs);
        std::printf("figure sound_drift_%s_worst_step_ms %.1f ms\n", sign, f.worstStepMs);
        std::printf("figure sound_drift_%s_starved_ms %lld ms\n", sign,
                    static_cast<long long>(on.starvedMs));
        std::printf("figure sound_drift_%s_uncorrected_worst_ms %.1f ms\n", sign, g.worstMs);
        std::printf("figure sound_drift_%s_uncorrected_starved_ms %lld ms\n", sign,
                    static_cast<long long>(off.starvedMs));
    }
    std::printf("sound_drift_worst_ms %.1f\n", worst);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    av_log_set_level(AV_LOG_QUIET);
    if (argc < 2) {
        std::fputs(
            "usage: engine_bench seek RECORDING DIR [--sizes 10M,1G,3G] [--rounds N]"
            " [--seeks N] | first RECORDING [--runs N] | close RECORDING [--runs N]"
            " | repeat RECORDING OUT BYTES | sound_drift [--ppm N] [--seconds N]\n",
            stderr);
        return 2;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    int qtArgc = 1;
    char name[] = "engine_bench";
    char* qtArgv[] = {name, nullptr};
    QGuiApplication app(qtArgc, qtArgv);  // the time text is drawn with Qt's fonts
    const std::string command = argv[1];
    if (command == "seek")
        return runSeek(argc - 2, argv + 2);
    if (command == "first")
        return runFirst(argc - 2, argv + 2);
    if (command == "close")
        return runClose(argc - 2, argv + 2);
    if (command == "sound_drift")
        return runSoundDrift(argc - 2, argv + 2);
    if (command == "repeat" && argc == 5)
        return buildRepeated(argv[2], argv[3], parseBytes(argv[4])) ? 0 : 1;
    std::fprintf(stderr, "engine_bench: unknown command %s\n", command.c_str());
    return 2;
}
