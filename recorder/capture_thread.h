// The recorder's capture thread: connects the camera, then polls about once a
// millisecond, opening and closing recording files as the user switches
// recording, rebuilding encoder and preview when the capture size changes, and
// grabbing a frame whenever more than 50 ms have passed since the last grab.
// Each frame reaches onFrame on this thread, which previews and encodes it.
//
// The thread reaches the dialog only through the status line and posted
// messages (DialogLink); encoder, preview, file and camera are its alone.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <thread>

#include "common/clock.h"
#include "platform/camera_driver.h"
#include "recorder/dialog_link.h"
#include "recorder/frame_encoder.h"
#include "recorder/preview.h"
#include "recorder/recorder_state.h"

namespace vq {

// Makes the camera driver for one connection; null when there is none to make.
using CameraFactory = std::function<std::unique_ptr<CameraDriver>()>;

inline constexpr uint32_t kGrabIntervalMs = 50;

// Replaces the status line, then asks the dialog to repaint it. Either thread.
void showStatus(RecorderState& state, DialogLink& dialog, std::string_view text);

class CameraCapture {
public:
    CameraCapture(RecorderState& state, DialogLink& dialog, CameraFactory makeCamera, Clock& clock);
    // Asks a running thread to end and waits for it.
    ~CameraCapture();
    CameraCapture(const CameraCapture&) = delete;
    CameraCapture& operator=(const CameraCapture&) = delete;

    // UI thread. Starts captureThreadMain unless a capture thread runs. When no
    // thread can be made: false, with "创建视频捕获线程失败!" shown.
    bool startCaptureThread();
    // UI thread. Waits for the thread; it must be ending (exitRequested or failed).
    void join();

    // The thread body and its steps, on the capture thread. Tests drive the steps
    // one at a time on their own thread.
    int captureThreadMain();
    bool connectCamera();
    void runCaptureLoop();
    void startLoop();
    void loopPass();
    void finishLoop();
    void disconnectCamera();
    void onFrame(const VideoHeader& frame);

    const FrameEncoder& encoder() const { return encoder_; }
    const PreviewCompositor& preview() const { return preview_; }

private:
    bool requestCaptureSize();
    void showRecordingFailure();
    void post(uint32_t message, int32_t wParam = 0, int32_t lParam = 0);
    void status(std::string_view text) { showStatus(state_, dialog_, text); }

    RecorderState& state_;
    DialogLink& dialog_;
    CameraFactory makeCamera_;
    Clock& clock_;

    // Capture thread only (one thread at a time; each is joined before the next).
    std::unique_ptr<CameraDriver> camera_;
    FrameEncoder encoder_;
    PreviewCompositor preview_;
    int32_t lastRecording_ = -1;  // -1: the first pass always acts
    int32_t loopWidth_ = 0;       // the width encoder and preview were opened for
    uint32_t lastGrabTick_ = 0;
    int32_t failureShown_ = 0;  // the recordingFailed last put on the status line

    std::thread thread_;  // UI thread
};

}  // namespace vq
