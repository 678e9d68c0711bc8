/*
 * Lays decoded AMR-NB speech on a gapless line of samples and encodes that line as AAC. Each added
 * frame is decoded, placed by its start time and held until the encoder's frame size is reached;
 * the packets that come out are copied to the caller. The encoder must be open before sound is
 * added, and finishing drains it, so it comes last.
 */
#include "common/export/sound_transcode.h"

#include <algorithm>

#include "common/amr_frame.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

namespace vq {
namespace {

// Plenty for speech at 8 kHz; the encoder's ceiling at this rate is near 48 kbit/s.
constexpr int64_t kAacBitRate = 32000;

}  // namespace

// Returns false so that a caller can fail in one statement; code 0 means there is no library error
// to spell out.
bool SoundTranscoder::failed(const char* what, int code) {
    char reason[AV_ERROR_MAX_STRING_SIZE] = "";
    av_strerror(code, reason, sizeof reason);
    error_ = std::string(what) + (code ? std::string(": ") + reason : std::string());
    return false;
}

bool SoundTranscoder::open() {
    if (!amr_.open())
        return failed("no AMR-NB decoder", 0);

    // Chosen by name because the aac_coder option set below is private to this encoder.
    const AVCodec* aac = avcodec_find_encoder_by_name("aac");
    encoder_.reset(aac ? avcodec_alloc_context3(aac) : nullptr);
    if (!encoder_)
        return failed("no AAC encoder", 0);
    encoder_->sample_rate = kAacSampleRate;
    encoder_->ch_layout = AV_CHANNEL_LAYOUT_MONO;
    encoder_->sample_fmt = AV_SAMPLE_FMT_FLTP;
    encoder_->bit_rate = kAacBitRate;
    encoder_->profile = FF_PROFILE_AAC_LOW;
    // One tick is one sample, so pts and durations are plain sample counts.
    encoder_->time_base = AVRational{1, kAacSampleRate};
    // The configuration goes into the MP4's sample description, not into each packet.
    encoder_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    // The fast coder: a day of sound in under half the time of the default search,
    // and speech at this rate loses nothing a listener hears by it.
    if (const int e = av_opt_set(encoder_->priv_data, "aac_coder", "fast", 0); e < 0)
        return failed("the AAC encoder has no fast coder", e);
    if (const int e = avcodec_open2(encoder_.get(), aac, nullptr); e < 0)
        return failed("cannot open the AAC encoder", e);
    packet_.reset(av_packet_alloc());
    if (!packet_)
        return failed("out of memory", 0);
    return true;
}

bool SoundTranscoder::describe(AVCodecParameters& parameters) {
    if (const int e = avcodec_parameters_from_context(&parameters, encoder_.get()); e < 0)
        return failed("cannot describe the AAC track", e);
    return true;
}

// Only known once the encoder is open; 0 when there is none.
int64_t SoundTranscoder::delay() const {
    return encoder_ ? encoder_->initial_padding : 0;
}

bool SoundTranscoder::add(std::span<const uint8_t> frame, int64_t at,
                          std::vector<EncodedSound>& out) {
    // A damaged frame is heard as silence, so its time stays.
    decodedSamples_.clear();
    amr_.decode(frame, decodedSamples_);
    // A gap is filled first: with the line at 160 and a frame at 400, 240 zeros go in.
    if (at > lineEnd_) {
        held_.insert(held_.end(), size_t(at - lineEnd_), 0.0f);
        lineEnd_ = at;
    }
    // With the line at 320, a 160-sample frame at 300 loses its first 20 samples and moves the
    // line to 460. The minimum lets a frame that lies wholly in the past add nothing, and a frame
    // starting before 0 loses the part before it.
    const auto overlap = size_t(std::min<int64_t>(lineEnd_ - at, int64_t(decodedSamples_.size())));
    held_.insert(held_.end(), decodedSamples_.begin() + ptrdiff_t(overlap), decodedSamples_.end());
    lineEnd_ += int64_t(decodedSamples_.size() - overlap);
    return encodeWhole(out, false);
}

bool SoundTranscoder::finish(std::vector<EncodedSound>& out) {
    if (!encodeWhole(out, true))
        return false;
    // A null frame puts the encoder into draining: it gives out its delayed packets and takes no
    // more sound.
    if (const int e = avcodec_send_frame(encoder_.get(), nullptr); e < 0)
        return failed("cannot finish the AAC sound", e);
    return receive(out);
}

// Hands the encoder its frames of held sound; with `all`, the short last one too.
bool SoundTranscoder::encodeWhole(std::vector<EncodedSound>& out, bool all) {
    const auto size = size_t(encoder_->frame_size);
    size_t done = 0;
    // With a frame size of 1024 and 2500 samples held, two frames go out and 452 samples wait;
    // with `all` those go too, as a short frame, which the encoder accepts only as the last.
    while (held_.size() - done >= size || (all && done < held_.size())) {
        const int count = int(std::min(size, held_.size() - done));
        if (!send(held_.data() + done, count, out))
            return false;
        done += size_t(count);
    }
    // Erased once after the loop, so the remaining samples are moved only once per call.
    held_.erase(held_.begin(), held_.begin() + ptrdiff_t(done));
    return true;
}

bool SoundTranscoder::send(const float* samples, int count, std::vector<EncodedSound>& out) {
    FramePtr frame(av_frame_alloc());
    if (!frame)
        return failed("out of memory", 0);
    frame->format = AV_SAMPLE_FMT_FLTP;
    frame->sample_rate = kAacSampleRate;
    frame->nb_samples = count;
    av_channel_layout_default(&frame->ch_layout, 1);
    if (av_frame_get_buffer(frame.get(), 0) < 0)
        return failed("out of memory", 0);
    // Mono planar sound has a single plane, so data[0] takes all the samples.
    std::copy(samples, samples + count, reinterpret_cast<float*>(frame->data[0]));
    // The line starts at 0 and has no holes, so the count of samples sent so far is this frame's
    // time.
    frame->pts = encoded_;
    encoded_ += count;
    if (const int e = avcodec_send_frame(encoder_.get(), frame.get()); e < 0)
        return failed("cannot encode the AAC sound", e);
    return receive(out);
}

bool SoundTranscoder::receive(std::vector<EncodedSound>& out) {
    for (;;) {
        const int e = avcodec_receive_packet(encoder_.get(), packet_.get());
        // Both are normal ends: the encoder wants more input, or it is fully drained. One frame
        // sent may therefore yield no packet at all.
        if (e == AVERROR(EAGAIN) || e == AVERROR_EOF)
            return true;
        if (e < 0)
            return failed("cannot encode the AAC sound", e);
        out.push_back(
            EncodedSound{std::vector<uint8_t>(packet_->data, packet_->data + packet_->size),
                         packet_->pts, packet_->duration});
        // The bytes were copied above, so the one packet can be reused for the next round.
        av_packet_unref(packet_.get());
    }
}

}  // namespace vq
