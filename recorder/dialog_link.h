// How the capture thread reaches the recorder's dialog: posted messages and the
// picture shown in the display area. Nothing here calls into a widget; the dialog
// side turns each call into a queued event for the UI thread.
#pragma once

#include <cstdint>
#include <string_view>

#include "common/surface.h"

namespace vq {

// Private messages, received by the dialog and posted by either thread.
inline constexpr uint32_t kUmClose = 1152;          // end the dialog with result 0
inline constexpr uint32_t kUmShowStatus = 1153;     // repaint so the status line shows
inline constexpr uint32_t kUmEnableControl = 1154;  // wParam control id, lParam 1 on / 0 off

// The dialog's buttons.
inline constexpr int32_t kIdRecord = 1000;
inline constexpr int32_t kIdSize = 1001;
inline constexpr int32_t kIdExit = 1002;
inline constexpr int32_t kIdFolder = 1003;

// The display area at the top of the dialog, filled by the preview.
inline constexpr int32_t kDisplayWidth = 640;
inline constexpr int32_t kDisplayHeight = 480;

class DialogLink {
public:
    virtual ~DialogLink() = default;
    // Queued for the UI thread; callable from any thread, never waits.
    virtual void postMessage(uint32_t message, int32_t wParam, int32_t lParam) = 0;
    // The picture shown in the display area, kDisplayWidth x kDisplayHeight. The
    // preview copies into it under its lock, then calls displayChanged.
    virtual Surface& display() = 0;
    // Queued repaint of the display area with the new picture.
    virtual void displayChanged() = 0;
    // Whether there is a display area at all: without one no picture is composed.
    virtual bool showsPreview() const { return true; }
    // A line for whoever runs the program (its standard error): an event worth
    // telling once, such as a camera lost or back. Any thread.
    virtual void report(std::string_view line) = 0;
};

}  // namespace vq
