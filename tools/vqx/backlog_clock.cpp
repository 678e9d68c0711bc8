#include "tools/vqx/backlog_clock.h"

namespace vq::vqx {

void BacklogClock::awaitBacklog() {
    if (!engine || gaveUp_.load(std::memory_order_acquire))
        return;
    const EngineState& e = *engine;
    const auto drained = [&e] {
        return e.rings.videoUnread() <= kBacklogBytes ||
               e.stopRequested.load(std::memory_order_acquire);
    };
    const auto decoding = [&e] { return e.decodersReady.load(std::memory_order_acquire) != 0; };
    // A decoder that never opens takes nothing, and nobody would end the wait: until
    // one has opened the wait is bounded. It ends early at the backlog's fall, or at
    // the first take of a decoder that has opened (the video thread signals each).
    if (!decoding() && !engine->observerWake.waitUntilFor(
                           decoderOpenBound_, [&] { return drained() || decoding(); })) {
        gaveUp_.store(true, std::memory_order_release);
        return;
    }
    // Ends when the video thread has taken the backlog down (it signals each take),
    // a seek has emptied the ring (reader) or at a stop (UI thread).
    engine->observerWake.waitUntil(drained);
}

}  // namespace vq::vqx
