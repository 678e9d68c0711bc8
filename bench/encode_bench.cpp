// Encoding speed: FrameEncoder against the ffmpeg program on the same 600 synthetic
// frames at the same settings, runs alternating, medians compared.
//   encode_bench [--size 640x480] [--runs 5] [--threads N] [--preset NAME] [--grain N]
// --grain N adds noise of N levels to every pixel, as a camera's sensor does in dim
// light: the synthetic picture alone is far easier to encode than a real scene.
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/timing.h"
#include "common/clock.h"
#include "platform/run_program.h"
#include "platform/synthetic_camera.h"
#include "recorder/frame_encoder.h"

extern "C" {
#include <libavutil/log.h>
}

namespace {

namespace fs = std::filesystem;
using vq::bench::median;
using vq::bench::secondsSince;

// Fewer of the large pictures, which take up to 6 MB each in memory.
int frameCount(int width, int height) {
    // The product is widened so large sizes cannot overflow an int. The test is strict: 640x480
    // itself still gets 600 frames, about 553 MB at 921,600 bytes each, while 1920x1080 gets 200,
    // about 1.2 GB.
    return int64_t(width) * height > 640 * 480 ? 200 : 600;
}

struct Options {
    int width = 640, height = 480, runs = 5, threads = 1;
    std::string preset;  // empty: the recorder's own for the size
    int grain = 0;
};

// Takes arguments in pairs of name and value. An unknown name is skipped with its value, and a
// last name without a value is ignored. A --size of just "800" sets the width and leaves the
// height at 480.
Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--size"))
            std::sscanf(argv[i + 1], "%dx%d", &o.width, &o.height);
        else if (!std::strcmp(argv[i], "--runs"))
            o.runs = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--threads"))
            o.threads = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--preset"))
            o.preset = argv[i + 1];
        else if (!std::strcmp(argv[i], "--grain"))
            o.grain = std::atoi(argv[i + 1]);
    }
    return o;
}

// CPU seconds (user and system) of this process, or of its waited-for children.
double cpuSeconds(int who) {
    rusage u{};
    getrusage(who, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

void addGrain(std::vector<uint8_t>& bytes, int levels, uint32_t seed) {
    if (levels <= 0)
        return;
    for (auto& b : bytes) {
        seed = seed * 1664525u + 1013904223u;
        b = uint8_t(std::clamp(int(b) + int(seed >> 24) * levels / 256 - levels / 2, 0, 255));
    }
}

// Wall and CPU time of one pass over the frames, and the highest picturesHeldBack() seen after any
// of them.
struct OurRun {
    double seconds = 0;
    double cpuSeconds = 0;
    uint64_t maxHeldBack = 0;
};

OurRun encodeOurs(const std::vector<std::vector<uint8_t>>& frames, const Options& o,
                  const fs::path& folder) {
    // Only supplies the format here; the pictures themselves were rendered beforehand in main,
    // outside the timing.
    vq::SyntheticFrameSource source(o.width, o.height, vq::kBiRgb);
    vq::RecorderState state;
    state.captureFormat.header = source.format();
    state.captureWidth = o.width;
    state.captureHeight = o.height;
    state.recordingsFolder = folder;
    vq::ManualClock clock(std::time(nullptr), 0);
    vq::EncoderSettings settings;
    settings.threadCount = o.threads;
    settings.preset = o.preset;
    OurRun run;
    // Started before the encoder exists, so opening it counts, as ffmpeg's start-up does in
    // encodePeer.
    const auto start = std::chrono::steady_clock::now();
    const double cpuStart = cpuSeconds(RUSAGE_SELF);
    {
        // The inner scope destroys the encoder before the times are read, so work left to its
        // destructor is counted too.
        vq::FrameEncoder encoder(state, clock, settings);
        encoder.openEncoder();
        state.recording = 1;
        encoder.setRecordingFile(true);
        for (const auto& f : frames) {
            encoder.encodeFrame(vq::VideoHeader{f, vq::kVhdrDone, 0});
            run.maxHeldBack = std::max(run.maxHeldBack, encoder.picturesHeldBack());
            // Recording time moves 50 ms a picture however fast the encoding really goes.
            clock.advanceMs(50);
        }
        state.recording = 0;
        encoder.setRecordingFile(false);
    }
    run.seconds = secondsSince(start);
    run.cpuSeconds = cpuSeconds(RUSAGE_SELF) - cpuStart;
    // Emptied after both times are taken, so deleting files costs the figures nothing and the next
    // run starts with an empty folder.
    fs::remove_all(folder);
    fs::create_directories(folder);
    return run;
}

// Returns wall seconds, or 0 if ffmpeg failed; cpu is set in both cases.
double encodePeer(const fs::path& raw, const fs::path& out, const Options& o, double& cpu) {
    const auto start = std::chrono::steady_clock::now();
    // The children's total grows with every run, so only the difference belongs to this one.
    const double cpuStart = cpuSeconds(RUSAGE_CHILDREN);
    // Bit rate and default preset come from the recorder's own functions. The first -pix_fmt
    // describes the raw input, the second the output, so reading the file and converting the
    // colours are part of ffmpeg's time.
    const bool ok = vq::runProgram(
        {"ffmpeg",       "-nostdin",
         "-v",           "error",
         "-f",           "rawvideo",
         "-pix_fmt",     "bgr24",
         "-s",           std::to_string(o.width) + "x" + std::to_string(o.height),
         "-r",           "15",
         "-i",           raw.string(),
         "-c:v",         "libx264",
         "-b:v",         std::to_string(vq::bitRateFor(o.width, o.height)),
         "-preset",      o.preset.empty() ? vq::presetFor(o.width, o.height) : o.preset,
         "-g",           "10",
         "-bf",          "1",
         "-threads",     std::to_string(o.threads),
         "-thread_type", o.threads == 1 ? "frame" : "slice",
         "-sws_flags",   "bicubic",
         "-pix_fmt",     "yuv420p",
         "-f",           "h264",
         "-y",           out.string()});
    const double s = secondsSince(start);
    cpu = cpuSeconds(RUSAGE_CHILDREN) - cpuStart;
    if (!ok)
        std::fprintf(stderr, "encode_bench: ffmpeg failed\n");
    return ok ? s : 0;
}

}  // namespace

int main(int argc, char** argv) {
    av_log_set_level(AV_LOG_QUIET);
    const Options o = parse(argc, argv);
    // The process id keeps benches running at the same time out of each other's files.
    const fs::path dir =
        fs::temp_directory_path() / ("vq-encode-bench-" + std::to_string(getpid()));
    fs::create_directories(dir / "ours");

    // The camera's bottom-up frames for us; the same pictures top-down for ffmpeg.
    vq::SyntheticFrameSource source(o.width, o.height, vq::kBiRgb);
    std::vector<std::vector<uint8_t>> frames;
    std::ofstream raw(dir / "frames.bgr", std::ios::binary);
    const size_t row = size_t(o.width) * 3;
    const int count = frameCount(o.width, o.height);
    for (int i = 0; i < count; ++i) {
        const auto f = source.render(uint64_t(i), uint32_t(i * 50));
        frames.emplace_back(f.begin(), f.end());
        // Added before the rows are written out, so both encoders get identical noise, seeded by
        // the frame's index.
        addGrain(frames.back(), o.grain, uint32_t(i));
        const uint8_t* grainy = frames.back().data();
        // Last row first turns the bottom-up picture top-down.
        for (int y = o.height - 1; y >= 0; --y)
            raw.write(reinterpret_cast<const char*>(grainy + y * row), std::streamsize(row));
    }
    // Flushes the buffered rest before ffmpeg reads the file.
    raw.close();

    std::vector<double> ours, peer, oursCpu, peerCpu;
    uint64_t heldBack = 0;
    for (int r = 0; r < o.runs; ++r) {
        const OurRun run = encodeOurs(frames, o, dir / "ours");
        ours.push_back(run.seconds);
        oursCpu.push_back(run.cpuSeconds);
        // Holds the last run's figure, not a median or a maximum over the runs.
        heldBack = run.maxHeldBack;
        double cpu = 0;
        peer.push_back(encodePeer(dir / "frames.bgr", dir / "peer.h264", o, cpu));
        peerCpu.push_back(cpu);
    }
    fs::remove_all(dir);

    // 600 frames at a median of 2 s give 300 frames/s.
    const double oursFps = count / median(ours);
    const double peerFps = count / median(peer);
    const std::string name = "encode_" + std::to_string(o.width);
    std::printf("figure %s_fps %.1f frames/s\n", name.c_str(), oursFps);
    std::printf("figure %s_ffmpeg_fps %.1f frames/s\n", name.c_str(), peerFps);
    // Wall time suffers from whatever else runs; CPU time per picture much less so.
    std::printf("figure %s_cpu_ms %.1f ms/picture\n", name.c_str(), 1000 * median(oursCpu) / count);
    std::printf("figure %s_ffmpeg_cpu_ms %.1f ms/picture\n", name.c_str(),
                1000 * median(peerCpu) / count);
    std::printf("figure %s_held_back %llu pictures\n", name.c_str(), (unsigned long long)heldBack);
    // Above 1 FrameEncoder is the faster: 300 against 250 frames/s prints 1.20.
    std::printf("ratio %s %.2f\n", name.c_str(), oursFps / peerFps);
    return 0;
}
