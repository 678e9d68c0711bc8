/*
 * Plays a camera from memory: each request is judged by the test's script and by whether the
 * camera is connected or in the middle of a delivery, then logged with its outcome, refusals
 * included. A grab renders a picture in the current format and hands it to the frame callback on
 * the caller's own thread before returning. While that callback runs, requests that would change
 * the connection, format, preview or callback are refused, as is a nested grab.
 */
#include "tests/support/scripted_camera.h"

#include <algorithm>
#include <utility>

namespace vq {

bool ScriptedCamera::record(CameraRequest request, int64_t argument, bool succeeded) {
    requests_.push_back({request, argument, succeeded});
    return succeeded;
}

size_t ScriptedCamera::count(CameraRequest request) const {
    return size_t(std::count_if(requests_.begin(), requests_.end(),
                                [&](const RecordedRequest& r) { return r.request == request; }));
}

// Searches from the newest request back, so a refused request's argument counts too; empty if
// there was none.
std::optional<int64_t> ScriptedCamera::lastArgument(CameraRequest request) const {
    for (auto it = requests_.rbegin(); it != requests_.rend(); ++it)
        if (it->request == request)
            return it->argument;
    return std::nullopt;
}

// Connecting again while connected succeeds and switches preview and overlay off; the format,
// sequence setup and callback are kept.
bool ScriptedCamera::connect(int driverIndex) {
    const bool ok = !script.failConnect && !delivering_;
    if (ok) {
        connected_ = true;
        preview_ = overlay_ = false;
    }
    return record(CameraRequest::Connect, driverIndex, ok);
}

bool ScriptedCamera::disconnect() {
    const bool ok = connected_ && !delivering_;
    if (ok)
        connected_ = preview_ = overlay_ = false;
    return record(CameraRequest::Disconnect, 0, ok);
}

bool ScriptedCamera::getCaps(CaptureDriverCaps& caps) {
    const bool ok = connected_ && !script.failGetCaps;
    if (ok) {
        caps = CaptureDriverCaps{};
        caps.fHasOverlay = script.hasOverlay;
        caps.fCaptureInitialized = true;
    }
    return record(CameraRequest::GetCaps, 0, ok);
}

bool ScriptedCamera::getSequenceSetup(CaptureParms& parms) {
    const bool ok = connected_ && !script.failGetSequenceSetup;
    if (ok)
        parms = parms_;
    return record(CameraRequest::GetSequenceSetup, 0, ok);
}

bool ScriptedCamera::setSequenceSetup(const CaptureParms& parms) {
    const bool ok = connected_ && !script.failSetSequenceSetup;
    if (ok)
        parms_ = parms;
    return record(CameraRequest::SetSequenceSetup, parms.dwRequestMicroSecPerFrame, ok);
}

bool ScriptedCamera::getVideoFormat(CaptureFormat& format) {
    const bool ok = connected_ && !script.failGetFormat;
    if (ok)
        format.header = this->format();
    return record(CameraRequest::GetVideoFormat, 0, ok);
}

// Accepts what a real driver could deliver: even sides, so the picture can be made.
bool ScriptedCamera::setVideoFormat(CaptureFormat& format) {
    // Copied before the caller's header is overwritten below, so the log holds what was asked for.
    const BitmapInfoHeader h = format.header;
    // An empty list of sizes restricts nothing.
    const bool offered = script.offeredSizes.empty() ||
                         std::find(script.offeredSizes.begin(), script.offeredSizes.end(),
                                   FrameSize{h.biWidth, h.biHeight}) != script.offeredSizes.end();
    const bool ok = connected_ && !delivering_ && !script.failSetFormat && isRequestableFormat(h) &&
                    h.biWidth % 2 == 0 && h.biHeight % 2 == 0 && offered;
    if (ok) {
        setFormat_ = makeBitmapInfo(h.biWidth, h.biHeight, h.biCompression);
        format.header = *setFormat_;
        // The old source draws in the former format; the next grab builds one for the new format.
        source_.reset();
    }
    requests_.push_back({CameraRequest::SetVideoFormat, 0, ok, h});
    return ok;
}

bool ScriptedCamera::setPreview(bool on) {
    const bool ok = connected_ && !delivering_;
    if (ok)
        preview_ = on;
    return record(CameraRequest::SetPreview, on, ok);
}

bool ScriptedCamera::setPreviewRate(uint32_t milliseconds) {
    return record(CameraRequest::SetPreviewRate, milliseconds, connected_ && milliseconds > 0);
}

bool ScriptedCamera::setOverlay(bool on) {
    // Switching the overlay off succeeds even where the script has none.
    const bool ok = connected_ && (script.hasOverlay || !on);
    if (ok)
        overlay_ = on;
    return record(CameraRequest::SetOverlay, on, ok);
}

bool ScriptedCamera::setFrameCallback(FrameCallback callback) {
    // Read before the move, which leaves the callback's state unspecified.
    const bool set = bool(callback);
    const bool ok = !script.failSetCallback && !delivering_;
    if (ok)
        callback_ = std::move(callback);
    return record(CameraRequest::SetFrameCallback, set, ok);
}

std::vector<FrameSize> ScriptedCamera::frameSizes() {
    record(CameraRequest::FrameSizes, 0, connected_);
    return connected_ ? script.offeredSizes : std::vector<FrameSize>{};
}

bool ScriptedCamera::grabFrame() {
    const bool ok = connected_ && !delivering_ && !script.failGrab;
    record(CameraRequest::GrabFrame, 0, ok);
    // A scripted failure decides the fault even when the camera is also disconnected.
    fault_ = ok ? GrabFault::None : script.failGrab ? script.grabFault : GrabFault::NoFrame;
    error_ = fault_ == GrabFault::CannotStream ? script.grabError : 0;
    if (!ok)
        return false;
    // Runs before the queue and format are read and before delivery begins, so a format set here
    // already applies to this picture.
    if (script.whileGrabbing)
        script.whileGrabbing();
    const uint64_t index = grabs_++;
    ScriptedFrame frame;
    if (!queued_.empty()) {
        frame = queued_.front();
        queued_.pop_front();
    }
    const BitmapInfoHeader h = format();
    if (!source_)
        source_.emplace(h.biWidth, h.biHeight, h.biCompression);
    // Without a scripted time pictures are 50 ms apart: the third successful grab has index 2 and
    // time 100.
    const uint32_t time = frame.timeCaptured.value_or(uint32_t(index * 50));
    std::span<const uint8_t> data = source_->render(index, time);
    if (frame.length && *frame.length != data.size()) {
        // A scripted length cuts the picture short or pads it with zeros: 1200 for a 1000-byte
        // picture gives its 1000 bytes and 200 zeros.
        odd_.assign(*frame.length, 0);
        std::copy_n(data.begin(), std::min(data.size(), odd_.size()), odd_.begin());
        data = odd_;
    }
    if (callback_) {
        delivering_ = true;
        callback_(VideoHeader{data, frame.flags, time});
        delivering_ = false;
        // Counted once the callback has returned; a grab without a callback succeeds uncounted.
        ++delivered_;
    }
    return true;
}

bool ScriptedCamera::stop() {
    return record(CameraRequest::Stop, 0, connected_ && !delivering_);
}

}  // namespace vq
