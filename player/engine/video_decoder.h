// An FFmpeg video decoder for the codecs a recording can carry. It takes one
// compressed unit at a time and hands every picture that comes out to a callback.
#pragma once

#include <functional>
#include <span>

#include "common/av_handles.h"
#include "common/recording_format.h"

namespace vq {

class VideoDecoder {
public:
    using PictureSink = std::function<void(const AVFrame&)>;

    // extradata is copied with the padding the decoder reads past its end.
    bool open(VideoCodec codec, std::span<const uint8_t> extradata, int width, int height,
              bool strict = false);
    void close();
    bool isOpen() const { return context_ != nullptr; }

    // Sends one unit; false when the decoder rejects it. Pictures go to `sink`.
    bool decode(std::span<const uint8_t> unit, const PictureSink& sink);
    // Returns the pictures the decoder still holds back.
    void drain(const PictureSink& sink);

private:
    void receive(const PictureSink& sink);

    CodecContextPtr context_;
    PacketPtr packet_;
    FramePtr picture_;
};

}  // namespace vq
