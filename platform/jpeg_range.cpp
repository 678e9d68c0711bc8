#include "platform/jpeg_range.h"

#include <array>
#include <cstddef>

namespace vq {
namespace {

// Round-to-nearest of n / d for non-negative n, and for a signed n symmetric around 0.
constexpr int divideRounded(int n, int d) {
    return n >= 0 ? (n + d / 2) / d : -((-n + d / 2) / d);
}

constexpr std::array<uint8_t, 256> makeLuma() {
    std::array<uint8_t, 256> t{};
    for (int i = 0; i < 256; ++i)
        t[size_t(i)] = uint8_t(16 + divideRounded(i * 219, 255));
    return t;
}

// Indexed by the sum of two chroma samples: the average is taken at full precision.
constexpr std::array<uint8_t, 511> makeChromaOfSum() {
    std::array<uint8_t, 511> t{};
    for (int s = 0; s < 511; ++s)
        t[size_t(s)] = uint8_t(128 + divideRounded((s - 256) * 224, 2 * 255));
    return t;
}

constexpr std::array<uint8_t, 256> kLuma = makeLuma();
constexpr std::array<uint8_t, 511> kChromaOfSum = makeChromaOfSum();

// The tables' values by arithmetic, which the compiler turns into vector code where a
// table lookup stays one byte at a time. Both are exact over their whole range (the
// test holds them to the tables).
inline uint8_t lumaOf(unsigned y) {
    return uint8_t((y * 1759 + 33775) >> 11);
}
inline uint8_t chromaOfSum(unsigned sum) {
    return uint8_t((sum * 1799 + 65790) >> 12);
}

void lumaRows(const YuvPlanes& in, int width, int height, uint8_t* out) {
    for (int row = 0; row < height; ++row) {
        const uint8_t* from = in.y + ptrdiff_t(row) * in.yStride;
        uint8_t* to = out + ptrdiff_t(row) * width;
        for (int x = 0; x < width; ++x)
            to[x] = lumaOf(from[x]);
    }
}

// One chroma plane, half the width and half the height of the picture.
void chromaRows(const uint8_t* plane, int stride, ChromaRows rows, int width, int height,
                uint8_t* out) {
    const int w = width / 2;
    for (int row = 0; row < height / 2; ++row) {
        uint8_t* to = out + ptrdiff_t(row) * w;
        if (rows == ChromaRows::Half) {
            const uint8_t* from = plane + ptrdiff_t(row) * stride;
            for (int x = 0; x < w; ++x)
                to[x] = chromaOfSum(2u * from[x]);
            continue;
        }
        const uint8_t* upper = plane + ptrdiff_t(2 * row) * stride;
        const uint8_t* lower = upper + stride;
        for (int x = 0; x < w; ++x)
            to[x] = chromaOfSum(unsigned(upper[x]) + lower[x]);
    }
}

}  // namespace

uint8_t limitedLuma(uint8_t full) {
    return kLuma[full];
}

uint8_t limitedChroma(uint8_t full) {
    return kChromaOfSum[2u * full];
}

uint8_t limitedChromaOfSum(unsigned twoRowSum) {
    return twoRowSum < kChromaOfSum.size() ? kChromaOfSum[twoRowSum] : 0;
}

bool arithmeticMatchesTables() {
    for (unsigned i = 0; i < kLuma.size(); ++i)
        if (lumaOf(i) != kLuma[i])
            return false;
    for (unsigned i = 0; i < kChromaOfSum.size(); ++i)
        if (chromaOfSum(i) != kChromaOfSum[i])
            return false;
    return true;
}

bool jpegToLimited420(const YuvPlanes& in, ChromaRows rows, int width, int height,
                      std::span<uint8_t> out) {
    if (width <= 0 || height <= 0 || width % 2 != 0 || height % 2 != 0)
        return false;
    const size_t lumaBytes = size_t(width) * size_t(height);
    const size_t chromaBytes = lumaBytes / 4;
    if (out.size() < lumaBytes + 2 * chromaBytes)
        return false;
    lumaRows(in, width, height, out.data());
    chromaRows(in.u, in.uStride, rows, width, height, out.data() + lumaBytes);
    chromaRows(in.v, in.vStride, rows, width, height, out.data() + lumaBytes + chromaBytes);
    return true;
}

}  // namespace vq
