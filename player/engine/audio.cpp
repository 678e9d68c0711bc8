#include "player/engine/audio.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

#include "platform/audio_out.h"
#include "player/engine/engine_state.h"

namespace vq {
namespace {

constexpr size_t kInputArea = 1024;
constexpr size_t kOutputArea = 192'000;

// Bytes of silence that bring a PCM total of `total` to a whole output block.
size_t silenceToWholeBlock(uint32_t total) {
    return (kPcmBlockSize - total % kPcmBlockSize) % kPcmBlockSize;
}

// Decodes one AMR-NB frame from `frame`; appends its samples as 16-bit PCM to `out`
// at `produced`. False on a decode error.
bool decodeFrame(AVCodecContext& ctx, AVPacket& packet, AVFrame& decoded,
                 std::span<const uint8_t> frame, std::span<uint8_t> out, size_t& produced) {
    av_packet_unref(&packet);
    packet.data = const_cast<uint8_t*>(frame.data());
    packet.size = int(frame.size());
    const int sent = avcodec_send_packet(&ctx, &packet);
    packet.data = nullptr;
    packet.size = 0;
    if (sent < 0)
        return false;
    bool any = false;
    while (avcodec_receive_frame(&ctx, &decoded) >= 0) {
        any = true;
        const size_t samples = size_t(decoded.nb_samples);
        // Mono: planar and packed float are the same layout.
        const bool isFloat =
            decoded.format == AV_SAMPLE_FMT_FLT || decoded.format == AV_SAMPLE_FMT_FLTP;
        if (isFloat && produced + samples * 2 <= out.size()) {
            std::array<int16_t, 1024> pcm{};
            const size_t n = std::min(samples, pcm.size());
            floatToS16(std::span(reinterpret_cast<const float*>(decoded.data[0]), n),
                       std::span(pcm).first(n));
            std::memcpy(out.data() + produced, pcm.data(), n * 2);
            produced += n * 2;
        }
        av_frame_unref(&decoded);
    }
    return any;
}

// Up to one 256-byte chunk of the AudioRing, cut into whole frames by their header
// bytes. The read total moves on only once the samples are in the PcmRing, so a
// ring read to its end means its sound is there. The last chunk of the sound is
// padded with silence to a whole output block, which is then played too.
void decodeChunk(EngineState& state, AVPacket& packet, AVFrame& decoded,
                 std::array<uint8_t, kInputArea + AV_INPUT_BUFFER_PADDING_SIZE>& input,
                 std::vector<uint8_t>& output, size_t chunk, bool last) {
    input.fill(0);
    state.rings.peekAudio(std::span(input).first(chunk));
    std::fill(output.begin(), output.end(), uint8_t{0});
    size_t consumed = 0, produced = 0;
    bool failed = false;
    AVCodecContext& ctx = *state.video.audioCodecCtx;
    while (consumed < chunk && !state.stopRequested.load(std::memory_order_acquire)) {
        const size_t size = amrFrameSize(input[consumed]);
        // A frame running past the chunk is decoded with zeros for its missing tail.
        if (!decodeFrame(ctx, packet, decoded, std::span(input).subspan(consumed, size), output,
                         produced)) {
            failed = true;
            break;
        }
        consumed += size;
    }
    if (last)
        produced += silenceToWholeBlock(state.rings.pcm.writeTotal() + produced);
    if (produced > 0 && state.rings.appendPcm(std::span(output).first(produced)))
        state.audioOutWake.raise();
    state.rings.advanceAudioRead(uint32_t(consumed + (failed ? kAudioChunk : 0)));
    state.observerWake.raise();
}

}  // namespace

void floatToS16(std::span<const float> in, std::span<int16_t> out) {
    const size_t n = std::min(in.size(), out.size());
    for (size_t i = 0; i < n; ++i) {
        const float v = std::clamp(in[i], -1.0f, 1.0f) * 32767.0f;
        out[i] = int16_t(std::lrintf(v));
    }
}

void audioDecodeMain(EngineState& state) {
    PacketPtr packet(av_packet_alloc());
    FramePtr decoded(av_frame_alloc());
    auto input = std::make_unique<std::array<uint8_t, kInputArea + AV_INPUT_BUFFER_PADDING_SIZE>>();
    std::vector<uint8_t> output(kOutputArea);
    while (!state.stopRequested.load(std::memory_order_acquire)) {
        // Read before looking: whatever is published after it ends the wait below.
        const uint64_t seen = state.audioDecodeWake.count();
        if (!state.decodersReady.load(std::memory_order_acquire) || !packet || !decoded) {
            // Ends when the video thread has opened the decoders, or at a stop.
            state.audioDecodeWake.waitPast(seen);
            continue;
        }
        // The end is read before the fill: every byte the ended reader appended is seen.
        const uint32_t ends = state.soundEndsPosted.load(std::memory_order_acquire);
        const bool atEnd = ends != state.soundEndsDone.load(std::memory_order_relaxed);
        const uint32_t unread = state.rings.audioUnread();
        if (unread > kAudioChunk || (atEnd && unread > 0)) {
            const size_t chunk = std::min<size_t>(unread, kAudioChunk);
            decodeChunk(state, *packet, *decoded, *input, output, chunk, atEnd && unread == chunk);
        } else if (atEnd) {
            // Sound that ended on a chunk's last frame still ends on a whole block.
            const size_t pad = silenceToWholeBlock(state.rings.pcm.writeTotal());
            std::fill_n(output.begin(), pad, uint8_t{0});
            if (state.rings.appendPcm(std::span(output).first(pad)) && pad > 0)
                state.audioOutWake.raise();
            state.soundEndsDone.store(ends, std::memory_order_release);
            state.readerWake.raise();
        } else {
            // Ends at more sound bytes or the end of the sound (reader), or a stop.
            state.audioDecodeWake.waitPast(seen);
        }
    }
}

bool openAudioOut(EngineState& state, int rate, int channels, int bitsPerSample) {
    AudioOutState& a = state.audio;
    const AudioFormat format{rate, channels, bitsPerSample};
    a.blockSize.store(format.bytesPerSecond() / 8, std::memory_order_release);
    a.device = state.openAudio ? state.openAudio() : nullptr;
    if (a.device && !a.device->open(format, [&state](uint64_t) { onWaveOutDone(state); }))
        a.device.reset();
    return a.device != nullptr;
}

namespace {

// The block as the device's clock wants it: `extra` samples longer or shorter.
// The device copies what it is given, so one store serves every block.
std::span<const uint8_t> paced(AudioOutState& a, std::span<const uint8_t> block, int32_t extra) {
    if (extra == 0)
        return block;
    std::array<int16_t, kBlockSamples> in{};
    std::memcpy(in.data(), block.data(), block.size());
    a.stretched.resize(size_t(kBlockSamples + extra));
    stretchBlock(in, a.stretched);
    a.blocksCorrected.fetch_add(1, std::memory_order_release);
    a.samplesGained.fetch_add(extra, std::memory_order_release);
    return {reinterpret_cast<const uint8_t*>(a.stretched.data()), a.stretched.size() * 2};
}

}  // namespace

int64_t soundQueuedAhead(EngineState& state) {
    const AudioOutState& a = state.audio;
    const int64_t atDevice = a.blocksWritten.load(std::memory_order_acquire) -
                             a.blocksDone.load(std::memory_order_acquire);
    return int64_t(state.rings.pcm.unread() / 2) + atDevice * kBlockSamples;
}

void restartPaceAtJumps(EngineState& state) {
    AudioOutState& a = state.audio;
    const uint32_t follows = state.filesFollowed.load(std::memory_order_acquire);
    const uint32_t seeks = state.seeksTaken.load(std::memory_order_acquire);
    // Between readers (an end, a replay) the sound drains without pictures to follow.
    if (!state.playing.load(std::memory_order_acquire) || follows != a.followsSeen ||
        seeks != a.seeksSeen)
        a.pace.restart();
    a.followsSeen = follows;
    a.seeksSeen = seeks;
}

bool feedAudioBlock(EngineState& state) {
    AudioOutState& a = state.audio;
    if (state.stopRequested.load(std::memory_order_acquire) || !a.device)
        return false;
    const int32_t written = a.blocksWritten.load(std::memory_order_acquire);
    const int32_t done = a.blocksDone.load(std::memory_order_acquire);
    // Measured as a block has just ended, when the device stands at the start of
    // the next: between ends, how much of a block is left is not known.
    if (done != a.endsSeen) {
        a.endsSeen = done;
        a.levelAtEnd = soundQueuedAhead(state);
    }
    if (written - done >= 2)
        return false;
    if (state.rings.pcmBlocksWaiting() == 0)
        return false;
    restartPaceAtJumps(state);
    const size_t slot = size_t(written % kBlockCount) * kPcmBlockSize;
    const std::span<uint8_t, kPcmBlockSize> block(a.blockStore.data() + slot, kPcmBlockSize);
    if (!state.rings.takePcmBlock(block))
        return false;
    const int32_t extra = a.followDeviceClock ? a.pace.nextBlock(a.levelAtEnd) : 0;
    if (a.device->write(paced(a, block, extra)))
        a.blocksWritten.store(written + 1, std::memory_order_release);
    state.observerWake.raise();
    return true;
}

void closeAudioOut(EngineState& state) {
    AudioOutState& a = state.audio;
    if (!a.device)
        return;
    // Every queued block is reported finished before close returns.
    a.device->close();
    a.device.reset();
}

void onWaveOutDone(EngineState& state) {
    state.audio.blocksDone.fetch_add(1, std::memory_order_acq_rel);
    state.audioOutWake.raise();
    state.observerWake.raise();
}

void audioOutMain(EngineState& state) {
    const bool hasDevice = openAudioOut(state, 8000, 1, 16);
    state.audio.pace.reset();
    state.audio.endsSeen = state.audio.blocksDone.load(std::memory_order_acquire);
    state.audio.levelAtEnd = 0;
    auto stopped = [&state] { return state.stopRequested.load(std::memory_order_acquire) != 0; };
    while (!stopped()) {
        // Read before looking: whatever is published after it ends the wait below.
        const uint64_t seen = state.audioOutWake.count();
        if (!hasDevice) {
            state.audioOutWake.waitUntil(stopped);  // no sound to play: ends at a stop
        } else if (state.paused.load(std::memory_order_acquire)) {
            // Ends at a resume or a stop (UI thread).
            state.setResting(state.audioOutResting, 1);
            state.audio.pace.restart();
            state.audioOutWake.waitUntil(
                [&] { return !state.paused.load(std::memory_order_acquire) || stopped(); });
            state.setResting(state.audioOutResting, 0);
        } else if (!feedAudioBlock(state)) {
            // Ends at a PCM block (audio decode thread), a finished block (the
            // device's completion thread), a pause or a stop (UI thread).
            state.audioOutWake.waitPast(seen);
        }
    }
    // Let what is queued play on a little before the device is cut off.
    std::this_thread::sleep_for(std::chrono::milliseconds(kCloseDelayMs));
    closeAudioOut(state);
}

}  // namespace vq
