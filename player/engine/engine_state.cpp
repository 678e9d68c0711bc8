/*
 * Carries out the hand-overs between the UI thread and the workers. A flag or counter is stored
 * first and the signals of the threads it concerns are raised after it, so a woken thread finds
 * the new value. The draw target, path and record time are too large for one atomic, so each is
 * copied in and out under its own mutex.
 */
#include "player/engine/engine_state.h"

#include <thread>

namespace vq {

// The lock is tried before the clock is looked at, so a free mutex can be taken even with a wait
// of 0.
bool lockWithin(std::mutex& m, std::chrono::milliseconds wait) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (!m.try_lock()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

EngineState::EngineState(Clock& c, SourceOpener source, AudioOpener audioOpener)
    : clock(c), openSource(std::move(source)), openAudio(std::move(audioOpener)) {
    resetCounters();
}

void EngineState::requestStop() {
    stopRequested.store(1, std::memory_order_release);
    // Every wait in the engine ends at a stop.
    for (WakeSignal* e : {&paceCut, &readerWake, &videoWake, &audioDecodeWake, &audioOutWake,
                          &endWake, &observerWake})
        e->raise();
}

void EngineState::setPaused(int32_t value) {
    paused.store(value, std::memory_order_release);
    // The threads that stand still while paused; the decoding of sound goes on.
    readerWake.raise();
    videoWake.raise();
    audioOutWake.raise();
}

// There is one slot for requests: a second one made before the reader takes the first replaces it.
void EngineState::requestSeek(int32_t percent) {
    seekPercent.store(percent, std::memory_order_release);
    paceCut.raise();
}

void EngineState::resetCounters() {
    decodedCount.store(0, std::memory_order_release);
    drawnCount.store(0, std::memory_order_release);
    drawnStamp.store(0, std::memory_order_release);
    rings.resetTotals();
    playing.store(0, std::memory_order_release);
    decodersReady.store(0, std::memory_order_release);
    seekPercent.store(0, std::memory_order_release);
    soundEndsPosted.store(0, std::memory_order_release);
    soundEndsDone.store(0, std::memory_order_release);
    readerResting.store(0, std::memory_order_release);
    videoResting.store(0, std::memory_order_release);
    audioOutResting.store(0, std::memory_order_release);
    audio.blocksCorrected.store(0, std::memory_order_release);
    audio.samplesGained.store(0, std::memory_order_release);
}

// The exchange tells whether the value changed, so setting the same value again wakes nobody.
void EngineState::setResting(std::atomic<int32_t>& flag, int32_t value) {
    if (flag.exchange(value, std::memory_order_acq_rel) != value)
        observerWake.raise();
}

void EngineState::threadEnded(std::atomic<int32_t>& handle) {
    handle.store(0, std::memory_order_release);
    // The video thread drains the decoder once the reader has ended.
    videoWake.raise();
    endWake.raise();
    observerWake.raise();
}

// The count goes up before the ring is reset, so that the video thread can see through
// resetWaiting() that the lock is wanted, and comes down only once the reset is over.
void EngineState::resetVideoRing() {
    resetWaiting_.fetch_add(1, std::memory_order_acq_rel);
    rings.resetVideoRing(*this);
    resetWaiting_.fetch_sub(1, std::memory_order_acq_rel);
    videoWake.raise();
    observerWake.raise();
}

// After false the mutex is not held, and unlockRing() must not be called for it.
bool EngineState::lockRing() {
    return lockWithin(ringMutex_, kMutexWait);
}

void EngineState::unlockRing() {
    ringMutex_.unlock();
}

// The copy shares ownership, so its surface outlives a replaceTarget() that comes while the caller
// still draws.
DrawTarget EngineState::target() const {
    std::lock_guard guard(targetMutex_);
    return target_;
}

void EngineState::replaceTarget(DrawTarget target) {
    std::lock_guard guard(targetMutex_);
    target_ = std::move(target);
}

RecordTime EngineState::recordTime() const {
    std::lock_guard guard(recordTimeMutex_);
    return recordTime_;
}

// The stamp is loaded once, so a reset between the test and the conversion cannot turn a drawn
// time into stamp 0.
RecordTime EngineState::drawnTime() const {
    const int64_t stamp = drawnStamp.load(std::memory_order_acquire);
    return stamp != 0 ? recordTimeOf(stamp) : RecordTime{};
}

std::string EngineState::currentPath() const {
    std::lock_guard guard(pathMutex_);
    return currentPath_;
}

void EngineState::setCurrentPath(std::string path) {
    std::lock_guard guard(pathMutex_);
    currentPath_ = std::move(path);
}

void EngineState::setRecordTime(const RecordTime& t) {
    std::lock_guard guard(recordTimeMutex_);
    recordTime_ = t;
}

}  // namespace vq
