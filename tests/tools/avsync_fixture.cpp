// Writes a recording whose sound stands a known distance from its pictures, for
// vqx avsync's test: H.264 pictures of a block that is white for the first 100 ms
// of each whole second of the records' ticks (taken every 50 ms or so, wandering
// as a grab loop's do), and AMR-NB sound with a 1 kHz beep `offset` ms after each
// flash, drifting by `ppm` from the first one on.
//
// usage: avsync_fixture OUT.vqx SECONDS OFFSET_MS PPM [silent]
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

#include "common/amr_frame.h"
#include "common/av_handles.h"
#include "common/byte_order.h"
#include "common/recording_format.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

namespace {

using Bytes = std::vector<uint8_t>;
constexpr int kWidth = 160, kHeight = 120;
constexpr int64_t kFirstTick = 4'000'020;
constexpr double kBeepMs = 50;

// The k-th grab's tick: 50 ms apart, each up to 22 ms late.
int64_t grabTick(int64_t k) {
    return kFirstTick + 50 * k + (k * 7) % 23;
}

bool lit(int64_t tick) {
    return tick % 1000 < 100;
}

// H.264 as the recorder encodes it, one B-picture allowed: the packets in
// decoding order.
std::vector<Bytes> encodePictures(int64_t count) {
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_H264);
    vq::CodecContextPtr ctx(codec ? avcodec_alloc_context3(codec) : nullptr);
    vq::FramePtr picture(av_frame_alloc());
    vq::PacketPtr packet(av_packet_alloc());
    if (!ctx || !picture || !packet)
        return {};
    ctx->width = kWidth;
    ctx->height = kHeight;
    ctx->time_base = AVRational{1, 20};
    ctx->gop_size = 10;
    ctx->max_b_frames = 1;
    ctx->pix_fmt = AV_PIX_FMT_YUV420P;
    ctx->thread_count = 1;
    av_opt_set(ctx->priv_data, "preset", "veryfast", 0);
    picture->format = AV_PIX_FMT_YUV420P;
    picture->width = kWidth;
    picture->height = kHeight;
    if (avcodec_open2(ctx.get(), codec, nullptr) < 0 || av_frame_get_buffer(picture.get(), 0) < 0)
        return {};
    std::vector<Bytes> packets;
    const auto collect = [&] {
        while (avcodec_receive_packet(ctx.get(), packet.get()) >= 0) {
            packets.emplace_back(packet->data, packet->data + packet->size);
            av_packet_unref(packet.get());
        }
    };
    for (int64_t k = 0; k < count; ++k) {
        av_frame_make_writable(picture.get());
        const bool white = lit(grabTick(k));
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                const bool block = x >= 16 && x < 144 && y >= 12 && y < 108;
                picture->data[0][y * picture->linesize[0] + x] =
                    block ? (white ? 235 : 16) : uint8_t(60 + (x + y + 3 * k) % 64);
            }
        for (int plane = 1; plane < 3; ++plane)
            for (int y = 0; y < kHeight / 2; ++y)
                std::fill_n(picture->data[plane] + y * picture->linesize[plane], kWidth / 2, 128);
        picture->pts = k;
        avcodec_send_frame(ctx.get(), picture.get());
        collect();
    }
    avcodec_send_frame(ctx.get(), nullptr);
    collect();
    return packets;
}

// `seconds` of sound from the first picture on: a beep `offsetMs` after each flash
// after the first picture, `ppm` further late for each second since the first flash.
std::vector<int16_t> beeps(double seconds, double offsetMs, double ppm) {
    std::vector<int16_t> pcm(size_t(seconds * vq::kAmrSampleRate), 0);
    const int64_t firstFlash = (kFirstTick / 1000 + 1) * 1000;
    for (int64_t flash = firstFlash; flash < kFirstTick + seconds * 1000; flash += 1000) {
        const double at =
            double(flash - kFirstTick) + offsetMs + double(flash - firstFlash) * ppm / 1e6;
        const int64_t first = int64_t(std::ceil(at * vq::kAmrSampleRate / 1000));
        for (int64_t i = 0; i < int64_t(kBeepMs * vq::kAmrSampleRate / 1000); ++i)
            if (first + i >= 0 && first + i < int64_t(pcm.size()))
                pcm[size_t(first + i)] =
                    int16_t(std::lround(16'000 * std::cos(2 * std::numbers::pi * 1000 * double(i) /
                                                          vq::kAmrSampleRate)));
    }
    return pcm;
}

// AMR-NB frames at 12.2 kbit/s, as the recorder encodes its sound.
std::vector<Bytes> encodeSound(const std::vector<int16_t>& pcm) {
    const AVCodec* codec = avcodec_find_encoder_by_name("libopencore_amrnb");
    vq::CodecContextPtr ctx(codec ? avcodec_alloc_context3(codec) : nullptr);
    vq::FramePtr frame(av_frame_alloc());
    vq::PacketPtr packet(av_packet_alloc());
    if (!ctx || !frame || !packet)
        return {};
    ctx->sample_rate = vq::kAmrSampleRate;
    av_channel_layout_default(&ctx->ch_layout, 1);
    ctx->sample_fmt = AV_SAMPLE_FMT_S16;
    ctx->bit_rate = 12'200;
    if (avcodec_open2(ctx.get(), codec, nullptr) < 0)
        return {};
    std::vector<Bytes> frames;
    const auto collect = [&] {
        while (avcodec_receive_packet(ctx.get(), packet.get()) >= 0) {
            frames.emplace_back(packet->data, packet->data + packet->size);
            av_packet_unref(packet.get());
        }
    };
    for (size_t at = 0; at + vq::kAmrFrameSamples <= pcm.size(); at += vq::kAmrFrameSamples) {
        frame->format = AV_SAMPLE_FMT_S16;
        frame->nb_samples = vq::kAmrFrameSamples;
        frame->sample_rate = vq::kAmrSampleRate;
        av_channel_layout_default(&frame->ch_layout, 1);
        if (av_frame_get_buffer(frame.get(), 0) < 0)
            return {};
        std::copy_n(pcm.data() + at, vq::kAmrFrameSamples,
                    reinterpret_cast<int16_t*>(frame->data[0]));
        avcodec_send_frame(ctx.get(), frame.get());
        av_frame_unref(frame.get());
        collect();
    }
    avcodec_send_frame(ctx.get(), nullptr);
    collect();
    return frames;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: avsync_fixture OUT.vqx SECONDS OFFSET_MS PPM [silent]\n");
        return 2;
    }
    const double seconds = std::atof(argv[2]);
    const bool silent = argc > 5 && std::string(argv[5]) == "silent";
    const int64_t count = int64_t(seconds * 20);
    const std::vector<Bytes> pictures = encodePictures(count);
    const std::vector<Bytes> sound =
        silent ? std::vector<Bytes>{}
               : encodeSound(beeps(seconds, std::atof(argv[3]), std::atof(argv[4])));
    if (pictures.size() != size_t(count) || (!silent && sound.empty())) {
        std::fprintf(stderr, "avsync_fixture: the encoders failed\n");
        return 1;
    }
    std::ofstream out(argv[1], std::ios::binary);
    const auto header = vq::makeFileHeader(kWidth, kHeight);
    out.write(reinterpret_cast<const char*>(header.data()), std::streamsize(header.size()));
    size_t frameAt = 0;
    for (int64_t k = 0; k < count; ++k) {
        // As the recorder does: the k-th record leaves the encoder in decoding order
        // with the k-th picture's stamp, and its sound is what came before its picture.
        const int64_t tick = grabTick(k);
        Bytes body(4);
        vq::writeU32le(body, 0, uint32_t(pictures[size_t(k)].size()));
        body.insert(body.end(), pictures[size_t(k)].begin(), pictures[size_t(k)].end());
        const size_t videoSize = body.size();
        const size_t framesBefore = k + 1 == count
                                        ? sound.size()
                                        : std::min(sound.size(), size_t((tick - kFirstTick) / 20));
        for (; frameAt < framesBefore; ++frameAt)
            body.insert(body.end(), sound[frameAt].begin(), sound[frameAt].end());
        const auto recordHeader =
            vq::makeRecordHeader({2026, 12, 18, 2, 0, uint16_t(k / 20 % 60)}, uint32_t(tick),
                                 uint32_t(videoSize), uint32_t(body.size() - videoSize));
        out.write(reinterpret_cast<const char*>(recordHeader.data()),
                  std::streamsize(recordHeader.size()));
        out.write(reinterpret_cast<const char*>(body.data()), std::streamsize(body.size()));
    }
    return out.good() ? 0 : 1;
}
