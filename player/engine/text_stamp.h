// A line of text drawn once and then copied, for the record time that goes on
// every picture but changes once a second. A copy gives exactly the pixels that
// drawing would: that is checked when the stamp is made, and text whose ink would
// blend with what lies under it is simply drawn every time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/surface.h"

namespace vq {

class TextStamp {
public:
    // Draws `text` as Surface::drawText would, single line, centred, at the top of
    // all of `area`, with an opaque box.
    void draw(Surface& area, std::string_view text, const TextStyle& style);

    bool copies() const { return exact_; }  // false: the last text was drawn directly

private:
    void make(int32_t width, int32_t height, std::string_view text, const TextStyle& style);

    std::string text_;
    int32_t width_ = -1;
    int32_t height_ = -1;
    TextStyle style_;
    bool exact_ = false;
    Rect box_;                      // the pixels the text sets
    std::vector<uint32_t> pixels_;  // their values, row after row
    Surface onBlack_, onWhite_;     // the top of the area, to draw the text on twice
};

}  // namespace vq
