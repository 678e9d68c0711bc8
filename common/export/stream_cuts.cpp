#include "common/export/stream_cuts.h"

#include "common/amr_frame.h"
#include "common/byte_order.h"
#include "common/picture_headers.h"

namespace vq {
namespace {

constexpr int kNalSliceFirst = 1, kNalIdr = 5, kNalSps = 7, kNalPps = 8;

}  // namespace

void JoinedParts::append(std::span<const uint8_t> part) {
    bytes_.erase(bytes_.begin(), bytes_.begin() + ptrdiff_t(read_));
    read_ = 0;
    bytes_.insert(bytes_.end(), part.begin(), part.end());
}

std::vector<std::span<const uint8_t>> H264UnitCutter::feed(std::span<const uint8_t> part) {
    joined_.append(part);
    std::vector<std::span<const uint8_t>> units;
    for (auto rest = joined_.unread(); rest.size() >= 4; rest = joined_.unread()) {
        const uint32_t length = readU32le(rest, 0);
        if (length > rest.size() - 4)
            break;
        units.push_back(rest.subspan(4, length));
        joined_.consume(4 + size_t(length));
    }
    return units;
}

H264UnitFacts inspectH264Unit(std::span<const uint8_t> unit) {
    H264UnitFacts facts;
    forEachNal(unit, [&](int type, std::span<const uint8_t> nal) {
        if (type >= kNalSliceFirst && type <= kNalIdr)
            facts.picture = true;
        if (type == kNalIdr)
            facts.idr = true;
        if (type == kNalSps || type == kNalPps) {
            // Always a four-byte start code, whatever the stream used.
            if (nal[2] == 1)
                facts.parameterSets.push_back(0);
            facts.parameterSets.insert(facts.parameterSets.end(), nal.begin(), nal.end());
        }
    });
    return facts;
}

H264ShowOrder::H264ShowOrder(std::span<const uint8_t> extradata)
    : parser_(av_parser_init(AV_CODEC_ID_H264)), context_(avcodec_alloc_context3(nullptr)) {
    if (!parser_ || !context_) {
        parser_.reset();
        return;
    }
    parser_->flags |= PARSER_FLAG_COMPLETE_FRAMES;
    // Without its parameter sets the parser still cuts, only the order is guessed.
    giveExtradata(*context_, extradata);
}

int64_t H264ShowOrder::key(std::span<const uint8_t> unit, bool idr) {
    ++sequence_;
    if (!parser_)
        return sequence_;
    if (idr)
        ++run_;
    // The parser reads a little past its input.
    std::vector<uint8_t> padded(unit.size() + AV_INPUT_BUFFER_PADDING_SIZE);
    std::copy(unit.begin(), unit.end(), padded.begin());
    uint8_t* out = nullptr;
    int outSize = 0;
    av_parser_parse2(parser_.get(), context_.get(), &out, &outSize, padded.data(), int(unit.size()),
                     AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
    return run_ * (int64_t{1} << 33) + int64_t{parser_->output_picture_number};
}

H263PictureCutter::H263PictureCutter()
    : parser_(av_parser_init(AV_CODEC_ID_H263)), context_(avcodec_alloc_context3(nullptr)) {}

std::vector<std::vector<uint8_t>> H263PictureCutter::parse(std::span<const uint8_t> bytes,
                                                           bool flush) {
    std::vector<std::vector<uint8_t>> pictures;
    // No bytes at all tells the parser the stream has ended: an empty part is not that.
    if (!parser_ || !context_ || (bytes.empty() && !flush))
        return pictures;
    std::vector<uint8_t> padded(bytes.size() + AV_INPUT_BUFFER_PADDING_SIZE);
    std::copy(bytes.begin(), bytes.end(), padded.begin());
    size_t at = 0;
    do {
        uint8_t* out = nullptr;
        int outSize = 0;
        const int used =
            av_parser_parse2(parser_.get(), context_.get(), &out, &outSize, padded.data() + at,
                             int(bytes.size() - at), AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
        if (outSize > 0)
            pictures.emplace_back(out, out + outSize);
        // A picture start that began in the bytes before this call ends the picture
        // before it: the parser then hands the picture out having used nothing (or
        // says so with a negative count) and takes these bytes on the next call.
        if (used > 0)
            at += size_t(used);
        else if (outSize == 0)
            break;
        if (flush)
            break;
    } while (at < bytes.size());
    return pictures;
}

std::vector<std::vector<uint8_t>> H263PictureCutter::feed(std::span<const uint8_t> part) {
    return parse(part, false);
}

std::vector<std::vector<uint8_t>> H263PictureCutter::finish() {
    return parse({}, true);
}

std::vector<std::span<const uint8_t>> AmrFrameCutter::feed(std::span<const uint8_t> part) {
    joined_.append(part);
    std::vector<std::span<const uint8_t>> frames;
    for (auto rest = joined_.unread(); !rest.empty(); rest = joined_.unread()) {
        const size_t size = amrFrameSize(rest[0]);
        if (size > rest.size())
            break;
        frames.push_back(rest.first(size));
        joined_.consume(size);
    }
    return frames;
}

}  // namespace vq
