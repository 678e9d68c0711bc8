// The recorder's process-wide state: what the dialog asks for and what the capture
// thread reports back. Fields two threads touch are atomics (release on write,
// acquire on read); the rest belong to one thread, named beside each field.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>

#include "platform/camera_format.h"

namespace vq {

struct RecorderState {
    // UI thread (record button); the capture thread clears it after a failed connection.
    std::atomic<int32_t> recording{0};
    // UI thread (exit button, signals).
    std::atomic<int32_t> exitRequested{0};
    // UI thread (size button): 320 x 240 at start, or 640 x 480.
    std::atomic<int32_t> captureWidth{320};
    std::atomic<int32_t> captureHeight{240};
    // UI thread, before the capture thread starts; read-only afterwards.
    std::filesystem::path recordingsFolder;
    // Capture thread only: the camera's format as last read or set.
    CaptureFormat captureFormat;
    // Capture thread: tick at which the current file was created; read by the overlay.
    std::atomic<uint32_t> recordStartTick{0};
    // Capture thread: the current recording could not be created or written.
    std::atomic<int32_t> recordingFailed{0};
};

}  // namespace vq
