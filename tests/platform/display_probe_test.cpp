// Which platforms Qt would try, and whether one of them reaches a display: the
// choice on tables of environments and fake displays, the answers on real sockets.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/display_probe.h"

namespace vq {
namespace {

using Environment = std::map<std::string, std::string>;

// The lambda keeps a reference to env, so the map must outlive the reader, and the pointers it
// hands out point into that map's strings. An absent name gives nullptr while a variable set to
// nothing gives an empty string, which lets the tables tell the two apart.
EnvironmentRead reader(const Environment& env) {
    return [&env](const char* name) -> const char* {
        const auto it = env.find(name);
        return it == env.end() ? nullptr : it->second.c_str();
    };
}

struct CandidateCase {
    const char* name;
    Environment env;
    std::vector<std::string> platforms;
};

// The expected lists are compared in order, since the order is the order of trying. A non-empty
// QT_QPA_PLATFORM wins over the session: it is split at semicolons and each entry loses what
// follows its colon, so "vnc:size=800x600;xcb" gives vnc, then xcb. An empty value counts as
// unset.
const CandidateCase kCandidateCases[] = {
    {"NothingSet", {}, {"xcb"}},
    {"X11Session", {{"XDG_SESSION_TYPE", "x11"}}, {"xcb"}},
    {"WaylandSession", {{"XDG_SESSION_TYPE", "wayland"}}, {"wayland", "xcb"}},
    {"WaylandOnGnome",
     {{"XDG_SESSION_TYPE", "wayland"}, {"XDG_CURRENT_DESKTOP", "ubuntu:GNOME"}},
     {"xcb"}},
    {"WaylandOnGnomeSession",
     {{"XDG_SESSION_TYPE", "wayland"}, {"XDG_SESSION_DESKTOP", "gnome"}},
     {"xcb"}},
    {"Chosen", {{"QT_QPA_PLATFORM", "offscreen"}, {"XDG_SESSION_TYPE", "wayland"}}, {"offscreen"}},
    {"ChosenList", {{"QT_QPA_PLATFORM", "wayland;xcb"}}, {"wayland", "xcb"}},
    {"ChosenWithArguments", {{"QT_QPA_PLATFORM", "vnc:size=800x600;xcb"}}, {"vnc", "xcb"}},
    {"ChosenEmpty", {{"QT_QPA_PLATFORM", ""}, {"XDG_SESSION_TYPE", "wayland"}}, {"wayland", "xcb"}},
};

class CandidateTest : public ::testing::TestWithParam<CandidateCase> {};

TEST_P(CandidateTest, AsQtPicksThem) {
    const CandidateCase& k = GetParam();
    EXPECT_EQ(qtPlatformCandidates(reader(k.env)), k.platforms);
}

// The row's name becomes part of the test's name, so it must be unique in the table and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Environments, CandidateTest, ::testing::ValuesIn(kCandidateCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(WaylandSocketPath, FollowsWaylandDisplayUnderTheRuntimeFolder) {
    const struct {
        // A relative WAYLAND_DISPLAY is joined to XDG_RUNTIME_DIR, with wayland-0 when unset. An
        // absolute one is taken as it stands, even without a runtime folder; a relative one
        // without that folder has no path, hence the empty result.
        Environment env;
        std::string path;
    } cases[] = {
        {{{"XDG_RUNTIME_DIR", "/run/user/7"}}, "/run/user/7/wayland-0"},
        {{{"XDG_RUNTIME_DIR", "/run/user/7"}, {"WAYLAND_DISPLAY", "wayland-1"}},
         "/run/user/7/wayland-1"},
        {{{"XDG_RUNTIME_DIR", "/run/user/7"}, {"WAYLAND_DISPLAY", "/tmp/w"}}, "/tmp/w"},
        {{{"WAYLAND_DISPLAY", "wayland-1"}}, ""},
        {{{"WAYLAND_DISPLAY", "/tmp/w"}}, "/tmp/w"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(waylandSocketPath(reader(c.env)), c.path) << c.path;
}

// Fake displays: the X displays and Wayland sockets that accept, the plugins there.
struct ReachCase {
    const char* name;
    Environment env;
    std::set<std::string> plugins;
    bool reachable;
};

const std::set<std::string> kBothPlugins{"xcb", "wayland"};
// Must stay above kReachCases: these objects are built at start-up in the order they are defined,
// and that table copies this one.
const Environment kWaylandSession{{"XDG_SESSION_TYPE", "wayland"},
                                  {"XDG_RUNTIME_DIR", "/run/user/7"},
                                  {"WAYLAND_DISPLAY", "wayland-1"}};

// Takes its own copy of env, so the shared session stays unchanged. An existing name is
// overwritten, a new one added.
Environment with(Environment env, const std::string& name, const std::string& value) {
    env[name] = value;
    return env;
}

// A row is reachable when some candidate has what it needs. With Wayland's plugin missing and
// DISPLAY at ":5", wayland is passed over and xcb connects. Outside a Wayland session the only
// candidate is xcb, so an accepting Wayland socket does not help. Offscreen is expected to succeed
// even with an empty plugin set.
const ReachCase kReachCases[] = {
    {"NoDisplayAtAll", {}, kBothPlugins, false},
    {"XAccepts", {{"DISPLAY", ":5"}}, kBothPlugins, true},
    {"XRefuses", {{"DISPLAY", ":6"}}, kBothPlugins, false},
    {"XWithoutItsPlugin", {{"DISPLAY", ":5"}}, {"wayland"}, false},
    {"WaylandDisplayAloneIsNotTriedOutsideItsSession",
     {{"XDG_RUNTIME_DIR", "/run/user/7"}, {"WAYLAND_DISPLAY", "wayland-1"}},
     kBothPlugins,
     false},
    {"WaylandSession", kWaylandSession, kBothPlugins, true},
    {"WaylandSessionWithoutItsPlugin", kWaylandSession, {"xcb"}, false},
    {"WaylandSessionWithoutItsPluginFallsBackToX",
     with(kWaylandSession, "DISPLAY", ":5"),
     {"xcb"},
     true},
    {"WaylandSessionSocketRefuses", with(kWaylandSession, "WAYLAND_DISPLAY", "wayland-2"),
     kBothPlugins, false},
    {"OffscreenNeedsNone", {{"QT_QPA_PLATFORM", "offscreen"}}, {}, true},
    {"ChosenXRefuses", {{"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", ":6"}}, kBothPlugins, false},
    {"ChosenListFallsBack", {{"QT_QPA_PLATFORM", "xcb;offscreen"}}, kBothPlugins, true},
};

class ReachTest : public ::testing::TestWithParam<ReachCase> {};

TEST_P(ReachTest, TheFirstPlatformThatConnectsDecides) {
    const ReachCase& k = GetParam();
    // Exactly one X display and one Wayland socket accept. The members are filled by position, and
    // the first two lambdas have the same shape, so swapping them would still compile.
    const DisplayAnswers answers{
        [](const std::string& display) { return display == ":5"; },
        [](const std::string& socket) { return socket == "/run/user/7/wayland-1"; },
        [&](const std::string& platform) { return k.plugins.count(platform) > 0; },
    };
    EXPECT_EQ(displayReachable(reader(k.env), answers), k.reachable);
}

INSTANTIATE_TEST_SUITE_P(Displays, ReachTest, ::testing::ValuesIn(kReachCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DisplayAnswers, ASocketAcceptsOnlyWhileSomeoneListens) {
    const auto path =
        std::filesystem::temp_directory_path() / ("vq-display-probe-" + std::to_string(::getpid()));
    // Bind fails if the path already exists, so a file left by an earlier process with the same id
    // has to go first.
    std::filesystem::remove(path);
    EXPECT_FALSE(unixSocketAccepts(path));
    struct Listener {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ~Listener() { ::close(fd); }
    };
    // Built in place, because a temporary Listener would close the descriptor when destroyed. The
    // optional lets the test close it midway, and still closes it if an ASSERT returns early.
    std::optional<Listener> listener(std::in_place);
    const int server = listener->fd;
    ASSERT_GE(server, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Copies at most one byte less than the field holds, so the zeroed last byte keeps the path
    // terminated.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(server, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(server, 4), 0);
    // No accept call is needed: the kernel completes a connection as soon as there is room in the
    // listen queue.
    EXPECT_TRUE(unixSocketAccepts(path));
    listener.reset();
    // Closing the descriptor leaves the socket file in place, so this tells a connection attempt
    // from a mere check that the file exists.
    EXPECT_FALSE(unixSocketAccepts(path)) << "a socket file nobody listens on";
    std::filesystem::remove(path);
    EXPECT_FALSE(unixSocketAccepts(""));
}

TEST(DisplayAnswers, PluginsAreFoundWhereQtLooksForThem) {
    EXPECT_TRUE(qtPlatformPluginInstalled("offscreen")) << "Qt's own folder";
    // Shows that the name is unknown beforehand, so the later success can only come from the
    // folder added below.
    EXPECT_FALSE(qtPlatformPluginInstalled("vqnosuchplatform"));
    const auto folder = std::filesystem::temp_directory_path() /
                        ("vq-display-plugins-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    // The temporary stream creates the file and closes it at the end of the statement. An empty
    // file is enough, as the lookup goes by the name, "libq" plus the platform plus ".so", and
    // does not load it.
    std::ofstream(folder / "libqvqnosuchplatform.so") << "";
    ::setenv("QT_QPA_PLATFORM_PLUGIN_PATH", folder.c_str(), 1);
    // EXPECT rather than ASSERT, so that a failure still reaches the lines that unset the variable
    // and remove the folder.
    EXPECT_TRUE(qtPlatformPluginInstalled("vqnosuchplatform"));
    ::unsetenv("QT_QPA_PLATFORM_PLUGIN_PATH");
    std::filesystem::remove_all(folder);
}

TEST(DisplayAnswers, NoXServerAcceptsWhereNoneRuns) {
    EXPECT_FALSE(xServerAccepts(""));
    EXPECT_FALSE(xServerAccepts("not a display"));
    // Well formed, unlike the two before it, so the answer has to come from a failed connection;
    // it relies on no server running under this number.
    EXPECT_FALSE(xServerAccepts(":4999"));
}

}  // namespace
}  // namespace vq
