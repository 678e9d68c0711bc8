// The camera as the capture thread sees it: a driver that is connected, asked for
// its capabilities, given a sequence set-up and a video format, and asked for one
// frame at a time. Every request answers with a success flag.
//
// A driver belongs to one thread. The frame callback runs on that thread, inside
// grabFrame, before grabFrame returns; the frame's bytes are valid only during
// the call. While the callback runs, requests that would change or free the
// frame (grab, format, stop, disconnect, preview) are refused.
#pragma once

#include <cerrno>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/camera_format.h"

namespace vq {

// What the connected driver can do.
struct CaptureDriverCaps {
    uint32_t wDeviceIndex = 0;
    bool fHasOverlay = false;  // can show its picture without the program's help
    bool fCaptureInitialized = false;
};

// How a capture sequence runs. Drivers keep every field they are given;
// dwRequestMicroSecPerFrame is the frame period the camera is asked for.
struct CaptureParms {
    uint32_t dwRequestMicroSecPerFrame = 50'000;  // 20 frames per second
    bool fMakeUserHitOKToCapture = false;
    uint32_t wPercentDropForError = 10;
    bool fYield = false;
    uint32_t wNumVideoRequested = 4;
    bool fCaptureAudio = false;
    uint32_t wNumAudioRequested = 0;
    uint32_t vKeyAbort = 0;
    bool fAbortLeftMouse = false;
    bool fAbortRightMouse = false;
    bool fLimitEnabled = false;
    uint32_t wTimeLimit = 0;
    uint32_t dwAudioBufferSize = 0;
};

// Largest width or height any driver is asked for.
inline constexpr int32_t kMaxCaptureSide = 8192;

// A format a caller may ask for: a positive (bottom-up) size within limits and one
// of the compressions frames are delivered in.
inline bool isRequestableFormat(const BitmapInfoHeader& h) {
    return h.biWidth > 0 && h.biWidth <= kMaxCaptureSide && h.biHeight > 0 &&
           h.biHeight <= kMaxCaptureSide &&
           (h.biCompression == kBiRgb || h.biCompression == kFourccYuy2 ||
            h.biCompression == kFourccI420);
}

using FrameCallback = std::function<void(const VideoHeader&)>;

// A picture size a camera delivers frames in.
struct FrameSize {
    int32_t width = 0;
    int32_t height = 0;
    bool operator==(const FrameSize&) const = default;
};

// Why the latest grab delivered nothing. Only the last two mean the camera will
// not deliver again through this connection.
enum class GrabFault {
    None,          // a frame was delivered
    NoFrame,       // nothing arrived in time, or nothing usable: worth another grab
    CannotStream,  // the camera is there but refuses to stream (grabError says why);
                   // what it lacks, such as USB bandwidth, may come free later
    DeviceGone,    // unplugged: the device node no longer answers
    StreamBroken,  // the device reports a fatal streaming error
};

class CameraDriver {
public:
    virtual ~CameraDriver() = default;

    // Connects driver `driverIndex` (0 is the first camera). Fails, never blocks
    // for long, when the camera is missing, busy or refuses to capture.
    virtual bool connect(int driverIndex) = 0;
    virtual bool disconnect() = 0;
    virtual bool getCaps(CaptureDriverCaps& caps) = 0;
    virtual bool getSequenceSetup(CaptureParms& parms) = 0;
    virtual bool setSequenceSetup(const CaptureParms& parms) = 0;
    virtual bool getVideoFormat(CaptureFormat& format) = 0;
    // Asks for frames of format.header's size and compression (kBiRgb, kFourccYuy2
    // or kFourccI420; a JPEG camera delivers kFourccI420 whatever is asked). On success
    // format.header is rewritten to exactly what the frames will carry: the size asked, the
    // compression the driver settled on, and the matching biBitCount and biSizeImage. The driver
    // bytes are kept.
    virtual bool setVideoFormat(CaptureFormat& format) = 0;
    virtual bool setPreview(bool on) = 0;
    virtual bool setPreviewRate(uint32_t milliseconds) = 0;
    virtual bool setOverlay(bool on) = 0;
    // Allowed before connecting; an empty callback clears it.
    virtual bool setFrameCallback(FrameCallback callback) = 0;
    // The sizes the camera offers, in any format it delivers; empty when it cannot
    // say (it then takes any size it is asked for, or refuses).
    virtual std::vector<FrameSize> frameSizes() = 0;
    // Delivers one frame to the frame callback, then returns.
    virtual bool grabFrame() = 0;
    // Why the latest grabFrame failed; None after one that delivered.
    virtual GrabFault grabFault() const = 0;
    // The system's error number behind a CannotStream fault; 0 after any other.
    virtual int grabError() const = 0;
    virtual bool stop() = 0;
};

// Why a camera refuses to stream, from its grabError, in words for its user.
// ENOSPC is how uvcvideo refuses a stream that the USB bus has not the bandwidth
// for, as when another camera on the same controller takes it already.
inline std::string streamRefusalReason(int error) {
    return error == ENOSPC ? "not enough USB bandwidth" : std::generic_category().message(error);
}

// "v4l2" (driver N is /dev/videoN), a device path under /dev/ (that device as
// driver 0), "test" (a moving test pattern) or "test:mjpeg" (the same, sent as
// JPEG frames with a damaged one now and then), "test:motion[=S1,S2...]" (a still
// scene with movement at those seconds), "test:flash" (a block that is white for
// 100 ms at each whole second of the monotonic clock). Null for any other name.
std::unique_ptr<CameraDriver> makeCameraDriver(std::string_view name);
// Whether makeCameraDriver makes a driver for `name`.
bool isCameraDriverName(std::string_view name);

}  // namespace vq
