/*
 * Checks the conversion of full-range JPEG samples to limited-range 4:2:0 pictures. The
 * single-sample functions are first compared with floating-point formulas over their whole input
 * range. Small padded pictures then go through the plane conversion, whose expected chroma is
 * partly computed with those same functions, so a failure in the first test can spread to the
 * second. The last test covers the sizes that are refused.
 */
#include "platform/jpeg_range.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace vq {
namespace {

// The mapping is the rounded real-valued one for every sample, with the standard
// ends: luma 16..235, chroma 16..240 around 128.
TEST(JpegRange, EverySampleMapsToItsRoundedLimitedValue) {
    // For example, luma 128 gives 16 + 109.93, rounded to 126, and chroma 255 gives 128 + 111.56,
    // rounded to 240.
    for (int i = 0; i < 256; ++i) {
        EXPECT_EQ(limitedLuma(uint8_t(i)), std::lround(16 + i * 219.0 / 255)) << i;
        EXPECT_EQ(limitedChroma(uint8_t(i)), std::lround(128 + (i - 128) * 224.0 / 255)) << i;
    }
    // The argument is the sum of two samples, hence the limit of 510, and is halved only inside
    // the formula. Sum 21 means 10.5 and gives 25; rounding down to 10 first would give 24.
    for (unsigned sum = 0; sum <= 510; ++sum)
        EXPECT_EQ(limitedChromaOfSum(sum), std::lround(128 + (sum / 2.0 - 128) * 224.0 / 255))
            << sum;
    EXPECT_EQ(limitedLuma(0), 16);
    EXPECT_EQ(limitedLuma(255), 235);
    EXPECT_EQ(limitedChroma(0), 16);
    EXPECT_EQ(limitedChroma(128), 128);
    EXPECT_EQ(limitedChroma(255), 240);
    EXPECT_TRUE(arithmeticMatchesTables());
}

// A 4 x 4 picture whose rows lie in wider buffers (the bytes past each row must be
// left alone): luma mapped per pixel; 4:2:2 chroma rows averaged in pairs, 4:2:0
// chroma mapped as it is.
struct Source {
    std::vector<uint8_t> y, u, v;
};

// Each plane has its own stride and filler value, so mixing up strides or reading into the padding
// changes the result. Asking for two chroma rows takes the first two of the four.
Source source(int chromaRows) {
    Source s;
    const uint8_t lumaRows[4][4] = {
        {0, 255, 128, 64}, {1, 2, 3, 4}, {250, 251, 252, 253}, {16, 235, 100, 200}};
    for (const auto& row : lumaRows) {
        s.y.insert(s.y.end(), row, row + 4);
        s.y.insert(s.y.end(), {99, 99});  // stride 6
    }
    const uint8_t uRows[4][2] = {{0, 255}, {255, 255}, {128, 10}, {130, 11}};
    const uint8_t vRows[4][2] = {{128, 128}, {128, 129}, {0, 0}, {1, 0}};
    for (int r = 0; r < chromaRows; ++r) {
        s.u.insert(s.u.end(), uRows[r], uRows[r] + 2);
        s.u.insert(s.u.end(), {77, 77, 77});  // stride 5
        s.v.insert(s.v.end(), vRows[r], vRows[r] + 2);
        s.v.insert(s.v.end(), {55});  // stride 3
    }
    return s;
}

TEST(JpegRange, RowsAreReadThroughTheirStridesAndChromaRowsPaired) {
    struct Case {
        ChromaRows rows;
        int chromaRows;
        std::vector<uint8_t> u, v;
    };
    const Case cases[] = {
        // (0+255)/2 and (255+255)/2; (128+130)/2 and (10+11)/2: exact halves kept.
        {ChromaRows::Full,
         4,
         {limitedChromaOfSum(255), 240, 129, limitedChromaOfSum(21)},
         {128, limitedChromaOfSum(257), limitedChromaOfSum(1), 16}},
        {ChromaRows::Half, 2, {16, 240, 240, 240}, {128, 128, 128, limitedChroma(129)}},
    };
    for (const Case& c : cases) {
        const Source s = source(c.chromaRows);
        // Holds bare pointers into s, which must stay alive during the conversion; 6, 5 and 3 are
        // the strides that source() lays out.
        const YuvPlanes planes{s.y.data(), s.u.data(), s.v.data(), 6, 5, 3};
        // A 4 x 4 picture takes 16 luma and twice 4 chroma bytes; the 25th is a marker that must
        // survive although the function is given it too.
        std::vector<uint8_t> out(24 + 1, 0xAB);
        ASSERT_TRUE(jpegToLimited420(planes, c.rows, 4, 4, out));
        const std::vector<uint8_t> luma = {16,  235, 126, 71,  17, 18,  19,  19,
                                           231, 232, 232, 233, 30, 218, 102, 188};
        // The planes are packed without padding: luma, then u, then v.
        EXPECT_EQ(std::vector(out.begin(), out.begin() + 16), luma);
        EXPECT_EQ(std::vector(out.begin() + 16, out.begin() + 20), c.u);
        EXPECT_EQ(std::vector(out.begin() + 20, out.begin() + 24), c.v);
        EXPECT_EQ(out[24], 0xAB) << "nothing past the picture";
    }
}

TEST(JpegRange, RefusesOddSidesAndTooSmallAnOutput) {
    const Source s = source(4);
    const YuvPlanes planes{s.y.data(), s.u.data(), s.v.data(), 6, 5, 3};
    std::vector<uint8_t> out(24);
    // Each call breaks one condition of a setup that otherwise converts: odd width, odd height,
    // zero width, and one byte too few.
    EXPECT_FALSE(jpegToLimited420(planes, ChromaRows::Full, 3, 4, out));
    EXPECT_FALSE(jpegToLimited420(planes, ChromaRows::Full, 4, 3, out));
    EXPECT_FALSE(jpegToLimited420(planes, ChromaRows::Full, 0, 4, out));
    EXPECT_FALSE(jpegToLimited420(planes, ChromaRows::Full, 4, 4, std::span(out).first(23)));
}

}  // namespace
}  // namespace vq
