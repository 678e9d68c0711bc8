/*
 * Wraps FFmpeg's send and receive calls so that one unit goes in and whatever pictures are ready
 * come out through the sink before the call returns. The context, packet and picture are made
 * together, and a failed open drops all three, so a context that exists is ready to decode.
 * Draining puts the decoder at its end of stream: it has to be opened again before it takes
 * another unit.
 */
#include "player/engine/video_decoder.h"

#include <cstdint>
#include <cstring>

namespace vq {

bool VideoDecoder::open(VideoCodec codec, std::span<const uint8_t> extradata, int width, int height,
                        bool strict) {
    close();
    const AVCodec* decoder =
        avcodec_find_decoder(codec == VideoCodec::H264 ? AV_CODEC_ID_H264 : AV_CODEC_ID_H263);
    if (!decoder)
        return false;
    context_.reset(avcodec_alloc_context3(decoder));
    packet_.reset(av_packet_alloc());
    picture_.reset(av_frame_alloc());
    if (!context_ || !packet_ || !picture_) {
        close();
        return false;
    }
    context_->width = width;
    context_->height = height;
    // With these flags the decoder reports damage it detects as an error, where it would otherwise
    // carry on and conceal it.
    if (strict)
        context_->err_recognition |= AV_EF_EXPLODE | AV_EF_BITSTREAM | AV_EF_BUFFER;
    if (codec == VideoCodec::H264 && !giveExtradata(*context_, extradata)) {
        close();
        return false;
    }
    if (avcodec_open2(context_.get(), decoder, nullptr) < 0) {
        close();
        return false;
    }
    return true;
}

void VideoDecoder::close() {
    context_.reset();
    packet_.reset();
    picture_.reset();
}

bool VideoDecoder::decode(std::span<const uint8_t> unit, const PictureSink& sink) {
    // An empty packet would mean end of stream to the decoder. The upper limit leaves room for the
    // padding that av_new_packet adds to an int size.
    if (!context_ || unit.empty() || unit.size() > size_t(INT32_MAX - AV_INPUT_BUFFER_PADDING_SIZE))
        return false;
    av_packet_unref(packet_.get());
    if (av_new_packet(packet_.get(), int(unit.size())) < 0)
        return false;
    std::memcpy(packet_->data, unit.data(), unit.size());
    const int sent = avcodec_send_packet(context_.get(), packet_.get());
    av_packet_unref(packet_.get());
    // Done even when the unit was refused, so that pictures from earlier units still come out.
    // Emptying the decoder each time also keeps it ready to accept the next packet.
    receive(sink);
    return sent >= 0;
}

void VideoDecoder::drain(const PictureSink& sink) {
    if (context_ && avcodec_send_packet(context_.get(), nullptr) >= 0)
        receive(sink);
}

void VideoDecoder::receive(const PictureSink& sink) {
    while (avcodec_receive_frame(context_.get(), picture_.get()) >= 0) {
        // The picture is released right after the callback: a sink that wants it longer takes its
        // own reference or copy.
        sink(*picture_);
        av_frame_unref(picture_.get());
    }
}

}  // namespace vq
