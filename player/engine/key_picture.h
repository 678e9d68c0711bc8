// Which records a decoder can start at: a record whose video part holds a picture
// that refers to no earlier one. A seek lands on such a record, so that its first
// picture comes from the first record decoded. Read from the bytes alone, without a
// decoder; a wrong answer costs only time, since the video thread still draws
// nothing before the decoder marks a picture as key.
#pragma once

#include <cstdint>
#include <span>

namespace vq {

// H.264 (the recorder's length-prefixed units of start-code streams): an IDR slice
// or a recovery point message. H.263: a byte-aligned picture start whose picture
// type is intra, in the plain or the extended picture header.
bool holdsKeyPicture(bool h263, std::span<const uint8_t> video);

}  // namespace vq
