/*
 * Encodes the video area of the composed back buffer as BMP bytes in memory, then hands them to
 * the file writer under the completed name.
 */
#include "player/ui/snapshot.h"

#include <vector>

#include "common/bmp_file.h"
#include "player/ui/skin.h"

namespace vq {
namespace {

constexpr std::string_view kExtension = ".bmp";

}  // namespace

std::string snapshotFileName(std::string name) {
    if (!name.ends_with(kExtension))
        name += kExtension;
    return name;
}

Rect snapshotRegion(const Rect& videoRect) {
    const int32_t w = videoRect.right - videoRect.left;
    // A width of 332 is kept; 333 leaves remainder 1 and becomes 336, with only the right edge
    // moving.
    const int32_t rounded = w % 4 ? w + 4 - w % 4 : w;
    return Rect{videoRect.left, videoRect.top, videoRect.left + rounded, videoRect.bottom};
}

bool saveSnapshot(const Surface& backBuffer, const Rect& videoRect, const std::string& name) {
    const std::vector<uint8_t> bytes = encodeBmp(backBuffer, snapshotRegion(videoRect));
    // Returning before the write leaves an existing file of that name as it was.
    if (bytes.empty())
        return false;
    return writeBmpFile(snapshotFileName(name), bytes);
}

bool saveSnapshot(const PlayerSkin& skin, const std::string& name) {
    return saveSnapshot(skin.backBuffer, skin.videoRect, name);
}

}  // namespace vq
