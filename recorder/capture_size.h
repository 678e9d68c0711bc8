// Which size to capture and record at when the camera lacks the one asked for.
// Many webcams offer only some sizes (16:9 ones only, in some modes); the
// recording must describe the pictures it holds, so the sizes come from what the
// camera offers and what the encoder takes, never from the request alone.
#pragma once

#include <optional>
#include <span>

#include "platform/camera_driver.h"

namespace vq {

// Whether the encoder takes pictures of `size`: even sides (4:2:0 chroma) and no
// more pixels than 1920 x 1080.
bool encoderTakes(FrameSize size);

// The offered size closest to `asked` (least difference of width plus height;
// on a tie the larger) among those the encoder takes. When it takes none of
// them, the smallest offered, whose pictures are then scaled down. Nullopt for
// an empty list.
std::optional<FrameSize> chooseCaptureSize(std::span<const FrameSize> offered, FrameSize asked);

// The size pictures captured at `capture` are encoded and recorded at: the
// capture size itself when the encoder takes it and it has no more pixels than
// 640 x 480 or than `box` (the size asked for), else the largest even size of the
// same shape inside `box`.
FrameSize encodeSizeFor(FrameSize capture, FrameSize box);

}  // namespace vq
