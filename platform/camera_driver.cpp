/*
 * Turns a camera name into a driver. The factory first applies the name check, so a new name must
 * be added to both functions.
 */
#include "platform/camera_driver.h"

#include <string>

#include "platform/camera_test_pattern.h"
#include "platform/camera_v4l2.h"
#include "platform/test_motion_scene.h"

namespace vq {

bool isCameraDriverName(std::string_view name) {
    // A device node such as /dev/video2 or /dev/v4l/by-id/...; nothing that climbs out.
    const bool device =
        name.starts_with("/dev/") && name.size() > 5 && name.find("..") == std::string_view::npos;
    // The bare "/dev/" is 5 characters long and so is refused, as is a path with ".." anywhere in
    // it, even inside a file name.
    return name == "test" || name == "test:mjpeg" || name == "v4l2" || device ||
           name == "test:flash" || motionSceneStarts(name);
}

std::unique_ptr<CameraDriver> makeCameraDriver(std::string_view name) {
    if (!isCameraDriverName(name))
        return nullptr;
    if (name == "test")
        return std::make_unique<TestPatternCamera>();
    if (name == "test:mjpeg")
        return std::make_unique<TestPatternCamera>(TestPatternCamera::Mode::Mjpeg);
    if (auto scene = makeMotionSceneCamera(name))
        return scene;
    if (name == "test:flash")
        return std::make_unique<TestPatternCamera>(TestPatternCamera::Mode::Flash);
    if (name == "v4l2")
        return makeV4l2Camera({});
    // The check above and the earlier branches leave the device paths for this line.
    return makeV4l2Camera(std::string(name));
}

}  // namespace vq
