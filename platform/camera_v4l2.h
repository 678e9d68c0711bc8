// The real camera: a V4L2 device opened through libv4l2, which converts formats
// the device cannot deliver itself into BGR24; MJPEG it decodes itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "platform/camera_driver.h"

namespace vq {

// devicePath empty: driver N is /dev/videoN. Otherwise that device is driver 0
// and no other driver exists.
//
// Frames go out as planar 4:2:0 (kFourccI420) decoded from the device's MJPEG
// where it offers the size only so, or YUYV there too slowly (v4l2_formats);
// else as packed YUYV (kFourccYuy2, top-down as the device gives them) when the
// caller asks for YUYV and the device offers it at the size, otherwise as
// bottom-up BGR24 (kBiRgb). A damaged JPEG frame is dropped: the grab delivers
// nothing (NoFrame), and the count is said on standard error at the end. The camera is asked for
// the sequence set-up's frame period. It streams from preview-on (or the first grab) until
// preview-off, stop, a format change or disconnect; a grab hands over the newest
// frame and waits at most a second for one.
std::unique_ptr<CameraDriver> makeV4l2Camera(std::string devicePath);

// Copies `height` rows of `rowBytes` that lie `bytesPerLine` apart in `from` into
// tight rows in `to`, in reverse order when `flip` (top-down into bottom-up).
// False, and nothing copied, when either side is too small.
bool packRows(std::span<const uint8_t> from, size_t bytesPerLine, size_t rowBytes, size_t height,
              bool flip, std::span<uint8_t> to);

}  // namespace vq
