/*
 * Decides whether a Qt program could open a window here, before Qt itself is started. The
 * environment is turned into an ordered list of Qt platform names, and the list is walked until
 * one entry passes: its plugin must be installed and its display server must accept a connection.
 * The environment and the three probes are passed in, so the decision can run on made-up answers;
 * the overload without arguments supplies the real ones. The probes only connect and hang up, and
 * nothing is kept between calls.
 */
#include "platform/display_probe.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <QDir>
#include <QLibraryInfo>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace vq {
namespace {

std::string read(const EnvironmentRead& env, const char* name) {
    const char* value = env(name);
    return value ? value : "";
}

std::string lowered(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return text;
}

// Empty entries are skipped: "wayland;;xcb:arguments" appends wayland, then xcb.
void appendNames(std::vector<std::string>& out, std::string_view list) {
    while (!list.empty()) {
        const size_t end = list.find(';');
        std::string_view entry = list.substr(0, end);
        entry = entry.substr(0, entry.find(':'));  // "xcb:arguments" names xcb
        if (!entry.empty())
            out.emplace_back(entry);
        // Without the npos case, end + 1 would wrap to 0 and the last entry would be read forever.
        list = end == std::string_view::npos ? std::string_view() : list.substr(end + 1);
    }
}

// A prefix match, so that "wayland-egl" counts as well as "wayland".
bool isWayland(const std::string& platform) {
    return platform.rfind("wayland", 0) == 0;
}

}  // namespace

// A non-empty QT_QPA_PLATFORM replaces the guess from the session entirely; xcb is not added
// behind it.
std::vector<std::string> qtPlatformCandidates(const EnvironmentRead& env) {
    std::vector<std::string> out;
    if (const std::string chosen = read(env, "QT_QPA_PLATFORM"); !chosen.empty()) {
        appendNames(out, chosen);
        return out;
    }
    const std::string session = read(env, "XDG_SESSION_TYPE");
    if (session == "wayland") {
        // Searched as a substring because the variable may hold a list: "ubuntu:GNOME" matches
        // once lowered. On such a desktop xcb is the only candidate.
        const bool gnome =
            lowered(read(env, "XDG_CURRENT_DESKTOP")).find("gnome") != std::string::npos ||
            lowered(read(env, "XDG_SESSION_DESKTOP")).find("gnome") != std::string::npos;
        if (!gnome)
            out.emplace_back("wayland");
    }
    out.emplace_back("xcb");
    return out;
}

// An absolute WAYLAND_DISPLAY is the path itself; another name is joined to XDG_RUNTIME_DIR, as in
// /run/user/1000/wayland-0. Empty when that folder is needed but not set.
std::string waylandSocketPath(const EnvironmentRead& env) {
    std::string name = read(env, "WAYLAND_DISPLAY");
    if (name.empty())
        name = "wayland-0";
    if (name.front() == '/')
        return name;
    const std::string runtime = read(env, "XDG_RUNTIME_DIR");
    return runtime.empty() ? std::string() : runtime + "/" + name;
}

bool displayReachable(const EnvironmentRead& env, const DisplayAnswers& answers) {
    for (const std::string& platform : qtPlatformCandidates(env)) {
        if (platform == "xcb") {
            if (answers.pluginInstalled(platform) && answers.xAccepts(read(env, "DISPLAY")))
                return true;
        } else if (isWayland(platform)) {
            const std::string socket = waylandSocketPath(env);
            if (answers.pluginInstalled(platform) && !socket.empty() &&
                answers.waylandAccepts(socket))
                return true;
        } else {
            // Any other platform name is accepted without a probe, and the entries after it are
            // not looked at.
            return true;
        }
    }
    return false;
}

bool displayReachable() {
    const DisplayAnswers answers{xServerAccepts, unixSocketAccepts, qtPlatformPluginInstalled};
    return displayReachable([](const char* name) { return std::getenv(name); }, answers);
}

bool xServerAccepts(const std::string& display) {
    // xcb_connect would take an empty name as a request to read DISPLAY from the process itself,
    // bypassing the environment passed in.
    if (display.empty())
        return false;
    struct Disconnect {
        void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
    };
    // xcb_connect returns an object to free even when the connection failed.
    const std::unique_ptr<xcb_connection_t, Disconnect> connection(
        xcb_connect(display.c_str(), nullptr));
    return connection && xcb_connection_has_error(connection.get()) == 0;
}

// Qt looks for platform plugins in QT_QPA_PLATFORM_PLUGIN_PATH, and in the platforms
// folder of its own plugin folder and of each in QT_PLUGIN_PATH.
bool qtPlatformPluginInstalled(const std::string& platform) {
    QStringList folders =
        qEnvironmentVariable("QT_QPA_PLATFORM_PLUGIN_PATH").split(':', Qt::SkipEmptyParts);
    QStringList pluginFolders{QLibraryInfo::path(QLibraryInfo::PluginsPath)};
    pluginFolders += qEnvironmentVariable("QT_PLUGIN_PATH").split(':', Qt::SkipEmptyParts);
    for (const QString& folder : pluginFolders)
        folders += folder + QStringLiteral("/platforms");
    // The trailing star lets "wayland" find libqwayland-generic.so, while "xcb" still finds
    // libqxcb.so.
    const QString pattern =
        QStringLiteral("libq") + QString::fromStdString(platform) + QStringLiteral("*.so");
    for (const QString& folder : folders)
        if (!QDir(folder).entryList({pattern}, QDir::Files).isEmpty())
            return true;
    return false;
}

bool unixSocketAccepts(const std::string& path) {
    sockaddr_un address{};
    // A path that fills sun_path is refused too, which leaves at least one byte of the zeroed
    // array to end the string.
    if (path.empty() || path.size() >= sizeof address.sun_path)
        return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());
    struct Close {
        void operator()(const int* fd) const { ::close(*fd); }
    };
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    // Owns the descriptor, not the memory: the deleter closes *fd, and fd outlives hold because it
    // is declared first.
    const std::unique_ptr<const int, Close> hold(&fd);
    return ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

}  // namespace vq
