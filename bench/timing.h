// Timing helpers for the benchmarks.
#pragma once

#include <algorithm>
#include <chrono>
#include <vector>

namespace vq::bench {

inline double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Sorts its own copy, so the caller's order is kept. An even count averages the middle two: 4, 1,
// 3, 2 gives 2.5; no values give 0.
inline double median(std::vector<double> values) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace vq::bench
