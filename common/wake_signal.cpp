#include "common/wake_signal.h"

#include <chrono>

namespace vq {

void WakeSignal::raise() {
    {
        std::scoped_lock hold(mutex_);
        count_.fetch_add(1, std::memory_order_acq_rel);
    }
    raised_.notify_all();
}

bool WakeSignal::waitRealMs(uint32_t ms, uint64_t seen) {
    std::unique_lock hold(mutex_);
    // Ends at a raise (the count moves on) or when ms have passed.
    return raised_.wait_for(hold, std::chrono::milliseconds(ms), [&] { return raisedSince(seen); });
}

}  // namespace vq
