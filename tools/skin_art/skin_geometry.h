// Where the player's window features lie on the two skins, and the colours the button
// strips share with the skins behind the buttons. The artwork is drawn around these.
#pragma once

#include <QRect>
#include <QRectF>
#include <QRgb>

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

// The see-through colour of the layered window. Nothing but the key region may hold it.
inline constexpr QRgb kKeyColour = 0xFFFF0000;

inline constexpr int kCellSide = 48;
inline constexpr int kStripCells = 8;
inline constexpr int kStripWidth = kCellSide * kStripCells;

// Cell order in a strip: highlighted form first, then the normal one.
enum class Icon { Play, Pause, Open, Snapshot };
inline constexpr Icon kStripIcons[] = {Icon::Play, Icon::Pause, Icon::Open, Icon::Snapshot};

struct PhoneLayout {
    static constexpr int kWidth = 520;
    static constexpr int kHeight = 276;
    static constexpr Box kClose{28, 98, 38, 180};
    static constexpr Box kVideo{88, 20, 420, 256};
    static constexpr Box kProgress{424, 21, 432, 257};
    static constexpr Box kOpen{440, 40, 488, 88};
    static constexpr Box kPlay{440, 112, 488, 160};
    static constexpr Box kSnapshot{440, 184, 488, 232};
    static constexpr QRgb kButtonBackground = 0xFF131511;  // 19, 21, 17
};

struct FramedLayout {
    static constexpr int kWidth = 548;
    static constexpr int kHeight = 420;
    static constexpr int kTitleHeight = 24;
    static constexpr Box kClose{524, 0, 548, 24};
    static constexpr Box kVideo{12, 24, 524, 348};
    static constexpr Box kProgress{8, 353, 538, 356};
    static constexpr Box kOpen{12, 364, 60, 412};
    static constexpr Box kPlay{72, 364, 120, 412};
    static constexpr Box kSnapshot{132, 364, 180, 412};
    static constexpr QRgb kButtonBackground = 0xFF616161;  // 97, 97, 97
};

// Around each button the skin shows the strip's background for this many pixels, so
// that the copied cells do not show as squares.
inline constexpr int kButtonSurround = 3;

}  // namespace vq::skinart
