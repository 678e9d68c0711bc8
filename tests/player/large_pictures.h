// Recordings of 1280 x 720 and 1920 x 1080 pictures whose key pictures are larger
// than any record of a 640 x 480 recording: libx264 on a still, grainy picture with a
// moving bar, so that the pictures between the key pictures stay small.
#pragma once

#include <cstdint>
#include <vector>

#include "common/av_handles.h"
#include "common/byte_order.h"
#include "common/recording_format.h"

extern "C" {
#include <libavutil/opt.h>
}

namespace vq::testing_support {

using Unit = std::vector<uint8_t>;

inline uint8_t grain(int x, int y) {
    const uint32_t h = uint32_t(x) * 73'856'093u ^ uint32_t(y) * 19'349'663u;
    return uint8_t(128 + int((h >> 7) % 81) - 40);
}

inline void paintPicture(AVFrame& f, int index) {
    for (int y = 0; y < f.height; ++y)
        for (int x = 0; x < f.width; ++x)
            f.data[0][y * f.linesize[0] + x] =
                x / 32 == index % (f.width / 32) ? uint8_t(235) : grain(x, y);
    for (int plane = 1; plane < 3; ++plane)
        for (int y = 0; y < f.height / 2; ++y)
            for (int x = 0; x < f.width / 2; ++x)
                f.data[plane][y * f.linesize[plane] + x] = uint8_t(plane == 1 ? 100 : 160);
}

// `count` pictures as the recorder's encoder gives them: one slice each, no B
// pictures, a key picture every `gop`.
inline std::vector<Unit> encodeLarge(int width, int height, int count, int gop) {
    std::vector<Unit> units;
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    CodecContextPtr ctx(avcodec_alloc_context3(codec));
    if (!ctx)
        return units;
    ctx->width = width;
    ctx->height = height;
    ctx->time_base = AVRational{1, 20};
    ctx->gop_size = gop;
    ctx->max_b_frames = 0;
    ctx->thread_count = 1;
    ctx->pix_fmt = AV_PIX_FMT_YUV420P;
    av_opt_set(ctx->priv_data, "preset", "ultrafast", 0);
    av_opt_set(ctx->priv_data, "qp", "30", 0);
    if (avcodec_open2(ctx.get(), codec, nullptr) < 0)
        return units;
    FramePtr frame(av_frame_alloc());
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = width;
    frame->height = height;
    av_frame_get_buffer(frame.get(), 0);
    PacketPtr packet(av_packet_alloc());
    for (int i = 0; i <= count; ++i) {
        if (i < count) {
            av_frame_make_writable(frame.get());
            paintPicture(*frame, i);
            frame->pts = i;
        }
        avcodec_send_frame(ctx.get(), i < count ? frame.get() : nullptr);
        while (avcodec_receive_packet(ctx.get(), packet.get()) >= 0) {
            units.emplace_back(packet->data, packet->data + packet->size);
            av_packet_unref(packet.get());
        }
    }
    return units;
}

// The time of picture i: 20 a second from 2026-12-16 21:00:00.
inline RecordTime largePictureTime(size_t i) {
    return RecordTime{2026, 12, 16, 21, uint16_t(i / 20 / 60), uint16_t(i / 20 % 60)};
}

// A recording of the units, one a record, 50 ms apart, as the recorder writes them.
inline std::vector<uint8_t> largeRecording(int width, int height, const std::vector<Unit>& units) {
    const auto header = makeFileHeader(width, height);
    std::vector<uint8_t> out(header.begin(), header.end());
    for (size_t i = 0; i < units.size(); ++i) {
        const auto n = uint32_t(units[i].size());
        const auto h = makeRecordHeader(largePictureTime(i), 5000 + 50 * uint32_t(i), n + 4, 0);
        out.insert(out.end(), h.begin(), h.end());
        const size_t at = out.size();
        out.resize(at + 4);
        writeU32le(out, at, n);
        out.insert(out.end(), units[i].begin(), units[i].end());
    }
    return out;
}

}  // namespace vq::testing_support
