// The "test" camera: the synthetic picture behind the driver interface. It needs
// no device, always connects, and renders one frame per grab at once, stamped
// with the time since it was connected. In its JPEG mode each picture is sent as
// a JPEG camera sends it and decoded as the V4L2 backend decodes those, damaged
// ones included; its pictures come round every kDamageEvery, each encoded once: every
// kDamageEvery-th picture is cut short, and the one halfway between has a stray marker; they are
// dropped, and the grab delivers nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "common/clock.h"
#include "platform/camera_driver.h"
#include "platform/mjpeg_decoder.h"
#include "platform/mjpeg_encoder.h"
#include "platform/synthetic_camera.h"

namespace vq {

class TestPatternCamera final : public CameraDriver {
public:
    // Largest width or height it renders; the picture is built in memory.
    static constexpr int32_t kMaxSide = 2048;

    // Flash: the raw pictures with TestFlashScene's block over them.
    enum class Mode { Raw, Mjpeg, Flash };
    // Of the JPEG mode's pictures, numbers kDamageEvery * n + kCutShortAt are cut
    // short and kDamageEvery * n + kStrayMarkerAt have a stray marker.
    static constexpr uint64_t kDamageEvery = 40;
    static constexpr uint64_t kCutShortAt = 17;
    static constexpr uint64_t kStrayMarkerAt = 37;

    explicit TestPatternCamera(Mode mode = Mode::Raw) : TestPatternCamera(ownClock_, mode) {}
    explicit TestPatternCamera(Clock& clock, Mode mode = Mode::Raw);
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
    // JPEG frames refused as damaged since the camera was made.
    uint64_t damagedFrames() const { return decoder_ ? decoder_->damagedFrames() : 0; }

private:
    std::span<const uint8_t> nextFrame(uint32_t elapsed);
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
    BitmapInfoHeader format_;
    std::optional<SyntheticFrameSource> source_;  // renders format_; made at first grab
    // The JPEG mode: pictures rendered in YUYV, encoded, damaged, decoded into i420_.
    Mode mode_;
    std::optional<MjpegEncoder> encoder_;  // made with source_
    std::optional<MjpegDecoder> decoder_;  // one for the camera's life, as it counts
    std::vector<uint8_t> i420_;
    std::vector<std::vector<uint8_t>> jpegs_;  // the round of kDamageEvery pictures, encoded
    std::vector<uint8_t> flashFrame_;          // the Flash mode's picture, block painted
};

}  // namespace vq
