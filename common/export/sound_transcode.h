// A recording's AMR-NB sound as AAC-LC, for an MP4 file: MP4 players expect AAC,
// and few of them decode AMR-NB. The frames are decoded and laid on one line of
// samples by their start times, so that sound stays where the pictures are: a
// stretch with no frame is filled with silence, a frame that overlaps the sound
// before it loses its overlap. The line begins at 0, the first picture's time.
//
// The AAC encoder's packets carry its priming: the first one starts at minus
// delay(), and the MP4 muxer turns that into an edit list, so that players begin
// with the line's first sample at 0.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/amr_decoder.h"
#include "common/av_handles.h"

struct AVCodecParameters;

namespace vq {

// Samples a second of the AAC track: the AMR-NB rate, which AAC-LC takes as it is.
inline constexpr int kAacSampleRate = 8000;

struct EncodedSound {
    std::vector<uint8_t> bytes;
    int64_t pts = 0;  // in samples
    int64_t duration = 0;
};

class SoundTranscoder {
public:
    // Opens the decoder and the encoder; false with error().
    bool open();
    // The AAC track's description, its AudioSpecificConfig included; false with error().
    bool describe(AVCodecParameters& parameters);
    // The encoder's priming, in samples.
    int64_t delay() const;

    // The AMR-NB frame (header byte first) whose sound begins at sample `at`; hands
    // the packets it completes to `out`. False with error().
    bool add(std::span<const uint8_t> frame, int64_t at, std::vector<EncodedSound>& out);
    // What is still held, then the encoder's tail.
    bool finish(std::vector<EncodedSound>& out);
    const std::string& error() const { return error_; }

private:
    bool encodeWhole(std::vector<EncodedSound>& out, bool all);
    bool send(const float* samples, int count, std::vector<EncodedSound>& out);
    bool receive(std::vector<EncodedSound>& out);
    bool failed(const char* what, int code);

    AmrDecoder amr_;
    CodecContextPtr encoder_;
    PacketPtr packet_;
    std::vector<float> decodedSamples_;  // of the last frame decoded
    std::vector<float> held_;            // on the line, not yet encoded
    int64_t lineEnd_ = 0;                // samples laid on the line so far
    int64_t encoded_ = 0;                // samples handed to the encoder
    std::string error_;
};

}  // namespace vq
