#include "player/engine/key_picture.h"

#include <cstddef>

namespace vq {
namespace {

constexpr uint8_t kIdrSlice = 5;
constexpr uint8_t kSei = 6;
constexpr uint32_t kRecoveryPoint = 6;  // the SEI payload type
constexpr uint8_t kRbspStop = 0x80;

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

// The messages of the SEI unit whose payload starts at `at`.
bool seiHasRecoveryPoint(std::span<const uint8_t> b, size_t at) {
    uint32_t type = 0, size = 0;
    while (at < b.size() && b[at] != kRbspStop) {
        if (!seiValue(b, at, type) || !seiValue(b, at, size))
            return false;
        if (type == kRecoveryPoint)
            return true;
        at += size;
    }
    return false;
}

bool h264HoldsKey(std::span<const uint8_t> b) {
    for (size_t i = 0; i + 3 < b.size(); ++i) {
        if (b[i] != 0 || b[i + 1] != 0 || b[i + 2] != 1)
            continue;
        const uint8_t type = b[i + 3] & 0x1F;
        if (type == kIdrSlice || (type == kSei && seiHasRecoveryPoint(b, i + 4)))
            return true;
        i += 2;
    }
    return false;
}

// Bits of `b` from bit `at` on, most significant first; zeros past the end.
uint32_t bitsAt(std::span<const uint8_t> b, size_t at, int count) {
    uint32_t v = 0;
    for (int k = 0; k < count; ++k, ++at) {
        const size_t byte = at / 8;
        const uint32_t bit = byte < b.size() ? (b[byte] >> (7 - at % 8)) & 1u : 0u;
        v = (v << 1) | bit;
    }
    return v;
}

// The picture header at byte `at` (a start code) is of an intra picture. After the
// 22-bit start code and the 8-bit temporal reference, PTYPE: "10", three flags, the
// source format and, unless the format is 7 (extended header), the coding type.
bool h263IntraAt(std::span<const uint8_t> b, size_t at) {
    const size_t ptype = at * 8 + 22 + 8;
    if (ptype / 8 + 6 > b.size() || bitsAt(b, ptype, 2) != 0b10)
        return false;
    const uint32_t format = bitsAt(b, ptype + 5, 3);
    if (format == 0)
        return false;
    if (format != 7)
        return bitsAt(b, ptype + 8, 1) == 0;
    // The extended header: UFEP, the 18 optional bits when it is 1, then the
    // picture type, 0 for intra.
    const uint32_t ufep = bitsAt(b, ptype + 8, 3);
    if (ufep > 1)
        return false;
    const size_t mpptype = ptype + 11 + (ufep == 1 ? 18 : 0);
    return bitsAt(b, mpptype, 3) == 0;
}

bool h263HoldsKey(std::span<const uint8_t> b) {
    for (size_t i = 0; i + 2 < b.size(); ++i)
        if (b[i] == 0 && b[i + 1] == 0 && (b[i + 2] & 0xFC) == 0x80 && h263IntraAt(b, i))
            return true;
    return false;
}

}  // namespace

bool holdsKeyPicture(bool h263, std::span<const uint8_t> video) {
    return h263 ? h263HoldsKey(video) : h264HoldsKey(video);
}

}  // namespace vq
