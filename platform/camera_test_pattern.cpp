#include "platform/camera_test_pattern.h"

#include <utility>

#include "platform/test_flash_scene.h"

namespace vq {

TestPatternCamera::TestPatternCamera(Clock& clock, Mode mode)
    : clock_(clock),
      format_(makeBitmapInfo(320, 240, mode == Mode::Mjpeg ? kFourccI420 : kFourccYuy2)),
      mode_(mode) {
    if (mode == Mode::Mjpeg)
        decoder_.emplace();
}

bool TestPatternCamera::connect(int driverIndex) {
    if (driverIndex != 0 || delivering_)
        return false;
    connected_ = true;
    preview_ = false;
    connectTick_ = clock_.tickMs();
    frameIndex_ = 0;
    return true;
}

bool TestPatternCamera::disconnect() {
    if (!ready())
        return false;
    connected_ = false;
    preview_ = false;
    return true;
}

bool TestPatternCamera::getCaps(CaptureDriverCaps& caps) {
    if (!connected_)
        return false;
    caps = CaptureDriverCaps{};
    caps.fCaptureInitialized = true;
    return true;
}

bool TestPatternCamera::getSequenceSetup(CaptureParms& parms) {
    if (!connected_)
        return false;
    parms = parms_;
    return true;
}

// Frames are rendered on demand, so the frame period only describes what a
// caller asked for; it is kept and reported back.
bool TestPatternCamera::setSequenceSetup(const CaptureParms& parms) {
    if (!connected_)
        return false;
    parms_ = parms;
    return true;
}

bool TestPatternCamera::getVideoFormat(CaptureFormat& format) {
    if (!connected_)
        return false;
    format.header = format_;
    return true;
}

bool TestPatternCamera::setVideoFormat(CaptureFormat& format) {
    const BitmapInfoHeader& asked = format.header;
    // The pattern is drawn in 2 x 2 blocks of chroma, so both sides must be even.
    if (!ready() || !isRequestableFormat(asked) || asked.biWidth > kMaxSide ||
        asked.biHeight > kMaxSide || asked.biWidth % 2 != 0 || asked.biHeight % 2 != 0)
        return false;
    // A JPEG camera's frames are decoded to 4:2:0, whatever was asked.
    const uint32_t compression = mode_ == Mode::Mjpeg ? kFourccI420 : asked.biCompression;
    format_ = makeBitmapInfo(asked.biWidth, asked.biHeight, compression);
    source_.reset();
    encoder_.reset();
    format.header = format_;
    return true;
}

bool TestPatternCamera::setPreview(bool on) {
    if (!ready())
        return false;
    preview_ = on;
    return true;
}

bool TestPatternCamera::setPreviewRate(uint32_t milliseconds) {
    if (!connected_ || milliseconds == 0)
        return false;
    previewRateMs_ = milliseconds;
    return true;
}

// There is no picture to show without the program drawing it.
bool TestPatternCamera::setOverlay(bool on) {
    return connected_ && !on;
}

bool TestPatternCamera::setFrameCallback(FrameCallback callback) {
    if (delivering_)
        return false;
    callback_ = std::move(callback);
    return true;
}

bool TestPatternCamera::grabFrame() {
    fault_ = ready() ? GrabFault::None : GrabFault::NoFrame;
    if (!ready())
        return false;
    const uint32_t elapsed = clock_.tickMs() - connectTick_;
    const auto data = nextFrame(elapsed);
    if (data.empty()) {
        fault_ = GrabFault::NoFrame;
        return false;
    }
    if (callback_) {
        delivering_ = true;
        callback_(VideoHeader{data, kVhdrDone, elapsed});
        delivering_ = false;
    }
    return true;
}

// The next picture as the camera delivers it; empty for a damaged JPEG, dropped.
std::span<const uint8_t> TestPatternCamera::nextFrame(uint32_t elapsed) {
    const int w = format_.biWidth, h = format_.biHeight;
    const uint64_t index = frameIndex_++;
    if (mode_ != Mode::Mjpeg) {
        if (!source_)
            source_.emplace(w, h, format_.biCompression);
        const auto picture = source_->render(index, elapsed);
        if (mode_ == Mode::Raw)
            return picture;
        flashFrame_.assign(picture.begin(), picture.end());
        TestFlashScene::paint(flashFrame_, format_, TestFlashScene::litAt(clock_.monotonicNs()));
        return flashFrame_;
    }
    if (!source_) {
        source_.emplace(w, h, kFourccYuy2);
        encoder_.emplace(w, h);
        i420_.assign(format_.biSizeImage, 0);
        jpegs_.assign(kDamageEvery, {});
    }
    // The pictures of one round are encoded once: a camera encodes in its own chip,
    // so encoding must not weigh on the recorder's share of the machine.
    std::vector<uint8_t>& encoded = jpegs_[index % kDamageEvery];
    if (encoded.empty())
        encoded = encoder_->encode(source_->render(index % kDamageEvery, elapsed));
    std::vector<uint8_t> jpeg = encoded;
    if (index % kDamageEvery == kCutShortAt)
        damageJpeg(jpeg, JpegDamage::CutShort);
    else if (index % kDamageEvery == kStrayMarkerAt)
        damageJpeg(jpeg, JpegDamage::StrayMarker);
    if (!decoder_->decode(jpeg, w, h, i420_))
        return {};
    return i420_;
}

// Frames are made one grab at a time, so no sequence is ever running.
bool TestPatternCamera::stop() {
    return ready();
}

}  // namespace vq
