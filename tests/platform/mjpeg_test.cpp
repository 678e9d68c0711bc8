#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "platform/mjpeg_decoder.h"
#include "platform/mjpeg_encoder.h"
#include "platform/synthetic_camera.h"

namespace vq {
namespace {

constexpr int kW = 640, kH = 360;

struct Decoded {
    bool ok;
    std::vector<uint8_t> i420;
};

Decoded decode(MjpegDecoder& d, const std::vector<uint8_t>& jpeg, int w = kW, int h = kH) {
    Decoded out{false, std::vector<uint8_t>(size_t(w) * h * 3 / 2)};
    out.ok = d.decode(jpeg, w, h, out.i420);
    return out;
}

struct Picture {
    std::vector<uint8_t> yuyv, jpeg;
};

Picture pattern(uint64_t index) {
    SyntheticFrameSource source(kW, kH, kFourccYuy2);
    const auto yuyv = source.render(index, 0);
    return {{yuyv.begin(), yuyv.end()}, MjpegEncoder(kW, kH).encode(yuyv)};
}

// Full-range JPEG comes out in the encoder's limited range, as close to the
// camera's own picture as JPEG keeps it.
TEST(MjpegDecoder, DecodesIntoLimitedRange420) {
    MjpegDecoder d;
    const Picture p = pattern(5);
    ASSERT_FALSE(p.jpeg.empty());
    const Decoded out = decode(d, p.jpeg);
    ASSERT_TRUE(out.ok);
    int64_t difference = 0;
    int lowest = 255, highest = 0;
    for (size_t i = 0; i < size_t(kW) * kH; ++i) {
        const int y = out.i420[i];
        difference += std::abs(y - p.yuyv[2 * i]);
        lowest = std::min(lowest, y);
        highest = std::max(highest, y);
    }
    EXPECT_LT(difference / (kW * kH), 3);
    EXPECT_GE(lowest, 12);  // black stays 16, white 235, give or take JPEG's ringing
    EXPECT_LE(highest, 240);
    // Chroma of the grey box: neutral.
    const size_t u = size_t(kW) * kH, row = 20, column = kW / 4;
    EXPECT_NEAR(out.i420[u + row * (kW / 2) + column], 128, 4);
    EXPECT_EQ(d.decodedFrames(), 1u);
    EXPECT_EQ(d.damagedFrames(), 0u);
}

TEST(MjpegDecoder, DamagedFramesAreRefusedAndCounted) {
    MjpegDecoder d;
    uint64_t damaged = 0;
    for (uint64_t index = 0; index < 40; ++index) {
        const Picture p = pattern(index * 7);
        for (const JpegDamage damage : {JpegDamage::CutShort, JpegDamage::StrayMarker}) {
            auto bad = p.jpeg;
            damageJpeg(bad, damage);
            EXPECT_FALSE(decode(d, bad).ok) << index << " " << int(damage);
            ++damaged;
        }
        // Zero padding after the end is how some cameras fill their buffers.
        auto padded = p.jpeg;
        padded.resize(padded.size() + 100, 0);
        EXPECT_TRUE(decode(d, padded).ok) << index;
    }
    // Not a JPEG at all, nothing, and a picture of another size than expected.
    const Picture p = pattern(1);
    EXPECT_FALSE(decode(d, std::vector<uint8_t>(5000, 0x55)).ok);
    EXPECT_FALSE(decode(d, {}).ok);
    EXPECT_FALSE(decode(d, p.jpeg, 320, 240).ok);
    EXPECT_EQ(d.damagedFrames(), damaged + 3);
    EXPECT_EQ(d.decodedFrames(), 40u);
    // And the decoder goes on as before.
    EXPECT_TRUE(decode(d, p.jpeg).ok);
}

}  // namespace
}  // namespace vq
