#include "player/engine/player.h"

#include <system_error>

#include "player/engine/audio.h"
#include "player/engine/reader.h"
#include "player/engine/video_decode.h"

namespace vq {
namespace {

// Holds the open/close mutex for a scope if it could be had within the wait; a
// wait that runs out goes on without it, as before.
class OpenCloseGuard {
public:
    OpenCloseGuard(std::mutex& m, std::chrono::milliseconds wait)
        : mutex_(m), owned_(lockWithin(m, wait)) {}
    ~OpenCloseGuard() {
        if (owned_)
            mutex_.unlock();
    }
    OpenCloseGuard(const OpenCloseGuard&) = delete;
    OpenCloseGuard& operator=(const OpenCloseGuard&) = delete;

private:
    std::mutex& mutex_;
    bool owned_;
};

}  // namespace

Player::Player(Clock& c, SourceOpener source, AudioOpener audio)
    : EngineState(c, std::move(source), std::move(audio)) {}

Player::~Player() {
    stopAll();
}

int32_t Player::open(const std::string& path, std::shared_ptr<Surface> surface, Rect rect,
                     int32_t startPercent, RecordTime startAt) {
    OpenCloseGuard guard(openCloseMutex_, kMutexWait);
    stopAll();
    // Zeroed once the last reader has ended: it could store its progress until then.
    progressPercent.store(0, std::memory_order_release);
    replaceTarget(DrawTarget{std::move(surface), rect});
    path_ = path.substr(0, kMaxPathLength);
    setCurrentPath(path_);
    this->startAt = startAt;
    stopRequested.store(0, std::memory_order_release);
    paused.store(0, std::memory_order_release);
    h263Mode.store(1, std::memory_order_release);
    resetCounters();
    seekPercent.store(startPercent, std::memory_order_release);
    rings.allocate();
    // Opened before the reader starts: its first record must not be dropped as
    // arriving at a player that is not open yet.
    opened.store(1, std::memory_order_release);
    startThread(videoDecodeThread, videoDecodeHandle_, [this] { videoDecodeMain(*this); });
    startThread(audioDecodeThread, audioDecodeHandle_, [this] { audioDecodeMain(*this); });
    startThread(audioOutThread, audioOutHandle_, [this] { audioOutMain(*this); });
    startReader();
    return 1;
}

int32_t Player::close() {
    OpenCloseGuard guard(openCloseMutex_, kMutexWait);
    stopAll();
    return 1;
}

void Player::playPause() {
    if (playing.load(std::memory_order_acquire)) {
        setPaused(paused.load(std::memory_order_acquire) ? 0 : 1);
        return;
    }
    // A reader that has not handed on its first record yet, or is ending, is left
    // alone: there is never a second one.
    if (readerRunning())
        return;
    clock.sleepMs(kReplayPauseMs);
    progressPercent.store(0, std::memory_order_release);
    // Played again from the start of the file it ended in, whichever it went on to.
    path_ = currentPath();
    startAt = {};
    startReader();
}

int32_t Player::setTarget(std::shared_ptr<Surface> surface, Rect rect) {
    if (!opened.load(std::memory_order_acquire))
        return 0;
    replaceTarget(DrawTarget{std::move(surface), rect});
    return 1;
}

bool Player::anyThreadRunning() const {
    return videoDecodeThread.load(std::memory_order_acquire) ||
           audioDecodeThread.load(std::memory_order_acquire) ||
           audioOutThread.load(std::memory_order_acquire) ||
           readerThread.load(std::memory_order_acquire);
}

void Player::stopAll() {
    requestStop();
    opened.store(0, std::memory_order_release);
    path_.clear();
    // Ends when every worker has cleared its handle; each signals as its last act.
    endWake.waitUntil([this] { return !anyThreadRunning(); });
    // Every body has returned or is returning; joining only reaps them.
    for (std::thread* t :
         {&videoDecodeHandle_, &audioDecodeHandle_, &audioOutHandle_, &readerHandle_})
        if (t->joinable())
            t->join();
    // Cleared only now: a reader stopped while it read the file header may have
    // chosen a codec until it ended, and the next file would be decoded with it.
    codecChosen.store(0, std::memory_order_release);
}

void Player::startReader() {
    if (readerHandle_.joinable())
        readerHandle_.join();  // the previous reader has ended: its handle is clear
    startThread(readerThread, readerHandle_, [this, path = path_] { readerMain(*this, path); });
}

void Player::startThread(std::atomic<int32_t>& handle, std::thread& thread,
                         std::function<void()> body) {
    // The handle is set before the thread can run, so it can never be cleared first.
    handle.store(1, std::memory_order_release);
    try {
        thread = std::thread([this, &handle, body = std::move(body)] {
            body();
            threadEnded(handle);
        });
    } catch (const std::system_error&) {
        threadEnded(handle);
    }
}

}  // namespace vq
