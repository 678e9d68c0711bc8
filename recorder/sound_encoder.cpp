#include "recorder/sound_encoder.h"

#include <algorithm>
#include <cstring>

#include "common/amr_frame.h"

extern "C" {
#include <libavutil/mathematics.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

namespace vq {
namespace {

constexpr int64_t kNsPerSecond = 1'000'000'000;
constexpr int64_t kFrameNs = kNsPerSecond * kAmrFrameSamples / kAmrSampleRate;
// Blocks kept while waiting for the first picture: enough for the one that holds
// its moment, whatever the block size.
constexpr int64_t kEarlyKeptNs = kNsPerSecond;

}  // namespace

void SwrFree::operator()(SwrContext* s) const {
    swr_free(&s);
}

SoundEncoder::~SoundEncoder() {
    // Drained so that the encoder does not complain of a frame held back when closed.
    if (encoder_ && avcodec_is_open(encoder_.get()) &&
        avcodec_send_frame(encoder_.get(), nullptr) >= 0)
        while (avcodec_receive_packet(encoder_.get(), packet_.get()) >= 0)
            av_packet_unref(packet_.get());
}

bool SoundEncoder::open(SoundFormat format, std::string& error, SoundSync sync) {
    if (format.sampleRate <= 0 || format.channels <= 0) {
        error = "no sound format";
        return false;
    }
    format_ = format;
    AVChannelLayout in{};
    av_channel_layout_default(&in, format.channels);
    AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
    SwrContext* raw = nullptr;
    const int made = swr_alloc_set_opts2(&raw, &mono, AV_SAMPLE_FMT_S16, kAmrSampleRate, &in,
                                         AV_SAMPLE_FMT_S16, format.sampleRate, 0, nullptr);
    resampler_.reset(raw);
    av_channel_layout_uninit(&in);
    if (made < 0 || !resampler_) {
        error = "cannot make the sound resampler";
        return false;
    }
    // The resampler runs even at 8 kHz, since only it can stretch the sound.
    SwrContext* s = resampler_.get();
    av_opt_set_int(s, "flags", SWR_FLAG_RESAMPLE, 0);
    av_opt_set_double(s, "min_comp", sync.slackSeconds, 0);
    av_opt_set_double(s, "min_hard_comp", sync.stepSeconds, 0);
    av_opt_set_double(s, "max_soft_comp", sync.maxStretch, 0);
    av_opt_set_double(s, "comp_duration", 1.0, 0);
    if (swr_init(s) < 0) {
        error = "cannot open the sound resampler";
        return false;
    }
    ready_ = openEncoder(error);
    return ready_;
}

bool SoundEncoder::openEncoder(std::string& error) {
    const AVCodec* codec = avcodec_find_encoder_by_name("libopencore_amrnb");
    encoder_.reset(codec ? avcodec_alloc_context3(codec) : nullptr);
    frame_.reset(av_frame_alloc());
    packet_.reset(av_packet_alloc());
    if (!encoder_ || !frame_ || !packet_) {
        error = "no AMR-NB encoder (libopencore_amrnb)";
        return false;
    }
    encoder_->sample_rate = kAmrSampleRate;
    encoder_->ch_layout = AV_CHANNEL_LAYOUT_MONO;
    encoder_->sample_fmt = AV_SAMPLE_FMT_S16;
    encoder_->bit_rate = 12'200;
    if (avcodec_open2(encoder_.get(), codec, nullptr) < 0) {
        error = "cannot open the AMR-NB encoder";
        return false;
    }
    frame_->format = AV_SAMPLE_FMT_S16;
    frame_->ch_layout = AV_CHANNEL_LAYOUT_MONO;
    frame_->nb_samples = kAmrFrameSamples;
    frame_->sample_rate = kAmrSampleRate;
    if (av_frame_get_buffer(frame_.get(), 0) < 0) {
        error = "out of memory for the sound";
        return false;
    }
    return true;
}

int64_t SoundEncoder::blockEndNs(const SoundBlock& block) const {
    const int64_t frames = int64_t(block.samples.size()) / format_.channels;
    return block.capturedNs + av_rescale(frames, kNsPerSecond, format_.sampleRate);
}

void SoundEncoder::add(const SoundBlock& block) {
    if (!ready_ || block.samples.empty())
        return;
    if (started_)
        convert(block);
    else
        keepBeforeStart(block);
}

void SoundEncoder::keepBeforeStart(const SoundBlock& block) {
    early_.push_back(block);
    while (early_.size() > 1 && blockEndNs(early_.front()) < block.capturedNs - kEarlyKeptNs)
        early_.pop_front();
}

void SoundEncoder::start(int64_t pictureNs) {
    started_ = true;
    startNs_ = pictureNs;
    // The time line starts here: sample 0 of the output is the picture's moment.
    swr_next_pts(resampler_.get(), 0);
    for (SoundBlock& block : early_) {
        if (blockEndNs(block) <= pictureNs)
            continue;
        if (block.capturedNs < pictureNs) {
            // Cut the block at the picture, to the sample.
            const int64_t skip =
                av_rescale(pictureNs - block.capturedNs, format_.sampleRate, kNsPerSecond);
            block.samples.erase(block.samples.begin(),
                                block.samples.begin() + skip * format_.channels);
            block.capturedNs += av_rescale(skip, kNsPerSecond, format_.sampleRate);
        }
        convert(block);
    }
    early_.clear();
}

void SoundEncoder::convert(const SoundBlock& block) {
    const int inFrames = int(block.samples.size()) / format_.channels;
    if (inFrames == 0 || blockEndNs(block) <= startNs_)
        return;
    SwrContext* s = resampler_.get();
    // Where the block belongs, in the resampler's units (1 / (in rate * out rate) s):
    // it compares that with the samples it has given out and stretches, squeezes,
    // fills or cuts accordingly.
    const int64_t unitsPerSecond = int64_t(format_.sampleRate) * kAmrSampleRate;
    swr_next_pts(s, av_rescale(block.capturedNs - startNs_, unitsPerSecond, kNsPerSecond));

    const uint8_t* in[1] = {reinterpret_cast<const uint8_t*>(block.samples.data())};
    int inCount = inFrames;
    for (;;) {
        const int room = swr_get_out_samples(s, inCount) + kAmrFrameSamples;
        outBuffer_.resize(size_t(std::max(room, kAmrFrameSamples)));
        uint8_t* out[1] = {reinterpret_cast<uint8_t*>(outBuffer_.data())};
        const int made = swr_convert(s, out, int(outBuffer_.size()), in, inCount);
        if (made <= 0)
            break;
        resampled_.insert(resampled_.end(), outBuffer_.begin(), outBuffer_.begin() + made);
        samplesOut_ += made;
        // Anything left inside comes out by a call without new input (not a flush,
        // which a null input would be).
        inCount = 0;
        if (made < int(outBuffer_.size()))
            break;
    }
    encodeWhole();
}

void SoundEncoder::encodeWhole() {
    size_t at = 0;
    for (; at + kAmrFrameSamples <= resampled_.size(); at += kAmrFrameSamples) {
        if (av_frame_make_writable(frame_.get()) < 0)
            break;
        std::memcpy(frame_->data[0], resampled_.data() + at, kAmrFrameSamples * sizeof(int16_t));
        frame_->pts = framesEncoded_ * kAmrFrameSamples;
        if (avcodec_send_frame(encoder_.get(), frame_.get()) < 0)
            break;
        // The AMR-NB encoder gives one packet for each frame, at once.
        while (avcodec_receive_packet(encoder_.get(), packet_.get()) >= 0) {
            frames_.push_back(
                Frame{framesEncoded_, {packet_->data, packet_->data + packet_->size}});
            av_packet_unref(packet_.get());
        }
        ++framesEncoded_;
    }
    resampled_.erase(resampled_.begin(), resampled_.begin() + ptrdiff_t(at));
}

std::vector<uint8_t> SoundEncoder::takeUntil(int64_t pictureNs) {
    std::vector<uint8_t> out;
    if (!ready_)
        return out;
    if (!started_) {
        start(pictureNs);
        return out;
    }
    while (!frames_.empty() && startNs_ + (frames_.front().index + 1) * kFrameNs <= pictureNs) {
        const auto& bytes = frames_.front().bytes;
        out.insert(out.end(), bytes.begin(), bytes.end());
        frames_.pop_front();
    }
    return out;
}

}  // namespace vq
