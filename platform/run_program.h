// Runs another program directly, without a shell, so no argument is ever
// interpreted as anything but itself.
#pragma once

#include <string>
#include <vector>

namespace vq {

// Runs argv[0] (looked up in PATH) with the arguments, stdout and stderr to
// /dev/null; true when it exits with 0.
bool runProgram(const std::vector<std::string>& argv);

}  // namespace vq
