// AMR-NB frames, as a record's audio part holds them, into float samples at
// 8000 Hz mono, with FFmpeg's decoder: what a player hears.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "common/av_handles.h"

namespace vq {

class AmrDecoder {
public:
    // False when FFmpeg has no AMR-NB decoder or it does not open.
    bool open();
    // Appends the frame's 160 samples, -1 to 1; a frame the decoder refuses is
    // heard as silence, so later sound keeps its place.
    void decode(std::span<const uint8_t> frame, std::vector<float>& out);

private:
    CodecContextPtr context_;
    PacketPtr packet_;
    FramePtr frame_;
};

}  // namespace vq
