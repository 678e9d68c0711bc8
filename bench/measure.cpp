// Runs one program and reports what it cost: wall time, CPU time (user + system),
// peak resident memory and, with --xvfb, the CPU time of a private X server it ran
// on. With --first-event, the program runs with the first-event shim preloaded and
// the time from its start to the first picture is reported too.
//   measure [--xvfb] [--stop-after SECONDS] [--first-event SHIM] [--stop-at-first]
//           [--timeout SECONDS] [--output FILE] -- PROGRAM [ARGS...]
// Prints one line: wall_s=.. cpu_s=.. maxrss_kb=.. xvfb_cpu_s=.. first_ms=.. exit=..
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/first_event.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Options {
    bool xvfb = false;
    double stopAfter = 0;  // SIGTERM after this many seconds (programs that never end)
    double timeout = 600;
    std::string shim;    // preloaded to stamp the first picture
    std::string output;  // the program's standard output
    bool stopAtFirst = false;
    std::vector<std::string> command;
};

std::optional<Options> parse(int argc, char** argv) {
    Options o;
    int i = 1;
    for (; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
        const std::string a = argv[i];
        const bool hasValue = i + 1 < argc;
        if (a == "--xvfb")
            o.xvfb = true;
        else if (a == "--stop-at-first")
            o.stopAtFirst = true;
        else if (a == "--stop-after" && hasValue)
            o.stopAfter = std::atof(argv[++i]);
        else if (a == "--timeout" && hasValue)
            o.timeout = std::atof(argv[++i]);
        else if (a == "--first-event" && hasValue)
            o.shim = argv[++i];
        else if (a == "--output" && hasValue)
            o.output = argv[++i];
        else
            return std::nullopt;
    }
    for (++i; i < argc; ++i)
        o.command.emplace_back(argv[i]);
    if (o.command.empty())
        return std::nullopt;
    return o;
}

double secondsOf(const timeval& t) {
    return double(t.tv_sec) + double(t.tv_usec) / 1e6;
}

// User plus system time of a running process, from /proc; 0 when it cannot be read.
double processCpuSeconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    // After the name: state is field 3; utime and stime are fields 14 and 15.
    for (int n = 3; n <= 15 && fields >> field; ++n) {
        if (n == 14)
            utime = std::strtoull(field.c_str(), nullptr, 10);
        if (n == 15)
            stime = std::strtoull(field.c_str(), nullptr, 10);
    }
    return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

// The program's standard output goes to `output` (nothing kept when empty).
pid_t spawn(const std::vector<std::string>& command, const std::vector<std::string>& env,
            const std::string& output) {
    const pid_t pid = fork();
    if (pid != 0)
        return pid;
    for (const auto& e : env)
        putenv(const_cast<char*>(e.c_str()));
    const int out =
        open(output.empty() ? "/dev/null" : output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(out, STDOUT_FILENO);
    std::vector<char*> argv;
    for (const auto& a : command)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    std::perror(argv[0]);
    _exit(127);
}

// A private X server; the display it chose arrives on a pipe once it accepts clients.
struct Xvfb {
    pid_t pid = -1;
    std::string display;

    bool start() {
        int fds[2];
        if (pipe(fds) != 0)
            return false;
        pid = fork();
        if (pid == 0) {
            close(fds[0]);
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, STDOUT_FILENO);
            dup2(null, STDERR_FILENO);
            const std::string fd = std::to_string(fds[1]);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24",
                   "-nolisten", "tcp", "-noreset", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        // Read up to the newline: the server writes it separately and dies if the
        // pipe is closed before.
        std::string text;
        char c = 0;
        while (read(fds[0], &c, 1) == 1 && c != '\n')
            text += c;
        close(fds[0]);
        if (text.empty()) {
            std::fprintf(stderr, "measure: no display number\n");
            return false;
        }
        const int number = std::atoi(text.c_str());
        display = ":" + std::to_string(number);
        return waitForSocket("/tmp/.X11-unix/X" + std::to_string(number));
    }

    // The display number can arrive before the server serves clients: wait until
    // a connection set-up (little-endian, protocol 11.0, no authorisation) succeeds.
    static bool waitForSocket(const std::string& path) {
        for (int i = 0; i < 5000; ++i) {
            if (serves(path))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
    static bool serves(const std::string& path) {
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
        const uint8_t setup[12] = {'l', 0, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0};
        uint8_t status = 0;
        const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                        write(fd, setup, sizeof setup) == ssize_t(sizeof setup) &&
                        read(fd, &status, 1) == 1 && status == 1;
        close(fd);
        return ok;
    }
    ~Xvfb() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
};

struct Result {
    double wall = 0, cpu = 0, xvfbCpu = 0, firstMs = -1;
    long maxRssKb = 0;
    int exitCode = -1;
};

Result run(const Options& o) {
    Result r;
    std::vector<std::string> env;
    Xvfb x;
    if (o.xvfb) {
        if (!x.start()) {
            std::fprintf(stderr, "measure: cannot start Xvfb\n");
            std::exit(3);
        }
        env.push_back("DISPLAY=" + x.display);
    }
    fs::path stamp;
    if (!o.shim.empty()) {
        stamp = fs::temp_directory_path() / ("vq-first-" + std::to_string(getpid()));
        fs::remove(stamp);
        env.push_back("LD_PRELOAD=" + o.shim);
        env.push_back(std::string(vq::bench::kFirstEventVariable) + "=" + stamp.string());
    }
    const double xvfbBefore = o.xvfb ? processCpuSeconds(x.pid) : 0;
    const int64_t startNs = vq::bench::monotonicNs();
    const auto start = Clock::now();
    const pid_t pid = spawn(o.command, env, o.output);
    bool termSent = false;
    int status = 0;
    rusage usage{};
    for (;;) {
        const pid_t done = wait4(pid, &status, WNOHANG, &usage);
        if (done == pid)
            break;
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        const bool first = o.stopAtFirst && fs::exists(stamp);
        if (!termSent &&
            ((o.stopAfter > 0 && elapsed >= o.stopAfter) || first || elapsed >= o.timeout)) {
            kill(pid, SIGTERM);
            termSent = true;
        }
        if (elapsed >= o.timeout + 5)
            kill(pid, SIGKILL);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    r.wall = std::chrono::duration<double>(Clock::now() - start).count();
    if (o.xvfb)
        r.xvfbCpu = processCpuSeconds(x.pid) - xvfbBefore;
    r.cpu = secondsOf(usage.ru_utime) + secondsOf(usage.ru_stime);
    r.maxRssKb = usage.ru_maxrss;
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (!stamp.empty()) {
        std::ifstream in(stamp);
        long long ns = 0;
        if (in >> ns)
            r.firstMs = double(ns - startNs) / 1e6;
        fs::remove(stamp);
    }
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    const auto o = parse(argc, argv);
    if (!o) {
        std::fputs(
            "usage: measure [--xvfb] [--stop-after S] [--timeout S] [--first-event SHIM]"
            " [--stop-at-first] [--output FILE] -- PROGRAM [ARGS...]\n",
            stderr);
        return 2;
    }
    const Result r = run(*o);
    std::printf("wall_s=%.3f cpu_s=%.3f maxrss_kb=%ld xvfb_cpu_s=%.3f first_ms=%.1f exit=%d\n",
                r.wall, r.cpu, r.maxRssKb, r.xvfbCpu, r.firstMs, r.exitCode);
    return 0;
}
