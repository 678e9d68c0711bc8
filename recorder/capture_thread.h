// The recorder's capture thread: connects the camera, then sleeps until its next
// grab (more than 50 ms after the last one returned, or, above 640x480, after it was
// asked for) or until the dialog raises
// captureWake, opening and closing recording files as the user switches
// recording, rebuilding encoder and preview when the capture size changes, and
// grabbing a frame when it is due. Each frame reaches onFrame on this thread,
// which previews and encodes it.
//
// A camera whose grabs fail for a second because it was unplugged or its stream
// broke is closed, finishing the recording in progress, and looked for again
// every two seconds; when it delivers again, preview and recording go on, the
// recording in a new file. A camera that is there but refuses to stream is said
// so once and asked again every two seconds. A recording file is opened only
// once the camera has delivered a frame, so a camera that delivers nothing leaves
// no empty file behind. With segments, the picture that begins a new one of them
// ends the file in progress and is the first of the next (SegmentCutter).
//
// The thread reaches the dialog only through the status line and posted
// messages (DialogLink); encoder, preview, file and camera are its alone.
#pragma once

#include <QtGlobal>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>

#include "common/clock.h"
#include "platform/camera_driver.h"
#include "recorder/dialog_link.h"
#include "recorder/frame_encoder.h"
#include "recorder/motion_gate.h"
#include "recorder/preview.h"
#include "recorder/recorder_state.h"
#include "recorder/segments.h"
#include "recorder/sound_capture.h"

namespace vq {

// Makes the camera driver for one connection; null when there is none to make.
using CameraFactory = std::function<std::unique_ptr<CameraDriver>()>;

inline constexpr uint32_t kGrabIntervalMs = 50;
// How long grabs must keep failing with the camera lost before it is closed.
inline constexpr uint32_t kCameraLostAfterMs = 1000;
// How often a lost camera is looked for again, and a refused stream asked for again.
inline constexpr uint32_t kReconnectEveryMs = 2000;
// How often, while a file is written, the folder's free space and age limits are checked.
inline constexpr uint32_t kRetentionEveryMs = 1000;

// Status texts are kept as written; the dialog shows them translated.
inline constexpr std::string_view kCameraLostText =
    QT_TRANSLATE_NOOP("vqrecord", "摄像头连接已断开,正在重新连接...");
inline constexpr std::string_view kCameraBackText =
    QT_TRANSLATE_NOOP("vqrecord", "摄像头已重新连接");
inline constexpr std::string_view kSoundLostText =
    QT_TRANSLATE_NOOP("vqrecord", "麦克风已断开或没有声音,以静音代替");
// Followed by why (streamRefusalReason).
inline constexpr std::string_view kCannotStreamText = "the camera cannot stream: ";
// Told with a failed connection on standard error, where the status line is not seen.
inline constexpr const char* kNoCameraHint =
    "no camera found: try --camera list, or --camera test for the built-in test camera";

// Replaces the status line, then asks the dialog to repaint it. Either thread.
void showStatus(RecorderState& state, DialogLink& dialog, std::string_view text);

// Where recordings go: `chosen`, or when empty the folder chooseRecordingsFolder
// gives this program and its user.
std::filesystem::path recordingsFolderOr(const std::filesystem::path& chosen);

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
    // UI thread, before the thread starts: recordings go on in a new file at each
    // whole multiple of `minutes` of the local day (segments.h); 0, never.
    void cutEvery(int minutes) { segments_ = SegmentCutter(minutes); }
    // UI thread, before the thread starts: while recording, files are made only for
    // movement, with the seconds before it (motion_gate.h).
    void recordOnMovement(const MotionSettings& settings) { motion_.emplace(settings, encoder_); }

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

    // Whether the camera is connected (false while a lost one is looked for).
    bool cameraConnected() const { return camera_ != nullptr; }
    const FrameEncoder& encoder() const { return encoder_; }
    const PreviewCompositor& preview() const { return preview_; }
    const SoundCapture& sound() const { return sound_; }
    // Set by recordOnMovement; null without it.
    const MotionGate* motion() const { return motion_ ? &*motion_ : nullptr; }

private:
    bool openCamera(bool quiet);
    void configureCamera();
    bool requestCaptureSize();
    void showRecordingFailure();
    bool applyCaptureSize(CaptureFormat& format, FrameSize size);
    uint32_t grabEveryMs() const;
    bool pacedFromAsking() const;
    uint32_t msUntilDue();
    void grab();
    void followRecording();
    void makeFile();
    void keepFolder();
    void closeFile();
    void cutIfDue(const CaptureStamp& stamp);
    void waitForMovement();
    void followMovement(const VideoHeader& frame, const CaptureStamp& stamp);
    void endRecording();
    void cameraDelivers();
    void refuseStream(int error);
    void loseCamera(GrabFault fault);
    void retryCamera();
    void openSound();
    void pollSound();
    void post(uint32_t message, int32_t wParam = 0, int32_t lParam = 0);
    void status(std::string_view text) { showStatus(state_, dialog_, text); }

    RecorderState& state_;
    DialogLink& dialog_;
    CameraFactory makeCamera_;
    Clock& clock_;

    // What the user was last told is wrong with the camera, until it delivers again.
    enum class Trouble { None, Refused, Lost };

    // Capture thread only (one thread at a time; each is joined before the next).
    std::unique_ptr<CameraDriver> camera_;
    FrameEncoder encoder_;
    PreviewCompositor preview_;
    SoundCapture sound_;
    bool recordingOn_ = false;    // the recording switch as the loop last served it
    bool fileMade_ = false;       // a file was made since the switch went on
    bool fileTried_ = false;      // a file was made, or tried, for the frames now coming
    bool frameArrived_ = false;   // since the camera was connected or last refused to stream
    bool streamRefused_ = false;  // the latest grab found the camera refusing to stream
    Trouble trouble_ = Trouble::None;
    int32_t loopWidth_ = 0;  // the width encoder and preview were opened for
    uint32_t lastGrabTick_ = 0;
    int32_t failureShown_ = 0;              // the recordingFailed last put on the status line
    std::optional<uint32_t> failingSince_;  // first grab of a run that found the camera lost
    uint32_t lostTick_ = 0;                 // when the camera was lost, or last looked for
    uint32_t keptTick_ = 0;                 // when the folder's limits were last checked
    SegmentCutter segments_;                // set by the UI thread before the thread starts
    std::optional<MotionGate> motion_;      // set by the UI thread before the thread starts

    std::thread thread_;  // UI thread
};

}  // namespace vq
