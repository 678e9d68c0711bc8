// The sound path: the audio decode thread turns AMR-NB from the AudioRing into
// 16-bit PCM in the PcmRing; the audio output thread hands the PCM to the sound
// device in 2000-byte blocks, at most two queued, each a sample or two longer or
// shorter when the device's clock runs off (sound_pace.h).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "common/amr_frame.h"
#include "platform/audio_out.h"
#include "player/engine/sound_pace.h"

namespace vq {

class EngineState;

inline constexpr int32_t kAudioBlockSize = 2000;  // 125 ms of 8000 Hz mono 16-bit
inline constexpr size_t kAudioChunk = 256;
inline constexpr int kBlockCount = 8;
inline constexpr uint32_t kCloseDelayMs = 200;
inline constexpr int32_t kBlockSamples = kAudioBlockSize / 2;

// Converts decoded float samples to signed 16-bit, clipping.
void floatToS16(std::span<const float> in, std::span<int16_t> out);

// The output side's state. Each field names its writing thread.
struct AudioOutState {
    std::unique_ptr<AudioOut> device;       // audio output thread
    std::atomic<int32_t> blockSize{0};      // audio output thread
    std::atomic<int32_t> blocksWritten{0};  // audio output thread
    std::atomic<int32_t> blocksDone{0};     // the device's completion thread
    std::vector<uint8_t> blockStore = std::vector<uint8_t>(786'432);
    // Whether blocks are stretched or squeezed to the device's clock: the UI
    // thread, before open.
    bool followDeviceClock = true;
    // The rule and what it last saw restart it: audio output thread.
    SoundPace pace{8000, kBlockSamples};
    uint32_t followsSeen = 0;
    uint32_t seeksSeen = 0;
    int32_t endsSeen = 0;            // blocksDone when the level was measured last
    int64_t levelAtEnd = 0;          // soundQueuedAhead then
    std::vector<int16_t> stretched;  // audio output thread: a block made longer or shorter
    // Blocks written a sample or more longer or shorter, and the samples gained
    // less those lost: audio output thread.
    std::atomic<uint32_t> blocksCorrected{0};
    std::atomic<int64_t> samplesGained{0};
};

void audioDecodeMain(EngineState& state);
void audioOutMain(EngineState& state);

bool openAudioOut(EngineState& state, int rate, int channels, int bitsPerSample);
// Samples waiting ahead of the device: in the PcmRing and queued at the device.
int64_t soundQueuedAhead(EngineState& state);
// Starts the sound's pace afresh when the pictures it follows jumped or stopped:
// a seek, a file followed on, the reader's end.
void restartPaceAtJumps(EngineState& state);
// Hands the next PCM block to the device; true when one was taken.
bool feedAudioBlock(EngineState& state);
void closeAudioOut(EngineState& state);
void onWaveOutDone(EngineState& state);

}  // namespace vq
