// JPEG camera frames (MJPEG) into the planar 4:2:0 pictures the recorder takes.
// USB cameras send damaged frames now and then, cut short or with broken bytes;
// a frame whose damage shows (cut short, a scan that does not decode cleanly, a
// stray marker) is refused and counted, never shown or recorded concealed. JPEG
// has no checksum: bytes changed into other valid codes cannot be told apart.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "common/av_handles.h"

namespace vq {

class MjpegDecoder {
public:
    MjpegDecoder();
    // Says on standard error how many damaged frames it dropped, if any.
    ~MjpegDecoder();
    MjpegDecoder(const MjpegDecoder&) = delete;
    MjpegDecoder& operator=(const MjpegDecoder&) = delete;

    // Decodes `jpeg` into `out`: width x height planar 4:2:0 (Y, then U, then V)
    // in limited range, the one conversion on the way. False, counting it as
    // damaged, for a frame that is cut short, fails to decode cleanly or is not of
    // that size.
    bool decode(std::span<const uint8_t> jpeg, int width, int height, std::span<uint8_t> out);

    uint64_t decodedFrames() const { return decoded_; }
    uint64_t damagedFrames() const { return damaged_; }

private:
    bool decodePicture(std::span<const uint8_t> jpeg);
    bool convert(int width, int height, std::span<uint8_t> out);

    CodecContextPtr context_;
    PacketPtr packet_;
    FramePtr picture_;
    SwsPtr converter_;
    int converterFormat_ = -1, converterWidth_ = 0, converterHeight_ = 0;
    std::vector<uint8_t> input_;  // the frame with the zero padding the decoder may read
    uint64_t decoded_ = 0;
    uint64_t damaged_ = 0;
};

// Whether a JPEG ends with its end-of-image marker, after any zero padding the
// camera added: a frame cut short by a lost USB packet does not.
bool endsWithEndOfImage(std::span<const uint8_t> jpeg);

// Damage as USB cameras deliver it, made on purpose for tests: the frame cut to
// 60 %, or an end-of-image marker written over the middle of its picture data.
enum class JpegDamage { CutShort, StrayMarker };
void damageJpeg(std::vector<uint8_t>& jpeg, JpegDamage damage);

}  // namespace vq
