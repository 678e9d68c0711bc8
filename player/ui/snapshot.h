// Snapshots: the video area of the player window, as the last paint composed it,
// written to a 24-bit BMP file.
#pragma once

#include <string>

#include "common/surface.h"

namespace vq {

class PlayerSkin;

// `name` with ".bmp" appended unless it already ends in exactly that (case matters).
std::string snapshotFileName(std::string name);

// The part of the back buffer a snapshot holds: `videoRect` with its width rounded
// up to a multiple of 4. Columns beyond the back buffer come out black.
Rect snapshotRegion(const Rect& videoRect);

// Writes the snapshot of `videoRect` of `backBuffer` under snapshotFileName(name),
// replacing any file of that name. False when the file could not be created or
// written in full.
bool saveSnapshot(const Surface& backBuffer, const Rect& videoRect, const std::string& name);
bool saveSnapshot(const PlayerSkin& skin, const std::string& name);

}  // namespace vq
