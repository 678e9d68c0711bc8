// AMR-NB sound back into samples, and where a beep lies in them: for the tests of
// what the recorder makes of a microphone.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

#include "common/amr_frame.h"
#include "common/av_handles.h"

namespace vq::amr_testing {

// FFmpeg's own AMR-NB decoder over frames laid back to back.
inline std::vector<float> decodeAmr(const std::vector<uint8_t>& bytes) {
    std::vector<float> pcm;
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_AMR_NB);
    CodecContextPtr ctx(codec ? avcodec_alloc_context3(codec) : nullptr);
    PacketPtr packet(av_packet_alloc());
    FramePtr frame(av_frame_alloc());
    if (!ctx || !packet || !frame)
        return pcm;
    ctx->sample_rate = kAmrSampleRate;
    ctx->ch_layout = AV_CHANNEL_LAYOUT_MONO;
    if (avcodec_open2(ctx.get(), codec, nullptr) < 0)
        return pcm;
    pcm.reserve(bytes.size() / 32 * kAmrFrameSamples);
    for (size_t at = 0; at < bytes.size();) {
        const size_t size = amrFrameSize(bytes[at]);
        av_new_packet(packet.get(), int(size));
        std::copy(bytes.begin() + ptrdiff_t(at), bytes.begin() + ptrdiff_t(at + size),
                  packet->data);
        at += size;
        if (avcodec_send_packet(ctx.get(), packet.get()) < 0)
            return pcm;
        av_packet_unref(packet.get());
        while (avcodec_receive_frame(ctx.get(), frame.get()) >= 0) {
            const auto* s = reinterpret_cast<const float*>(frame->extended_data[0]);
            pcm.insert(pcm.end(), s, s + frame->nb_samples);
        }
    }
    return pcm;
}

// The first sample from `from` on where the sound is loud: a beep's onset.
inline std::optional<int64_t> onsetFrom(const std::vector<float>& pcm, int64_t from) {
    for (int64_t i = std::max<int64_t>(from, 0); i < int64_t(pcm.size()); ++i)
        if (std::fabs(pcm[size_t(i)]) > 0.1f)
            return i;
    return std::nullopt;
}

// Where the beep heard from `from` on began: the middle of its sound energy, less half
// its length. The codec smears an onset by how it falls in its frame; the middle holds.
inline std::optional<int64_t> beepFrom(const std::vector<float>& pcm, int64_t from,
                                       int64_t beepNs) {
    const auto onset = onsetFrom(pcm, from);
    if (!onset)
        return std::nullopt;
    double energy = 0, moment = 0;
    const int64_t end = std::min<int64_t>(*onset + kAmrSampleRate / 10, int64_t(pcm.size()));
    for (int64_t i = std::max<int64_t>(*onset - kAmrSampleRate / 50, 0); i < end; ++i) {
        const double e = double(pcm[size_t(i)]) * pcm[size_t(i)];
        energy += e;
        moment += e * double(i);
    }
    return std::llround(moment / energy) - beepNs * kAmrSampleRate / 1'000'000'000 / 2;
}

}  // namespace vq::amr_testing
