/*
 * Decodes AMR-NB one frame at a time through FFmpeg: open makes the context, packet and frame that
 * later decode calls reuse, and decode appends samples to the caller's vector, filling in silence
 * when none come out.
 */
#include "common/amr_decoder.h"

#include <algorithm>

#include "common/amr_frame.h"

extern "C" {
#include <libavutil/channel_layout.h>
}

namespace vq {
namespace {

void append(const AVFrame& f, std::vector<float>& out) {
    // Mono: planar and packed float are the same layout.
    if (f.format != AV_SAMPLE_FMT_FLT && f.format != AV_SAMPLE_FMT_FLTP)
        return;
    const auto* samples = reinterpret_cast<const float*>(f.data[0]);
    out.insert(out.end(), samples, samples + f.nb_samples);
}

}  // namespace

bool AmrDecoder::open() {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_AMR_NB);
    context_.reset(codec ? avcodec_alloc_context3(codec) : nullptr);
    packet_.reset(av_packet_alloc());
    frame_.reset(av_frame_alloc());
    if (!context_ || !packet_ || !frame_)
        return false;
    context_->sample_rate = kAmrSampleRate;
    av_channel_layout_default(&context_->ch_layout, 1);
    return avcodec_open2(context_.get(), codec, nullptr) >= 0;
}

void AmrDecoder::decode(std::span<const uint8_t> frame, std::vector<float>& out) {
    const size_t before = out.size();
    // The packet gets its own copy of the frame because av_new_packet adds the padding FFmpeg's
    // readers may touch past the end.
    if (context_ && av_new_packet(packet_.get(), int(frame.size())) >= 0) {
        std::copy(frame.begin(), frame.end(), packet_->data);
        if (avcodec_send_packet(context_.get(), packet_.get()) >= 0)
            while (avcodec_receive_frame(context_.get(), frame_.get()) >= 0) {
                append(*frame_, out);
                av_frame_unref(frame_.get());
            }
        av_packet_unref(packet_.get());
    }
    // Covers a missing context, a refused frame and a sample format append skips alike: 160 zeros
    // stand in for the 20 ms.
    if (out.size() == before)
        out.resize(before + kAmrFrameSamples, 0.0f);
}

}  // namespace vq
