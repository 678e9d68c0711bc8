// Preloaded into a player by `measure --first-event`: stamps the moment its first
// picture is ready into the file named by VQ_BENCH_FIRST_EVENT, without touching
// the player's code. For vqplay that is the first return from sws_scale (its video
// thread's conversion of a decoded picture, which it then composes within a
// millisecond; nothing else in it scales with libswscale); for ffplay the first
// SDL_RenderPresent (it presents only once it has a picture).
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "bench/first_event.h"

extern "C" {
#include <SDL2/SDL_render.h>
#include <libswscale/swscale.h>
}

namespace {

std::atomic<bool> stamped{false};

void stampOnce() {
    if (stamped.exchange(true))
        return;
    const int64_t now = vq::bench::monotonicNs();
    const char* path = std::getenv(vq::bench::kFirstEventVariable);
    if (!path)
        return;
    // Written aside and renamed: the runner stops the player once the name appears.
    char aside[4096];
    std::snprintf(aside, sizeof aside, "%s.part", path);
    const int fd = open(aside, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        return;
    char text[32];
    const int n = std::snprintf(text, sizeof text, "%lld\n", static_cast<long long>(now));
    const bool whole = write(fd, text, size_t(n)) == n;
    close(fd);
    if (whole)
        rename(aside, path);
}

template <typename F>
F next(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int sws_scale(SwsContext* c, const uint8_t* const srcSlice[], const int srcStride[],
                         int srcSliceY, int srcSliceH, uint8_t* const dst[],
                         const int dstStride[]) {
    using Fn = int (*)(SwsContext*, const uint8_t* const*, const int*, int, int, uint8_t* const*,
                       const int*);
    static const Fn real = next<Fn>("sws_scale");
    const int rows = real(c, srcSlice, srcStride, srcSliceY, srcSliceH, dst, dstStride);
    stampOnce();
    return rows;
}

extern "C" void SDL_RenderPresent(SDL_Renderer* renderer) {
    using Fn = void (*)(SDL_Renderer*);
    static const Fn real = next<Fn>("SDL_RenderPresent");
    real(renderer);
    stampOnce();
}
