/*
 * Checks by table the two steps from camera to recording: which offered size to capture at, then
 * what size to encode that capture at. The second step exists because the first may settle for a
 * size the encoder cannot take, such as 800x600.
 */
#include "recorder/capture_size.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace vq {
namespace {

TEST(ChooseCaptureSize, ClosestTheEncoderTakesElseTheSmallest) {
    const struct {
        std::vector<FrameSize> offered;
        FrameSize asked;
        // Empty only when nothing is offered. A 0x0 entry never counts as the smallest: beside
        // 1280x720 the larger one is chosen.
        std::optional<FrameSize> chosen;
    } cases[] = {
        {{}, {320, 240}, std::nullopt},
        {{{640, 480}}, {320, 240}, FrameSize{640, 480}},
        // Equally far: the larger picture.
        {{{300, 240}, {340, 240}}, {320, 240}, FrameSize{340, 240}},
        {{{340, 240}, {300, 240}}, {320, 240}, FrameSize{340, 240}},
        // Odd sides and pictures over the encoder's buffer are not taken as they are.
        {{{321, 241}, {160, 120}}, {320, 240}, FrameSize{160, 120}},
        {{{800, 600}, {1024, 768}}, {640, 480}, FrameSize{800, 600}},
        {{{0, 0}, {1280, 720}}, {320, 240}, FrameSize{1280, 720}},
    };
    for (const auto& c : cases) {
        const auto chosen = chooseCaptureSize(c.offered, c.asked);
        // Fatal on a mismatch, so the dereferences below run only when both sides hold a size.
        ASSERT_EQ(chosen.has_value(), c.chosen.has_value());
        if (chosen) {
            EXPECT_EQ(*chosen, *c.chosen) << c.offered.size() << " offered";
        }
    }
}

TEST(EncodeSizeFor, TakenAsItIsOrScaledIntoTheAskedBoxKeepingItsShape) {
    const struct {
        FrameSize capture;
        // Limits only captures that need scaling: 640x480 stays whole against 320x240.
        FrameSize box;
        // The tighter side sets the scale: 960x1280 into 640x480 shrinks by 480/1280, giving
        // 360x480.
        FrameSize encoded;
    } cases[] = {
        {{320, 180}, {320, 240}, {320, 180}},
        {{640, 480}, {320, 240}, {640, 480}},
        {{1280, 720}, {320, 240}, {320, 180}},
        {{1920, 1080}, {640, 480}, {640, 360}},
        {{800, 600}, {640, 480}, {640, 480}},
        {{960, 1280}, {640, 480}, {360, 480}},
        {{321, 241}, {320, 240}, {320, 240}},
        {{1281, 721}, {320, 240}, {320, 180}},
        // A box the encoder cannot take itself falls back to the largest usual size.
        {{1280, 720}, {0, 0}, {640, 360}},
    };
    for (const auto& c : cases) {
        const FrameSize e = encodeSizeFor(c.capture, c.box);
        EXPECT_EQ(e, c.encoded) << c.capture.width << "x" << c.capture.height << " -> " << e.width
                                << "x" << e.height;
        // Must hold for every box, even 0x0.
        EXPECT_TRUE(encoderTakes(e));
    }
}

}  // namespace
}  // namespace vq
