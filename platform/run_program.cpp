#include "platform/run_program.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace vq {
namespace {

// The child's pid, or -1 when argv[0] cannot be found or executed: glibc's
// posix_spawnp reports a failed exec as its own failure.
pid_t spawnQuietly(const std::vector<std::string>& argv) {
    if (argv.empty())
        return -1;
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return spawned == 0 ? pid : -1;
}

bool exitedWithZero(int status) {
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

bool runProgram(const std::vector<std::string>& argv) {
    const pid_t pid = spawnQuietly(argv);
    if (pid < 0)
        return false;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            return false;
    return exitedWithZero(status);
}

StartedProgram::StartedProgram(const std::vector<std::string>& argv) : pid_(spawnQuietly(argv)) {
    if (pid_ < 0)
        return;
    // The child is not reaped before exitedWell, so its pid cannot name another
    // process. Called by number, as glibc 2.36's <sys/pidfd.h> lacks C linkage for
    // C++; a pidfd is always close-on-exec.
    pidFd_ = int(::syscall(SYS_pidfd_open, pid_, 0));
    if (pidFd_ < 0) {
        // A kernel without pidfd (before 5.3): known only by waiting for the end.
        int status = 0;
        pid_t reaped = 0;
        while ((reaped = waitpid(pid_, &status, 0)) < 0 && errno == EINTR) {
        }
        result_ = reaped == pid_ && exitedWithZero(status);
    }
}

StartedProgram::~StartedProgram() {
    if (pidFd_ >= 0)
        ::close(pidFd_);
}

std::optional<bool> StartedProgram::exitedWell() {
    if (pid_ < 0)
        return false;
    if (result_)
        return result_;
    int status = 0;
    pid_t reaped = 0;
    while ((reaped = waitpid(pid_, &status, WNOHANG)) < 0 && errno == EINTR) {
    }
    if (reaped == 0)
        return std::nullopt;
    result_ = reaped == pid_ && exitedWithZero(status);
    return result_;
}

}  // namespace vq
