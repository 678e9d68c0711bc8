// Uncompressed 24-bit BMP pictures: the snapshot format and the skin resources.
// A 14-byte file header, a 40-byte info header, then rows of blue, green, red bytes,
// the bottom row first, each row padded to a multiple of 4 bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include "common/surface.h"

namespace vq {

inline constexpr size_t kBmpFileHeaderSize = 14;
inline constexpr size_t kBmpInfoHeaderSize = 40;
inline constexpr size_t kBmpPixelOffset = kBmpFileHeaderSize + kBmpInfoHeaderSize;

// Bytes of one stored row of `width` pixels, padding included.
size_t bmpRowBytes(int32_t width);

// `pixels` holds `height` rows of 0xFFRRGGBB, top row first, `stride` pixels apart.
// Empty when a size is not positive or beyond the surface limits, or `pixels` is short.
std::vector<uint8_t> encodeBmp(std::span<const uint32_t> pixels, int32_t width, int32_t height,
                               int32_t stride);

// The picture of `region` of `surface`; what lies outside the surface is black.
// Empty when the region is empty or beyond the surface limits. Hold the surface's
// lock when it is shared.
std::vector<uint8_t> encodeBmp(const Surface& surface, const Rect& region);

// Creates or replaces the file and writes `bytes`. False when the file cannot be
// created or not every byte reaches it (a short file may then be left behind).
bool writeBmpFile(const std::filesystem::path& path, std::span<const uint8_t> bytes);

// A surface holding the picture. Accepts 24-bit uncompressed pictures, bottom-up or
// top-down (negative height); nothing for anything else, for sizes beyond the surface
// limits, or for pixel data that does not fit in `bytes`.
std::optional<Surface> decodeBmp(std::span<const uint8_t> bytes);

}  // namespace vq
