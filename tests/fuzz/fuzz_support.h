// What the fuzz harnesses share: a failed expectation that stops the run, a cursor
// over the input bytes, the steering prefix of the reader and playback inputs, and
// a player that reads its recording from memory.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "common/clock.h"
#include "player/engine/player.h"

namespace vq::fuzz {

// A harness's own expectation failed: prints `what` and aborts, which libFuzzer
// and the replay test both report as a finding.
[[noreturn]] void fail(const char* what);
inline void check(bool ok, const char* what) {
    if (!ok)
        fail(what);
}

// Reads the input front to back; past its end every value is 0.
class ByteCursor {
public:
    explicit ByteCursor(std::span<const uint8_t> bytes) : bytes_(bytes) {}
    bool empty() const { return at_ >= bytes_.size(); }
    uint8_t u8() { return empty() ? 0 : bytes_[at_++]; }
    uint16_t u16() { return uint16_t(u8() | u8() << 8); }
    uint32_t u32() { return uint32_t(u16()) | uint32_t(u16()) << 16; }
    // Up to n of the bytes left, consumed.
    std::span<const uint8_t> take(size_t n);

private:
    std::span<const uint8_t> bytes_;
    size_t at_ = 0;
};

// The first kScriptSize bytes of a reader or playback input steer the run; the rest
// is the recording. Byte 0: how many seeks (0 to 3, low two bits). Bytes 1 to 6:
// three (sleep number, percent) pairs: the seek is requested when the reader's
// clock is asked for that sleep. Byte 7: which target rectangle playback draws in.
inline constexpr size_t kScriptSize = 8;

struct SeekStep {
    uint32_t atSleep = 0;
    int32_t percent = 0;
};

struct PlayScript {
    std::array<SeekStep, 3> seeks{};
    size_t seekCount = 0;
    uint8_t view = 0;
    std::vector<uint8_t> file;
};

// Inputs shorter than the prefix steer nothing and carry an empty file.
PlayScript parseScript(std::span<const uint8_t> input);

// The reader's clock: never sleeps, requests the scripted seeks, and stops the
// reader after a generous number of sleeps so that no input runs unbounded.
class ScriptClock final : public Clock {
public:
    static constexpr uint32_t kMaxSleeps = 100'000;

    void start(const PlayScript& script, Player& player);
    uint32_t tickMs() override { return 0; }
    RecordTime localTime() override { return {}; }
    void sleepMs(uint32_t ms) override;

private:
    const PlayScript* script_ = nullptr;  // set between runs, read by the reader thread
    Player* player_ = nullptr;
    std::atomic<uint32_t> sleeps_{0};  // the reader thread
};

// One Player for the whole process, as the real program has: each input gets it
// back in the state a fresh open leaves it in, reading the input's recording from
// memory. Its workers are started by the harness, so that a harness can run the
// reader on its own thread and only the workers it wants.
class FuzzPlayer {
public:
    static FuzzPlayer& instance();
    // Rings allocated, counters and codec choice reset, not paused, open.
    Player& start(const PlayScript& script);

private:
    FuzzPlayer();

    ScriptClock clock_;
    std::vector<uint8_t> file_;
    Player player_;
};

// Once per process: FFmpeg quiet, and a QGuiApplication on the offscreen platform
// for text drawing.
void setUpProcess();

}  // namespace vq::fuzz
