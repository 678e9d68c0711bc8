/*
 * Converts between 32-bit pixels and 24-bit BMP bytes in memory, with file output as a separate
 * last step. Both encoders check the size first, start from a zeroed buffer with its headers
 * filled in, and let one helper turn a top-down row number into its stored place. Decoding goes
 * the other way: it tests the header fields and the room for pixels before it makes a surface,
 * then leaves the copying to the surface. No state is kept between calls, and a refused size
 * yields an empty vector or nullopt.
 */
#include "common/bmp_file.h"

#include <algorithm>
#include <cstdio>
#include <memory>

#include "common/byte_order.h"

namespace vq {
namespace {

constexpr uint16_t kBmpType = 0x4D42;  // "BM"
constexpr uint16_t kPlanes = 1;
constexpr uint16_t kBitsPerPixel = 24;
constexpr uint32_t kCompressionNone = 0;

// Header field offsets, from the start of the file.
constexpr size_t kFileSizeOffset = 2;
constexpr size_t kPixelOffsetOffset = 10;
constexpr size_t kInfoSizeOffset = 14;
constexpr size_t kWidthOffset = 18;
constexpr size_t kHeightOffset = 22;
constexpr size_t kPlanesOffset = 26;
constexpr size_t kBitsOffset = 28;
constexpr size_t kCompressionOffset = 30;

// Takes 64-bit sizes so that neither a region's span nor the product can overflow; the sides are
// bounded before they are multiplied. Passing this is also what lets the callers narrow the sizes
// to int32_t.
bool sizeFits(int64_t width, int64_t height) {
    return width > 0 && height > 0 && width <= kMaxSurfaceSide && height <= kMaxSurfaceSide &&
           width * height <= kMaxSurfacePixels;
}

// The lowest byte of the pixel is blue and the top byte is dropped: 0xFF112233 is stored as 33 22
// 11.
void putBgr(uint8_t* out, uint32_t pixel) {
    out[0] = static_cast<uint8_t>(pixel);
    out[1] = static_cast<uint8_t>(pixel >> 8);
    out[2] = static_cast<uint8_t>(pixel >> 16);
}

// Headers and zeroed pixel rows; every number not written here is 0.
std::vector<uint8_t> blankBmp(int32_t width, int32_t height) {
    const size_t pixelBytes = bmpRowBytes(width) * static_cast<size_t>(height);
    std::vector<uint8_t> bytes(kBmpPixelOffset + pixelBytes, 0);
    writeU16le(bytes, 0, kBmpType);
    writeU32le(bytes, kFileSizeOffset, static_cast<uint32_t>(bytes.size()));
    writeU32le(bytes, kPixelOffsetOffset, static_cast<uint32_t>(kBmpPixelOffset));
    writeU32le(bytes, kInfoSizeOffset, static_cast<uint32_t>(kBmpInfoHeaderSize));
    writeI32le(bytes, kWidthOffset, width);
    writeI32le(bytes, kHeightOffset, height);
    writeU16le(bytes, kPlanesOffset, kPlanes);
    writeU16le(bytes, kBitsOffset, kBitsPerPixel);
    writeU32le(bytes, kCompressionOffset, kCompressionNone);
    return bytes;
}

// Where top-down row `y` of the picture is stored.
uint8_t* storedRow(std::vector<uint8_t>& bytes, int32_t width, int32_t height, int32_t y) {
    // `y` must lie in 0 to height - 1, since a negative difference would wrap in size_t. With a
    // height of 3, row 0 goes to stored row 2 and row 2 to stored row 0.
    return bytes.data() + kBmpPixelOffset +
           bmpRowBytes(width) * static_cast<size_t>(height - 1 - y);
}

// Ignores the result of fclose, so it serves only the paths that have already failed; success goes
// through the explicit close in writeBmpFile.
struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace

// Rounds up to a multiple of 4: 5 pixels are 15 bytes, stored as 16. A negative width counts as 0
// and gives 0.
size_t bmpRowBytes(int32_t width) {
    return (static_cast<size_t>(std::max(width, 0)) * 3 + 3) / 4 * 4;
}

std::vector<uint8_t> encodeBmp(std::span<const uint32_t> pixels, int32_t width, int32_t height,
                               int32_t stride) {
    // The last row needs only `width` pixels, not a whole stride: 3 rows of 8 pixels with a stride
    // of 10 need 2 * 10 + 8 = 28. The earlier tests make height - 1 and the stride non-negative
    // before the unsigned arithmetic.
    if (!sizeFits(width, height) || stride < width ||
        static_cast<uint64_t>(stride) * (height - 1) + width > pixels.size())
        return {};
    std::vector<uint8_t> bytes = blankBmp(width, height);
    for (int32_t y = 0; y < height; ++y) {
        const uint32_t* in = pixels.data() + static_cast<size_t>(stride) * y;
        uint8_t* out = storedRow(bytes, width, height, y);
        for (int32_t x = 0; x < width; ++x)
            putBgr(out + 3 * x, in[x]);
    }
    return bytes;
}

std::vector<uint8_t> encodeBmp(const Surface& surface, const Rect& region) {
    const int64_t width = int64_t{region.right} - region.left;
    const int64_t height = int64_t{region.bottom} - region.top;
    if (!sizeFits(width, height))
        return {};
    const auto w = static_cast<int32_t>(width);
    const auto h = static_cast<int32_t>(height);
    std::vector<uint8_t> bytes = blankBmp(w, h);
    // Only the part inside the surface is copied; the rest stays black.
    const int64_t left = std::max<int64_t>(region.left, 0);
    // The copied part is clipped in surface coordinates. A region wholly outside the surface gives
    // a black picture of the full size, not an empty result.
    const int64_t right = std::min<int64_t>(region.right, surface.width());
    const int64_t top = std::max<int64_t>(region.top, 0);
    const int64_t bottom = std::min<int64_t>(region.bottom, surface.height());
    if (left >= right || top >= bottom)
        return bytes;
    for (int64_t y = top; y < bottom; ++y) {
        const uint32_t* in = surface.row(static_cast<int32_t>(y));
        // Positions in the output count from the region's corner, not the surface's: with
        // region.left at -2, surface column 0 lands in output column 2.
        uint8_t* out = storedRow(bytes, w, h, static_cast<int32_t>(y - region.top));
        for (int64_t x = left; x < right; ++x)
            putBgr(out + 3 * (x - region.left), in[x]);
    }
    return bytes;
}

bool writeBmpFile(const std::filesystem::path& path, std::span<const uint8_t> bytes) {
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "wb"));
    if (!file)
        return false;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file.get()) == bytes.size();
    const bool flushed = std::fflush(file.get()) == 0;
    // release() hands the file to this fclose so that an error reported at closing counts too. If
    // writing or flushing failed, the release is skipped and FileCloser closes the file.
    return written && flushed && std::fclose(file.release()) == 0;
}

std::optional<Surface> decodeBmp(std::span<const uint8_t> bytes) {
    if (bytes.size() < kBmpPixelOffset || readU16le(bytes, 0) != kBmpType)
        return std::nullopt;
    // The length test above covers every fixed header offset read here, and it keeps the
    // subtraction of the file header's size below from wrapping.
    const uint32_t infoSize = readU32le(bytes, kInfoSizeOffset);
    const uint32_t pixelOffset = readU32le(bytes, kPixelOffsetOffset);
    // The later info header versions begin with the same 40 bytes.
    if (infoSize < kBmpInfoHeaderSize || infoSize > bytes.size() - kBmpFileHeaderSize ||
        pixelOffset < kBmpFileHeaderSize + infoSize)
        return std::nullopt;
    if (readU16le(bytes, kPlanesOffset) != kPlanes ||
        readU16le(bytes, kBitsOffset) != kBitsPerPixel ||
        readU32le(bytes, kCompressionOffset) != kCompressionNone)
        return std::nullopt;
    const int64_t width = readI32le(bytes, kWidthOffset);
    // Held in 64 bits because the most negative 32-bit height has no positive counterpart in 32
    // bits.
    const int64_t storedHeight = readI32le(bytes, kHeightOffset);
    const bool topDown = storedHeight < 0;
    const int64_t height = topDown ? -storedHeight : storedHeight;
    if (!sizeFits(width, height))
        return std::nullopt;
    const auto w = static_cast<int32_t>(width);
    const auto h = static_cast<int32_t>(height);
    const uint64_t pixelBytes = uint64_t{bmpRowBytes(w)} * static_cast<uint64_t>(h);
    // Compares with what is left after the offset, which is tested first, so the subtraction
    // cannot wrap.
    if (pixelOffset > bytes.size() || pixelBytes > bytes.size() - pixelOffset)
        return std::nullopt;

    Surface surface(w, h);
    const auto rows = bytes.subspan(pixelOffset, pixelBytes);
    if (!topDown) {
        surface.drawBgrBottomUp(rows, w, h, 0, 0);
        return surface;
    }
    // Each top-down row is drawn as a bottom-up picture one row high, which needs no flipping.
    const size_t rowBytes = bmpRowBytes(w);
    for (int32_t y = 0; y < h; ++y)
        surface.drawBgrBottomUp(rows.subspan(rowBytes * static_cast<size_t>(y), rowBytes), w, 1, 0,
                                y);
    return surface;
}

}  // namespace vq
