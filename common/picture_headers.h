// What the bytes of a picture say about it without a decoder: the NAL units of an
// H.264 unit and the header of an H.263 picture. The export cuts and orders by
// them, and the player's seek looks for key pictures with them.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <span>

namespace vq {

// Calls onNal(type, bytes-with-start-code) for each NAL unit after a 00 00 01 start
// code (Annex B).
template <typename F>
void forEachNal(std::span<const uint8_t> b, F&& onNal) {
    size_t start = std::numeric_limits<size_t>::max();  // of the current NAL's start code
    size_t payload = 0;
    auto emit = [&](size_t end) {
        if (start != std::numeric_limits<size_t>::max() && payload < end)
            onNal(b[payload] & 0x1F, b.subspan(start, end - start));
    };
    for (size_t i = 0; i + 2 < b.size(); ++i) {
        if (b[i] != 0 || b[i + 1] != 0 || b[i + 2] != 1)
            continue;
        // A zero before 00 00 01 belongs to the four-byte start code.
        const size_t codeStart = i > 0 && b[i - 1] == 0 ? i - 1 : i;
        emit(codeStart);
        start = codeStart;
        payload = i + 3;
        i += 2;
    }
    emit(b.size());
}

// What an H.263 picture header says: intra (the picture needs no other) and the
// picture size when it is one of the standard formats (else 0).
struct H263PictureFacts {
    bool intra = false;
    int width = 0;
    int height = 0;
};
// `picture` begins with the picture start code; nothing when it does not, or when
// its header is not one a decoder would take.
std::optional<H263PictureFacts> readH263Header(std::span<const uint8_t> picture);

}  // namespace vq
