// Small video streams for the export's tests: H.264 units as the recorder joins
// them, and H.263 pictures from FFmpeg's encoder.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "common/av_handles.h"
#include "common/byte_order.h"
#include "common/recording_format.h"

extern "C" {
#include <libavutil/imgutils.h>
}

namespace vq {

using Bytes = std::vector<uint8_t>;

// The units, each led by its 32-bit little-endian length.
inline Bytes lengthPrefixed(const std::vector<Bytes>& units) {
    Bytes out;
    for (const auto& u : units) {
        Bytes length(4);
        writeU32le(length, 0, uint32_t(u.size()));
        out.insert(out.end(), length.begin(), length.end());
        out.insert(out.end(), u.begin(), u.end());
    }
    return out;
}

// Pictures from FFmpeg's H.263 encoder, a key picture every `gop`.
inline std::vector<Bytes> encodeH263(int count, int gop) {
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_H263);
    CodecContextPtr ctx(avcodec_alloc_context3(codec));
    ctx->width = 176;
    ctx->height = 144;
    ctx->time_base = AVRational{1, 20};
    ctx->gop_size = gop;
    ctx->pix_fmt = AV_PIX_FMT_YUV420P;
    EXPECT_GE(avcodec_open2(ctx.get(), codec, nullptr), 0);
    FramePtr frame(av_frame_alloc());
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = 176;
    frame->height = 144;
    av_frame_get_buffer(frame.get(), 0);
    PacketPtr packet(av_packet_alloc());
    std::vector<Bytes> pictures;
    for (int i = 0; i <= count; ++i) {
        if (i < count) {
            av_frame_make_writable(frame.get());
            for (int plane = 0; plane < 3; ++plane)
                for (int y = 0; y < (plane ? 72 : 144); ++y)
                    for (int x = 0; x < (plane ? 88 : 176); ++x)
                        frame->data[plane][y * frame->linesize[plane] + x] =
                            uint8_t(x * 3 + y + i * 7);
            frame->pts = i;
        }
        avcodec_send_frame(ctx.get(), i < count ? frame.get() : nullptr);
        while (avcodec_receive_packet(ctx.get(), packet.get()) >= 0) {
            pictures.emplace_back(packet->data, packet->data + packet->size);
            av_packet_unref(packet.get());
        }
    }
    return pictures;
}

struct Part {
    Bytes video;
    Bytes sound;
};

// A recording of `parts` at 176 x 144 (or the size given), tagged "h264" or "h263":
// a record each, 40 ms apart, within one second of the recording's clock.
inline void writeRecording(const std::filesystem::path& path, const char* tag,
                           const std::vector<Part>& parts, int32_t width = 176,
                           int32_t height = 144) {
    auto header = makeFileHeader(width, height);
    std::memcpy(header.data(), tag, 4);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(header.data()), std::streamsize(header.size()));
    uint32_t tick = 1000;
    for (const auto& p : parts) {
        const auto h = makeRecordHeader(RecordTime{2026, 12, 16, 7, 54, 10}, tick,
                                        uint32_t(p.video.size()), uint32_t(p.sound.size()));
        out.write(reinterpret_cast<const char*>(h.data()), std::streamsize(h.size()));
        for (const Bytes* b : {&p.video, &p.sound})
            out.write(reinterpret_cast<const char*>(b->data()), std::streamsize(b->size()));
        tick += 40;
    }
}

}  // namespace vq
