// Pieces every sound backend shares: the queue of blocks waiting to be played
// and the thread that tells the owner of each finished block.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "platform/audio_out.h"

namespace vq {

// Blocks waiting at an output, oldest first. Not locked: the backend's mutex
// guards it. Buffers of finished blocks are kept for the next ones, so a steady
// stream of writes allocates nothing after the first few.
class BlockQueue {
public:
    struct Pulled {
        size_t bytes = 0;       // bytes copied to the front of the output
        uint32_t finished = 0;  // blocks whose last byte was among them
    };

    void push(std::span<const uint8_t> block);
    bool empty() const { return blocks_.empty(); }
    size_t size() const { return blocks_.size(); }
    // The front block, whole (also when pull has taken part of it).
    std::span<const uint8_t> front() const { return blocks_.front(); }
    void pop();
    // Copies queued bytes, front first, into `out` until it is full or the queue
    // is empty; a block leaves the queue when its last byte has been taken.
    Pulled pull(std::span<uint8_t> out);
    // Drops every block, a partly taken one included; returns how many.
    uint32_t clear();

private:
    static constexpr size_t kMaxSpare = 8;
    std::deque<std::vector<uint8_t>> blocks_;
    std::vector<std::vector<uint8_t>> spare_;
    size_t frontTaken_ = 0;  // bytes of the front block already pulled
};

// Calls the done callback, on its own thread, once for every block posted as
// finished, in the order posted. Posting never waits for the callback.
class CompletionNotifier {
public:
    explicit CompletionNotifier(BlockDoneCallback onDone);
    // Reports whatever was posted, then ends the thread.
    ~CompletionNotifier();
    CompletionNotifier(const CompletionNotifier&) = delete;
    CompletionNotifier& operator=(const CompletionNotifier&) = delete;

    // Any thread.
    void post(uint32_t finishedBlocks);
    // Waits until everything posted so far has been reported. Returns at once
    // when called from the callback itself, which could never see it done.
    void drain();

private:
    void run();

    BlockDoneCallback onDone_;
    std::mutex mutex_;
    std::condition_variable wake_;     // posts and stop, to the notifier thread
    std::condition_variable drained_;  // reports, to drain
    uint64_t posted_ = 0;              // posting threads, under mutex_
    uint64_t reported_ = 0;            // notifier thread, under mutex_
    bool stopping_ = false;            // owner (destructor), under mutex_
    std::thread thread_;               // last: starts once the fields above exist
};

}  // namespace vq
