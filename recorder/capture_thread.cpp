#include "recorder/capture_thread.h"

#include <QDir>
#include <QStandardPaths>
#include <QtGlobal>

#include <cstdlib>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "common/recordings_folder.h"
#include "recorder/capture_size.h"
#include "recorder/retention.h"

namespace vq {

void showStatus(RecorderState& state, DialogLink& dialog, std::string_view text) {
    state.statusText.set(text);
    dialog.postMessage(kUmShowStatus, 0, 0);
}

std::filesystem::path recordingsFolderOr(const std::filesystem::path& chosen) {
    if (!chosen.empty())
        return chosen;
    return chooseRecordingsFolder(
        executableFolder(),
        QStandardPaths::writableLocation(QStandardPaths::MoviesLocation).toStdString(),
        QDir::homePath().toStdString());
}

CameraCapture::CameraCapture(RecorderState& state, DialogLink& dialog, CameraFactory makeCamera,
                             Clock& clock)
    : state_(state),
      dialog_(dialog),
      makeCamera_(std::move(makeCamera)),
      clock_(clock),
      encoder_(state, clock),
      preview_(state, clock),
      sound_(clock) {}

CameraCapture::~CameraCapture() {
    if (thread_.joinable()) {
        state_.askExit();
        thread_.join();
    }
}

bool CameraCapture::startCaptureThread() {
    if (state_.captureThread.load(std::memory_order_acquire))
        return true;
    // The previous thread cleared captureThread as its last act: this returns at once.
    join();
    state_.captureThread.store(1, std::memory_order_release);
    try {
        thread_ = std::thread([this] { captureThreadMain(); });
    } catch (const std::system_error&) {
        state_.captureThread.store(0, std::memory_order_release);
        status(QT_TRANSLATE_NOOP("vqrecord", "创建视频捕获线程失败!"));
        return false;
    }
    return true;
}

void CameraCapture::join() {
    if (thread_.joinable())
        thread_.join();
}

int CameraCapture::captureThreadMain() {
    // Listed while the camera connects, so that the first file does not wait for it.
    if (state_.retention)
        state_.retention->listFolder(state_.recordingsFolder);
    if (connectCamera()) {
        runCaptureLoop();
        disconnectCamera();
    }
    if (state_.exitRequested.load(std::memory_order_acquire)) {
        post(kUmClose);
    } else {
        // The connection failed: let the user try again.
        state_.recording.store(0, std::memory_order_release);
        post(kUmEnableControl, kIdRecord, 1);
        post(kUmEnableControl, kIdSize, 1);
    }
    camera_.reset();
    sound_.close();
    state_.captureThread.store(0, std::memory_order_release);
    return 0;
}

bool CameraCapture::connectCamera() {
    if (!openCamera(false))
        return false;
    configureCamera();
    state_.cameraConnected.store(1, std::memory_order_release);
    openSound();
    return true;
}

// With the camera's first connection; it stays open while the camera is looked for.
void CameraCapture::openSound() {
    if (!state_.makeSound || sound_.isOpen())
        return;
    sound_.use(state_.makeSound);
    encoder_.takeSoundFrom([this](int64_t pictureNs) { return sound_.takeUntil(pictureNs); });
    sound_.open();
}

// What the microphone delivered since the last pass; its failure told once. Pictures
// go on with silence, but a recording that lost its sound is not a whole one.
void CameraCapture::pollSound() {
    if (!sound_.poll())
        return;
    if (state_.recording.load(std::memory_order_acquire))
        state_.soundLosses.fetch_add(1, std::memory_order_acq_rel);
    status(kSoundLostText);
    dialog_.report("microphone lost: " + sound_.faultText());
}

// Makes the driver and connects it. Quiet when looking for a lost camera: the
// status keeps saying it is lost until it is back.
bool CameraCapture::openCamera(bool quiet) {
    camera_ = makeCamera_ ? makeCamera_() : nullptr;
    if (!camera_) {
        if (!quiet)
            status(QT_TRANSLATE_NOOP("vqrecord", "创建视频捕获窗口失败!"));
        return false;
    }
    if (!camera_->setFrameCallback([this](const VideoHeader& frame) { onFrame(frame); }) && !quiet)
        status(QT_TRANSLATE_NOOP("vqrecord", "设置视频流回调失败!"));
    if (!camera_->connect(0)) {
        if (!quiet)
            status(QT_TRANSLATE_NOOP("vqrecord", "连接摄像头失败!\n"));
        camera_.reset();
        return false;
    }
    return true;
}

void CameraCapture::configureCamera() {
    CaptureDriverCaps caps;
    if (camera_->getCaps(caps) && caps.fHasOverlay)
        camera_->setOverlay(true);

    CaptureParms parms;
    if (camera_->getSequenceSetup(parms)) {
        parms.dwRequestMicroSecPerFrame = 50'000;
        parms.fYield = true;
        parms.wPercentDropForError = 50;
        parms.fCaptureAudio = false;
        parms.wNumAudioRequested = 0;
        parms.dwAudioBufferSize = 0;
        parms.vKeyAbort = 0;
        parms.fAbortLeftMouse = false;
        parms.fAbortRightMouse = false;
        if (!camera_->setSequenceSetup(parms))
            status(QT_TRANSLATE_NOOP("vqrecord", "配置摄像头失败!"));
    }

    CaptureFormat format;
    if (camera_->getVideoFormat(format)) {
        state_.captureFormat = format;
        if (!requestCaptureSize())
            status(QT_TRANSLATE_NOOP("vqrecord", "设置摄像头分辨率失败!\n"));
    } else {
        status(QT_TRANSLATE_NOOP("vqrecord", "获取摄像头分辨率失败!\n"));
    }

    camera_->setPreviewRate(kGrabIntervalMs);
    camera_->setPreview(true);
    if (!state_.recording.load(std::memory_order_acquire)) {
        post(kUmEnableControl, kIdRecord, 1);
        post(kUmEnableControl, kIdSize, 1);
    } else {
        post(kUmEnableControl, kIdSize, 0);
    }
}

// The driver writes back the format its frames will carry. A camera that lacks
// the size is asked for the closest one it offers; when it refuses that too, the
// format is read again. captureFormat must describe the frames that do come,
// never the ones asked for, or encoder, header and preview would misdescribe them.
bool CameraCapture::requestCaptureSize() {
    // Acquire on the width: the UI thread writes the height first.
    const int32_t width = state_.captureWidth.load(std::memory_order_acquire);
    const int32_t height = state_.captureHeight.load(std::memory_order_acquire);
    CaptureFormat asked = state_.captureFormat;
    if (applyCaptureSize(asked, {width, height}))
        return true;
    const std::vector<FrameSize> offered = camera_->frameSizes();
    const std::optional<FrameSize> closest = chooseCaptureSize(offered, {width, height});
    if (closest && applyCaptureSize(asked, *closest))
        return true;
    CaptureFormat current;
    if (camera_->getVideoFormat(current))
        state_.captureFormat = current;
    return false;
}

bool CameraCapture::applyCaptureSize(CaptureFormat& format, FrameSize size) {
    format.header.biWidth = size.width;
    format.header.biHeight = size.height;
    format.header.biSizeImage =
        uint32_t(int64_t(size.width) * size.height * format.header.biBitCount / 8);
    if (!camera_->setVideoFormat(format))
        return false;
    state_.captureFormat = format;
    return true;
}

void CameraCapture::runCaptureLoop() {
    recordingOn_ = false;
    trouble_ = Trouble::None;
    startLoop();
    while (!state_.exitRequested.load(std::memory_order_acquire)) {
        // Read before the pass looks at the requests: one made after the look ends the wait.
        const uint64_t seen = state_.captureWake.count();
        loopPass();
        if (!state_.exitRequested.load(std::memory_order_acquire))
            clock_.waitMs(msUntilDue(), state_.captureWake, seen);  // the next grab or a request
    }
    if (recordingOn_)
        endRecording();
    finishLoop();
}

// How long after the last grab the next is due: more than kGrabIntervalMs, or, for
// a camera that refuses to stream, as long as between looks for a lost one.
uint32_t CameraCapture::grabEveryMs() const {
    return streamRefused_ ? kReconnectEveryMs : kGrabIntervalMs + 1;
}

// A picture larger than 640x480 takes a good part of the interval to decode, show and
// encode; counting the interval from when its grab was asked for keeps such a camera
// at 20 pictures a second. The smaller sizes keep the interval after the grab.
bool CameraCapture::pacedFromAsking() const {
    const BitmapInfoHeader& size = state_.captureFormat.header;
    return int64_t(size.biWidth) * std::abs(size.biHeight) > 640 * 480;
}

// Until the next grab, or the next look for a lost camera; 0 when one is due now.
uint32_t CameraCapture::msUntilDue() {
    const uint32_t now = clock_.tickMs();
    const uint32_t since = now - (camera_ ? lastGrabTick_ : lostTick_);
    const uint32_t every = camera_ ? grabEveryMs() : kReconnectEveryMs;
    return since >= every ? 0 : every - since;
}

// At the start, and each time a lost camera is connected again.
void CameraCapture::startLoop() {
    loopWidth_ = state_.captureWidth.load(std::memory_order_acquire);
    lastGrabTick_ = 0;
    failingSince_.reset();
    frameArrived_ = false;
    streamRefused_ = false;
    encoder_.openEncoder();
    preview_.openPreview(dialog_);
}

void CameraCapture::loopPass() {
    pollSound();
    if (!camera_) {
        retryCamera();
        return;
    }
    followRecording();
    const int32_t width = state_.captureWidth.load(std::memory_order_acquire);
    if (width != loopWidth_) {
        preview_.closePreview();
        encoder_.closeEncoder();
        requestCaptureSize();
        preview_.openPreview(dialog_);
        encoder_.openEncoder();
        loopWidth_ = width;
    }
    if (clock_.tickMs() - lastGrabTick_ >= grabEveryMs())
        grab();
    keepFolder();
    // Not for a camera just lost: the status says that instead.
    if (camera_)
        showRecordingFailure();
}

// One frame (onFrame runs inside). A camera that has answered every grab for
// kCameraLostAfterMs with a loss, and never with a frame, is closed: a single
// failure may be a hiccup, a second of them is not.
void CameraCapture::grab() {
    const uint32_t asked = clock_.tickMs();
    const bool delivered = camera_->grabFrame();
    lastGrabTick_ = pacedFromAsking() ? asked : clock_.tickMs();
    const GrabFault fault = delivered ? GrabFault::None : camera_->grabFault();
    streamRefused_ = fault == GrabFault::CannotStream;
    if (delivered) {
        failingSince_.reset();
        return;
    }
    if (streamRefused_) {
        refuseStream(camera_->grabError());
        return;
    }
    if (fault != GrabFault::DeviceGone && fault != GrabFault::StreamBroken)
        return;
    if (!failingSince_)
        failingSince_ = lastGrabTick_;
    else if (lastGrabTick_ - *failingSince_ >= kCameraLostAfterMs)
        loseCamera(fault);
}

// The file follows the recording switch, but is made only once the camera has
// delivered a frame: a camera that delivers nothing leaves no empty file behind.
void CameraCapture::followRecording() {
    const bool on = state_.recording.load(std::memory_order_acquire) != 0;
    if (on != recordingOn_) {
        if (on)
            fileMade_ = false;
        else
            endRecording();
        recordingOn_ = on;
    }
    if (!on || !frameArrived_ || fileTried_)
        return;
    fileTried_ = fileMade_ = true;
    if (motion_)
        waitForMovement();
    else
        makeFile();
}

// Old recordings go first, so that the new file finds the room kept free.
void CameraCapture::makeFile() {
    if (state_.retention)
        state_.retention->beforeNewFile(state_.recordingsFolder);
    // With movement, the sound began with the held records that now open the file.
    if (!sound_.recording())
        sound_.beginRecording();
    if (motion_)
        motion_->openFile();
    else
        encoder_.setRecordingFile(true);
    state_.recordingFileOpen.store(encoder_.fileOpen(), std::memory_order_release);
    keptTick_ = clock_.tickMs();
    if (state_.retention && encoder_.fileOpen())
        state_.retention->fileMade(encoder_.filePath());
}

// Once every kRetentionEveryMs while a file is written: a statvfs and a look at the
// oldest name, never a folder scan.
void CameraCapture::keepFolder() {
    if (!state_.retention || !encoder_.fileOpen() ||
        clock_.tickMs() - keptTick_ < kRetentionEveryMs)
        return;
    keptTick_ = clock_.tickMs();
    state_.retention->whileWriting(encoder_.filePath());
}

// Drains the encoder into the file and closes it; the next frames go into a new one.
void CameraCapture::closeFile() {
    if (motion_)
        motion_->disarm();
    sound_.padToNow();
    encoder_.setRecordingFile(false);
    sound_.endRecording();
    segments_.forget();
    fileTried_ = false;
    state_.recordingFileOpen.store(0, std::memory_order_release);
}

// The switch turned off, or the program ends while recording. A recording for which
// the camera never delivered has no file to show, and failed all the same.
void CameraCapture::endRecording() {
    closeFile();
    if (!fileMade_ && state_.recordingFailed.load(std::memory_order_acquire) == 0)
        state_.recordingFailed.store(kRecordingWithoutPictures, std::memory_order_release);
    recordingOn_ = false;
}

// The first frame since the camera was connected, or since it refused to stream:
// it is back, if it was said to be away, and recording starts its file.
void CameraCapture::cameraDelivers() {
    frameArrived_ = true;
    if (trouble_ != Trouble::None) {
        trouble_ = Trouble::None;
        status(kCameraBackText);
        dialog_.report("camera back");
    }
    followRecording();
}

// The camera is there but will not stream. Said once; the stream is asked for at each
// grab, every kReconnectEveryMs. Frames that came before end their file here, as a
// loss does, and count as one while recording: the time until the next frame is lost.
void CameraCapture::refuseStream(int error) {
    if (frameArrived_) {
        frameArrived_ = false;
        if (recordingOn_)
            state_.cameraLosses.fetch_add(1, std::memory_order_acq_rel);
        closeFile();
    }
    if (trouble_ == Trouble::Refused)
        return;
    trouble_ = Trouble::Refused;
    const std::string text = std::string(kCannotStreamText) + streamRefusalReason(error);
    status(text);
    dialog_.report(text);
}

// Finishes what was recorded (the encoder drained into the file, the file
// closed) and lets the device go, so that it can come back. A camera lost again
// before it delivered anything is the same loss, told and counted once.
void CameraCapture::loseCamera(GrabFault fault) {
    const bool recording = state_.recording.load(std::memory_order_acquire) != 0;
    finishLoop();
    disconnectCamera();
    lostTick_ = clock_.tickMs();
    if (trouble_ == Trouble::Lost)
        return;
    trouble_ = Trouble::Lost;
    if (recording)
        state_.cameraLosses.fetch_add(1, std::memory_order_acq_rel);
    status(kCameraLostText);
    dialog_.report(fault == GrabFault::DeviceGone ? "camera lost: the device is gone"
                                                  : "camera lost: its stream broke");
}

// Every kReconnectEveryMs: the same camera, connected and set up as at the start.
// It is back only once it delivers (cameraDelivers): one that connects but cannot
// stream is not.
void CameraCapture::retryCamera() {
    if (clock_.tickMs() - lostTick_ < kReconnectEveryMs)
        return;
    lostTick_ = clock_.tickMs();
    if (!openCamera(true))
        return;
    configureCamera();
    state_.cameraConnected.store(1, std::memory_order_release);
    startLoop();
}

// A failed recording is said on the status line too: the overlay that also says it
// is drawn only on pictures, and only while recording.
void CameraCapture::showRecordingFailure() {
    const int32_t failed = state_.recordingFailed.load(std::memory_order_acquire);
    if (failed != 0 && failed != failureShown_)
        status(recordingFailureText(failed));
    failureShown_ = failed;
}

void CameraCapture::finishLoop() {
    sound_.padToNow();
    encoder_.closeEncoder();
    preview_.closePreview();
    closeFile();
    showRecordingFailure();
}

void CameraCapture::disconnectCamera() {
    if (!camera_)
        return;
    state_.cameraConnected.store(0, std::memory_order_release);
    camera_->stop();
    camera_->setPreview(false);
    camera_->setFrameCallback({});
    camera_->disconnect();
    camera_.reset();
}

void CameraCapture::onFrame(const VideoHeader& frame) {
    if (!frameArrived_)
        cameraDelivers();
    // Compared whole: a frame flagged both done and key frame (9) is dropped, as is 0.
    if (frame.dwFlags != kVhdrDone && frame.dwFlags != kVhdrKeyframe)
        return;
    if (dialog_.showsPreview()) {
        preview_.showSoundLevel(sound_.levelDb());
        preview_.drawPreview(frame);
    }
    // One reading of the clock for the cut and the record, so both agree on the picture.
    const CaptureStamp stamp = captureMoment(clock_);
    cutIfDue(stamp);
    followMovement(frame, stamp);
    encoder_.encodeFrame(frame, stamp);
}

// Records go into the queue of the seconds before movement; no file yet.
void CameraCapture::waitForMovement() {
    motion_->arm();
    // The held records carry their sound, for the file they may begin.
    if (!sound_.recording())
        sound_.beginRecording();
    status(kWaitingForMovementText);
}

// Before the picture is encoded: movement in it opens a file, which then takes it;
// a picture long enough after the last movement ends the file, and begins the queue.
void CameraCapture::followMovement(const VideoHeader& frame, const CaptureStamp& stamp) {
    if (!motion_)
        return;
    switch (motion_->see(frame, state_.captureFormat.header, stamp.tick)) {
        case MotionStep::OpenFile:
            makeFile();
            status(kRecordingMovementText);
            break;
        case MotionStep::FinishFile:
            closeFile();
            fileTried_ = true;
            waitForMovement();
            break;
        case MotionStep::None:
            break;
    }
}

// A picture that begins a segment ends the file in progress, with every picture the
// encoder held back, and is the first of the next one, named after it.
void CameraCapture::cutIfDue(const CaptureStamp& stamp) {
    if (!encoder_.fileOpen() || !state_.recording.load(std::memory_order_acquire) ||
        !segments_.cutBefore(stamp.time))
        return;
    encoder_.continueInNewFile(stamp.time);
    state_.recordingFileOpen.store(encoder_.fileOpen(), std::memory_order_release);
}

void CameraCapture::post(uint32_t message, int32_t wParam, int32_t lParam) {
    dialog_.postMessage(message, wParam, lParam);
}

}  // namespace vq
