#include "recorder/frame_encoder.h"

#include <algorithm>
#include <cstring>

#include "common/amr_frame.h"
#include "common/byte_order.h"
#include "recorder/capture_size.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
}

namespace vq {
namespace {

constexpr int64_t kBasePixels = 640 * 480;
constexpr int64_t kBaseBitRate = 400'000;
constexpr size_t kBasePictureBuffer = 480'000;

int64_t pixelsOf(int32_t width, int32_t height) {
    return width > 0 && height > 0 ? int64_t(width) * height : 0;
}

}  // namespace

// During a leap second the local time reads second 60, which readers take for a
// damaged record and stop at: it is written as 59.
CaptureStamp captureMoment(Clock& clock) {
    CaptureStamp stamp{clock.localTime(), clock.tickMs(), clock.monotonicNs()};
    stamp.time.second = std::min<uint16_t>(stamp.time.second, 59);
    return stamp;
}

int64_t bitRateFor(int32_t width, int32_t height) {
    return std::max(kBasePixels, pixelsOf(width, height)) * kBaseBitRate / kBasePixels;
}

const char* presetFor(int32_t width, int32_t height) {
    return pixelsOf(width, height) <= kBasePixels ? "medium" : "superfast";
}

size_t pictureBufferSize(int32_t width, int32_t height) {
    return std::max(kBasePictureBuffer, size_t(pixelsOf(width, height)) * 3 / 2);
}

FrameEncoder::FrameEncoder(RecorderState& state, Clock& clock, EncoderSettings settings)
    : state_(state), clock_(clock), settings_(settings), recordBuffer_(recordBufferSize(0, 0)) {}

FrameEncoder::~FrameEncoder() {
    closeEncoder();
    setRecordingFile(false);
}

bool FrameEncoder::openEncoder() {
    freeEncoder();
    format_ = state_.captureFormat.header;
    const bool rgb = format_.biCompression == kBiRgb;
    encodedSize_ = plannedSize();

    encoderCodec_ = avcodec_find_encoder(AV_CODEC_ID_H264);
    if (encoderCodec_)
        encoderContext_.reset(avcodec_alloc_context3(encoderCodec_));
    if (!encoderContext_) {
        freeEncoder();
        return false;
    }
    AVCodecContext& c = *encoderContext_;
    c.codec_type = AVMEDIA_TYPE_VIDEO;
    c.width = encodedSize_.width;
    c.height = encodedSize_.height;
    c.bit_rate = settings_.bitRate > 0 ? settings_.bitRate : bitRateFor(c.width, c.height);
    c.time_base = settings_.timeBase;
    c.gop_size = settings_.gopSize;
    c.max_b_frames = settings_.maxBFrames;
    c.pix_fmt = AV_PIX_FMT_YUV420P;
    c.thread_count = settings_.threadCount;
    // Slices, not frames: frame threads hold a picture back each.
    if (settings_.threadCount != 1)
        c.thread_type = FF_THREAD_SLICE;

    picture_.reset(av_frame_alloc());
    packet_.reset(av_packet_alloc());
    const std::string preset =
        settings_.preset.empty() ? presetFor(c.width, c.height) : settings_.preset;
    if (c.priv_data)
        av_opt_set(c.priv_data, "preset", preset.c_str(), 0);
    if (!picture_ || !packet_ || avcodec_open2(&c, encoderCodec_, nullptr) < 0) {
        freeEncoder();
        return false;
    }
    picture_->format = AV_PIX_FMT_YUV420P;
    picture_->width = c.width;
    picture_->height = c.height;
    const AVPixelFormat source = rgb                                    ? AV_PIX_FMT_BGR24
                                 : format_.biCompression == kFourccI420 ? AV_PIX_FMT_YUV420P
                                                                        : AV_PIX_FMT_YUYV422;
    converter_.reset(sws_getContext(format_.biWidth, format_.biHeight, source, c.width, c.height,
                                    AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr, nullptr, nullptr));
    const int pictureBytes = av_image_get_buffer_size(AV_PIX_FMT_YUV420P, c.width, c.height, 1);
    if (!converter_ || size_t(pictureBytes) > pictureBufferSize(c.width, c.height) ||
        av_frame_get_buffer(picture_.get(), 0) < 0) {
        freeEncoder();
        return false;
    }
    // Once per size, never per picture; a file still open keeps its records whole.
    const size_t recordBytes = recordBufferSize(c.width, c.height);
    if (recordBuffer_.size() != recordBytes)
        recordBuffer_.assign(recordBytes, 0);
    nextPts_ = 0;
    stampsIn_ = stampsOut_ = 0;
    return true;
}

FrameSize FrameEncoder::plannedSize() const {
    const BitmapInfoHeader& f = state_.captureFormat.header;
    // Width first: the UI thread writes the height before it.
    const FrameSize box{state_.captureWidth.load(std::memory_order_acquire),
                        state_.captureHeight.load(std::memory_order_acquire)};
    return encodeSizeFor({f.biWidth, f.biHeight}, box);
}

void FrameEncoder::closeEncoder() {
    if (encoderContext_ && writer_.isOpen() &&
        avcodec_send_frame(encoderContext_.get(), nullptr) >= 0)
        receivePackets();
    freeEncoder();
}

void FrameEncoder::freeEncoder() {
    converter_.reset();
    encoderCodec_ = nullptr;
    encoderContext_.reset();
    picture_.reset();
    packet_.reset();
}

void FrameEncoder::setRecordingFile(bool on) {
    if (!on) {
        finishFile();
        return;
    }
    if (writer_.isOpen())
        return;
    state_.recordStartTick.store(clock_.tickMs(), std::memory_order_release);
    // A cut carries sound over to the next file; a new recording starts without any.
    soundWaiting_.clear();
    startFile(clock_.localTime());
}

void FrameEncoder::continueInNewFile(const RecordTime& start) {
    if (!writer_.isOpen())
        return;
    finishFile();
    if (const int32_t failed = state_.recordingFailed.load(std::memory_order_acquire))
        state_.failedBeforeCut.store(failed, std::memory_order_release);
    startFile(start);
}

void FrameEncoder::startFileFrom(const CaptureStamp& first) {
    if (writer_.isOpen())
        return;
    state_.recordStartTick.store(first.tick, std::memory_order_release);
    startFile(first.time);
}

void FrameEncoder::appendHeldRecord(std::span<const uint8_t> record) {
    if (!writer_.isOpen() || state_.recordingFailed.load(std::memory_order_acquire))
        return;
    // The first held record's sound is from before the file's first picture: left out,
    // as writeRecord leaves it out, so that the file's sound begins with its picture.
    const auto header = checkRecordHeader(record);
    if (recordsWritten_ == 0 && header && header->audioSize > 0 &&
        record.size() >= kRecordHeaderSize + header->videoSize &&
        recordBuffer_.size() >= kRecordHeaderSize + header->videoSize) {
        const auto bare = makeRecordHeader(header->time, header->tick, header->videoSize, 0);
        std::copy(bare.begin(), bare.end(), recordBuffer_.begin());
        std::copy_n(record.begin() + kRecordHeaderSize, header->videoSize,
                    recordBuffer_.begin() + kRecordHeaderSize);
        record =
            std::span<const uint8_t>(recordBuffer_.data(), kRecordHeaderSize + header->videoSize);
    }
    if (writer_.appendRecord(record))
        ++recordsWritten_;
    else
        state_.recordingFailed.store(kRecordingNotWritten, std::memory_order_release);
}

void FrameEncoder::finishFile() {
    if (!writer_.isOpen())
        return;
    if (encoderContext_) {
        closeEncoder();
        openEncoder();
    }
    if (recordsWritten_ == 0 && !state_.recordingFailed.load(std::memory_order_acquire))
        state_.recordingFailed.store(kRecordingWithoutPictures, std::memory_order_release);
    const std::filesystem::path path = writer_.path();
    writer_.close();
    if (state_.recordingClosed)
        state_.recordingClosed(path);
}

void FrameEncoder::startFile(const RecordTime& start) {
    recordsWritten_ = 0;
    const auto path = RecordingWriter::recordingPath(state_.recordingsFolder, start);
    // The header describes the pictures that follow, whatever size was asked for.
    const FrameSize size = encoderOpen() ? encodedSize_ : plannedSize();
    const bool ok = writer_.open(path, size.width, size.height);
    // No encoder: not one picture can reach this file, which the overlay shows at once.
    const int32_t failed = !ok              ? kRecordingNotWritten
                           : !encoderOpen() ? kRecordingWithoutPictures
                                            : 0;
    state_.recordingFailed.store(failed, std::memory_order_release);
}

bool FrameEncoder::convert(const VideoHeader& frame) {
    const int w = format_.biWidth;
    const int h = format_.biHeight;
    const uint8_t* src[4] = {};
    int srcStride[4] = {};
    if (format_.biCompression == kBiRgb) {
        // The converter reads three bytes a pixel: only 24-bit rows are safe to hand it.
        const int64_t rowBytes = int64_t(format_.biBitCount) * w / 8;
        if (format_.biBitCount != 24 || rowBytes * h != int64_t(frame.data.size()))
            return false;
        // Rows arrive bottom-up: start at the last one and walk backwards.
        src[0] = frame.data.data() + (h - 1) * rowBytes;
        srcStride[0] = -int(rowBytes);
    } else if (format_.biCompression == kFourccI420) {
        // Already 4:2:0: the converter copies it, or scales it into the size asked.
        if (int64_t(w) * h * 3 / 2 > int64_t(frame.data.size()) || w % 2 != 0 || h % 2 != 0)
            return false;
        av_image_fill_arrays(const_cast<uint8_t**>(src), srcStride, frame.data.data(),
                             AV_PIX_FMT_YUV420P, w, h, 1);
    } else {
        if (int64_t(w) * h * 2 > int64_t(frame.data.size()))
            return false;
        src[0] = frame.data.data();
        srcStride[0] = w * 2;
    }
    if (av_frame_make_writable(picture_.get()) < 0)
        return false;
    sws_scale(converter_.get(), src, srcStride, 0, h, picture_->data, picture_->linesize);
    return true;
}

void FrameEncoder::encodeFrame(const VideoHeader& frame) {
    encodeFrame(frame, captureMoment(clock_));
}

void FrameEncoder::encodeFrame(const VideoHeader& frame, const CaptureStamp& stamp) {
    if ((!writer_.isOpen() && !sink_) || !state_.recording.load(std::memory_order_acquire) ||
        !encoderContext_)
        return;
    if (stampsIn_ - stampsOut_ == stamps_.size() || !convert(frame))
        return;
    picture_->pts = nextPts_++;
    if (avcodec_send_frame(encoderContext_.get(), picture_.get()) < 0)
        return;
    stamps_[stampsIn_++ % stamps_.size()] = stamp;
    receivePackets();
}

void FrameEncoder::receivePackets() {
    while (avcodec_receive_packet(encoderContext_.get(), packet_.get()) >= 0) {
        // One packet leaves per picture that went in; never more than went in.
        const CaptureStamp stamp =
            stampsOut_ < stampsIn_ ? stamps_[stampsOut_++ % stamps_.size()] : captureMoment(clock_);
        writeRecord(*packet_, stamp);
        av_packet_unref(packet_.get());
    }
}

// The bytes of the whole sound frames waiting that fit in `room`, oldest first.
size_t FrameEncoder::soundFitting(size_t room) const {
    size_t bytes = 0;
    while (bytes < soundWaiting_.size()) {
        const size_t frame = amrFrameSize(soundWaiting_[bytes]);
        if (bytes + frame > std::min(room, soundWaiting_.size()))
            break;
        bytes += frame;
    }
    return bytes;
}

void FrameEncoder::writeRecord(const AVPacket& packet, const CaptureStamp& stamp) {
    // Held records carry their sound too, so that a file made of them has it.
    if (sound_ && (writer_.isOpen() || sink_)) {
        const std::vector<uint8_t> sound = sound_(stamp.monotonicNs);
        soundWaiting_.insert(soundWaiting_.end(), sound.begin(), sound.end());
    }
    // Nothing more reaches a failed file: its sound is not kept for it either. A file's
    // sound begins at its first picture, as players start it there: what was captured
    // before (a picture's interval, after a cut) would put all of it that much late.
    if (state_.recordingFailed.load(std::memory_order_acquire) ||
        (writer_.isOpen() && recordsWritten_ == 0))
        soundWaiting_.clear();
    if (packet.size <= 0 || size_t(packet.size) > maxUnitSize() || (!writer_.isOpen() && !sink_) ||
        state_.recordingFailed.load(std::memory_order_acquire))
        return;
    const auto n = uint32_t(packet.size);
    const auto a = uint32_t(soundFitting(maxUnitSize() - n));
    const auto header = makeRecordHeader(stamp.time, stamp.tick, n + 4, a);
    std::copy(header.begin(), header.end(), recordBuffer_.begin());
    writeU32le(recordBuffer_, kRecordHeaderSize, n);
    std::memcpy(recordBuffer_.data() + kRecorderPrefixSize, packet.data, n);
    std::copy_n(soundWaiting_.begin(), a, recordBuffer_.begin() + kRecorderPrefixSize + n);
    soundWaiting_.erase(soundWaiting_.begin(), soundWaiting_.begin() + a);
    const std::span<const uint8_t> record(recordBuffer_.data(), kRecorderPrefixSize + n + a);
    if (!writer_.isOpen()) {
        sink_->take(record, stamp, (packet.flags & AV_PKT_FLAG_KEY) != 0);
        return;
    }
    if (writer_.appendRecord(record))
        ++recordsWritten_;
    else
        state_.recordingFailed.store(kRecordingNotWritten, std::memory_order_release);
}

}  // namespace vq
