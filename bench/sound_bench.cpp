// The recorder's sound encoder: CPU time for each second of microphone sound turned
// into AMR-NB, resampling and keeping in step included.
//   sound_bench [--seconds 600] [--rate 48000] [--channels 2] [--ppm 300] [--runs 3]
// The blocks (10 ms, a tone with beeps, stamped as a microphone whose clock runs
// --ppm fast) are made before the clock starts; records are taken every 50 ms.
#include <time.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/timing.h"
#include "recorder/sound_encoder.h"

namespace {

struct Options {
    int seconds = 600;
    int rate = 48'000;
    int channels = 2;
    double ppm = 300;
    int runs = 3;
};

bool parse(int argc, char** argv, Options& options) {
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string arg = argv[i];
        if (arg == "--seconds")
            options.seconds = std::atoi(argv[i + 1]);
        else if (arg == "--rate")
            options.rate = std::atoi(argv[i + 1]);
        else if (arg == "--channels")
            options.channels = std::atoi(argv[i + 1]);
        else if (arg == "--ppm")
            options.ppm = std::atof(argv[i + 1]);
        else if (arg == "--runs")
            options.runs = std::atoi(argv[i + 1]);
        else
            return false;
    }
    // The loop reads flags in pairs, so an even argc means a flag came without its value: a lone
    // --runs gives argc 2, the loop never looks at it, and the parity check refuses it.
    return argc % 2 == 1 && options.seconds > 0 && options.rate >= 8000 && options.channels > 0 &&
           options.runs > 0;
}

// Counts the CPU time of the whole process, all its threads together, so time spent waiting or
// lost to other programs stays out of the result.
double cpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

constexpr int64_t kNs = 1'000'000'000;

// Holds the whole sound in memory: the defaults make 60,000 blocks and 57.6 million samples, so
// long runs at high rates need room.
std::vector<vq::SoundBlock> makeBlocks(const Options& o) {
    const int frames = o.rate / 100;
    // At 48,000 Hz and 300 ppm the microphone really delivers 48,014.4 frames a second, while the
    // encoder is told 48,000.
    const double trueRate = o.rate * (1 + o.ppm / 1e6);
    std::vector<vq::SoundBlock> blocks(size_t(o.seconds) * 100);
    int64_t next = 0;
    for (auto& block : blocks) {
        // Stamped from the running frame count rather than by adding 10 ms each time, so rounding
        // never builds up. Block 100 starts at frame 48,000 and is stamped about 999.7 ms, 0.3 ms
        // ahead of the nominal rate.
        block.capturedNs = std::llround(double(next) / trueRate * double(kNs));
        block.samples.resize(size_t(frames * o.channels));
        for (int i = 0; i < frames; ++i) {
            const double t = double(next + i) / trueRate;
            // The first tenth of each second is the beep, the same 440 Hz tone six times louder;
            // both peaks fit in 16 bits.
            const double loud = std::fmod(t, 1.0) < 0.1 ? 12'000 : 2'000;
            const auto v = int16_t(loud * std::sin(2 * M_PI * 440 * t));
            for (int c = 0; c < o.channels; ++c)
                block.samples[size_t(i * o.channels + c)] = v;
        }
        next += frames;
    }
    return blocks;
}

// CPU seconds for the whole sound, and the bytes it made.
double encodeOnce(const Options& o, const std::vector<vq::SoundBlock>& blocks, size_t& bytes) {
    // Each run gets a new encoder, so none inherits state from the run before, and opening it
    // happens before the clock is read.
    vq::SoundEncoder encoder;
    std::string error;
    if (!encoder.open({o.rate, o.channels}, error)) {
        std::fprintf(stderr, "sound_bench: %s\n", error.c_str());
        std::exit(1);
    }
    constexpr int64_t kPictureNs = 50'000'000;
    const double start = cpuSeconds();
    // Assigned rather than added, so bytes starts afresh in each run and main prints the last
    // run's count, not the sum.
    bytes = encoder.takeUntil(0).size();
    int64_t pictureNs = 0;
    for (const auto& block : blocks) {
        encoder.add(block);
        // Steps through every 50 ms mark the newest block has reached, so a larger jump between
        // stamps would still be taken one record at a time.
        while (pictureNs + kPictureNs <= block.capturedNs) {
            pictureNs += kPictureNs;
            bytes += encoder.takeUntil(pictureNs).size();
        }
    }
    return cpuSeconds() - start;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!parse(argc, argv, o)) {
        std::fprintf(stderr,
                     "usage: sound_bench [--seconds N] [--rate HZ] [--channels C] [--ppm P] "
                     "[--runs R]\n");
        return 2;
    }
    const auto blocks = makeBlocks(o);
    std::vector<double> perSecond;
    size_t bytes = 0;
    // Dividing by the sound's length makes runs of different --seconds comparable: 1.2 s of CPU
    // for 600 s of sound is 0.002, printed as 2.000 ms and 0.20 % of a core.
    for (int run = 0; run < o.runs; ++run)
        perSecond.push_back(encodeOnce(o, blocks, bytes) / o.seconds);
    std::printf("%d s of %d Hz x %d at %+.0f ppm -> %zu bytes of AMR-NB\n", o.seconds, o.rate,
                o.channels, o.ppm, bytes);
    std::printf("CPU per second of sound: median %.3f ms over %d runs (%.2f %% of a core)\n",
                vq::bench::median(perSecond) * 1000, o.runs, vq::bench::median(perSecond) * 100);
    return 0;
}
