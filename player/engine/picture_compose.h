// Composition of one decoded picture into the video area: the picture converted
// (bicubic) straight into the area's own pixels at its centred place, the rest of
// the area black, the record time on top. One conversion, no intermediate picture.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "common/av_handles.h"
#include "common/surface.h"
#include "player/engine/text_stamp.h"

namespace vq {

struct FittedSize {
    int32_t width = 0;
    int32_t height = 0;
};

// Largest size with the picture's aspect ratio inside `target`, each side then
// rounded up to a multiple of 4.
FittedSize fitToTarget(int32_t codedWidth, int32_t codedHeight, const Rect& target);

// The area a target rectangle is composed in: its size, each side rounded up to 4.
FittedSize composeAreaFor(const Rect& target);

// Makes or reuses `converter` for `frame` to `fitted` (32-bit pixels); false when
// no context can be made.
bool prepareConverter(SwsPtr& converter, const AVFrame& frame, FittedSize fitted);

// What composition keeps from one picture to the next.
struct ComposeScratch {
    std::vector<uint8_t> picture;  // the picture, where the area leaves it too little room
    TextStamp text;                // the time text, made once per second
};

// Composes into all of `area`: `frame` converted to `fitted` by `converter` (made by
// prepareConverter) at ((W - fitted.width) / 2, (H - fitted.height) / 2), left out
// when it does not fit; everything else black; `text` centred at the top on its
// opaque box. Needs a QGuiApplication for the text.
void composeFrame(SwsContext& converter, const AVFrame& frame, FittedSize fitted, Surface& area,
                  std::string_view text, ComposeScratch& scratch);

}  // namespace vq
