// The live picture in the recorder's display area: each accepted camera frame is
// scaled into 640 x 480 off screen, its shape kept between black bars, the elapsed recording time
// and the resolutions are written over it, and the result reaches the dialog in one copy.
// Everything here runs on the capture thread.
#pragma once

#include <QtGlobal>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/av_handles.h"
#include "common/clock.h"
#include "common/surface.h"
#include "platform/camera_driver.h"
#include "platform/camera_format.h"
#include "recorder/dialog_link.h"
#include "recorder/recorder_state.h"

namespace vq {

inline constexpr std::string_view kOverlayFace = "宋体";
inline constexpr int32_t kOverlayHeight = 18;
inline constexpr uint32_t kElapsedColour = 0x0000FF;     // red
inline constexpr uint32_t kResolutionColour = 0x00FFFF;  // yellow
// Shown in place of the elapsed time when the recording file could not be
// created or written, or no picture can reach it, so a failed recording never
// looks like a running one; the capture thread also puts it on the status line.
inline constexpr std::string_view kRecordingFailedText =
    QT_TRANSLATE_NOOP("vqrecord", "录像文件写入失败!");
inline constexpr std::string_view kRecordingEmptyText =
    QT_TRANSLATE_NOOP("vqrecord", "录像中没有画面!");
// The text for a recordingFailed value other than 0.
inline std::string_view recordingFailureText(int32_t why) {
    return why == kRecordingWithoutPictures ? kRecordingEmptyText : kRecordingFailedText;
}

class PreviewCompositor {
public:
    PreviewCompositor(RecorderState& state, Clock& clock);
    PreviewCompositor(const PreviewCompositor&) = delete;
    PreviewCompositor& operator=(const PreviewCompositor&) = delete;

    // Prepares the surface and the scaler for the frames captureFormat describes.
    // A format the scaler cannot read leaves the preview open but drawing nothing.
    void openPreview(DialogLink& dialog);
    void closePreview();
    // Composes one frame and shows it. False, leaving the previous picture on
    // screen, when the preview is closed or the frame does not match the format.
    bool drawPreview(const VideoHeader& frame);
    // The microphone's level (level_meter) drawn on the pictures from now on; none
    // while no sound is recorded.
    void showSoundLevel(std::optional<double> db) { soundLevel_ = db; }
    // "录像时间 hh:mm:ss" since recordStartTick, in the language installed; hours
    // are not limited.
    std::string formatElapsed() const;
    // "摄像头分辨率：WxH，显示分辨率：640x480 " for the frames the preview takes.
    std::string formatResolution() const;

    bool isOpen() const { return dialog_ != nullptr; }
    // The composed picture; capture thread only.
    const Surface& surface() const { return previewSurface_; }

private:
    bool render(const VideoHeader& frame);
    bool renderReduced(const uint8_t* const src[4], const int srcStride[4]);
    void clearBars();
    void drawOverlays();
    void present();

    RecorderState& state_;
    Clock& clock_;
    DialogLink* dialog_ = nullptr;
    BitmapInfoHeader format_{};  // the format the scaler was made for
    SwsPtr scaler_;
    // A whole fraction of a large 4:2:0 picture is averaged into reduced_ first, and
    // the scaler only converts it (box_reduce); 0 when the scaler scales.
    int reduceFactor_ = 0;
    std::vector<uint8_t> reduced_;
    Rect picture_;  // where the scaler's picture goes in the display
    Surface previewSurface_;
    std::optional<double> soundLevel_;
};

}  // namespace vq
