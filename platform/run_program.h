// Runs another program directly, without a shell, so no argument is ever
// interpreted as anything but itself. Its standard output and error go to
// /dev/null: what it prints is no news to our user.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace vq {

// Runs argv[0] (looked up in PATH) with the arguments and waits for it; true when
// it exits with 0.
bool runProgram(const std::vector<std::string>& argv);

// A program that runs on while its starter goes on, watched through a descriptor
// that becomes readable when it ends. Owns the process until it is reaped; one
// still running when this goes is left to run.
class StartedProgram {
public:
    // started() is false when argv[0] could not be found or executed.
    explicit StartedProgram(const std::vector<std::string>& argv);
    ~StartedProgram();
    StartedProgram(const StartedProgram&) = delete;
    StartedProgram& operator=(const StartedProgram&) = delete;

    bool started() const { return pid_ >= 0; }
    // Readable once the program has ended (poll, a socket notifier); -1 when not
    // started, or when the end is known already.
    int endedFd() const { return pidFd_; }
    // Never waits: nothing while it runs, else whether it exited with 0. Once
    // it has answered, it answers the same again.
    std::optional<bool> exitedWell();

private:
    pid_t pid_ = -1;
    int pidFd_ = -1;
    std::optional<bool> result_;
};

}  // namespace vq
