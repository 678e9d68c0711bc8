// The "test" camera: the synthetic picture behind the driver interface. It needs
// no device, always connects, and renders one frame per grab at once, stamped
// with the time since it was connected.
#pragma once

#include <cstdint>
#include <optional>

#include "common/clock.h"
#include "platform/camera_driver.h"
#include "platform/synthetic_camera.h"

namespace vq {

class TestPatternCamera final : public CameraDriver {
public:
    // Largest width or height it renders; the picture is built in memory.
    static constexpr int32_t kMaxSide = 2048;

    TestPatternCamera() : clock_(ownClock_) {}
    explicit TestPatternCamera(Clock& clock) : clock_(clock) {}
    TestPatternCamera(const TestPatternCamera&) = delete;
    TestPatternCamera& operator=(const TestPatternCamera&) = delete;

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
    // Any even size up to kMaxSide: there is no list to give.
    std::vector<FrameSize> frameSizes() override { return {}; }
    bool grabFrame() override;
    GrabFault grabFault() const override { return fault_; }
    int grabError() const override { return 0; }
    bool stop() override;

    // Neither has a window to act on here; they are kept so a caller can check them.
    bool previewOn() const { return preview_; }
    uint32_t previewRateMs() const { return previewRateMs_; }

private:
    // Connected and not inside the frame callback.
    bool ready() const { return connected_ && !delivering_; }

    SystemClock ownClock_;
    Clock& clock_;
    FrameCallback callback_;
    bool connected_ = false;
    bool delivering_ = false;
    GrabFault fault_ = GrabFault::None;
    bool preview_ = false;
    uint32_t previewRateMs_ = 0;
    uint32_t connectTick_ = 0;
    uint64_t frameIndex_ = 0;
    CaptureParms parms_;
    // What a webcam reports before anyone asks: 320 x 240 YUYV. Kept across
    // connections, as a camera keeps its last format.
    BitmapInfoHeader format_ = makeBitmapInfo(320, 240, kFourccYuy2);
    std::optional<SyntheticFrameSource> source_;  // renders format_; made at first grab
};

}  // namespace vq
