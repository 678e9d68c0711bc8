/*
 * Finds the cameras present and keeps track of one of them across connections. listCameras scans
 * the device folder, asks each video node for its capabilities and gathers the links that lead to
 * it. CameraFinder takes a fresh list on each next() unless its path is fixed, and remembers the
 * last path and card name between calls, so its answer depends on earlier ones.
 */
#include "platform/camera_list.h"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <system_error>
#include <utility>

#include "platform/camera_driver.h"

namespace vq {
namespace {

namespace fs = std::filesystem;

// The N of a node named videoN; nullopt for any other name.
std::optional<int> videoNumber(const std::string& name) {
    constexpr std::string_view prefix = "video";
    if (name.size() <= prefix.size() || !name.starts_with(prefix))
        return std::nullopt;
    int n = 0;
    const char* first = name.data() + prefix.size();
    const char* last = name.data() + name.size();
    // The whole rest of the name must be a number that fits an int: "video10" gives 10, while
    // "video2x" stops early and is refused.
    const auto [end, error] = std::from_chars(first, last, n);
    if (error != std::errc() || end != last)
        return std::nullopt;
    return n;
}

// The card name of a streaming capture device; nullopt for anything else. Plain
// ioctl: libv4l2 would take the descriptor over only to give it back.
std::optional<std::string> captureCardName(const fs::path& node) {
    // A node that cannot be opened for both reading and writing is left out of the list, just like
    // one that is no camera.
    const int fd = ::open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    v4l2_capability cap{};
    const bool answered = ::ioctl(fd, VIDIOC_QUERYCAP, &cap) == 0;
    ::close(fd);
    if (!answered)
        return std::nullopt;
    // One device can own several nodes. device_caps describes just this node, where capabilities
    // covers them all, so a metadata node is not taken for a camera.
    const uint32_t caps =
        (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
    if (!(caps & V4L2_CAP_VIDEO_CAPTURE) || !(caps & V4L2_CAP_STREAMING))
        return std::nullopt;
    const auto* card = reinterpret_cast<const char*>(cap.card);
    // The length is bounded by the array, so a name without a terminator is not read past its end.
    return std::string(card, strnlen(card, sizeof cap.card));
}

// Whether `path` (a node or one of its links) leads to a camera called `card`.
bool carries(std::span<const CameraEntry> cameras, const std::string& path,
             const std::string& card) {
    // Paths are compared as text, not resolved, so a path must be spelled as the list spells it to
    // match.
    return std::any_of(cameras.begin(), cameras.end(), [&](const CameraEntry& c) {
        return c.card == card && (c.device == path ||
                                  std::find(c.links.begin(), c.links.end(), path) != c.links.end());
    });
}

}  // namespace

std::vector<std::string> linksTo(const fs::path& device, std::span<const fs::path> linkFolders) {
    std::vector<std::string> links;
    std::error_code error;
    // Both sides are resolved fully, so relative links and chains of links compare equal. A
    // dangling link resolves to an empty path and never matches.
    const fs::path target = fs::canonical(device, error);
    if (error)
        return links;
    for (const fs::path& folder : linkFolders) {
        // A missing folder sets the error and yields an empty range, so a system without these
        // links just gives none.
        for (const auto& entry : fs::directory_iterator(folder, error)) {
            std::error_code ignored;
            if (entry.is_symlink(ignored) && fs::canonical(entry.path(), ignored) == target)
                links.push_back(entry.path().string());
        }
    }
    std::sort(links.begin(), links.end());
    return links;
}

std::vector<CameraEntry> listCameras(const fs::path& dev) {
    std::vector<std::pair<int, fs::path>> nodes;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(dev, error))
        if (const auto n = videoNumber(entry.path().filename().string()))
            nodes.emplace_back(*n, entry.path());
    // Sorting by number puts video2 before video10, which sorting by name would reverse.
    std::sort(nodes.begin(), nodes.end());

    const fs::path linkFolders[] = {dev / "v4l" / "by-id", dev / "v4l" / "by-path"};
    std::vector<CameraEntry> cameras;
    for (const auto& [n, node] : nodes)
        if (auto card = captureCardName(node))
            cameras.push_back({node.string(), std::move(*card), linksTo(node, linkFolders)});
    return cameras;
}

std::optional<std::string> cameraPathForCard(std::string_view card,
                                             std::span<const CameraEntry> cameras) {
    for (const CameraEntry& c : cameras) {
        if (c.card != card)
            continue;
        for (const std::string& link : c.links)
            if (link.find("/by-id/") != std::string::npos)
                return link;
        return c.device;
    }
    return std::nullopt;
}

CameraFinder::CameraFinder(std::string name, Lister list)
    : list_(list ? std::move(list) : [] { return listCameras(); }) {
    if (name == "v4l2") {
        path_ = "/dev/video0";  // the first camera: driver 0
    } else if (isCameraDriverName(name)) {
        fixed_ = true;
        path_ = std::move(name);
    } else {
        card_ = std::move(name);
    }
}

std::optional<std::string> CameraFinder::next() {
    if (fixed_)
        return path_;
    const std::vector<CameraEntry> cameras = list_();
    // Until the default node shows up in a list, its path is returned anyway and the card stays
    // unknown, so the next call tries to learn it again.
    if (!card_) {
        for (const CameraEntry& c : cameras)
            if (c.device == *path_)
                card_ = c.card;
        return path_;
    }
    // Where it was, while it is still there: of two cameras of one name, the same one.
    if (path_ && carries(cameras, *path_, *card_))
        return path_;
    // A camera that moved from /dev/video0 to /dev/video2 is picked up here by its card. If none
    // carries the card, the old path stays and is returned again.
    if (auto found = cameraPathForCard(*card_, cameras))
        path_ = std::move(found);
    return path_;
}

std::string formatCameraList(std::span<const CameraEntry> cameras) {
    std::string out;
    for (const CameraEntry& c : cameras) {
        out += c.device + '\t' + c.card + '\n';
        for (const std::string& link : c.links)
            out += "    " + link + '\n';
    }
    return out;
}

}  // namespace vq
