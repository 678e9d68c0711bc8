// Drives the PulseAudio microphone against a real server for pulse_source_test.sh.
//   pulse_source_probe beep SOURCE SINK   plays a beep into SINK through a stream of
//       its own, finds it in what SOURCE (the sink's monitor) delivers, and compares
//       the moment the blocks' stamps give it with the moment the server said it
//       would be played; exit 0 when within 30 ms and the blocks' stamps follow
//       one another
//   pulse_source_probe fault SOURCE   opens SOURCE, says "delivering" once blocks
//       come, and prints the fault once read fails (within 30 s)
#include <pulse/error.h>
#include <pulse/simple.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/sound_source.h"

namespace {

using namespace std::chrono_literals;

constexpr int kRate = 44'100;
constexpr int kChannels = 2;
constexpr int kChunkFrames = kRate / 50;  // 20 ms
// The server's first timing of a stream can be stale while the sink settles on a
// latency: the player's estimates are taken from well after that.
constexpr int kLeadFrames = kRate * 3 / 2;
constexpr int kBeepFrames = kRate / 20;
constexpr int kTailFrames = kRate / 2;
constexpr int16_t kLoud = 2000;
constexpr double kToleranceMs = 30;
// Blocks follow one another without a hole: each stamp where the last one's frames
// end, give or take a thread put off under load.
constexpr double kStampGapMs = 30;

int64_t nowNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

struct SimpleDeleter {
    void operator()(pa_simple* s) const { pa_simple_free(s); }
};

// Plays silence, a 1 kHz beep and silence into `sink`; the moment the beep begins
// to play, on CLOCK_MONOTONIC, from the stream's latency after each write (the time
// until the last byte written is played): the median of those estimates.
std::optional<int64_t> playBeep(const std::string& sink) {
    const pa_sample_spec sampling{PA_SAMPLE_S16NE, kRate, kChannels};
    pa_buffer_attr attr{};
    attr.maxlength = attr.prebuf = attr.minreq = attr.fragsize = uint32_t(-1);
    attr.tlength = uint32_t(pa_usec_to_bytes(40'000, &sampling));
    int error = 0;
    std::unique_ptr<pa_simple, SimpleDeleter> player(
        pa_simple_new(nullptr, "pulse_source_probe", PA_STREAM_PLAYBACK, sink.c_str(), "beep",
                      &sampling, nullptr, &attr, &error));
    if (!player) {
        std::fprintf(stderr, "cannot play: %s\n", pa_strerror(error));
        return std::nullopt;
    }
    std::vector<int16_t> chunk(size_t(kChunkFrames * kChannels));
    std::vector<int64_t> estimates;
    const int total = kLeadFrames + kBeepFrames + kTailFrames;
    for (int first = 0; first < total; first += kChunkFrames) {
        for (int i = 0; i < kChunkFrames; ++i) {
            const int f = first + i - kLeadFrames;
            const double v = f >= 0 && f < kBeepFrames
                                 ? 16000 * std::cos(2 * std::numbers::pi * 1000.0 * f / kRate)
                                 : 0;
            chunk[size_t(2 * i)] = chunk[size_t(2 * i + 1)] = int16_t(std::lround(v));
        }
        if (pa_simple_write(player.get(), chunk.data(), chunk.size() * 2, &error) < 0)
            return std::nullopt;
        const int written = first + kChunkFrames;
        if (written <= kLeadFrames)
            continue;
        const int64_t before = nowNs();
        const pa_usec_t latency = pa_simple_get_latency(player.get(), &error);
        if (latency == pa_usec_t(-1))
            continue;
        const int64_t now = before + (nowNs() - before) / 2;
        const int64_t afterBeep = int64_t(written - kLeadFrames) * 1'000'000'000 / kRate;
        estimates.push_back(now + int64_t(latency) * 1000 - afterBeep);
    }
    pa_simple_drain(player.get(), &error);
    if (estimates.empty())
        return std::nullopt;
    std::nth_element(estimates.begin(), estimates.begin() + estimates.size() / 2, estimates.end());
    return estimates[estimates.size() / 2];
}

std::unique_ptr<vq::SoundSource> openSource(const std::string& name) {
    std::string error;
    auto source = vq::makeSoundSource(name, &error);
    if (!source || !source->open()) {
        std::fprintf(stderr, "cannot open %s: %s\n", name.c_str(),
                     source ? source->lastError().c_str() : error.c_str());
        return nullptr;
    }
    return source;
}

int beep(const std::string& sourceName, const std::string& sink) {
    auto source = openSource(sourceName);
    if (!source)
        return 1;
    const vq::SoundFormat format = source->format();
    std::printf("format %d Hz, %d channels\n", format.sampleRate, format.channels);
    std::optional<int64_t> played;
    std::thread player([&] { played = playBeep(sink); });
    // The beep's frame, and where each block says the stream's frame 0 was taken:
    // the median of those places the beep, so that one late stamp does not.
    std::optional<int64_t> beepFrame;
    std::vector<int64_t> origins;
    int64_t framesSeen = 0;
    double worstGapMs = 0;
    int64_t nextStamp = 0;
    // Ends when the beep is found, or 10 s on; reads every 5 ms as a recorder would.
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (!beepFrame && std::chrono::steady_clock::now() < end) {
        std::vector<vq::SoundBlock> blocks;
        if (!source->read(blocks)) {
            std::fprintf(stderr, "the source failed: %s\n", source->lastError().c_str());
            break;
        }
        for (const vq::SoundBlock& b : blocks) {
            const int64_t frames = int64_t(b.samples.size()) / format.channels;
            // Each block's stamp against where the one before says it begins.
            if (nextStamp != 0)
                worstGapMs = std::max(worstGapMs, std::abs(double(b.capturedNs - nextStamp)) / 1e6);
            nextStamp = b.capturedNs + frames * 1'000'000'000 / format.sampleRate;
            origins.push_back(b.capturedNs - framesSeen * 1'000'000'000 / format.sampleRate);
            for (int64_t f = 0; f < frames && !beepFrame; ++f)
                if (std::abs(b.samples[size_t(f * format.channels)]) > kLoud)
                    beepFrame = framesSeen + f;
            framesSeen += frames;
        }
        std::this_thread::sleep_for(5ms);
    }
    player.join();
    std::optional<int64_t> heard;
    if (beepFrame) {
        std::nth_element(origins.begin(), origins.begin() + origins.size() / 2, origins.end());
        heard = origins[origins.size() / 2] + *beepFrame * 1'000'000'000 / format.sampleRate;
    }
    if (!played || !heard) {
        std::fprintf(stderr, "beep %s, %s\n", played ? "played" : "not played",
                     heard ? "heard" : "not heard");
        return 1;
    }
    const double offMs = double(*heard - *played) / 1e6;
    std::printf(
        "beep heard %.1f ms after its playing moment; blocks' stamps off by at most "
        "%.1f ms from their neighbours'\n",
        offMs, worstGapMs);
    return std::abs(offMs) <= kToleranceMs && worstGapMs <= kStampGapMs ? 0 : 1;
}

const char* faultName(vq::SoundFault f) {
    switch (f) {
        case vq::SoundFault::Gone:
            return "gone";
        case vq::SoundFault::Silent:
            return "silent";
        case vq::SoundFault::None:
            break;
    }
    return "none";
}

int fault(const std::string& sourceName) {
    auto source = openSource(sourceName);
    if (!source)
        return 1;
    bool said = false;
    // Ends when read fails, or 30 s on.
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < end) {
        std::vector<vq::SoundBlock> blocks;
        const bool ok = source->read(blocks);
        if (!blocks.empty() && !said) {
            std::printf("delivering\n");
            std::fflush(stdout);
            said = true;
        }
        if (!ok) {
            std::printf("%s: %s\n", faultName(source->fault()), source->lastError().c_str());
            return 0;
        }
        std::this_thread::sleep_for(5ms);
    }
    std::printf("still delivering\n");
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "beep" && argc == 4)
        return beep(argv[2], argv[3]);
    if (mode == "fault" && argc == 3)
        return fault(argv[2]);
    std::fputs("usage: pulse_source_probe beep SOURCE SINK | fault SOURCE\n", stderr);
    return 2;
}
