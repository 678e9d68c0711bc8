// Pictures into JPEG frames as an MJPEG camera sends them, for the test camera.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "common/av_handles.h"

namespace vq {

class MjpegEncoder {
public:
    // Packed YUYV 4:2:2 pictures of this size, encoded as full-range 4:2:2 JPEG,
    // as webcams send them.
    MjpegEncoder(int width, int height);
    MjpegEncoder(const MjpegEncoder&) = delete;
    MjpegEncoder& operator=(const MjpegEncoder&) = delete;

    // The JPEG of one YUYV picture; empty when it could not be made.
    std::vector<uint8_t> encode(std::span<const uint8_t> yuyv);

private:
    int width_, height_;
    CodecContextPtr context_;
    SwsPtr converter_;
    FramePtr picture_;
    PacketPtr packet_;
};

}  // namespace vq
