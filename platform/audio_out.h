// The sound device as the player's audio output thread sees it: opened for one
// PCM format, fed whole blocks that play one after another, and told of each
// block it has finished with. Backends are chosen by name at start-up.
//
// A device belongs to one thread: open, write, reset and close are called from
// that thread only. The done callback runs on a thread of the backend's own,
// never inside those calls, and must not call back into the device (reset and
// close wait for it) nor throw.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace vq {

// Interleaved PCM: 16 bits are signed little-endian, 8 bits unsigned.
struct AudioFormat {
    int32_t sampleRate = 8000;
    int32_t channels = 1;
    int32_t bitsPerSample = 16;

    int32_t blockAlign() const { return channels * (bitsPerSample / 8); }
    int32_t bytesPerSecond() const { return sampleRate * blockAlign(); }
};

// Rates from 1000 to 192000 Hz, one or two channels, 8 or 16 bits.
bool isPlayableFormat(const AudioFormat& format);

// One finished block. `index` counts the blocks written since open, from 0;
// blocks finish in the order they were written, so index n is the n-th block.
using BlockDoneCallback = std::function<void(uint64_t index)>;

class AudioOut {
public:
    virtual ~AudioOut() = default;

    // False (with lastError set) when the format is not playable, the device is
    // already open or it cannot be opened. `onDone` may be empty.
    virtual bool open(const AudioFormat& format, BlockDoneCallback onDone) = 0;
    // Queues a copy of `block` behind the blocks already queued; the caller may
    // reuse its memory at once. False when not open or when the block is empty or
    // not a whole number of sample frames.
    virtual bool write(std::span<const uint8_t> block) = 0;
    // Stops playing at once and drops every queued block. Each dropped block is
    // reported finished, and all of them have been reported when reset returns.
    virtual void reset() = 0;
    // Resets, then releases the device. Harmless when not open; open may follow.
    virtual void close() = 0;
    virtual bool isOpen() const = 0;
    // Why the last open failed, or what went wrong while the device was open.
    virtual std::string lastError() const = 0;
};

// "sdl" (the default sound device), "file:PATH" (a WAV file of what was played,
// at the real rate; "file:PATH,ppm=N" plays N millionths fast, or slow when N is
// below 0) or "none" (no sound device: open always fails). Null, with the reason
// in *error when given, for any other name.
std::unique_ptr<AudioOut> makeAudioOut(std::string_view name, std::string* error = nullptr);

// `device`, whose opens that fail are told to `onFailure` with the reason, on the
// thread that opened it.
std::unique_ptr<AudioOut> tellingFailedOpens(std::unique_ptr<AudioOut> device,
                                             std::function<void(const std::string&)> onFailure);

// Whether the sound libraries print their own complaints on standard error. By
// default they do; a program that tells of a missing sound device in its own
// words turns them off at start, before any device opens. ALSA's library, which
// SDL loads, prints eight lines on a machine without a sound card.
void letSoundLibrariesLog(bool on);

}  // namespace vq
