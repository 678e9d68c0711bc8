// Little-endian reads and writes over byte spans. Every multi-byte field of the
// recording format goes through these, so the format never depends on the host.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace vq {

inline uint16_t readU16le(std::span<const uint8_t> b, size_t at) {
    return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
}

inline uint32_t readU32le(std::span<const uint8_t> b, size_t at) {
    return static_cast<uint32_t>(b[at]) | (static_cast<uint32_t>(b[at + 1]) << 8) |
           (static_cast<uint32_t>(b[at + 2]) << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

inline int32_t readI32le(std::span<const uint8_t> b, size_t at) {
    return static_cast<int32_t>(readU32le(b, at));
}

inline void writeU16le(std::span<uint8_t> b, size_t at, uint16_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}

inline void writeU32le(std::span<uint8_t> b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

inline void writeI32le(std::span<uint8_t> b, size_t at, int32_t v) {
    writeU32le(b, at, static_cast<uint32_t>(v));
}

}  // namespace vq
