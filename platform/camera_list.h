// The capture devices present, as a user names them: each video node with the
// card name its driver gives and the stable links udev made to it, which keep
// naming the same camera when its node number changes between plug-ins.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vq {

struct CameraEntry {
    std::string device;              // /dev/videoN
    std::string card;                // the driver's name for the camera
    std::vector<std::string> links;  // /dev/v4l/by-id/..., /dev/v4l/by-path/...
};

// Every node under `dev` named videoN that captures video by streaming, in
// number order. Asks each device only for its capabilities.
std::vector<CameraEntry> listCameras(const std::filesystem::path& dev = "/dev");

// The links in `linkFolders` that resolve to `device`, sorted.
std::vector<std::string> linksTo(const std::filesystem::path& device,
                                 std::span<const std::filesystem::path> linkFolders);

// Where to open the first camera whose card name is `card`: its by-id link when
// it has one (it survives a re-plug), else its node.
std::optional<std::string> cameraPathForCard(std::string_view card,
                                             std::span<const CameraEntry> cameras);

// One line per camera, "NODE<TAB>CARD", each link indented on a line below.
std::string formatCameraList(std::span<const CameraEntry> cameras);

// A camera as the user named it, found again for each connection. A device path
// and "test" stay as they are. A camera named by its card, and the default one
// (/dev/video0, whose card is learned once it is there), are looked for by card
// name again whenever their node no longer carries that card: one without a by-id
// link comes back under another node number when it is plugged in again.
class CameraFinder {
public:
    using Lister = std::function<std::vector<CameraEntry>()>;
    // `name` as --camera takes it; `list` gives the cameras present (listCameras).
    explicit CameraFinder(std::string name, Lister list = {});
    // The name to make the driver of the next connection from (makeCameraDriver);
    // nullopt while a camera named by its card has never been found.
    std::optional<std::string> next();

private:
    Lister list_;
    std::optional<std::string> path_;  // where the camera was last found
    std::optional<std::string> card_;  // what it is called; unknown for the default at first
    bool fixed_ = false;               // named by path or as the test camera
};

}  // namespace vq
