#include "recorder/box_reduce.h"

#include <gtest/gtest.h>

#include <vector>

namespace vq {
namespace {

// A plane of `w` x `h` values in rows `stride` wide, the bytes past each row 0xEE.
std::vector<uint8_t> plane(int w, int h, int stride, uint8_t (*value)(int x, int y)) {
    std::vector<uint8_t> p(size_t(stride) * size_t(h), 0xEE);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            p[size_t(y) * size_t(stride) + size_t(x)] = value(x, y);
    return p;
}

// Every output sample is its block's mean, rounded half up; rows are read through
// their strides and nothing is written past the small picture.
TEST(BoxReduce, EachSampleIsItsBlocksRoundedMean) {
    for (int k = 2; k <= 4; ++k) {
        SCOPED_TRACE(k);
        const int w = 4 * k, h = 2 * k;  // two by one blocks of chroma, four by two of luma
        const auto y = plane(w, h, w + 3, [](int x, int r) { return uint8_t(x * 17 + r * 5); });
        const auto u = plane(w / 2, h / 2, w / 2 + 1, [](int x, int r) { return uint8_t(x + r); });
        const auto v = plane(w / 2, h / 2, w / 2 + 5, [](int, int) { return uint8_t(200); });
        const I420View in{{y.data(), u.data(), v.data()}, {w + 3, w / 2 + 1, w / 2 + 5}};
        std::vector<uint8_t> out(12 + 1, 0xAB);
        ASSERT_TRUE(boxReduceI420(in, w, h, k, out));
        for (int by = 0; by < 2; ++by)
            for (int bx = 0; bx < 4; ++bx) {
                int sum = 0;
                for (int r = 0; r < k; ++r)
                    for (int c = 0; c < k; ++c)
                        sum += uint8_t((bx * k + c) * 17 + (by * k + r) * 5);
                EXPECT_EQ(out[size_t(by * 4 + bx)], (sum + k * k / 2) / (k * k)) << bx << by;
            }
        for (int bx = 0; bx < 2; ++bx) {
            int sum = 0;
            for (int r = 0; r < k; ++r)
                for (int c = 0; c < k; ++c)
                    sum += bx * k + c + r;
            EXPECT_EQ(out[size_t(8 + bx)], (sum + k * k / 2) / (k * k)) << bx;
        }
        EXPECT_EQ(out[10], 200);
        EXPECT_EQ(out[11], 200);
        EXPECT_EQ(out[12], 0xAB) << "nothing past the picture";
    }
}

TEST(BoxReduce, RefusesWhatDoesNotReduceToWholePlanes) {
    std::vector<uint8_t> bytes(64 * 64 * 2, 0);
    const I420View in{{bytes.data(), bytes.data(), bytes.data()}, {64, 32, 32}};
    std::vector<uint8_t> out(64 * 64, 0);
    EXPECT_FALSE(boxReduceI420(in, 64, 64, 1, out));
    EXPECT_FALSE(boxReduceI420(in, 64, 64, 5, out));
    EXPECT_FALSE(boxReduceI420(in, 60, 64, 4, out)) << "60 / 4 leaves an odd chroma width";
    EXPECT_FALSE(boxReduceI420(in, 64, 64, 2, std::span(out).first(32 * 32 * 3 / 2 - 1)));
    EXPECT_TRUE(boxReduceI420(in, 64, 64, 2, std::span(out).first(32 * 32 * 3 / 2)));
}

}  // namespace
}  // namespace vq
