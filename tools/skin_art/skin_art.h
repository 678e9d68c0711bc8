// The four pictures of the player's face: two skins and their button strips.
#pragma once

#include <QImage>

namespace vq::skinart {

enum class SkinKind { Phone, Framed };

// Whole window pictures, pure key colour wherever the window is see-through: the
// Phone skin (also behind FullScreen) and the Framed skin, which has none.
QImage paintPhoneSkin();
QImage paintFramedSkin();

// Eight 48 x 48 cells: play, pause, open, snapshot, each highlighted then normal, on
// the ground colour of the skin behind the buttons.
QImage paintButtonStrip(SkinKind kind);

}  // namespace vq::skinart
