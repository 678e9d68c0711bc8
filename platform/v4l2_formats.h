// Which of a V4L2 camera's own formats to stream a size in, and what the device
// says about its sizes and rates. USB 2.0 webcams give their large sizes at speed
// only as JPEG (MJPEG): raw YUYV at 1280 x 720 and above comes a few frames a
// second, or not at all.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/camera_driver.h"

namespace vq {

// What a camera offers in one of its formats at one size: nothing, or its highest
// frame rate there (0 when it does not say).
struct FormatOffer {
    bool offered = false;
    double bestRate = 0;
};

enum class DeviceFormat { Yuyv, Mjpeg, Converted };

// The lowest frame rate that counts as keeping up; the recorder takes 20 a second.
inline constexpr double kLeastUsefulRate = 15;

// MJPEG where the camera offers the size only in MJPEG, or YUYV only too slowly
// (below kLeastUsefulRate) while MJPEG keeps up; else YUYV when the caller asks for
// it (`yuyvAsked`) and the camera offers it; else BGR24 that libv4l2 converts.
DeviceFormat chooseDeviceFormat(FormatOffer yuyv, FormatOffer mjpeg, bool yuyvAsked);

// The device's offer of `pixelFormat` at exactly width x height (VIDIOC_TRY_FMT,
// VIDIOC_ENUM_FRAMEINTERVALS), asked through libv4l2 on `fd`.
FormatOffer deviceOffer(int fd, uint32_t pixelFormat, int32_t width, int32_t height);

// Appends the sizes the device lists for `pixelFormat`; of a range, its corners.
void addFrameSizes(int fd, uint32_t pixelFormat, std::vector<FrameSize>& sizes);

}  // namespace vq
