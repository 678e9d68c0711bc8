// Runs a peer program for a benchmark without a shell, and times things.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace vq::bench {

// Runs argv[0] with the arguments, stdout and stderr to /dev/null; true on exit 0.
bool runProgram(const std::vector<std::string>& argv);

inline double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> values);

}  // namespace vq::bench
