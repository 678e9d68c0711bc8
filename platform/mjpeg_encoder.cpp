/*
 * Converts packed YUYV to full-range planar 4:2:2 and compresses it as one JPEG per call. picture_
 * and packet_ are reused between calls, and a failed setup leaves context_ null, so encode returns
 * an empty vector.
 */
#include "platform/mjpeg_encoder.h"

namespace vq {

MjpegEncoder::MjpegEncoder(int width, int height) : width_(width), height_(height) {
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
    if (codec)
        context_.reset(avcodec_alloc_context3(codec));
    picture_.reset(av_frame_alloc());
    packet_.reset(av_packet_alloc());
    if (!context_ || !picture_ || !packet_) {
        context_.reset();
        return;
    }
    AVCodecContext& c = *context_;
    c.width = width;
    c.height = height;
    c.pix_fmt = AV_PIX_FMT_YUVJ422P;
    c.color_range = AVCOL_RANGE_JPEG;
    c.time_base = {1, 20};
    // A fixed quantizer instead of a target bit rate; the quality is in lambda units, and picture_
    // carries the same value for each frame.
    c.flags |= AV_CODEC_FLAG_QSCALE;
    c.global_quality = FF_QP2LAMBDA * 4;
    picture_->format = AV_PIX_FMT_YUVJ422P;
    picture_->width = width;
    picture_->height = height;
    picture_->quality = c.global_quality;
    converter_.reset(sws_getContext(width, height, AV_PIX_FMT_YUYV422, width, height,
                                    AV_PIX_FMT_YUVJ422P, SWS_BICUBIC, nullptr, nullptr, nullptr));
    // av_frame_get_buffer needs the format, width and height set above.
    if (!converter_ || avcodec_open2(&c, codec, nullptr) < 0 ||
        av_frame_get_buffer(picture_.get(), 0) < 0) {
        context_.reset();
        return;
    }
    const int* coefficients = sws_getCoefficients(SWS_CS_ITU601);
    sws_setColorspaceDetails(converter_.get(), coefficients, 0, coefficients, 1, 0, 1 << 16,
                             1 << 16);
}

std::vector<uint8_t> MjpegEncoder::encode(std::span<const uint8_t> yuyv) {
    std::vector<uint8_t> jpeg;
    // YUYV takes two bytes a pixel, so 640 x 480 needs 614400. The encoder may still hold the last
    // picture's buffer, in which case picture_ gets a new one before it is overwritten.
    if (!context_ || yuyv.size() < size_t(width_) * size_t(height_) * 2 ||
        av_frame_make_writable(picture_.get()) < 0)
        return jpeg;
    const uint8_t* src[4] = {yuyv.data()};
    const int srcStride[4] = {width_ * 2};
    sws_scale(converter_.get(), src, srcStride, 0, height_, picture_->data, picture_->linesize);
    if (avcodec_send_frame(context_.get(), picture_.get()) < 0 ||
        avcodec_receive_packet(context_.get(), packet_.get()) < 0)
        return jpeg;
    // Copied before the unref, which gives up the packet's data.
    jpeg.assign(packet_->data, packet_->data + packet_->size);
    av_packet_unref(packet_.get());
    return jpeg;
}

}  // namespace vq
