// The .vqx recording file: a 1024-byte file header, then records back to back.
// Each record is a 32-byte header, a video part and an audio part. These are the
// only functions that read or write the format; recorder, player and tools share them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace vq {

inline constexpr size_t kFileHeaderSize = 1024;
inline constexpr size_t kRecordHeaderSize = 32;
// Record header plus the one unit length the recorder puts in front of each picture.
inline constexpr size_t kRecorderPrefixSize = 36;
inline constexpr uint32_t kRecordMagic = 0x12345678;
inline constexpr uint32_t kRecordKind = 0x12340008;
inline constexpr int32_t kMaxExtradataSize = 256;
inline constexpr uint16_t kFirstValidYear = 2012;
inline constexpr uint16_t kLastValidYear = 2099;
// The largest record body the recorder writes: a 191,964-byte unit and its length.
// The player steps over larger bodies unread.
inline constexpr size_t kMaxRecordBodySize = 191'968;
inline constexpr size_t kBaseRecordBufferSize = kMaxRecordBodySize + kRecordHeaderSize;

// Pictures up to 640 x 480 keep the 192,000-byte record buffer; larger ones get one that
// grows with their pixel count, as their bit rate does, so a key picture of a 1080p
// recording fits as one of 640 x 480 does.
constexpr size_t recordBufferSize(int32_t width, int32_t height) {
    constexpr uint64_t kBasePixels = 640 * 480;
    const uint64_t pixels = width > 0 && height > 0 ? uint64_t(width) * uint64_t(height) : 0;
    if (pixels <= kBasePixels)
        return kBaseRecordBufferSize;
    return size_t((kBaseRecordBufferSize * pixels + kBasePixels - 1) / kBasePixels);
}
// The largest record body the recorder writes at this size.
constexpr size_t maxRecordBodySize(int32_t width, int32_t height) {
    return recordBufferSize(width, height) - kRecordHeaderSize;
}

// The longest picture side a recorder writes.
inline constexpr int32_t kMaxPictureSide = 8192;
// The largest picture the recorder writes. Readers hold records of a larger
// header's size at this size's limit, so that no header makes them allocate more.
inline constexpr int32_t kLargestRecordedWidth = 1920;
inline constexpr int32_t kLargestRecordedHeight = 1080;
// The largest record body a reader holds for a file whose header gives this size:
// what the recorder writes at that size, at most what it writes at its largest.
// 191,968 up to 640 x 480, so a small file's larger bodies are stepped over as ever.
constexpr size_t readableBodySize(int32_t width, int32_t height) {
    constexpr uint64_t kLargest = uint64_t{kLargestRecordedWidth} * kLargestRecordedHeight;
    const uint64_t pixels = width > 0 && height > 0 ? uint64_t(width) * uint64_t(height) : 0;
    return pixels > kLargest ? maxRecordBodySize(kLargestRecordedWidth, kLargestRecordedHeight)
                             : maxRecordBodySize(width, height);
}

// Header field offsets, in file order.
inline constexpr size_t kTagOffset = 0;
inline constexpr size_t kExtradataSizeOffset = 4;
inline constexpr size_t kExtradataOffset = 8;
inline constexpr size_t kReservedEnd = 1016;
inline constexpr size_t kWidthOffset = 1016;
inline constexpr size_t kHeightOffset = 1020;

enum class VideoCodec { H264, H263 };

struct RecordTime {
    uint16_t year = 0;
    uint16_t month = 0;
    uint16_t day = 0;
    uint16_t hour = 0;
    uint16_t minute = 0;
    uint16_t second = 0;
    bool operator==(const RecordTime&) const = default;
};

struct RecordingFileHeader {
    VideoCodec codec = VideoCodec::H264;
    std::vector<uint8_t> extradata;  // empty: none
    int32_t width = 0;               // 0: size not given, keep the one known
    int32_t height = 0;
    bool sizeGiven() const { return width != 0; }
};

struct RecordHeader {
    uint32_t magic = kRecordMagic;
    uint32_t kind = kRecordKind;
    RecordTime time;
    uint32_t tick = 0;
    uint32_t videoSize = 0;
    uint32_t audioSize = 0;
    uint64_t bodySize() const { return uint64_t{videoSize} + audioSize; }
};

using FileHeaderBytes = std::array<uint8_t, kFileHeaderSize>;
using RecordHeaderBytes = std::array<uint8_t, kRecordHeaderSize>;

// The only header the recorder writes: "h264", no extradata, the capture size.
FileHeaderBytes makeFileHeader(int32_t width, int32_t height);

// `bytes` may be shorter than 1024 (a short file): the rest reads as zeros.
std::optional<RecordingFileHeader> parseFileHeader(std::span<const uint8_t> bytes);

// A size no recorder writes (a side above kMaxPictureSide, negative, or a height of
// 0 beside a width) is no size a decoder or a container takes. A width of 0 gives no
// size, whatever the height says: readers keep the one they know.
bool sizeIsRecordable(const RecordingFileHeader& header);

RecordHeaderBytes makeRecordHeader(const RecordTime& time, uint32_t tick, uint32_t videoSize,
                                   uint32_t audioSize);

// Checks everything but the body's presence: fewer than 32 bytes, a wrong magic or
// kind, or an impossible date or time give nothing.
std::optional<RecordHeader> checkRecordHeader(std::span<const uint8_t> bytes);

int daysInMonth(int year, int month);

// First offset at which 78 56 34 12 begins, at any alignment.
std::optional<size_t> findRecordMagic(std::span<const uint8_t> bytes);

// Where in `bytes` the record begins that ends exactly at `end`: a valid header whose
// body reaches `end`. Records have no link back, so this walks from a known record to
// the one before it; a sync word inside a body never chains to the next record.
// Nothing when no such record begins within `bytes`.
std::optional<size_t> recordEndingAt(std::span<const uint8_t> bytes, size_t end);

}  // namespace vq
