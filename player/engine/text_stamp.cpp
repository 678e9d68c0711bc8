#include "player/engine/text_stamp.h"

#include <algorithm>

namespace vq {
namespace {

constexpr TextFlags kFlags = TextFlags::SingleLine | TextFlags::Center;
// The stamp is made on a band this high at the top of the area; a text whose box
// reaches the band's bottom is drawn every time.
constexpr int32_t kBandHeight = 64;

bool sameStyle(const TextStyle& a, const TextStyle& b) {
    return a.colour == b.colour && a.background == b.background &&
           a.backgroundColour == b.backgroundColour && a.font.face == b.font.face &&
           a.font.pixelHeight == b.font.pixelHeight && a.font.weight == b.font.weight;
}

}  // namespace

void TextStamp::draw(Surface& area, std::string_view text, const TextStyle& style) {
    if (text != text_ || area.width() != width_ || area.height() != height_ ||
        !sameStyle(style, style_))
        make(area.width(), area.height(), text, style);
    if (!exact_) {
        area.drawText(text, area.bounds(), kFlags, style);
        return;
    }
    const int32_t w = box_.right - box_.left;
    for (int32_t y = box_.top; y < box_.bottom; ++y)
        std::copy_n(&pixels_[size_t(y - box_.top) * size_t(w)], w, area.row(y) + box_.left);
}

void TextStamp::make(int32_t width, int32_t height, std::string_view text, const TextStyle& style) {
    text_ = text;
    width_ = width;
    height_ = height;
    style_ = style;
    exact_ = false;
    const int32_t band = std::min(height, kBandHeight);
    if (width <= 0 || band <= 0)
        return;
    if (onBlack_.width() != width || onBlack_.height() != band) {
        onBlack_ = Surface(width, band);
        onWhite_ = Surface(width, band);
    }
    onBlack_.fillRect(onBlack_.bounds(), 0x000000);
    onWhite_.fillRect(onWhite_.bounds(), 0xFFFFFF);
    // Laid out in the whole area, as it will be drawn; the bands clip it.
    const Rect whole{0, 0, width, height};
    if (!onBlack_.drawText(text, whole, kFlags, style) ||
        !onWhite_.drawText(text, whole, kFlags, style))
        return;
    // A pixel the text sets differs from its ground on at least one of the two.
    Rect box{width, band, 0, 0};
    for (int32_t y = 0; y < band; ++y)
        for (int32_t x = 0; x < width; ++x)
            if (onBlack_.pixel(x, y) != 0xFF000000u || onWhite_.pixel(x, y) != 0xFFFFFFFFu) {
                box = Rect{std::min(box.left, x), std::min(box.top, y), std::max(box.right, x + 1),
                           std::max(box.bottom, y + 1)};
            }
    if (box.left >= box.right) {  // nothing drawn at all
        box_ = Rect{};
        pixels_.clear();
        exact_ = true;
        return;
    }
    if (box.bottom >= band && band < height)
        return;  // the box may go on below the band
    // Exact only where every pixel of the box came out the same on both grounds.
    pixels_.clear();
    for (int32_t y = box.top; y < box.bottom; ++y)
        for (int32_t x = box.left; x < box.right; ++x) {
            if (onBlack_.pixel(x, y) != onWhite_.pixel(x, y))
                return;
            pixels_.push_back(onBlack_.pixel(x, y));
        }
    box_ = box;
    exact_ = true;
}

}  // namespace vq
