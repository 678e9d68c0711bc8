#include "platform/v4l2_formats.h"

#include "platform/v4l2_handles.h"

#include <linux/videodev2.h>

#include <algorithm>
#include <cerrno>

namespace vq {
namespace {

double rateOf(const v4l2_fract& interval) {
    return interval.numerator > 0 ? double(interval.denominator) / interval.numerator : 0;
}

// The highest rate the device lists for the format at the size; 0 when it lists none.
double bestRate(int fd, uint32_t pixelFormat, int32_t width, int32_t height) {
    double best = 0;
    for (uint32_t i = 0; i < 64; ++i) {
        v4l2_frmivalenum e{};
        e.index = i;
        e.pixel_format = pixelFormat;
        e.width = uint32_t(width);
        e.height = uint32_t(height);
        if (xioctl(fd, VIDIOC_ENUM_FRAMEINTERVALS, &e) != 0)
            break;
        if (e.type == V4L2_FRMIVAL_TYPE_DISCRETE) {
            best = std::max(best, rateOf(e.discrete));
            continue;
        }
        // A range: its shortest interval is its highest rate.
        best = std::max(best, rateOf(e.stepwise.min));
        break;
    }
    return best;
}

}  // namespace

DeviceFormat chooseDeviceFormat(FormatOffer yuyv, FormatOffer mjpeg, bool yuyvAsked) {
    // A camera that gives no rates is taken to keep up.
    const auto keepsUp = [](FormatOffer o) {
        return o.bestRate == 0 || o.bestRate >= kLeastUsefulRate;
    };
    if (mjpeg.offered && keepsUp(mjpeg) && (!yuyv.offered || !keepsUp(yuyv)))
        return DeviceFormat::Mjpeg;
    if (mjpeg.offered && !yuyv.offered)
        return DeviceFormat::Mjpeg;  // slow, but the camera's own
    return yuyvAsked && yuyv.offered ? DeviceFormat::Yuyv : DeviceFormat::Converted;
}

FormatOffer deviceOffer(int fd, uint32_t pixelFormat, int32_t width, int32_t height) {
    v4l2_format f{};
    f.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    f.fmt.pix.width = uint32_t(width);
    f.fmt.pix.height = uint32_t(height);
    f.fmt.pix.pixelformat = pixelFormat;
    f.fmt.pix.field = V4L2_FIELD_NONE;
    FormatOffer offer;
    offer.offered = xioctl(fd, VIDIOC_TRY_FMT, &f) == 0 && f.fmt.pix.pixelformat == pixelFormat &&
                    f.fmt.pix.width == uint32_t(width) && f.fmt.pix.height == uint32_t(height);
    if (offer.offered)
        offer.bestRate = bestRate(fd, pixelFormat, width, height);
    return offer;
}

void addFrameSizes(int fd, uint32_t pixelFormat, std::vector<FrameSize>& sizes) {
    for (uint32_t i = 0; i < 256; ++i) {
        v4l2_frmsizeenum e{};
        e.index = i;
        e.pixel_format = pixelFormat;
        if (xioctl(fd, VIDIOC_ENUM_FRAMESIZES, &e) != 0)
            return;
        if (e.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
            sizes.push_back({int32_t(e.discrete.width), int32_t(e.discrete.height)});
            continue;
        }
        // A range: every size between is offered, so an exact request inside it
        // was already taken; its corners are the closest ones outside.
        sizes.push_back({int32_t(e.stepwise.min_width), int32_t(e.stepwise.min_height)});
        sizes.push_back({int32_t(e.stepwise.max_width), int32_t(e.stepwise.max_height)});
        return;
    }
}

}  // namespace vq
