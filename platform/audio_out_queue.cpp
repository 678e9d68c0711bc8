/*
 * Carries sound blocks from a writer to a device and reports the finished ones from a separate
 * thread. A backend pushes blocks, pulls bytes as its device asks for them, and posts the finished
 * count that pull or clear returns; run() turns those counts into single callbacks. The notifier
 * guards its own counters, while the queue relies on its caller's lock.
 */
#include "platform/audio_out_queue.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace vq {

// ---- BlockQueue ------------------------------------------------------------

void BlockQueue::push(std::span<const uint8_t> block) {
    std::vector<uint8_t> buffer;
    if (!spare_.empty()) {
        buffer = std::move(spare_.back());
        spare_.pop_back();
    }
    buffer.assign(block.begin(), block.end());
    blocks_.push_back(std::move(buffer));
}

void BlockQueue::pop() {
    // Needs a non-empty queue. Once the spare list is full, the buffer is freed with its block.
    if (spare_.size() < kMaxSpare)
        spare_.push_back(std::move(blocks_.front()));
    blocks_.pop_front();
    frontTaken_ = 0;
}

BlockQueue::Pulled BlockQueue::pull(std::span<uint8_t> out) {
    Pulled pulled;
    while (!blocks_.empty() && pulled.bytes < out.size()) {
        const std::vector<uint8_t>& block = blocks_.front();
        // With 88 bytes left in the front block and room for 512, this round copies 88 and the
        // next takes up to 424 from the following block.
        const size_t n = std::min(block.size() - frontTaken_, out.size() - pulled.bytes);
        std::memcpy(out.data() + pulled.bytes, block.data() + frontTaken_, n);
        pulled.bytes += n;
        frontTaken_ += n;
        if (frontTaken_ == block.size()) {
            pop();
            ++pulled.finished;
        }
    }
    return pulled;
}

uint32_t BlockQueue::clear() {
    const auto dropped = static_cast<uint32_t>(blocks_.size());
    while (!blocks_.empty())
        pop();
    return dropped;
}

// ---- CompletionNotifier ----------------------------------------------------

CompletionNotifier::CompletionNotifier(BlockDoneCallback onDone)
    : onDone_(std::move(onDone)), thread_([this] { run(); }) {}

CompletionNotifier::~CompletionNotifier() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

void CompletionNotifier::post(uint32_t finishedBlocks) {
    if (finishedBlocks == 0)
        return;
    {
        std::lock_guard lock(mutex_);
        posted_ += finishedBlocks;
    }
    wake_.notify_one();
}

void CompletionNotifier::drain() {
    if (std::this_thread::get_id() == thread_.get_id())
        return;
    std::unique_lock lock(mutex_);
    // Fixed on entry, so blocks posted later cannot prolong the wait.
    const uint64_t target = posted_;
    drained_.wait(lock, [&] { return reported_ >= target; });
}

void CompletionNotifier::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [&] { return stopping_ || reported_ < posted_; });
        while (reported_ < posted_) {
            const uint64_t index = reported_;
            // The callback runs unlocked so that it can post without deadlock; counting it only
            // afterwards keeps drain waiting until it has returned.
            lock.unlock();
            if (onDone_)
                onDone_(index);
            lock.lock();
            ++reported_;
            drained_.notify_all();
        }
        if (stopping_)
            return;
    }
}

}  // namespace vq
