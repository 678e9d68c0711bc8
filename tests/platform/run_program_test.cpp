#include "platform/run_program.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

namespace vq {
namespace {

// Waits (at most a minute) until the program has ended, by its descriptor alone.
bool endsWithinAMinute(const StartedProgram& program) {
    pollfd fd{program.endedFd(), POLLIN, 0};
    return ::poll(&fd, 1, 60'000) == 1;
}

TEST(RunProgram, TellsWhetherTheProgramExitedWithZero) {
    EXPECT_TRUE(runProgram({"sh", "-c", "exit 0"}));
    EXPECT_FALSE(runProgram({"sh", "-c", "exit 3"}));
    EXPECT_FALSE(runProgram({"sh", "-c", "kill -9 $$"}));
    EXPECT_FALSE(runProgram({"vq-no-such-program"}));
    EXPECT_FALSE(runProgram({}));
}

struct Outcome {
    const char* script;
    bool well;
};

TEST(StartedProgram, AnswersOnceEndedAndTheSameAgain) {
    for (const Outcome& k :
         {Outcome{"exit 0", true}, Outcome{"exit 3", false}, Outcome{"kill -9 $$", false}}) {
        StartedProgram program({"sh", "-c", k.script});
        ASSERT_TRUE(program.started()) << k.script;
        ASSERT_TRUE(endsWithinAMinute(program)) << k.script;
        EXPECT_EQ(program.exitedWell(), std::optional<bool>(k.well)) << k.script;
        EXPECT_EQ(program.exitedWell(), std::optional<bool>(k.well)) << k.script;
    }
}

TEST(StartedProgram, RunsOnUntilItsInputCloses) {
    // Reads until the end of its input, which is this test's: it ends only when
    // told to, whatever the time it gets.
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    // The program holds only the reading end, so closing ours ends its input.
    ASSERT_EQ(::fcntl(pipeFds[1], F_SETFD, FD_CLOEXEC), 0);
    StartedProgram program(
        {"sh", "-c", "read line < /dev/fd/" + std::to_string(pipeFds[0]) + "; exit 0"});
    ASSERT_TRUE(program.started());
    pollfd fd{program.endedFd(), POLLIN, 0};
    EXPECT_EQ(::poll(&fd, 1, 0), 0);
    EXPECT_EQ(program.exitedWell(), std::nullopt);
    ::close(pipeFds[1]);
    ::close(pipeFds[0]);
    ASSERT_TRUE(endsWithinAMinute(program));
    EXPECT_EQ(program.exitedWell(), std::optional<bool>(true));
}

TEST(StartedProgram, OneThatCannotBeFoundNeverStarts) {
    StartedProgram program({"vq-no-such-program"});
    EXPECT_FALSE(program.started());
    EXPECT_EQ(program.endedFd(), -1);
    EXPECT_EQ(program.exitedWell(), std::optional<bool>(false));
}

}  // namespace
}  // namespace vq
