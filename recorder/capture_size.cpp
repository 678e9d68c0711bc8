#include "recorder/capture_size.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <tuple>

#include "recorder/frame_encoder.h"

namespace vq {
namespace {

int64_t area(FrameSize s) {
    return int64_t(s.width) * s.height;
}

}  // namespace

bool encoderTakes(FrameSize size) {
    return size.width > 0 && size.height > 0 && size.width % 2 == 0 && size.height % 2 == 0 &&
           area(size) <= FrameEncoder::kMaxPixels;
}

std::optional<FrameSize> chooseCaptureSize(std::span<const FrameSize> offered, FrameSize asked) {
    std::optional<FrameSize> best;
    const auto distance = [&](FrameSize s) {
        return int64_t(std::abs(s.width - asked.width)) + std::abs(s.height - asked.height);
    };
    // Smaller is better: the distance, then the larger picture.
    const auto rank = [&](FrameSize s) { return std::tuple(distance(s), -area(s), -s.width); };
    for (const FrameSize s : offered)
        if (encoderTakes(s) && (!best || rank(s) < rank(*best)))
            best = s;
    if (best)
        return best;
    for (const FrameSize s : offered)
        if (s.width > 0 && s.height > 0 && (!best || area(s) < area(*best)))
            best = s;
    return best;
}

FrameSize encodeSizeFor(FrameSize capture, FrameSize box) {
    if (capture.width <= 0 || capture.height <= 0)
        return capture;
    // Up to 640 x 480 a picture is recorded as it comes, as it always was; a larger
    // one only when it is no larger than asked, else it would cost more than asked.
    constexpr int64_t kAlwaysAsItComes = 640 * 480;
    if (encoderTakes(capture) && (area(capture) <= kAlwaysAsItComes || area(capture) <= area(box)))
        return capture;
    if (!encoderTakes(box))
        box = {640, 480};
    // The whole box wide, or the whole box high, whichever keeps the shape inside.
    int64_t w = box.width;
    int64_t h = int64_t(box.width) * capture.height / capture.width;
    if (h > box.height) {
        h = box.height;
        w = int64_t(box.height) * capture.width / capture.height;
    }
    w = std::max<int64_t>(2, w & ~int64_t(1));
    h = std::max<int64_t>(2, h & ~int64_t(1));
    return {int32_t(w), int32_t(h)};
}

}  // namespace vq
