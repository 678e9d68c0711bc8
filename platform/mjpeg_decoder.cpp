/*
 * Turns one camera JPEG at a time into limited-range planar 4:2:0, or refuses it. decode makes the
 * cheap checks first, then decodePicture leaves the decoded picture in picture_, and convert
 * writes that into the caller's buffer, directly or through libswscale. A failed setup shows as a
 * null context_, which makes decode refuse each frame. Every call of decode adds one to either
 * decoded_ or damaged_.
 */
#include "platform/mjpeg_decoder.h"

#include <algorithm>
#include <cstdio>
#include <optional>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

#include "platform/jpeg_range.h"

namespace vq {
namespace {

// The 4:2:2 and 4:2:0 that cameras send take the direct path; anything else
// (4:4:4, grey) goes through libswscale.
std::optional<ChromaRows> directChromaRows(const AVFrame& p) {
    // The YUVJ formats mean full range by themselves; the plain YUV ones qualify for the direct
    // path only when the frame's color_range says so.
    const bool full = p.color_range == AVCOL_RANGE_JPEG;
    switch (p.format) {
        case AV_PIX_FMT_YUVJ422P:
            return ChromaRows::Full;
        case AV_PIX_FMT_YUVJ420P:
            return ChromaRows::Half;
        case AV_PIX_FMT_YUV422P:
            return full ? std::optional(ChromaRows::Full) : std::nullopt;
        case AV_PIX_FMT_YUV420P:
            return full ? std::optional(ChromaRows::Half) : std::nullopt;
        default:
            return std::nullopt;
    }
}

}  // namespace

bool endsWithEndOfImage(std::span<const uint8_t> jpeg) {
    size_t end = jpeg.size();
    while (end > 0 && jpeg[end - 1] == 0)
        --end;
    // The length is tested first, so an empty or all-zero frame is refused before a marker is
    // read. With FF D8 at the front and FF D9 00 00 at the back of 10 bytes, end is 8 and the
    // marker is found at 6 and 7.
    return end >= 4 && jpeg[0] == 0xFF && jpeg[1] == 0xD8 && jpeg[end - 2] == 0xFF &&
           jpeg[end - 1] == 0xD9;
}

void damageJpeg(std::vector<uint8_t>& jpeg, JpegDamage damage) {
    if (damage == JpegDamage::CutShort) {
        jpeg.resize(jpeg.size() * 6 / 10);
        return;
    }
    // Halfway between the start of the picture data (behind the SOS marker) and the end.
    size_t scan = 0;
    // The SOS length counts its own two bytes, so picture data starts at i + 2 + length: a marker
    // at 600 with length 12 gives 614, and in a frame of 2000 bytes the stray marker lands at
    // 1307.
    for (size_t i = 0; i + 3 < jpeg.size() && scan == 0; ++i)
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDA)
            scan = i + 2 + size_t(jpeg[i + 2] << 8 | jpeg[i + 3]);
    const size_t at = (scan + jpeg.size()) / 2;
    if (scan > 0 && at + 2 < jpeg.size()) {
        jpeg[at] = 0xFF;
        jpeg[at + 1] = 0xD9;
    }
}

MjpegDecoder::MjpegDecoder() {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MJPEG);
    if (codec)
        context_.reset(avcodec_alloc_context3(codec));
    if (!context_)
        return;
    // Refuse instead of concealing: a concealed picture is grey or torn where the
    // damage was, and would be recorded as if the camera had seen it.
    context_->err_recognition = AV_EF_EXPLODE | AV_EF_BUFFER | AV_EF_BITSTREAM | AV_EF_CRCCHECK;
    // decodePicture expects the picture straight after its packet; frame threads could hold it
    // back.
    context_->thread_count = 1;
    packet_.reset(av_packet_alloc());
    picture_.reset(av_frame_alloc());
    if (!packet_ || !picture_ || avcodec_open2(context_.get(), codec, nullptr) < 0)
        context_.reset();
}

MjpegDecoder::~MjpegDecoder() {
    if (damaged_ > 0)
        std::fprintf(stderr, "camera: %llu damaged JPEG frames dropped\n",
                     static_cast<unsigned long long>(damaged_));
}

bool MjpegDecoder::decode(std::span<const uint8_t> jpeg, int width, int height,
                          std::span<uint8_t> out) {
    // A negative error code for an impossible size becomes a huge size_t here, so the size check
    // below refuses it.
    const auto needed = size_t(av_image_get_buffer_size(AV_PIX_FMT_YUV420P, width, height, 1));
    const bool ok = context_ && out.size() >= needed && endsWithEndOfImage(jpeg) &&
                    decodePicture(jpeg) && convert(width, height, out);
    ++(ok ? decoded_ : damaged_);
    return ok;
}

bool MjpegDecoder::decodePicture(std::span<const uint8_t> jpeg) {
    input_.assign(jpeg.begin(), jpeg.end());
    // assign has already dropped what a longer earlier frame left, so the padding is fresh zeros.
    // packet_->size leaves it out.
    input_.resize(jpeg.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    av_packet_unref(packet_.get());
    packet_->data = input_.data();
    packet_->size = int(jpeg.size());
    av_frame_unref(picture_.get());
    if (avcodec_send_packet(context_.get(), packet_.get()) < 0 ||
        avcodec_receive_frame(context_.get(), picture_.get()) < 0)
        return false;
    return picture_->decode_error_flags == 0 && !(picture_->flags & AV_FRAME_FLAG_CORRUPT);
}

bool MjpegDecoder::convert(int width, int height, std::span<uint8_t> out) {
    const AVFrame& p = *picture_;
    // out was measured for the requested size, so a picture of another size is refused rather than
    // scaled.
    if (p.width != width || p.height != height)
        return false;
    if (const std::optional<ChromaRows> rows = directChromaRows(p)) {
        const YuvPlanes planes{p.data[0],     p.data[1],     p.data[2],
                               p.linesize[0], p.linesize[1], p.linesize[2]};
        return jpegToLimited420(planes, *rows, width, height, out);
    }
    // The converter is kept until format or size changes. If making it fails, the null pointer
    // makes the next such frame try again.
    if (!converter_ || converterFormat_ != p.format || converterWidth_ != width ||
        converterHeight_ != height) {
        converter_.reset(sws_getContext(width, height, AVPixelFormat(p.format), width, height,
                                        AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr, nullptr,
                                        nullptr));
        if (!converter_)
            return false;
        // JPEG's full range into the encoder's limited one.
        const int* coefficients = sws_getCoefficients(SWS_CS_ITU601);
        sws_setColorspaceDetails(converter_.get(), coefficients, 1, coefficients, 0, 0, 1 << 16,
                                 1 << 16);
        converterFormat_ = p.format;
        converterWidth_ = width;
        converterHeight_ = height;
    }
    // Alignment 1 packs the planes without gaps, matching the size decode checked: at 640 x 480, U
    // starts at 307200, V at 384000, and the end is 460800.
    uint8_t* planes[4] = {};
    int strides[4] = {};
    av_image_fill_arrays(planes, strides, out.data(), AV_PIX_FMT_YUV420P, width, height, 1);
    sws_scale(converter_.get(), p.data, p.linesize, 0, height, planes, strides);
    return true;
}

}  // namespace vq
