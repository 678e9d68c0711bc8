// A camera driver that does what a test tells it and remembers what it was asked.
// Frames are real synthetic pictures of the format last set, so what is built on
// top can encode and draw them; each can carry chosen flags or a wrong length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <vector>

#include "platform/camera_driver.h"
#include "platform/synthetic_camera.h"

namespace vq {

enum class CameraRequest {
    Connect,
    Disconnect,
    GetCaps,
    GetSequenceSetup,
    SetSequenceSetup,
    GetVideoFormat,
    SetVideoFormat,
    SetPreview,
    SetPreviewRate,
    SetOverlay,
    SetFrameCallback,
    FrameSizes,
    GrabFrame,
    Stop,
};

// One request as made: its argument where it has a plain one (driver index,
// on/off, milliseconds, callback set or cleared, frame period), the format asked
// for by SetVideoFormat, and what the fake answered.
struct RecordedRequest {
    CameraRequest request;
    int64_t argument = 0;
    bool succeeded = false;
    BitmapInfoHeader format{};
};

// What the fake does; change it at any time, effects start with the next request.
struct CameraScript {
    bool failConnect = false;
    bool failSetCallback = false;
    bool failGetCaps = false;
    bool hasOverlay = false;
    bool failGetSequenceSetup = false;
    bool failSetSequenceSetup = false;
    bool failGetFormat = false;
    bool failSetFormat = false;
    bool failGrab = false;
    // Why a failed grab failed: the camera lost (DeviceGone, StreamBroken),
    // refusing to stream (CannotStream, for the reason in grabError) or merely
    // late (NoFrame).
    GrabFault grabFault = GrabFault::NoFrame;
    int grabError = 0;
    // The sizes offered; when not empty, setVideoFormat takes only these.
    std::vector<FrameSize> offeredSizes{};
    // The format reported before any is set.
    BitmapInfoHeader initialFormat = makeBitmapInfo(320, 240, kFourccYuy2);
    // Runs inside each grab that delivers, before the frame is handed on: what the
    // grab costs, such as a clock moved on.
    std::function<void()> whileGrabbing{};
};

// A frame to deliver in place of the default (flags 1, exact length).
struct ScriptedFrame {
    uint32_t flags = kVhdrDone;
    std::optional<size_t> length;          // bytes handed over; the picture is cut or zero-padded
    std::optional<uint32_t> timeCaptured;  // default: 50 ms a grab
};

class ScriptedCamera final : public CameraDriver {
public:
    ScriptedCamera() = default;
    explicit ScriptedCamera(CameraScript script) : script(script) {}

    bool connect(int driverIndex) override;
    bool disconnect() override;
    bool getCaps(CaptureDriverCaps& caps) override;
    bool getSequenceSetup(CaptureParms& parms) override;
    bool setSequenceSetup(const CaptureParms& parms) override;
    bool getVideoFormat(CaptureFormat& format) override;
    bool setVideoFormat(CaptureFormat& format) override;
    bool setPreview(bool on) override;
    bool setPreviewRate(uint32_t milliseconds) override;
    bool setOverlay(bool on) override;
    bool setFrameCallback(FrameCallback callback) override;
    std::vector<FrameSize> frameSizes() override;
    bool grabFrame() override;
    GrabFault grabFault() const override { return fault_; }
    int grabError() const override { return error_; }
    bool stop() override;

    // Frames for the next grabs, in order; once used up, grabs deliver defaults.
    void queueFrame(ScriptedFrame frame) { queued_.push_back(frame); }

    const std::vector<RecordedRequest>& requests() const { return requests_; }
    size_t count(CameraRequest request) const;
    // The argument of the latest such request, if any was made.
    std::optional<int64_t> lastArgument(CameraRequest request) const;

    bool connected() const { return connected_; }
    bool previewOn() const { return preview_; }
    bool overlayOn() const { return overlay_; }
    bool hasCallback() const { return bool(callback_); }
    const CaptureParms& sequenceSetup() const { return parms_; }
    // The format last set, or the script's initial one.
    BitmapInfoHeader format() const { return setFormat_.value_or(script.initialFormat); }
    uint64_t framesDelivered() const { return delivered_; }
    uint64_t grabs() const { return grabs_; }

    CameraScript script;

private:
    bool record(CameraRequest request, int64_t argument, bool succeeded);

    FrameCallback callback_;
    std::vector<RecordedRequest> requests_;
    std::deque<ScriptedFrame> queued_;
    bool connected_ = false;
    bool preview_ = false;
    bool overlay_ = false;
    bool delivering_ = false;
    GrabFault fault_ = GrabFault::None;
    int error_ = 0;
    CaptureParms parms_;
    std::optional<BitmapInfoHeader> setFormat_;
    std::optional<SyntheticFrameSource> source_;
    std::vector<uint8_t> odd_;  // a frame of the wrong length
    uint64_t delivered_ = 0;
    uint64_t grabs_ = 0;
};

}  // namespace vq
