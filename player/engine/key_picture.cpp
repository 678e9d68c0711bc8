#include "player/engine/key_picture.h"

#include <cstddef>

#include "common/picture_headers.h"

namespace vq {
namespace {

constexpr int kIdrSlice = 5;
constexpr int kSei = 6;
constexpr uint32_t kRecoveryPoint = 6;  // the SEI payload type
constexpr uint8_t kRbspStop = 0x80;
// An H.263 picture header up to its longest picture type: start code, temporal
// reference, PTYPE and the extended header's options. One cut shorter is no key.
constexpr size_t kH263HeaderBytes = 9;

// A SEI value coded as a run of 0xFF bytes and a last byte below it, added up.
bool seiValue(std::span<const uint8_t> b, size_t& at, uint32_t& value) {
    value = 0;
    while (at < b.size() && b[at] == 0xFF)
        value += 0xFF, ++at;
    if (at >= b.size())
        return false;
    value += b[at++];
    return true;
}

// The messages of a SEI unit, `payload` being what follows its NAL header byte.
bool seiHasRecoveryPoint(std::span<const uint8_t> payload) {
    size_t at = 0;
    uint32_t type = 0, size = 0;
    while (at < payload.size() && payload[at] != kRbspStop) {
        if (!seiValue(payload, at, type) || !seiValue(payload, at, size))
            return false;
        if (type == kRecoveryPoint)
            return true;
        at += size;
    }
    return false;
}

bool h264HoldsKey(std::span<const uint8_t> b) {
    bool key = false;
    forEachNal(b, [&key](int type, std::span<const uint8_t> nal) {
        // The NAL header byte follows a three- or four-byte start code.
        const size_t header = nal[2] == 1 ? 3 : 4;
        key = key || type == kIdrSlice ||
              (type == kSei && seiHasRecoveryPoint(nal.subspan(header + 1)));
    });
    return key;
}

bool h263HoldsKey(std::span<const uint8_t> b) {
    for (size_t i = 0; i + kH263HeaderBytes <= b.size(); ++i) {
        if (b[i] != 0 || b[i + 1] != 0 || (b[i + 2] & 0xFC) != 0x80)
            continue;
        if (const auto facts = readH263Header(b.subspan(i)); facts && facts->intra)
            return true;
    }
    return false;
}

}  // namespace

bool holdsKeyPicture(bool h263, std::span<const uint8_t> video) {
    return h263 ? h263HoldsKey(video) : h264HoldsKey(video);
}

}  // namespace vq
