// AMR-NB frames as a record's audio part holds them: back to back, each a header
// byte whose frame type gives the length of what follows.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vq {

inline constexpr int kAmrSampleRate = 8000;
inline constexpr int kAmrFrameSamples = 160;  // 20 ms

// Bytes of the AMR-NB frame whose header byte is `header`, the header included.
inline size_t amrFrameSize(uint8_t header) {
    // Payload bytes per frame type (modes 4.75 to 12.2 kbit/s, SID, reserved, no data),
    // plus the header byte itself.
    static constexpr uint8_t kSizes[16] = {13, 14, 16, 18, 20, 21, 27, 32, 6, 7, 6, 6, 1, 1, 1, 1};
    return kSizes[(header >> 3) & 0x0F];
}

}  // namespace vq
