// The playback engine: one Player runs four worker threads (reader, video decode,
// audio decode, audio output) joined by three rings. The window drives it through
// the operations below and paints from the target surface it hands in.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "common/clock.h"
#include "common/recording_format.h"
#include "common/surface.h"
#include "player/engine/audio.h"
#include "player/engine/byte_source.h"
#include "player/engine/stream_rings.h"
#include "player/engine/video_decode.h"

namespace vq {

// The target the pictures are drawn on. Shared ownership: a surface the window has
// replaced stays alive until the thread drawing on it lets go.
struct DrawTarget {
    std::shared_ptr<Surface> surface;
    Rect rect;
};

class Player {
public:
    static constexpr size_t kMaxPathLength = 252;
    static constexpr auto kMutexWait = std::chrono::milliseconds(30'000);
    static constexpr uint32_t kStopPollMs = 20;
    static constexpr uint32_t kReplayPauseMs = 50;

    using SourceOpener = std::function<std::unique_ptr<ByteSource>(const std::string&)>;
    using AudioOpener = std::function<std::unique_ptr<AudioOut>()>;

    // `clock` paces the reader (tests inject one that does not really sleep);
    // `openSource` reads recordings (files by default); `openAudio` makes the sound
    // output, none when empty.
    explicit Player(Clock& clock, SourceOpener openSource = openFileSource,
                    AudioOpener openAudio = {});
    ~Player();
    Player(const Player&) = delete;
    Player& operator=(const Player&) = delete;

    int32_t open(const std::string& path, std::shared_ptr<Surface> surface, Rect rect);
    int32_t close();
    void playPause();
    void requestSeek(int32_t percent) { seekPercent.store(percent, std::memory_order_release); }
    int32_t setTarget(std::shared_ptr<Surface> surface, Rect rect);
    int32_t isPlaying() const { return playing.load(std::memory_order_acquire); }
    int32_t isPaused() const { return paused.load(std::memory_order_acquire); }
    int32_t progress() const { return progressPercent.load(std::memory_order_acquire); }
    void stopAll();
    void resetCounters();
    // False when the 30 s wait ran out; the caller goes on without the lock.
    bool lockRing();
    void unlockRing();

    DrawTarget target() const;
    bool readerRunning() const { return readerThread.load(std::memory_order_acquire) != 0; }

    // Fields shared with the worker threads, each with the thread that writes it.
    std::atomic<int32_t> paused{1};                      // UI thread
    std::atomic<int32_t> stopRequested{0};               // UI thread
    std::atomic<int32_t> opened{0};                      // UI thread
    std::atomic<int32_t> playing{0};                     // reader; UI clears it in resetCounters
    std::atomic<int32_t> progressPercent{0};             // reader; UI zeroes it in open and replay
    std::atomic<int32_t> seekPercent{0};                 // UI sets it; the reader sets it back to 0
    std::atomic<int32_t> codecChosen{0};                 // reader (released after the codec fields)
    std::atomic<int32_t> h263Mode{1};                    // reader; UI sets it in open
    std::array<uint8_t, kMaxExtradataSize> extradata{};  // reader, before codecChosen
    int32_t extradataSize = 0;                           // reader, before codecChosen
    std::atomic<int32_t> codedWidth{320};  // reader (file header), video thread (decoder)
    std::atomic<int32_t> codedHeight{240};
    std::atomic<int32_t> decodersReady{0};  // video thread; UI clears it in resetCounters
    std::atomic<uint32_t> decodedCount{0};  // video thread
    std::atomic<uint32_t> drawnCount{0};    // video thread
    // The end of a file's sound: the reader raises `soundEndsPosted` as it ends; the
    // audio decode thread sets `soundEndsDone` to it once the last bytes are decoded
    // and the last block is whole. Both cleared in resetCounters.
    std::atomic<uint32_t> soundEndsPosted{0};  // reader
    std::atomic<uint32_t> soundEndsDone{0};    // audio decode thread
    // Worker thread "handles": set by the starter before the thread runs, cleared by
    // the thread as its last act; non-zero exactly while the thread runs.
    std::atomic<int32_t> videoDecodeThread{0};
    std::atomic<int32_t> audioDecodeThread{0};
    std::atomic<int32_t> audioOutThread{0};
    std::atomic<int32_t> readerThread{0};

    // Called by the reader right after it has taken a seek request, before it seeks;
    // tests use it to ask for another seek at that very moment. Set before open.
    std::function<void(int32_t percent)> onSeekTaken;

    StreamRings rings;
    VideoDecodeState video;  // the video thread's decoders and buffers
    AudioOutState audio;     // the audio output thread's device and block counts
    Clock& clock;
    SourceOpener openSource;
    AudioOpener openAudio;

    // The date and time of the record read last (reader writes, video thread reads).
    RecordTime recordTime() const;
    void setRecordTime(const RecordTime& t);

private:
    void startThread(std::atomic<int32_t>& handle, std::thread& thread, std::function<void()> body);
    void startReader();

    mutable std::mutex recordTimeMutex_;
    RecordTime recordTime_;

    std::string path_;  // UI thread; each reader gets its own copy at start
    // Plain mutexes taken by polling try_lock (see lockWithin): the waits are
    // bounded, and ThreadSanitizer follows them, which it cannot do for
    // std::timed_mutex's clock-based waits in this toolchain.
    std::mutex openCloseMutex_;
    std::mutex ringMutex_;
    mutable std::mutex targetMutex_;  // guards target_ against setTarget
    DrawTarget target_;
    std::thread videoDecodeHandle_, audioDecodeHandle_, audioOutHandle_, readerHandle_;
};

}  // namespace vq
