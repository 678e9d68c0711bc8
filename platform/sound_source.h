// A microphone as the recorder's capture side sees it: opened by name, it delivers
// blocks of 16-bit interleaved PCM, each with the moment its first sample was taken
// on the monotonic clock the camera's frames use (CLOCK_MONOTONIC, in nanoseconds),
// so that sound and pictures can be put side by side. Backends are chosen by name.
//
// A source belongs to one thread: open, read and close are called from that thread
// only. read never blocks for long: it returns what has arrived, or nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vq {

// One microphone the sound server offers: the name `--sound` takes, and its
// description as the desktop shows it.
struct SoundSourceInfo {
    std::string name;
    std::string description;
};

// What a source delivers: the rate and channels it captures at, which the source
// chooses (the encoder resamples).
struct SoundFormat {
    int32_t sampleRate = 0;
    int32_t channels = 0;
};

struct SoundBlock {
    std::vector<int16_t> samples;  // interleaved, channels() samples a frame
    // When the first frame of the block was taken, CLOCK_MONOTONIC nanoseconds.
    int64_t capturedNs = 0;
};

// Why a source stopped delivering, once it did.
enum class SoundFault { None, Gone, Silent };

class SoundSource {
public:
    virtual ~SoundSource() = default;

    // False, with lastError set, when the source cannot be opened.
    virtual bool open() = 0;
    virtual SoundFormat format() const = 0;
    // Appends to `out` every block that has arrived since the last read, oldest
    // first; false when the source has failed (fault() says how).
    virtual bool read(std::vector<SoundBlock>& out) = 0;
    virtual void close() = 0;
    virtual SoundFault fault() const = 0;
    virtual std::string lastError() const = 0;
};

// "default" (the sound server's default microphone), the name of a source as
// listSoundSources gives it, "test" or "test:OPTIONS" (the simulated microphone),
// or "none". Null, with the reason in *error when given, for a name no backend takes.
std::unique_ptr<SoundSource> makeSoundSource(std::string_view name, std::string* error = nullptr);

// The microphones the sound server offers; empty, with the reason in *error when
// given, when there is no server to ask.
std::vector<SoundSourceInfo> listSoundSources(std::string* error = nullptr);

}  // namespace vq
