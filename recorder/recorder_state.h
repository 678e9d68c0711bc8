// The recorder's process-wide state: what the dialog asks for and what the capture
// thread reports back. Fields two threads touch are atomics (release on write,
// acquire on read); the rest belong to one thread, named beside each field.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "common/wake_signal.h"
#include "platform/camera_format.h"
#include "platform/sound_source.h"

namespace vq {

class Retention;

// The one-line status the dialog paints on its black background. Written by the
// capture thread (or the UI thread when no capture thread can start), read by the
// UI thread when it paints; each text replaces the previous one.
class StatusLine {
public:
    void set(std::string_view text) {
        std::scoped_lock hold(mutex_);
        text_.assign(text);
    }
    std::string get() const {
        std::scoped_lock hold(mutex_);
        return text_;
    }

private:
    mutable std::mutex mutex_;
    std::string text_;
};

// Why a recording failed (recordingFailed); zero while it has not.
inline constexpr int32_t kRecordingNotWritten = 1;       // the file could not be created or written
inline constexpr int32_t kRecordingWithoutPictures = 2;  // the file holds its header alone

struct RecorderState {
    // UI thread (record button); the capture thread clears it after a failed connection.
    std::atomic<int32_t> recording{0};
    // UI thread (exit button, signals).
    std::atomic<int32_t> exitRequested{0};
    // UI thread (size button): 320 x 240 at start, or 640 x 480.
    std::atomic<int32_t> captureWidth{320};
    std::atomic<int32_t> captureHeight{240};
    // Raised by the UI thread after it changes recording, the size or exitRequested:
    // the capture thread sleeps between grabs until its next grab or this.
    WakeSignal captureWake;
    // UI thread, before the capture thread starts; read-only afterwards.
    std::filesystem::path recordingsFolder;
    // Capture thread only: the camera's format as last read or set.
    CaptureFormat captureFormat;
    // Capture thread: tick at which the current file was created; read by the overlay.
    std::atomic<uint32_t> recordStartTick{0};
    // Capture thread: why the current (or last) recording failed, kRecordingNotWritten
    // or kRecordingWithoutPictures; 0 while it has not.
    std::atomic<int32_t> recordingFailed{0};
    // Capture thread: why a file that a segment's cut has closed failed, kept because
    // the next file starts afresh and an unattended recording that wrote on into it
    // must still end in failure; 0 while none did.
    std::atomic<int32_t> failedBeforeCut{0};
    // UI thread, before the capture thread starts; called on the capture thread with
    // the path of each recording file as it is closed. May be empty.
    std::function<void(const std::filesystem::path&)> recordingClosed;
    // UI thread, before the capture thread starts; then the capture thread's alone:
    // deletes old recordings before each new file and while one is written. May be null.
    Retention* retention = nullptr;
    // UI thread sets it when it starts a capture thread; the capture thread clears it
    // as its last act. Zero exactly when no capture thread runs.
    std::atomic<int32_t> captureThread{0};
    // Capture thread: how often the camera was lost while recording was on, so
    // that part of the time went unrecorded.
    std::atomic<int32_t> cameraLosses{0};
    // UI thread, before the capture thread starts; then the capture thread's alone:
    // makes the microphone recorded into the records' audio parts. Empty: no sound.
    std::function<std::unique_ptr<SoundSource>()> makeSound;
    // Capture thread: how often the microphone failed (went away or went silent),
    // so that part of the sound is silence.
    std::atomic<int32_t> soundLosses{0};
    // Capture thread: a recording file is open.
    std::atomic<int32_t> recordingFileOpen{0};
    // Capture thread: a camera is connected and set up; 0 while a lost one is looked for.
    std::atomic<int32_t> cameraConnected{0};
    // Capture thread, or the UI thread when the capture thread cannot start.
    StatusLine statusText;

    // UI thread: the size to capture at. Height first: the capture thread reads the
    // width with acquire, then the height.
    void askSize(FrameSize size) {
        captureHeight.store(size.height, std::memory_order_release);
        captureWidth.store(size.width, std::memory_order_release);
    }
    // UI thread: the capture thread is to finish what it records and end.
    void askExit() {
        exitRequested.store(1, std::memory_order_release);
        captureWake.raise();
    }
};

}  // namespace vq
