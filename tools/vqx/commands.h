// The vqx commands. Each takes the words after its name, prints its own help and
// errors, and returns the process exit code.
#pragma once

#include <string>

namespace vq::vqx {

int runSynth(int argc, char** argv);
int runInfo(int argc, char** argv);
int runCheck(int argc, char** argv);
int runUnits(int argc, char** argv);
int runPlay(int argc, char** argv);
int runFrame(int argc, char** argv);

// Prints "vqx: MESSAGE" on stderr and returns 1 (or 2 for usage errors).
int fail(const char* command, const std::string& message, int code = 1);

}  // namespace vq::vqx
