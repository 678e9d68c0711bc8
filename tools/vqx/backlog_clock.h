// The clock of `vqx play --fast` and `vqx frame`: no pacing, but the reader waits
// while the decoder has a backlog, so no record is dropped for a full ring and every
// picture is drawn.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

#include "common/clock.h"
#include "player/engine/engine_state.h"

namespace vq::vqx {

class BacklogClock final : public Clock {
public:
    static constexpr uint32_t kBacklogBytes = 256 * 1024;
    // The decoders open a tenth of a second after the codec is chosen; this is far
    // beyond that.
    static constexpr std::chrono::milliseconds kDecoderOpenBound{5000};

    explicit BacklogClock(std::chrono::milliseconds decoderOpenBound = kDecoderOpenBound)
        : decoderOpenBound_(decoderOpenBound) {}

    EngineState* engine = nullptr;  // set before the engine's threads start

    uint32_t tickMs() override { return system_.tickMs(); }
    RecordTime localTime() override { return system_.localTime(); }
    void sleepMs(uint32_t) override { awaitBacklog(); }
    bool waitMs(uint32_t, WakeSignal&, uint64_t) override {
        awaitBacklog();
        return false;
    }

    // A backlog waited the whole bound for a decoder that never opened; from then on
    // the clock waits no more.
    bool decoderNeverOpened() const { return gaveUp_.load(std::memory_order_acquire); }

private:
    void awaitBacklog();

    const std::chrono::milliseconds decoderOpenBound_;
    std::atomic<bool> gaveUp_{false};  // the reader thread
    SystemClock system_;
};

}  // namespace vq::vqx
