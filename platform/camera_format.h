// What a camera says about its pictures and how it hands one over: a
// BITMAPINFOHEADER-like format and a VIDEOHDR-like frame header.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace vq {

inline constexpr uint32_t makeFourcc(char a, char b, char c, char d) {
    return uint32_t(uint8_t(a)) | uint32_t(uint8_t(b)) << 8 | uint32_t(uint8_t(c)) << 16 |
           uint32_t(uint8_t(d)) << 24;
}

// biCompression values: uncompressed bottom-up BGR rows, packed YUYV 4:2:2, or
// planar 4:2:0 (Y, U, V planes, top-down), which JPEG cameras' frames are decoded to.
inline constexpr uint32_t kBiRgb = 0;
inline constexpr uint32_t kFourccYuy2 = makeFourcc('Y', 'U', 'Y', '2');
inline constexpr uint32_t kFourccI420 = makeFourcc('I', '4', '2', '0');

struct BitmapInfoHeader {
    uint32_t biSize = 40;
    int32_t biWidth = 0;
    int32_t biHeight = 0;  // positive: rows bottom-up
    uint16_t biPlanes = 1;
    uint16_t biBitCount = 0;
    uint32_t biCompression = kBiRgb;
    uint32_t biSizeImage = 0;
    int32_t biXPelsPerMeter = 0;
    int32_t biYPelsPerMeter = 0;
    uint32_t biClrUsed = 0;
    uint32_t biClrImportant = 0;
};

// The camera's whole format buffer: the bitmap header and driver bytes behind it.
struct CaptureFormat {
    BitmapInfoHeader header;
    std::array<uint8_t, 1280 - sizeof(BitmapInfoHeader)> driverBytes{};
};
static_assert(sizeof(CaptureFormat) == 1280);

inline constexpr uint32_t kVhdrDone = 1;
inline constexpr uint32_t kVhdrKeyframe = 8;

struct VideoHeader {
    std::span<const uint8_t> data;  // lpData; its size is dwBufferLength
    uint32_t dwFlags = kVhdrDone;
    uint32_t dwTimeCaptured = 0;
};

inline BitmapInfoHeader makeBitmapInfo(int32_t width, int32_t height, uint32_t compression) {
    BitmapInfoHeader h;
    h.biWidth = width;
    h.biHeight = height;
    h.biCompression = compression;
    h.biBitCount = compression == kBiRgb ? 24 : compression == kFourccI420 ? 12 : 16;
    h.biSizeImage = uint32_t(width) * uint32_t(height) * h.biBitCount / 8;
    return h;
}

}  // namespace vq
