#include "player/engine/audio.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

#include "platform/audio_out.h"
#include "player/engine/player.h"

namespace vq {
namespace {

constexpr int kIdleMs = 100;
constexpr size_t kInputArea = 1024;
constexpr size_t kOutputArea = 192'000;

void sleepMs(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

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
void decodeChunk(Player& player, AVPacket& packet, AVFrame& decoded,
                 std::array<uint8_t, kInputArea + AV_INPUT_BUFFER_PADDING_SIZE>& input,
                 std::vector<uint8_t>& output, size_t chunk, bool last) {
    input.fill(0);
    player.rings.peekAudio(std::span(input).first(chunk));
    std::fill(output.begin(), output.end(), uint8_t{0});
    size_t consumed = 0, produced = 0;
    bool failed = false;
    AVCodecContext& ctx = *player.video.audioCodecCtx;
    while (consumed < chunk && !player.stopRequested.load(std::memory_order_acquire)) {
        const size_t size = amrFrameSize(input[consumed]);
        // A frame running past the chunk is decoded with zeros for its missing tail.
        if (!decodeFrame(ctx, packet, decoded, std::span(input).subspan(consumed, size), output,
                         produced)) {
            failed = true;
            break;
        }
        consumed += size;
        sleepMs(1);
    }
    if (last)
        produced += silenceToWholeBlock(player.rings.pcm.writeTotal() + produced);
    if (produced > 0)
        player.rings.appendPcm(std::span(output).first(produced));
    player.rings.advanceAudioRead(uint32_t(consumed + (failed ? kAudioChunk : 0)));
}

}  // namespace

void floatToS16(std::span<const float> in, std::span<int16_t> out) {
    const size_t n = std::min(in.size(), out.size());
    for (size_t i = 0; i < n; ++i) {
        const float v = std::clamp(in[i], -1.0f, 1.0f) * 32767.0f;
        out[i] = int16_t(std::lrintf(v));
    }
}

void audioDecodeMain(Player& player) {
    PacketPtr packet(av_packet_alloc());
    FramePtr decoded(av_frame_alloc());
    auto input = std::make_unique<std::array<uint8_t, kInputArea + AV_INPUT_BUFFER_PADDING_SIZE>>();
    std::vector<uint8_t> output(kOutputArea);
    while (!player.stopRequested.load(std::memory_order_acquire)) {
        if (!player.decodersReady.load(std::memory_order_acquire) || !packet || !decoded) {
            sleepMs(kIdleMs);
            continue;
        }
        // The end is read before the fill: every byte the ended reader appended is seen.
        const uint32_t ends = player.soundEndsPosted.load(std::memory_order_acquire);
        const bool atEnd = ends != player.soundEndsDone.load(std::memory_order_relaxed);
        const uint32_t unread = player.rings.audioUnread();
        if (unread > kAudioChunk || (atEnd && unread > 0)) {
            const size_t chunk = std::min<size_t>(unread, kAudioChunk);
            decodeChunk(player, *packet, *decoded, *input, output, chunk, atEnd && unread == chunk);
        } else if (atEnd) {
            // Sound that ended on a chunk's last frame still ends on a whole block.
            const size_t pad = silenceToWholeBlock(player.rings.pcm.writeTotal());
            std::fill_n(output.begin(), pad, uint8_t{0});
            player.rings.appendPcm(std::span(output).first(pad));
            player.soundEndsDone.store(ends, std::memory_order_release);
        }
        sleepMs(1);
    }
}

bool openAudioOut(Player& player, int rate, int channels, int bitsPerSample) {
    AudioOutState& a = player.audio;
    const AudioFormat format{rate, channels, bitsPerSample};
    a.blockSize.store(format.bytesPerSecond() / 8, std::memory_order_release);
    a.device = player.openAudio ? player.openAudio() : nullptr;
    if (a.device && !a.device->open(format, [&player](uint64_t) { onWaveOutDone(player); }))
        a.device.reset();
    return a.device != nullptr;
}

void feedAudioBlock(Player& player) {
    AudioOutState& a = player.audio;
    if (player.stopRequested.load(std::memory_order_acquire) || !a.device)
        return;
    const int32_t written = a.blocksWritten.load(std::memory_order_acquire);
    if (written - a.blocksDone.load(std::memory_order_acquire) >= 2)
        return;
    if (player.rings.pcmBlocksWaiting() == 0)
        return;
    const size_t slot = size_t(written % kBlockCount) * kPcmBlockSize;
    const std::span<uint8_t, kPcmBlockSize> block(a.blockStore.data() + slot, kPcmBlockSize);
    if (!player.rings.takePcmBlock(block))
        return;
    if (a.device->write(block))
        a.blocksWritten.store(written + 1, std::memory_order_release);
}

void closeAudioOut(Player& player) {
    AudioOutState& a = player.audio;
    if (!a.device)
        return;
    // Every queued block is reported finished before close returns.
    a.device->close();
    a.device.reset();
}

void onWaveOutDone(Player& player) {
    player.audio.blocksDone.fetch_add(1, std::memory_order_acq_rel);
}

void audioOutMain(Player& player) {
    openAudioOut(player, 8000, 1, 16);
    while (!player.stopRequested.load(std::memory_order_acquire)) {
        if (player.paused.load(std::memory_order_acquire)) {
            sleepMs(kIdleMs);
            continue;
        }
        feedAudioBlock(player);
        sleepMs(1);
    }
    // Let what is queued play on a little before the device is cut off.
    sleepMs(int(kCloseDelayMs));
    closeAudioOut(player);
}

}  // namespace vq
