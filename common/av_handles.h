// Owning handles for the FFmpeg objects the programs use. Each frees with the
// library's own call, so no FFmpeg object outlives its owner.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <span>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}

namespace vq {

struct CodecContextFree {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameFree {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFree {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct SwsFree {
    void operator()(SwsContext* s) const { sws_freeContext(s); }
};
struct ParserFree {
    void operator()(AVCodecParserContext* p) const { av_parser_close(p); }
};

using CodecContextPtr = std::unique_ptr<AVCodecContext, CodecContextFree>;
using FramePtr = std::unique_ptr<AVFrame, FrameFree>;
using PacketPtr = std::unique_ptr<AVPacket, PacketFree>;
using SwsPtr = std::unique_ptr<SwsContext, SwsFree>;
using ParserPtr = std::unique_ptr<AVCodecParserContext, ParserFree>;

// Gives `owner` (a codec context or codec parameters, which free their extradata
// themselves) a copy of `bytes` of its own, with the zero padding FFmpeg's readers
// may touch. True when there was nothing to copy; false when memory ran out.
template <class Owner>
bool giveExtradata(Owner& owner, std::span<const uint8_t> bytes) {
    if (bytes.empty())
        return true;
    auto* copy = static_cast<uint8_t*>(av_mallocz(bytes.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!copy)
        return false;
    std::copy(bytes.begin(), bytes.end(), copy);
    owner.extradata = copy;
    owner.extradata_size = int(bytes.size());
    return true;
}

}  // namespace vq
