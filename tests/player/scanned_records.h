// Recordings taken apart into records and put together again, so that a test can
// change what a real recording holds: its times, its cuts, its sound.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <span>
#include <vector>

#include "common/av_handles.h"
#include "common/record_scanner.h"
#include "tests/player/recording_builder.h"

namespace vq::testing_support {

struct ScannedRecording {
    std::vector<uint8_t> header;  // the 1024-byte file header
    std::vector<TestRecord> records;
};

inline ScannedRecording scanRecording(const std::filesystem::path& path) {
    ScannedRecording out;
    RecordScanner scanner;
    if (!scanner.open(path))
        return out;
    std::ifstream file(path, std::ios::binary);
    out.header.resize(kFileHeaderSize);
    file.read(reinterpret_cast<char*>(out.header.data()), std::streamsize(out.header.size()));
    while (auto r = scanner.next())
        out.records.push_back(TestRecord{r->header.time,
                                         r->header.tick,
                                         {r->video.begin(), r->video.end()},
                                         {r->audio.begin(), r->audio.end()}});
    return out;
}

inline std::vector<uint8_t> buildRecording(const ScannedRecording& r) {
    return buildRecording(r.records, r.header);
}

// Decodes the recorder's H.264 units of `recording` in order, each sent with its
// record's index as timestamp, which the picture it makes carries out, also where
// the decoder holds pictures back; `sink` gets every picture.
inline void decodeByRecord(const ScannedRecording& recording,
                           const std::function<void(const AVFrame&)>& sink) {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    CodecContextPtr ctx(avcodec_alloc_context3(codec));
    PacketPtr packet(av_packet_alloc());
    FramePtr frame(av_frame_alloc());
    if (!ctx || !packet || !frame || avcodec_open2(ctx.get(), codec, nullptr) < 0)
        return;
    const auto receive = [&] {
        while (avcodec_receive_frame(ctx.get(), frame.get()) >= 0) {
            sink(*frame);
            av_frame_unref(frame.get());
        }
    };
    for (size_t k = 0; k < recording.records.size(); ++k) {
        std::vector<uint8_t> unit(recording.records[k].video.begin() + 4,
                                  recording.records[k].video.end());
        unit.resize(unit.size() + AV_INPUT_BUFFER_PADDING_SIZE);
        packet->data = unit.data();
        packet->size = int(unit.size() - AV_INPUT_BUFFER_PADDING_SIZE);
        packet->pts = int64_t(k);
        avcodec_send_packet(ctx.get(), packet.get());
        receive();
    }
    avcodec_send_packet(ctx.get(), nullptr);
    receive();
}

// Where the pictures of an H.263 stream begin: a picture start code (22 bits,
// 0000 0000 0000 0000 1000 00) on a byte boundary, as FFmpeg's encoder aligns them.
inline std::vector<size_t> h263PictureStarts(std::span<const uint8_t> stream) {
    std::vector<size_t> starts;
    for (size_t i = 0; i + 2 < stream.size(); ++i)
        if (stream[i] == 0 && stream[i + 1] == 0 && (stream[i + 2] & 0xFC) == 0x80)
            starts.push_back(i);
    return starts;
}

}  // namespace vq::testing_support
