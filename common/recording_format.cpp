/*
 * Writes the file header and record headers as bytes, reads them back, and locates records in raw
 * bytes. Writers start from a zero-filled array and put little-endian fields at fixed offsets, so
 * whatever they leave alone reads as zero; the readers use the same offsets and give nothing for
 * bytes that fail their checks. findRecordMagic goes forward and matches the sync word alone, so
 * its hit is a candidate that still needs checkRecordHeader. recordEndingAt goes backwards and
 * makes that check itself.
 */
#include "common/recording_format.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "common/byte_order.h"

namespace vq {
namespace {

// Record header field offsets, in file order.
constexpr size_t kMagicOffset = 0;
constexpr size_t kKindOffset = 4;
constexpr size_t kTimeOffset = 8;
// The time before it is six 16-bit fields, so the tick begins at 8 + 6 * 2 = 20.
constexpr size_t kTickOffset = 20;
constexpr size_t kVideoSizeOffset = 24;
constexpr size_t kAudioSizeOffset = 28;

// Only the file's byte is folded to lower case, so `tag` must be given in lower case.
bool tagIs(const FileHeaderBytes& h, const char* tag) {
    for (int i = 0; i < 4; ++i)
        if (std::tolower(h[i]) != tag[i])
            return false;
    return true;
}

// "h26" must occur, in lower case, within the zero-terminated string at offset 0.
bool leadingStringHasH26(const FileHeaderBytes& h) {
    // With no zero in the header, `end` is the header's end and all 1024 bytes are searched.
    const auto end = std::find(h.begin(), h.end(), uint8_t{0});
    const char needle[] = {'h', '2', '6'};
    return std::search(h.begin(), end, std::begin(needle), std::end(needle)) != end;
}

// The month is checked before daysInMonth, which answers 31 for a month that does not exist.
// 2023-02-29 fails here and 2024-02-29 passes.
bool timeIsValid(const RecordTime& t) {
    if (t.year < kFirstValidYear || t.year > kLastValidYear)
        return false;
    if (t.month < 1 || t.month > 12)
        return false;
    if (t.day < 1 || t.day > daysInMonth(t.year, t.month))
        return false;
    return t.hour <= 23 && t.minute <= 59 && t.second <= 59;
}

}  // namespace

FileHeaderBytes makeFileHeader(int32_t width, int32_t height) {
    FileHeaderBytes h{};
    // Copies four characters without a terminator; the zero extradata size right behind them ends
    // the string that leadingStringHasH26 reads.
    std::memcpy(h.data() + kTagOffset, "h264", 4);
    writeI32le(h, kExtradataSizeOffset, 0);
    writeI32le(h, kWidthOffset, width);
    writeI32le(h, kHeightOffset, height);
    return h;
}

std::optional<RecordingFileHeader> parseFileHeader(std::span<const uint8_t> bytes) {
    FileHeaderBytes h{};
    // Copies at most 1024 bytes; a shorter input leaves the zeros already in `h`.
    std::copy_n(bytes.begin(), std::min(bytes.size(), h.size()), h.begin());
    if (!leadingStringHasH26(h))
        return std::nullopt;

    RecordingFileHeader out;
    // Any accepted string that does not begin with "h264" is taken as H263.
    out.codec = tagIs(h, "h264") ? VideoCodec::H264 : VideoCodec::H263;
    const int32_t extradataSize = readI32le(h, kExtradataSizeOffset);
    // A size outside 1 to 256 leaves extradata empty without refusing the file. At 256 the bytes
    // end at offset 264, well before the width at 1016.
    if (out.codec == VideoCodec::H264 && extradataSize >= 1 && extradataSize <= kMaxExtradataSize)
        out.extradata.assign(h.begin() + kExtradataOffset,
                             h.begin() + kExtradataOffset + extradataSize);
    out.width = readI32le(h, kWidthOffset);
    out.height = readI32le(h, kHeightOffset);
    return out;
}

bool sizeIsRecordable(const RecordingFileHeader& header) {
    if (!header.sizeGiven())
        return true;
    auto fits = [](int32_t side) { return side >= 1 && side <= kMaxPictureSide; };
    return fits(header.width) && fits(header.height);
}

RecordHeaderBytes makeRecordHeader(const RecordTime& time, uint32_t tick, uint32_t videoSize,
                                   uint32_t audioSize) {
    RecordHeaderBytes b{};
    writeU32le(b, kMagicOffset, kRecordMagic);
    writeU32le(b, kKindOffset, kRecordKind);
    const uint16_t fields[] = {time.year, time.month,  time.day,
                               time.hour, time.minute, time.second};
    // Year lands at offset 8 and second at 18, the order checkRecordHeader reads them in.
    for (size_t i = 0; i < 6; ++i)
        writeU16le(b, kTimeOffset + 2 * i, fields[i]);
    writeU32le(b, kTickOffset, tick);
    writeU32le(b, kVideoSizeOffset, videoSize);
    writeU32le(b, kAudioSizeOffset, audioSize);
    return b;
}

std::optional<RecordHeader> checkRecordHeader(std::span<const uint8_t> bytes) {
    // Must come first: the reads below reach up to byte 31.
    if (bytes.size() < kRecordHeaderSize)
        return std::nullopt;
    RecordHeader r;
    r.magic = readU32le(bytes, kMagicOffset);
    r.kind = readU32le(bytes, kKindOffset);
    if (r.magic != kRecordMagic || r.kind != kRecordKind)
        return std::nullopt;
    r.time.year = readU16le(bytes, kTimeOffset);
    r.time.month = readU16le(bytes, kTimeOffset + 2);
    r.time.day = readU16le(bytes, kTimeOffset + 4);
    r.time.hour = readU16le(bytes, kTimeOffset + 6);
    r.time.minute = readU16le(bytes, kTimeOffset + 8);
    r.time.second = readU16le(bytes, kTimeOffset + 10);
    if (!timeIsValid(r.time))
        return std::nullopt;
    r.tick = readU32le(bytes, kTickOffset);
    r.videoSize = readU32le(bytes, kVideoSizeOffset);
    r.audioSize = readU32le(bytes, kAudioSizeOffset);
    return r;
}

// Century years are leap only when divisible by 400: February has 29 days in 2000 and 28 in 2100.
int daysInMonth(int year, int month) {
    switch (month) {
        case 4:
        case 6:
        case 9:
        case 11:
            return 30;
        case 2:
            if (year % 400 == 0)
                return 29;
            if (year % 100 == 0)
                return 28;
            return year % 4 == 0 ? 29 : 28;
        default:
            return 31;
    }
}

std::optional<size_t> findRecordMagic(std::span<const uint8_t> bytes) {
    // kRecordMagic as its little-endian bytes lie in the file.
    const uint8_t magic[] = {0x78, 0x56, 0x34, 0x12};
    const auto it = std::search(bytes.begin(), bytes.end(), std::begin(magic), std::end(magic));
    if (it == bytes.end())
        return std::nullopt;
    return static_cast<size_t>(it - bytes.begin());
}

std::optional<size_t> recordEndingAt(std::span<const uint8_t> bytes, size_t end) {
    if (end > bytes.size() || end < kRecordHeaderSize)
        return std::nullopt;
    const uint8_t magic[] = {0x78, 0x56, 0x34, 0x12};
    // Sync words beginning a whole header or more before `end`, nearest first; the
    // search runs backwards, so the walk costs the bytes it passes.
    auto limit = bytes.begin() + long(end - kRecordHeaderSize + sizeof magic);
    // Each candidate is tried until one fits. With `end` at 100 the first limit is 72, so a sync
    // word may begin at 68 at the latest, which leaves room for a header with an empty body.
    while (true) {
        const auto found = std::find_end(bytes.begin(), limit, std::begin(magic), std::end(magic));
        if (found == limit)
            return std::nullopt;
        const size_t start = size_t(found - bytes.begin());
        // `start` is never beyond end - kRecordHeaderSize, so the subspan stays in bounds and the
        // subtraction below cannot wrap.
        const auto header = checkRecordHeader(bytes.subspan(start, kRecordHeaderSize));
        if (header && header->bodySize() == end - start - kRecordHeaderSize)
            return start;
        // Leaves only three bytes of this match in range, so the next one must begin earlier and
        // the loop always ends.
        limit = found + sizeof magic - 1;
    }
}

}  // namespace vq
