#include "platform/camera_driver.h"

#include <string>

#include "platform/camera_test_pattern.h"
#include "platform/camera_v4l2.h"

namespace vq {

std::unique_ptr<CameraDriver> makeCameraDriver(std::string_view name) {
    if (name == "test")
        return std::make_unique<TestPatternCamera>();
    if (name == "v4l2")
        return makeV4l2Camera({});
    // A device node such as /dev/video2 or /dev/v4l/by-id/...; nothing that climbs out.
    if (name.starts_with("/dev/") && name.size() > 5 && name.find("..") == std::string_view::npos)
        return makeV4l2Camera(std::string(name));
    return nullptr;
}

}  // namespace vq
