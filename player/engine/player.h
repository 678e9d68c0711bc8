// The playback engine: one Player runs four worker threads (reader, video decode,
// audio decode, audio output) joined by three rings. The window drives it through
// the operations below and paints from the target surface it hands in.
//
// The state the threads share, and the events that wake them, live in
// `EngineState` (engine_state.h); the threads see only that. `Player` is the
// lifecycle on top of it:
//   - `open` ends any playback, clears the state and starts the four threads, the
//     reader last, so that its first record finds the others running;
//   - `close` and `stopAll` raise the stop, which ends every wait in the engine,
//     and wait for each thread's last act before reaping it;
//   - `playPause` toggles the pause while a file plays, and after its end starts a
//     new reader alone (a replay), the other three threads going on as they were;
//   - `requestSeek` (from EngineState) and `setTarget` never wait for the threads.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "player/engine/engine_state.h"

namespace vq {

class Player : public EngineState {
public:
    static constexpr size_t kMaxPathLength = 252;
    static constexpr uint32_t kReplayPauseMs = 50;

    // `clock` paces the reader (tests inject one that does not really sleep);
    // `openSource` reads recordings (files by default); `openAudio` makes the sound
    // output, none when empty.
    explicit Player(Clock& clock, SourceOpener openSource = openFileSource,
                    AudioOpener openAudio = {});
    ~Player();
    Player(const Player&) = delete;
    Player& operator=(const Player&) = delete;

    // UI thread. A `startPercent` other than 0 is a seek the reader takes before its
    // first record, so that nothing before it is read or drawn; a `startAt` with a
    // year hands on nothing before that time.
    int32_t open(const std::string& path, std::shared_ptr<Surface> surface, Rect rect,
                 int32_t startPercent = 0, RecordTime startAt = {});
    int32_t close();
    void playPause();
    int32_t setTarget(std::shared_ptr<Surface> surface, Rect rect);
    int32_t isPlaying() const { return playing.load(std::memory_order_acquire); }
    int32_t isPaused() const { return paused.load(std::memory_order_acquire); }
    int32_t progress() const { return progressPercent.load(std::memory_order_acquire); }
    // Raises the stop and returns once every worker has ended.
    void stopAll();

private:
    bool anyThreadRunning() const;
    void startThread(std::atomic<int32_t>& handle, std::thread& thread, std::function<void()> body);
    void startReader();

    std::string path_;           // UI thread; each reader gets its own copy at start
    std::mutex openCloseMutex_;  // serialises open and close; taken by lockWithin
    std::thread videoDecodeHandle_, audioDecodeHandle_, audioOutHandle_, readerHandle_;
};

}  // namespace vq
