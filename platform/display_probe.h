// Whether a window could be shown: the platform Qt would load, and whether its
// display answers. Qt aborts the program when none of the platforms it tries
// connects, so the recorder asks here first and records without a window instead.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vq {

// Reads one environment variable; null when it is not set.
using EnvironmentRead = std::function<const char*(const char*)>;

// The platforms Qt tries, in order, as it picks them on Linux: QT_QPA_PLATFORM
// when set (a list split at ';', each name without its ':' arguments), else
// the X11 or Wayland of XDG_SESSION_TYPE (Wayland not on GNOME), with xcb, the
// build's default, as the last resort.
std::vector<std::string> qtPlatformCandidates(const EnvironmentRead& env);

// How each kind of display is asked; real ones in displayReachable(), fakes in tests.
struct DisplayAnswers {
    // An X server at DISPLAY (empty: none set) accepts a client, its authority included.
    std::function<bool(const std::string& display)> xAccepts;
    // The Wayland compositor's socket: WAYLAND_DISPLAY as libwayland resolves it.
    std::function<bool(const std::string& socketPath)> waylandAccepts;
    // Qt has a plugin for the platform (wayland needs a package of its own).
    std::function<bool(const std::string& platform)> pluginInstalled;
};

// The socket a Wayland client connects to: WAYLAND_DISPLAY (default wayland-0),
// under XDG_RUNTIME_DIR unless it is absolute; empty when there is none to try.
std::string waylandSocketPath(const EnvironmentRead& env);

// True when the first candidate that loads would connect. Platforms that need no
// display server (offscreen, minimal, vnc, linuxfb, eglfs, ...) count as reachable:
// whoever named them chose them.
bool displayReachable(const EnvironmentRead& env, const DisplayAnswers& answers);

// With the process's environment, a real xcb connection and a real socket.
bool displayReachable();

// The answers displayReachable() uses, each on its own for tests.
bool xServerAccepts(const std::string& display);
bool unixSocketAccepts(const std::string& path);
bool qtPlatformPluginInstalled(const std::string& platform);

}  // namespace vq
