// "test": a simulated microphone on an injected clock. It captures what its own
// sample clock says, which may run fast or slow against the monotonic clock
// (ppm=N): over an hour at +300 ppm it delivers 1.08 s more sound than the hour
// holds. Each block is stamped with the moment its first frame was taken on the
// monotonic clock, as the PulseAudio source stamps its blocks from the server's
// timing, so that whoever places the sound by its stamps can see the error.
// Sounds happen in the room's time (beeps=S,... seconds after open on the
// monotonic clock, or ticks: at each whole second of that clock, when the
// "test:flash" camera lights up), so a fast clock catches them at later sample
// positions.
//
// Options, joined by ':': silence, beeps=S,S,..., ticks, ppm=N, rate=HZ,
// channels=1|2, stalled (delivers nothing), gone=S (goes away S seconds after open).
#include <charconv>
#include <cmath>
#include <numbers>
#include <optional>

#include "platform/sound_source_backends.h"

namespace vq {
namespace {

constexpr int64_t kNsPerSecond = 1'000'000'000;
constexpr int64_t kBeepMs = 50;
constexpr int kBlocksPerSecond = 50;  // 20 ms blocks
constexpr double kToneLevel = 0.3 * 32767;
constexpr double kBeepLevel = 0.5 * 32767;

struct TestOptions {
    enum class Sound { Tone, Silence, Beeps, Ticks } sound = Sound::Tone;
    std::vector<int64_t> beepsMs;  // after open
    int64_t ppm = 0;
    int32_t rate = 8000;
    int32_t channels = 1;
    bool stalled = false;
    std::optional<int64_t> goneMs;
};

std::optional<int64_t> parseWhole(std::string_view text) {
    int64_t n = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (ec != std::errc{} || end != text.data() + text.size())
        return std::nullopt;
    return n;
}

// Seconds with up to three decimals, as whole milliseconds; 0 to a day.
std::optional<int64_t> parseMs(std::string_view text) {
    const size_t dot = text.find('.');
    const std::optional<int64_t> whole = parseWhole(text.substr(0, dot));
    if (!whole || *whole < 0 || *whole > 86'400)
        return std::nullopt;
    int64_t ms = *whole * 1000;
    if (dot != std::string_view::npos) {
        const std::string_view decimals = text.substr(dot + 1);
        const std::optional<int64_t> part = parseWhole(decimals);
        if (decimals.empty() || decimals.size() > 3 || !part || *part < 0)
            return std::nullopt;
        ms += *part * (decimals.size() == 1 ? 100 : decimals.size() == 2 ? 10 : 1);
    }
    return ms;
}

bool parseOption(std::string_view option, TestOptions& o) {
    const size_t eq = option.find('=');
    const std::string_view key = option.substr(0, eq);
    const std::string_view value = eq == std::string_view::npos ? "" : option.substr(eq + 1);
    if (eq == std::string_view::npos) {
        if (key == "silence")
            o.sound = TestOptions::Sound::Silence;
        else if (key == "ticks")
            o.sound = TestOptions::Sound::Ticks;
        else if (key == "stalled")
            o.stalled = true;
        return key == "silence" || key == "ticks" || key == "stalled";
    }
    if (key == "beeps") {
        o.sound = TestOptions::Sound::Beeps;
        for (size_t start = 0; start <= value.size();) {
            const size_t comma = std::min(value.find(',', start), value.size());
            const std::optional<int64_t> ms = parseMs(value.substr(start, comma - start));
            if (!ms)
                return false;
            o.beepsMs.push_back(*ms);
            start = comma + 1;
        }
        return true;
    }
    if (key == "gone") {
        o.goneMs = parseMs(value);
        return o.goneMs.has_value();
    }
    const std::optional<int64_t> n = parseWhole(value);
    if (!n)
        return false;
    if (key == "ppm" && *n >= -100'000 && *n <= 100'000)
        o.ppm = *n;
    else if (key == "rate" && *n >= 1000 && *n <= 192'000)
        o.rate = int32_t(*n);
    else if (key == "channels" && (*n == 1 || *n == 2))
        o.channels = int32_t(*n);
    else
        return false;
    return true;
}

// a * b / c rounded down or up, without overflow for an hour of nanoseconds at any rate.
int64_t mulDiv(int64_t a, int64_t b, int64_t c, bool roundUp = false) {
    const __int128 product = static_cast<__int128>(a) * b;
    __int128 q = product / c;
    if (roundUp && q * c < product)
        ++q;
    return static_cast<int64_t>(q);
}

class TestSoundSource final : public SoundSource {
public:
    TestSoundSource(TestOptions options, Clock& clock) : o_(std::move(options)), clock_(clock) {
        for (int64_t ms : o_.beepsMs)
            beeps_.push_back({sampleAtMs(ms), sampleAtMs(ms + kBeepMs)});
    }

    bool open() override {
        openedNs_ = clock_.monotonicNs();
        nextFrame_ = 0;
        open_ = true;
        fault_ = SoundFault::None;
        watch_.opened(openedNs_);
        return true;
    }
    SoundFormat format() const override { return {o_.rate, o_.channels}; }

    bool read(std::vector<SoundBlock>& out) override {
        if (!open_ || fault_ != SoundFault::None)
            return false;
        const int64_t nowNs = clock_.monotonicNs();
        int64_t sinceOpen = nowNs - openedNs_;
        const bool gone = o_.goneMs && sinceOpen >= *o_.goneMs * 1'000'000;
        if (gone)
            sinceOpen = *o_.goneMs * 1'000'000;
        const int64_t taken = framesTakenBy(sinceOpen);
        const int64_t blockFrames = o_.rate / kBlocksPerSecond;
        while (!o_.stalled && taken - nextFrame_ >= blockFrames) {
            out.push_back(makeBlock(nextFrame_, blockFrames));
            nextFrame_ += blockFrames;
            watch_.delivered();
        }
        if (gone)
            fault_ = SoundFault::Gone;
        else if (watch_.silent(nowNs))
            fault_ = SoundFault::Silent;
        return fault_ == SoundFault::None;
    }
    void close() override { open_ = false; }
    SoundFault fault() const override { return fault_; }
    std::string lastError() const override {
        switch (fault_) {
            case SoundFault::Gone:
                return "the test microphone went away";
            case SoundFault::Silent:
                return "the test microphone delivers nothing";
            case SoundFault::None:
                break;
        }
        return {};
    }

private:
    struct Span {
        int64_t first, end;  // sample frames, end excluded
    };

    // Frames the sample clock has taken `ns` after open: its rate is off by ppm.
    int64_t framesTakenBy(int64_t ns) const {
        return mulDiv(ns, int64_t{o_.rate} * (1'000'000 + o_.ppm), kNsPerSecond * 1'000'000);
    }
    // The first frame taken at or after `ms` after open.
    int64_t sampleAtMs(int64_t ms) const {
        return mulDiv(ms, int64_t{o_.rate} * (1'000'000 + o_.ppm), 1000 * 1'000'000, true);
    }
    // The moment frame `frame` is taken, on the monotonic clock, rounded down: a
    // frame is at or after a whole nanosecond exactly when this is.
    int64_t takenNs(int64_t frame) const {
        return openedNs_ +
               mulDiv(frame, kNsPerSecond * 1'000'000, int64_t{o_.rate} * (1'000'000 + o_.ppm));
    }
    // The beep of the whole second at or before frame `frame`'s moment, if it sounds
    // then: its first frame, which may come before open.
    std::optional<int64_t> tickBeepStart(int64_t frame) const {
        const int64_t at = takenNs(frame);
        const int64_t intoSecond = ((at % kNsPerSecond) + kNsPerSecond) % kNsPerSecond;
        if (intoSecond >= kBeepMs * 1'000'000)
            return std::nullopt;
        return mulDiv(at - intoSecond - openedNs_, int64_t{o_.rate} * (1'000'000 + o_.ppm),
                      kNsPerSecond * 1'000'000, true);
    }

    int16_t sampleAt(int64_t frame) const {
        // A cosine from `from` on, so that a beep's first sample is its loudest.
        const auto wave = [&](int64_t hz, double level, int64_t from) {
            const double phase = double(((frame - from) * hz) % o_.rate) / o_.rate;
            return int16_t(std::lround(level * std::cos(2 * std::numbers::pi * phase)));
        };
        switch (o_.sound) {
            case TestOptions::Sound::Tone:
                return wave(440, kToneLevel, 0);
            case TestOptions::Sound::Silence:
                return 0;
            case TestOptions::Sound::Beeps:
                for (const Span& b : beeps_)
                    if (frame >= b.first && frame < b.end)
                        return wave(1000, kBeepLevel, b.first);
                return 0;
            case TestOptions::Sound::Ticks:
                if (const std::optional<int64_t> start = tickBeepStart(frame))
                    return wave(1000, kBeepLevel, *start);
                return 0;
        }
        return 0;
    }

    SoundBlock makeBlock(int64_t first, int64_t frames) const {
        SoundBlock block;
        block.samples.reserve(size_t(frames * o_.channels));
        for (int64_t f = first; f < first + frames; ++f)
            block.samples.insert(block.samples.end(), size_t(o_.channels), sampleAt(f));
        block.capturedNs = takenNs(first);
        return block;
    }

    const TestOptions o_;
    Clock& clock_;
    std::vector<Span> beeps_;
    bool open_ = false;
    int64_t openedNs_ = 0;
    int64_t nextFrame_ = 0;  // the first frame not yet delivered
    SoundFault fault_ = SoundFault::None;
    SilenceWatch watch_;
};

}  // namespace

std::unique_ptr<SoundSource> makeTestSoundSource(std::string_view options, Clock& clock,
                                                 std::string* error) {
    TestOptions parsed;
    for (size_t start = 0; start < options.size();) {
        const size_t colon = std::min(options.find(':', start), options.size());
        if (!parseOption(options.substr(start, colon - start), parsed)) {
            if (error)
                *error = "the test microphone does not take \"" +
                         std::string(options.substr(start, colon - start)) +
                         "\" (silence, beeps=S,..., ticks, ppm=N, rate=HZ, channels=1|2, "
                         "stalled, gone=S)";
            return nullptr;
        }
        start = colon + 1;
    }
    return std::make_unique<TestSoundSource>(std::move(parsed), clock);
}

}  // namespace vq
