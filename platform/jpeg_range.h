// A JPEG camera's full-range 4:2:2 or 4:2:0 picture into the limited-range planar
// 4:2:0 the encoder takes, in one pass over the rows. libswscale does the same
// through its general scaler, which at 1920 x 1080 cost several times as much.
#pragma once

#include <cstdint>
#include <span>

namespace vq {

// Three planes as the decoder gives them: rows `stride` bytes apart (never negative).
struct YuvPlanes {
    const uint8_t* y = nullptr;
    const uint8_t* u = nullptr;
    const uint8_t* v = nullptr;
    int yStride = 0;
    int uStride = 0;
    int vStride = 0;
};

enum class ChromaRows { Full, Half };  // 4:2:2 (a chroma row per picture row), 4:2:0

// The limited-range value of a full-range sample, rounded: luma 0..255 to 16..235;
// chroma 0..255 to 16..240 around 128. For a 4:2:2 source the two chroma rows that
// make one 4:2:0 row are averaged first, exactly (limitedChromaOfSum takes their sum).
uint8_t limitedLuma(uint8_t full);
uint8_t limitedChroma(uint8_t full);
uint8_t limitedChromaOfSum(unsigned twoRowSum);

// Whether the per-pixel arithmetic of jpegToLimited420 gives the tables' values for
// every sample and sum.
bool arithmeticMatchesTables();

// Writes width x height (both even) planar 4:2:0 into `out` (Y, U, V, tightly packed).
// False when `out` is too small or a side is odd or not positive.
bool jpegToLimited420(const YuvPlanes& in, ChromaRows rows, int width, int height,
                      std::span<uint8_t> out);

}  // namespace vq
