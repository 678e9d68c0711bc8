// The sound path: the audio decode thread turns AMR-NB from the AudioRing into
// 16-bit PCM in the PcmRing; the audio output thread hands the PCM to the sound
// device in 2000-byte blocks, at most two queued.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "common/amr_frame.h"
#include "platform/audio_out.h"

namespace vq {

class EngineState;

inline constexpr int32_t kAudioBlockSize = 2000;  // 125 ms of 8000 Hz mono 16-bit
inline constexpr size_t kAudioChunk = 256;
inline constexpr int kBlockCount = 8;
inline constexpr uint32_t kCloseDelayMs = 200;

// Converts decoded float samples to signed 16-bit, clipping.
void floatToS16(std::span<const float> in, std::span<int16_t> out);

// The output side's state. Each field names its writing thread.
struct AudioOutState {
    std::unique_ptr<AudioOut> device;       // audio output thread
    std::atomic<int32_t> blockSize{0};      // audio output thread
    std::atomic<int32_t> blocksWritten{0};  // audio output thread
    std::atomic<int32_t> blocksDone{0};     // the device's completion thread
    std::vector<uint8_t> blockStore = std::vector<uint8_t>(786'432);
};

void audioDecodeMain(EngineState& state);
void audioOutMain(EngineState& state);

bool openAudioOut(EngineState& state, int rate, int channels, int bitsPerSample);
// Hands the next PCM block to the device; true when one was taken.
bool feedAudioBlock(EngineState& state);
void closeAudioOut(EngineState& state);
void onWaveOutDone(EngineState& state);

}  // namespace vq
