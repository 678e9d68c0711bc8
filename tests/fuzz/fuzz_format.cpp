// The stateless format checks on arbitrary bytes: the file header and the record
// header with the sync-word search. Each result is compared with what the bytes
// plainly say, so a wrong answer is a finding as much as a crash is.
#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <optional>

#include "common/byte_order.h"
#include "common/recording_format.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/fuzz/fuzz_targets.h"

namespace vq::fuzz {
namespace {

// The header as the reader sees it: the input, cut or padded with zeros to 1024.
FileHeaderBytes padded(std::span<const uint8_t> input) {
    FileHeaderBytes h{};
    std::copy_n(input.begin(), std::min(input.size(), h.size()), h.begin());
    return h;
}

bool leadingTextHasH26(const FileHeaderBytes& h) {
    for (size_t i = 0; i + 2 < h.size() && h[i] != 0; ++i)
        if (h[i] == 'h' && h[i + 1] == '2' && h[i + 2] == '6')
            return true;
    return false;
}

bool naiveMagicAt(std::span<const uint8_t> b, size_t i) {
    return b[i] == 0x78 && b[i + 1] == 0x56 && b[i + 2] == 0x34 && b[i + 3] == 0x12;
}

void checkMagicSearch(std::span<const uint8_t> bytes) {
    const auto found = findRecordMagic(bytes);
    size_t first = bytes.size();
    for (size_t i = 0; i + 4 <= bytes.size(); ++i)
        if (naiveMagicAt(bytes, i)) {
            first = i;
            break;
        }
    check(found.has_value() == (first < bytes.size()), "findRecordMagic: found or not");
    check(!found || *found == first, "findRecordMagic: first offset");
}

// The nearest record that ends exactly where the input does, found plainly.
void checkRecordEndingAt(std::span<const uint8_t> bytes) {
    std::optional<size_t> plain;
    for (size_t i = 0; i + kRecordHeaderSize <= bytes.size(); ++i) {
        const auto h = checkRecordHeader(bytes.subspan(i, kRecordHeaderSize));
        if (h && h->bodySize() == bytes.size() - i - kRecordHeaderSize)
            plain = i;
    }
    check(recordEndingAt(bytes, bytes.size()) == plain, "recordEndingAt: nearest record");
}

}  // namespace

int fileHeader(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> input(data, size);
    const auto parsed = parseFileHeader(input);
    const FileHeaderBytes h = padded(input);
    check(parsed.has_value() == leadingTextHasH26(h), "parseFileHeader: acceptance");
    if (!parsed)
        return 0;
    bool h264 = true;
    for (size_t i = 0; i < 4; ++i)
        h264 = h264 && std::tolower(h[i]) == "h264"[i];
    check((parsed->codec == VideoCodec::H264) == h264, "parseFileHeader: codec");
    const int32_t n = readI32le(h, kExtradataSizeOffset);
    const bool withExtradata = h264 && n >= 1 && n <= kMaxExtradataSize;
    check(parsed->extradata.size() == (withExtradata ? size_t(n) : 0), "extradata size");
    check(std::equal(parsed->extradata.begin(), parsed->extradata.end(),
                     h.begin() + kExtradataOffset),
          "extradata bytes");
    check(parsed->width == readI32le(h, kWidthOffset) &&
              parsed->height == readI32le(h, kHeightOffset),
          "picture size");
    return 0;
}

int recordCheck(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> input(data, size);
    checkMagicSearch(input);
    // The search across a block boundary, as a seek does it: split where byte 0 says.
    if (size > 1) {
        const size_t cut = 1 + data[0] % (size - 1);
        checkMagicSearch(input.first(cut));
        checkMagicSearch(input.subspan(cut));
    }

    checkRecordEndingAt(input);

    const auto header = checkRecordHeader(input);
    if (size < kRecordHeaderSize) {
        check(!header, "checkRecordHeader: short input accepted");
        return 0;
    }
    if (!header)
        return 0;
    const RecordTime& t = header->time;
    check(t.year >= kFirstValidYear && t.year <= kLastValidYear, "year range");
    check(t.month >= 1 && t.month <= 12, "month range");
    check(t.day >= 1 && t.day <= daysInMonth(t.year, t.month), "day range");
    check(t.hour <= 23 && t.minute <= 59 && t.second <= 59, "time of day");
    // An accepted header is exactly what makeRecordHeader writes for its fields.
    const RecordHeaderBytes again =
        makeRecordHeader(t, header->tick, header->videoSize, header->audioSize);
    check(std::memcmp(again.data(), data, kRecordHeaderSize) == 0, "record header round trip");
    check(header->bodySize() == uint64_t{header->videoSize} + header->audioSize, "body size");
    return 0;
}

}  // namespace vq::fuzz
