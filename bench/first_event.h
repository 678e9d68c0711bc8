// What the measuring program and the first-event shim share: the variable that
// names the stamp file and the clock both read.
#pragma once

#include <time.h>

#include <cstdint>

namespace vq::bench {

inline constexpr const char* kFirstEventVariable = "VQ_BENCH_FIRST_EVENT";

inline int64_t monotonicNs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

}  // namespace vq::bench
