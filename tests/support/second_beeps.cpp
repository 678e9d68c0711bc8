// Plays a 1 kHz beep of 50 ms into a PulseAudio sink at each whole second of
// CLOCK_MONOTONIC, for SECONDS seconds, as the "test:flash" camera lights up: a
// microphone that hears the sink (its monitor) then records sound that should
// line up with that camera's flashes. Silence comes first while the server
// settles its latency.
//
// When a written frame will be played is learnt from the stream's latency after
// each write (the time until the last frame written is played): each write gives
// an estimate of when frame 0 played, and the median of the latest ones places
// the beeps. The sink's clock and the monotonic clock run alike, so the estimate
// holds still but for its jitter.
//
// usage: second_beeps SINK SECONDS
// Prints "playing" once the first beep is on its way, and exits 0 after the last.
#include <pulse/error.h>
#include <pulse/simple.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

namespace {

constexpr int kRate = 48'000;
constexpr int kChunkFrames = kRate / 100;  // 10 ms
constexpr int64_t kSecondNs = 1'000'000'000;
constexpr int64_t kBeepNs = 50'000'000;
constexpr int64_t kSettleNs = 1'500'000'000;
// Few, so that a stretch the sink played dry (which moves every later frame)
// is caught up with at once.
constexpr size_t kEstimates = 9;

int64_t nowNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t{ts.tv_sec} * kSecondNs + ts.tv_nsec;
}

struct SimpleFree {
    void operator()(pa_simple* s) const { pa_simple_free(s); }
};

// When frame 0 played, from the latest writes.
class PlayClock {
public:
    void add(int64_t estimateNs) {
        recent_.push_back(estimateNs);
        if (recent_.size() > kEstimates)
            recent_.pop_front();
    }
    bool known() const { return !recent_.empty(); }
    int64_t frameZeroNs() const {
        std::vector<int64_t> sorted(recent_.begin(), recent_.end());
        std::nth_element(sorted.begin(), sorted.begin() + std::ptrdiff_t(sorted.size() / 2),
                         sorted.end());
        return sorted[sorted.size() / 2];
    }

private:
    std::deque<int64_t> recent_;
};

// The sample played at `playNs`: a beep from each whole second on, else silence.
int16_t sampleAt(int64_t playNs) {
    const int64_t into = ((playNs % kSecondNs) + kSecondNs) % kSecondNs;
    if (into >= kBeepNs)
        return 0;
    return int16_t(std::lround(
        16'000 * std::cos(2 * std::numbers::pi * 1000.0 * double(into) / double(kSecondNs))));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: second_beeps SINK SECONDS\n");
        return 2;
    }
    const std::string sink = argv[1];
    const int64_t seconds = std::atoll(argv[2]);
    const pa_sample_spec sampling{PA_SAMPLE_S16NE, kRate, 1};
    pa_buffer_attr attr{};
    attr.maxlength = attr.prebuf = attr.minreq = attr.fragsize = uint32_t(-1);
    // A quarter second queued: a writer kept waiting on a busy machine does not let
    // the sink run dry.
    attr.tlength = uint32_t(pa_usec_to_bytes(250'000, &sampling));
    int error = 0;
    const std::unique_ptr<pa_simple, SimpleFree> player(
        pa_simple_new(nullptr, "second_beeps", PA_STREAM_PLAYBACK, sink.c_str(), "beeps", &sampling,
                      nullptr, &attr, &error));
    if (!player) {
        std::fprintf(stderr, "second_beeps: cannot play into %s: %s\n", sink.c_str(),
                     pa_strerror(error));
        return 1;
    }
    PlayClock clock;
    std::vector<int16_t> chunk(kChunkFrames);
    const int64_t startNs = nowNs();
    int64_t endNs = 0;  // set once the beeps begin
    bool said = false;
    for (int64_t written = 0;; written += kChunkFrames) {
        const bool beeping = clock.known() && nowNs() - startNs >= kSettleNs;
        if (beeping && !endNs)
            endNs = (nowNs() / kSecondNs + 1 + seconds) * kSecondNs;
        for (int i = 0; i < kChunkFrames; ++i) {
            const int64_t playNs =
                beeping ? clock.frameZeroNs() + (written + i) * kSecondNs / kRate : 0;
            chunk[size_t(i)] = beeping && playNs < endNs ? sampleAt(playNs) : 0;
        }
        if (pa_simple_write(player.get(), chunk.data(), chunk.size() * 2, &error) < 0) {
            std::fprintf(stderr, "second_beeps: %s\n", pa_strerror(error));
            return 1;
        }
        const int64_t before = nowNs();
        const pa_usec_t latency = pa_simple_get_latency(player.get(), &error);
        const int64_t now = before + (nowNs() - before) / 2;
        const int64_t playedUpTo = (written + kChunkFrames) * kSecondNs / kRate;
        if (latency != pa_usec_t(-1))
            clock.add(now + int64_t(latency) * 1000 - playedUpTo);
        if (beeping && !said) {
            std::printf("playing\n");
            std::fflush(stdout);
            said = true;
        }
        if (endNs && clock.frameZeroNs() + playedUpTo >= endNs)
            break;
    }
    pa_simple_drain(player.get(), &error);
    return 0;
}
