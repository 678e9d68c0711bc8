/*
 * Builds an H.263 recording in memory and then writes it out record by record. The synthetic
 * camera's pictures are encoded into one continuous byte stream with a list of where each picture
 * ends, and the sound, if wanted, goes from samples to a list of AMR-NB frames. The picture ends
 * then decide where the stream is cut, and each record gets its piece of video followed by its
 * sound frames. Times come from a simulated clock that moves by one record length at a time.
 */
#include "tools/vqx/synth_h263.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <vector>

#include "common/av_handles.h"
#include "common/clock.h"
#include "common/recording_format.h"
#include "platform/run_program.h"
#include "platform/synthetic_camera.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
}

namespace vq::vqx {
namespace {

namespace fs = std::filesystem;

constexpr int kWidth = 352, kHeight = 288;  // CIF
constexpr int kPictureMs = 50;
// Differs from the picture interval on purpose of the cutting: records and pictures end together
// only every 200 ms, after 5 records and 4 pictures.
constexpr int kRecordMs = 40;  // two 20 ms AMR-NB frames a record
constexpr int kSampleRate = 8000;
// 20 ms at 8000 Hz, so a second holds exactly 50 frames.
constexpr int kAmrFrameSamples = 160;

struct EncodedPicture {
    std::vector<uint8_t> bytes;
};

// Encodes `frames` pictures of the synthetic camera with FFmpeg's H.263 encoder.
bool encodeVideo(int frames, std::vector<uint8_t>& stream, std::vector<size_t>& pictureEnds,
                 std::string& error) {
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_H263);
    CodecContextPtr ctx(codec ? avcodec_alloc_context3(codec) : nullptr);
    FramePtr picture(av_frame_alloc());
    PacketPtr packet(av_packet_alloc());
    if (!ctx || !picture || !packet) {
        error = "no H.263 encoder";
        return false;
    }
    ctx->width = kWidth;
    ctx->height = kHeight;
    // One tick is one picture (1/20 s), which is why pts below is simply the picture's index.
    ctx->time_base = AVRational{1, 1000 / kPictureMs};
    ctx->bit_rate = 256'000;
    ctx->gop_size = 10;
    ctx->pix_fmt = AV_PIX_FMT_YUV420P;
    picture->format = ctx->pix_fmt;
    picture->width = kWidth;
    picture->height = kHeight;
    SwsPtr converter(sws_getContext(kWidth, kHeight, AV_PIX_FMT_BGR24, kWidth, kHeight,
                                    AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr, nullptr, nullptr));
    if (avcodec_open2(ctx.get(), codec, nullptr) < 0 || !converter ||
        av_frame_get_buffer(picture.get(), 0) < 0) {
        error = "cannot open the H.263 encoder";
        return false;
    }
    SyntheticFrameSource source(kWidth, kHeight, kBiRgb);
    // Appends whatever packets are ready. pictureEnds holds running totals, not sizes: packets of
    // 900 and 400 bytes give 900 and 1300.
    auto collect = [&] {
        while (avcodec_receive_packet(ctx.get(), packet.get()) >= 0) {
            stream.insert(stream.end(), packet->data, packet->data + packet->size);
            pictureEnds.push_back(stream.size());
            av_packet_unref(packet.get());
        }
    };
    for (int i = 0; i < frames; ++i) {
        const auto bgr = source.render(uint64_t(i), uint32_t(i * kPictureMs));
        // The source's rows run from bottom to top. Starting at the last row, 287 * 352 * 3 =
        // 303072 bytes in, with a negative stride hands them to the converter top row first.
        const uint8_t* src[4] = {bgr.data() + size_t(kHeight - 1) * kWidth * 3};
        const int srcStride[4] = {-kWidth * 3};
        // The encoder may still hold a reference to the previous picture's buffer; this gives the
        // frame a buffer of its own before it is overwritten.
        av_frame_make_writable(picture.get());
        sws_scale(converter.get(), src, srcStride, 0, kHeight, picture->data, picture->linesize);
        picture->pts = i;
        if (avcodec_send_frame(ctx.get(), picture.get()) < 0)
            break;
        collect();
    }
    // A null frame tells the encoder that no more input follows, so that the second collect
    // receives the packets it still held back.
    avcodec_send_frame(ctx.get(), nullptr);
    collect();
    return !stream.empty();
}

// A phrase spoken by espeak-ng, resampled to 8000 Hz mono by sox.
bool speechSamples(std::vector<int16_t>& pcm, std::string& error) {
    char pattern[] = "/tmp/vqx-speech-XXXXXX";
    if (!mkdtemp(pattern)) {
        error = "cannot make a scratch folder";
        return false;
    }
    const fs::path dir = pattern;
    const auto wav = (dir / "speech.wav").string(), raw = (dir / "speech.raw").string();
    // sox runs only if espeak-ng succeeded. Its output is raw 16-bit little-endian samples without
    // a header, which the memcpy below takes as they stand.
    const bool ok = runProgram({"espeak-ng", "-w", wav,
                                "Recording one. The quick brown fox jumps over the lazy dog."}) &&
                    runProgram({"sox", wav, "-r", "8000", "-c", "1", "-e", "signed-integer", "-b",
                                "16", "-L", raw});
    std::ifstream in(raw, std::ios::binary);
    // Must be read before the folder is removed. A file that was never made gives no bytes, which
    // the size test catches.
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
    std::error_code ec;
    fs::remove_all(dir, ec);
    if (!ok || bytes.size() < 2) {
        error = "cannot make speech (needs espeak-ng and sox)";
        return false;
    }
    // Rounds down, so an odd last byte is dropped.
    pcm.resize(bytes.size() / 2);
    std::memcpy(pcm.data(), bytes.data(), pcm.size() * 2);
    return true;
}

bool soundSamples(SynthSound sound, int seconds, std::vector<int16_t>& pcm, std::string& error) {
    const size_t total = size_t(seconds) * kSampleRate;
    if (sound == SynthSound::Speech && !speechSamples(pcm, error))
        return false;
    if (sound == SynthSound::Tone) {
        pcm.resize(total);
        // 1000 Hz at 8000 samples a second is 8 samples a cycle: 0, 8485, 12000, 8485, 0 and then
        // the same below zero. The peak of 12000 stays well inside int16_t.
        for (size_t i = 0; i < total; ++i)
            pcm[i] = int16_t(
                std::lround(12000.0 * std::sin(2 * M_PI * 1000.0 * double(i) / kSampleRate)));
    }
    // Fits speech to the recording's length: a longer phrase is cut off, a shorter one is followed
    // by silence. A tone already has this length.
    pcm.resize(total, 0);
    return true;
}

// AMR-NB frames, each in the byte form the decoder takes (header byte first).
bool encodeSound(const std::vector<int16_t>& pcm, std::vector<std::vector<uint8_t>>& frames,
                 std::string& error) {
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AMR_NB);
    CodecContextPtr ctx(codec ? avcodec_alloc_context3(codec) : nullptr);
    FramePtr frame(av_frame_alloc());
    PacketPtr packet(av_packet_alloc());
    if (!ctx || !frame || !packet) {
        error = "no AMR-NB encoder (install libavcodec-extra)";
        return false;
    }
    ctx->sample_rate = kSampleRate;
    ctx->ch_layout = AV_CHANNEL_LAYOUT_MONO;
    ctx->sample_fmt = AV_SAMPLE_FMT_S16;
    ctx->bit_rate = 12'200;
    if (avcodec_open2(ctx.get(), codec, nullptr) < 0) {
        error = "cannot open the AMR-NB encoder";
        return false;
    }
    frame->format = AV_SAMPLE_FMT_S16;
    frame->ch_layout = AV_CHANNEL_LAYOUT_MONO;
    frame->nb_samples = kAmrFrameSamples;
    frame->sample_rate = kSampleRate;
    if (av_frame_get_buffer(frame.get(), 0) < 0)
        return false;
    auto collect = [&] {
        while (avcodec_receive_packet(ctx.get(), packet.get()) >= 0) {
            frames.emplace_back(packet->data, packet->data + packet->size);
            av_packet_unref(packet.get());
        }
    };
    // Takes whole frames only. soundSamples delivers a multiple of 8000 samples, which 160
    // divides, so nothing is left over.
    for (size_t at = 0; at + kAmrFrameSamples <= pcm.size(); at += kAmrFrameSamples) {
        av_frame_make_writable(frame.get());
        std::memcpy(frame->data[0], pcm.data() + at, kAmrFrameSamples * 2);
        frame->pts = int64_t(at);
        if (avcodec_send_frame(ctx.get(), frame.get()) < 0)
            break;
        collect();
    }
    avcodec_send_frame(ctx.get(), nullptr);
    collect();
    return true;
}

// Where the video part of record k ends: at the byte the stream has reached by the
// record's end time, moved by a pseudo-random amount so that cuts fall inside pictures.
std::vector<size_t> videoCuts(const std::vector<size_t>& pictureEnds, size_t records) {
    std::vector<size_t> cuts(records);
    // The fixed seed makes the cuts repeatable for the same stream. The first shift, for example,
    // is 56 bytes.
    uint32_t lcg = 12345;
    size_t previous = 0;
    for (size_t k = 0; k < records; ++k) {
        // Pictures complete by the record's end: record 0 ends at 40 ms and has 0, record 1 at 80
        // ms has 1, record 4 at 200 ms has 4. The minimum guards against fewer packets than
        // expected.
        const size_t pictures = std::min(pictureEnds.size(), ((k + 1) * kRecordMs) / kPictureMs);
        size_t cut = pictures ? pictureEnds[pictures - 1] : 0;
        lcg = lcg * 1103515245u + 12345u;
        cut = cut + (lcg >> 16) % 301;
        // Cuts never go backwards or past the stream, so the piece lengths computed from them
        // cannot become negative; a piece may be empty. pictureEnds must not be empty, which
        // encodeVideo ensures by failing on an empty stream.
        cuts[k] = std::clamp(cut, previous, pictureEnds.back());
        previous = cuts[k];
    }
    // The last record takes all the video that remains, wherever its own cut fell. This needs at
    // least one record; one second gives 25.
    cuts.back() = pictureEnds.back();
    return cuts;
}

}  // namespace

bool writeH263Recording(const fs::path& out, int seconds, SynthSound sound, std::string& error) {
    std::vector<uint8_t> video;
    std::vector<size_t> pictureEnds;
    // Pictures and sound are encoded before the file is opened, so a failure in either leaves an
    // existing file at out untouched.
    if (!encodeVideo(seconds * 1000 / kPictureMs, video, pictureEnds, error))
        return false;
    std::vector<int16_t> pcm;
    std::vector<std::vector<uint8_t>> amr;
    if (sound != SynthSound::None &&
        (!soundSamples(sound, seconds, pcm, error) || !encodeSound(pcm, amr, error)))
        return false;

    auto header = makeFileHeader(kWidth, kHeight);
    // Overwrites the first four bytes of the header that makeFileHeader built for this picture
    // size.
    std::memcpy(header.data(), "h263", 4);
    std::ofstream file(out, std::ios::binary | std::ios::trunc);
    if (!file) {
        error = "cannot create " + out.string();
        return false;
    }
    file.write(reinterpret_cast<const char*>(header.data()), std::streamsize(header.size()));
    SystemClock system;
    ManualClock clock(std::time(nullptr), system.tickMs());
    const size_t records = size_t(seconds) * 1000 / kRecordMs;
    const auto cuts = videoCuts(pictureEnds, records);
    const size_t framesPerRecord = kRecordMs / 20;
    size_t from = 0;
    // The clock moves after a record is written, so the first one carries the start time itself.
    for (size_t k = 0; k < records; ++k, clock.advanceMs(kRecordMs)) {
        std::vector<uint8_t> audio;
        // Record 3 takes frames 6 and 7. Without sound amr is empty and the record states 0 audio
        // bytes; frames beyond the last record's share are not written.
        for (size_t f = k * framesPerRecord; f < (k + 1) * framesPerRecord && f < amr.size(); ++f)
            audio.insert(audio.end(), amr[f].begin(), amr[f].end());
        // The sizes stated here must match the two writes that follow, video first and then audio.
        const auto h = makeRecordHeader(clock.localTime(), clock.tickMs(), uint32_t(cuts[k] - from),
                                        uint32_t(audio.size()));
        file.write(reinterpret_cast<const char*>(h.data()), std::streamsize(h.size()));
        file.write(reinterpret_cast<const char*>(video.data() + from),
                   std::streamsize(cuts[k] - from));
        file.write(reinterpret_cast<const char*>(audio.data()), std::streamsize(audio.size()));
        from = cuts[k];
    }
    // Pushes buffered bytes out before the test, so that a late write error is noticed. Earlier
    // errors stay set in the stream, which is why one test after the loop is enough.
    file.flush();
    if (!file) {
        error = "writing " + out.string() + " failed";
        return false;
    }
    return true;
}

}  // namespace vq::vqx
