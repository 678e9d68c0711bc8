// Cutting a recording's video and sound parts into what a container stores: whole
// pictures and whole AMR-NB frames. Each part continues the stream of the record
// before it, as the player reads them, so a picture or a frame may span records.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "common/av_handles.h"
#include "common/picture_headers.h"

namespace vq {

// Bytes carried from part to part; what has been cut off the front is dropped at
// the next append, so the spans handed out stay valid until then.
class JoinedParts {
public:
    void append(std::span<const uint8_t> part);
    std::span<const uint8_t> unread() const { return std::span(bytes_).subspan(read_); }
    void consume(size_t n) { read_ += n; }

private:
    std::vector<uint8_t> bytes_;
    size_t read_ = 0;
};

// H.264: the joined video parts are units, each led by its 32-bit little-endian length.
class H264UnitCutter {
public:
    // The units this part completes.
    std::vector<std::span<const uint8_t>> feed(std::span<const uint8_t> part);
    size_t pendingBytes() const { return joined_.unread().size(); }

private:
    JoinedParts joined_;
};

// What the NAL units of one H.264 unit (start codes, Annex B) say about it.
struct H264UnitFacts {
    bool picture = false;                // holds a slice
    bool idr = false;                    // starts afresh: a cut may begin here
    std::vector<uint8_t> parameterSets;  // its SPS and PPS, each after a start code
};
H264UnitFacts inspectH264Unit(std::span<const uint8_t> unit);

// The order pictures are shown in, from their picture order counts as FFmpeg's
// H.264 parser reads them; an IDR picture begins a new run of counts.
class H264ShowOrder {
public:
    explicit H264ShowOrder(std::span<const uint8_t> extradata);
    // Call for each picture in decoding order; a larger key is shown later.
    int64_t key(std::span<const uint8_t> unit, bool idr);
    // The picture size the last sequence parameters gave, 0 before any.
    int width() const { return parser_ ? parser_->width : 0; }
    int height() const { return parser_ ? parser_->height : 0; }

private:
    ParserPtr parser_;
    CodecContextPtr context_;
    int64_t run_ = 0;
    int64_t sequence_ = 0;  // keys by arrival when the parser is missing
};

// H.263: the joined video parts are a plain stream; FFmpeg's parser finds where
// each picture begins, as it does for the player.
class H263PictureCutter {
public:
    H263PictureCutter();
    std::vector<std::vector<uint8_t>> feed(std::span<const uint8_t> part);
    // The picture still held at the end of the stream.
    std::vector<std::vector<uint8_t>> finish();

private:
    std::vector<std::vector<uint8_t>> parse(std::span<const uint8_t> bytes, bool flush);
    ParserPtr parser_;
    CodecContextPtr context_;
};

// AMR-NB: the joined sound parts are frames, each sized by its header byte.
class AmrFrameCutter {
public:
    std::vector<std::span<const uint8_t>> feed(std::span<const uint8_t> part);
    size_t pendingBytes() const { return joined_.unread().size(); }

private:
    JoinedParts joined_;
};

}  // namespace vq
