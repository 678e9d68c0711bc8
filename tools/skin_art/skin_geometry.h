// Where the player's window features lie on the two skins, and the colours the button
// strips share with the skins behind the buttons. The artwork is drawn around these.
#pragma once

#include <QRect>
#include <QRectF>
#include <QRgb>

#include "player/ui/skin.h"

namespace vq::skinart {

// Left and top inside, right and bottom outside, in pixels.
struct Box {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;

    constexpr int width() const { return right - left; }
    constexpr int height() const { return bottom - top; }
    QRectF rectF() const { return QRectF(left, top, width(), height()); }
    // Grown by `margin` on every side.
    constexpr Box grown(int margin) const {
        return {left - margin, top - margin, right + margin, bottom + margin};
    }
};

constexpr Box toBox(const Rect& r) {
    return {r.left, r.top, r.right, r.bottom};
}

// The see-through colour of the layered window. Nothing but the key region may hold it.
inline constexpr QRgb kKeyColour = kKeyPixel;

inline constexpr int kCellSide = kButtonSide;

// Cell order in a strip: highlighted form first, then the normal one.
enum class Icon { Play, Pause, Open, Snapshot };
inline constexpr Icon kStripIcons[] = {Icon::Play, Icon::Pause, Icon::Open, Icon::Snapshot};

struct PhoneLayout {
    static constexpr int kWidth = kPhoneSize.width;
    static constexpr int kHeight = kPhoneSize.height;
    static constexpr Box kClose = toBox(kPhoneRects.close);
    static constexpr Box kVideo = toBox(kPhoneRects.video);
    static constexpr Box kProgress = toBox(kPhoneRects.progress);
    static constexpr Box kOpen = toBox(kPhoneRects.open);
    static constexpr Box kPlay = toBox(kPhoneRects.play);
    static constexpr Box kSnapshot = toBox(kPhoneRects.snapshot);
    static constexpr QRgb kButtonBackground = 0xFF131511;  // 19, 21, 17
};

struct FramedLayout {
    static constexpr int kWidth = kFramedSize.width;
    static constexpr int kHeight = kFramedSize.height;
    static constexpr int kTitleHeight = kFramedTitleHeight;
    static constexpr Box kClose = toBox(kFramedRects.close);
    static constexpr Box kVideo = toBox(kFramedRects.video);
    static constexpr Box kProgress = toBox(kFramedRects.progress);
    static constexpr Box kOpen = toBox(kFramedRects.open);
    static constexpr Box kPlay = toBox(kFramedRects.play);
    static constexpr Box kSnapshot = toBox(kFramedRects.snapshot);
    static constexpr QRgb kButtonBackground = 0xFF616161;  // 97, 97, 97
};

// Around each button the skin shows the strip's background for this many pixels, so
// that the copied cells do not show as squares.
inline constexpr int kButtonSurround = 3;

}  // namespace vq::skinart
