#include "platform/camera_test_pattern.h"

#include <utility>

namespace vq {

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
    format_ = makeBitmapInfo(asked.biWidth, asked.biHeight, asked.biCompression);
    source_.reset();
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
    if (!source_)
        source_.emplace(format_.biWidth, format_.biHeight, format_.biCompression);
    const uint32_t elapsed = clock_.tickMs() - connectTick_;
    const auto data = source_->render(frameIndex_++, elapsed);
    if (callback_) {
        delivering_ = true;
        callback_(VideoHeader{data, kVhdrDone, elapsed});
        delivering_ = false;
    }
    return true;
}

// Frames are made one grab at a time, so no sequence is ever running.
bool TestPatternCamera::stop() {
    return ready();
}

}  // namespace vq
