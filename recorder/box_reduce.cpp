#include "recorder/box_reduce.h"

#include <cstddef>

namespace vq {
namespace {

// One plane, `w` x `h` of it read, (w / k) x (h / k) written. The sums of a row of
// blocks are gathered column by column so the inner loops run along the rows, which
// the compiler vectorises.
template <int K>
void reducePlane(const uint8_t* in, int stride, int w, int h, uint8_t* out) {
    const int ow = w / K;
    uint16_t sums[1920];  // a row of block sums: no side is wider than 1920 / 2 * 2
    for (int oy = 0; oy < h / K; ++oy) {
        for (int x = 0; x < ow; ++x)
            sums[x] = 0;
        for (int r = 0; r < K; ++r) {
            const uint8_t* row = in + ptrdiff_t(oy * K + r) * stride;
            for (int x = 0; x < ow; ++x) {
                unsigned s = 0;
                for (int c = 0; c < K; ++c)
                    s += row[x * K + c];
                sums[x] = uint16_t(sums[x] + s);
            }
        }
        uint8_t* to = out + ptrdiff_t(oy) * ow;
        for (int x = 0; x < ow; ++x)
            to[x] = uint8_t((sums[x] + K * K / 2) / (K * K));
    }
}

void reducePlane(const uint8_t* in, int stride, int w, int h, int k, uint8_t* out) {
    if (k == 2)
        reducePlane<2>(in, stride, w, h, out);
    else if (k == 3)
        reducePlane<3>(in, stride, w, h, out);
    else
        reducePlane<4>(in, stride, w, h, out);
}

}  // namespace

bool reducible(int width, int height, int factor) {
    return factor >= 2 && factor <= 4 && width > 0 && height > 0 && width <= 3840 &&
           width % (2 * factor) == 0 && height % (2 * factor) == 0;
}

bool boxReduceI420(const I420View& in, int width, int height, int factor, std::span<uint8_t> out) {
    if (!reducible(width, height, factor))
        return false;
    const int ow = width / factor, oh = height / factor;
    const size_t luma = size_t(ow) * size_t(oh);
    if (out.size() < luma * 3 / 2)
        return false;
    reducePlane(in.planes[0], in.strides[0], width, height, factor, out.data());
    reducePlane(in.planes[1], in.strides[1], width / 2, height / 2, factor, out.data() + luma);
    reducePlane(in.planes[2], in.strides[2], width / 2, height / 2, factor,
                out.data() + luma + luma / 4);
    return true;
}

}  // namespace vq
