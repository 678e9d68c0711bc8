// A planar 4:2:0 picture made `factor` times smaller on each side by averaging each
// factor x factor block, rounded. The preview of a 1280 x 720 or 1920 x 1080 camera
// is such a whole fraction of it; averaging here and converting the small picture
// costs a fraction of libswscale's area scaling of the large one, for the same
// kind of picture (every camera pixel counts once).
#pragma once

#include <cstdint>
#include <span>

namespace vq {

struct I420View {
    const uint8_t* planes[3] = {};
    int strides[3] = {};
};

// Whether a width x height picture reduces by `factor` to whole 4:2:0 planes:
// factor 2 to 4, both sides divisible by 2 * factor.
bool reducible(int width, int height, int factor);

// Writes the reduced picture into `out`, tightly packed (Y, U, V) at width / factor x
// height / factor. False when not reducible or `out` is too small.
bool boxReduceI420(const I420View& in, int width, int height, int factor, std::span<uint8_t> out);

}  // namespace vq
