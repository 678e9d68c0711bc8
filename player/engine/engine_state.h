// What the player's four worker threads and the UI share: the flags, counters and
// rings they hand work over by, and the wake signals that end their waits. The
// threads see only this; `Player` (player.h) is the lifecycle built on top.
//
// Every field names the thread that writes it. Flags, counters and ring totals
// are atomics, stored with release and loaded with acquire. Whoever publishes
// something a thread may be waiting for raises that thread's signal after the
// store (the operations below do both), so no thread ever sleeps to look again.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "common/clock.h"
#include "common/recording_day.h"
#include "common/recording_format.h"
#include "common/surface.h"
#include "common/wake_signal.h"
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

// Takes `m` within `wait`, trying every millisecond; false when the wait ran out.
// Plain mutexes taken this way, rather than std::timed_mutex, because
// ThreadSanitizer follows them, which it cannot do for the timed mutex's
// clock-based waits in this toolchain.
bool lockWithin(std::mutex& m, std::chrono::milliseconds wait);

class EngineState {
public:
    static constexpr auto kMutexWait = std::chrono::milliseconds(30'000);

    using SourceOpener = std::function<std::unique_ptr<ByteSource>(const std::string&)>;
    using AudioOpener = std::function<std::unique_ptr<AudioOut>()>;
    // The recording that goes on from `path`, whose last record was `last`; nothing
    // when none does. Called by the reader at the end of each file.
    using FollowOn = std::function<std::optional<std::string>(const std::string& path,
                                                              const RecordMoment& last)>;

    EngineState(Clock& clock, SourceOpener openSource, AudioOpener openAudio);
    EngineState(const EngineState&) = delete;
    EngineState& operator=(const EngineState&) = delete;

    // --- Flags and counters, each with the thread that writes it. ---
    std::atomic<int32_t> paused{1};           // UI thread (setPaused)
    std::atomic<int32_t> stopRequested{0};    // UI thread (requestStop; open clears it)
    std::atomic<int32_t> opened{0};           // UI thread
    std::atomic<int32_t> playing{0};          // reader; UI clears it in resetCounters
    std::atomic<int32_t> progressPercent{0};  // reader; UI zeroes it in open and replay
    std::atomic<int32_t> seekPercent{0};  // UI sets it (requestSeek); the reader sets it back to 0
    std::atomic<int32_t> codecChosen{0};  // reader (released after the codec fields)
    std::atomic<int32_t> h263Mode{1};     // reader; UI sets it in open
    std::array<uint8_t, kMaxExtradataSize> extradata{};  // reader, before codecChosen
    int32_t extradataSize = 0;                           // reader, before codecChosen
    // The largest record body of the file (readableBodySize of its header's size):
    // reader, at the first header of an open, before codecChosen.
    std::atomic<uint32_t> recordBodyLimit{uint32_t(kMaxRecordBodySize)};
    std::atomic<int32_t> codedWidth{320};  // reader (file header), video thread (decoder)
    std::atomic<int32_t> codedHeight{240};
    std::atomic<int32_t> decodersReady{0};  // video thread; UI clears it in resetCounters
    std::atomic<uint32_t> decodedCount{0};  // video thread
    // Pictures drawn, and the time stamped on the last one (timeStampOf; 0 none):
    // video thread, both under the target surface's lock with the picture's pixels,
    // so that whoever copies the surface under that lock reads them for what it copied.
    std::atomic<uint32_t> drawnCount{0};
    std::atomic<int64_t> drawnStamp{0};  // UI clears it in resetCounters
    // Readers that found the file's header to be no recording's.
    std::atomic<uint32_t> notRecordings{0};  // reader
    // Files the reader has gone on to from the one before without a pause (reader);
    // each one's path is currentPath() from then on.
    std::atomic<uint32_t> filesFollowed{0};
    // Seeks the reader has taken (reader), so that the sound's pace starts afresh.
    std::atomic<uint32_t> seeksTaken{0};
    // The end of a file's sound: the reader raises `soundEndsPosted` as it ends; the
    // audio decode thread sets `soundEndsDone` to it once the last bytes are decoded
    // and the last block is whole. Both cleared in resetCounters.
    std::atomic<uint32_t> soundEndsPosted{0};  // reader
    std::atomic<uint32_t> soundEndsDone{0};    // audio decode thread
    // 1 while the worker waits out a pause, so that whoever must know that a paused
    // engine has come to rest can wait for it (on observerWake) rather than for a
    // while. Each written by its own worker (setResting); cleared in resetCounters.
    std::atomic<int32_t> readerResting{0};    // reader
    std::atomic<int32_t> videoResting{0};     // video thread
    std::atomic<int32_t> audioOutResting{0};  // audio output thread
    // Worker thread "handles": set by the starter before the thread runs, cleared by
    // the thread as its last act (threadEnded); non-zero exactly while it runs.
    std::atomic<int32_t> videoDecodeThread{0};
    std::atomic<int32_t> audioDecodeThread{0};
    std::atomic<int32_t> audioOutThread{0};
    std::atomic<int32_t> readerThread{0};

    // --- The signals that end the waits, each with its waiter and its raisers. ---
    // The reader's pacing sleep: a stop or a seek request ends it. Raised by the UI
    // thread; the reader reads its count before it takes a seek request.
    WakeSignal paceCut;
    // The reader's wait while paused (a resume or a stop) and its wait for the last
    // sound (soundEndsDone or a stop). Raised by the UI thread and by the audio
    // decode thread.
    WakeSignal readerWake;
    // The video thread's wait for work: a unit in the VideoRing, the codec choice,
    // a ring reset, the reader's end, a resume or a stop. Raised by the reader (and
    // at its end) and by the UI thread.
    WakeSignal videoWake;
    // The audio decode thread's wait for sound bytes, the end of the sound, the
    // decoders or a stop. Raised by the reader, the video thread and the UI thread.
    WakeSignal audioDecodeWake;
    // The audio output thread's wait for a PCM block, a finished block, a resume or
    // a stop. Raised by the audio decode thread, the device's completion thread
    // (onWaveOutDone) and the UI thread.
    WakeSignal audioOutWake;
    // stopAll's wait for the workers to end. Raised by each worker as its last act.
    WakeSignal endWake;
    // Waits of those outside the workers for the engine to move on: video or sound
    // taken from a ring, a picture drawn, a block written or finished, a seek
    // taken, a thread ended. Raised by the thread that moved.
    WakeSignal observerWake;

    // --- Operations that publish and raise. ---
    // UI thread.
    void requestStop();
    void setPaused(int32_t value);
    void requestSeek(int32_t percent);
    // Every open, while no worker runs.
    void resetCounters();
    // A worker, as it begins and ends waiting out a pause.
    void setResting(std::atomic<int32_t>& flag, int32_t value);
    // Each worker thread, as its last act: clears its handle and tells the waiters.
    void threadEnded(std::atomic<int32_t>& handle);
    // Reader thread, after a seek: the video ring starts empty under the ring lock.
    // The video thread lets the lock go to a reset that waits for it.
    void resetVideoRing();
    // Video thread: a reset waits for the ring lock.
    bool resetWaiting() const { return resetWaiting_.load(std::memory_order_acquire) != 0; }

    // False when the 30 s wait ran out; the caller goes on without the lock.
    bool lockRing();
    void unlockRing();

    bool readerRunning() const { return readerThread.load(std::memory_order_acquire) != 0; }

    // The draw target (UI thread writes, video thread and reader read).
    DrawTarget target() const;
    void replaceTarget(DrawTarget target);
    // The date and time of the record read last (reader writes, video thread reads).
    RecordTime recordTime() const;
    // The time stamped on the picture drawn last; year 0 before the first.
    RecordTime drawnTime() const;
    void setRecordTime(const RecordTime& t);

    // Called by the reader right after it has taken a seek request, before it seeks;
    // tests use it to ask for another seek at that very moment. Set before open.
    std::function<void(int32_t percent)> onSeekTaken;
    // Where the reader goes on when a file ends; ends there when empty. Set before open.
    FollowOn followOn;
    // The first record the reader hands on is the first at or after this time; year
    // 0 for any. UI thread, before open starts the reader.
    RecordTime startAt;

    // The file the reader reads: the one opened, then each it has gone on to. The
    // UI thread sets it at open; the reader as it goes on.
    std::string currentPath() const;
    void setCurrentPath(std::string path);

    StreamRings rings;
    VideoDecodeState video;  // the video thread's decoders and buffers
    AudioOutState audio;     // the audio output thread's device and block counts
    Clock& clock;
    SourceOpener openSource;
    AudioOpener openAudio;

private:
    std::atomic<int32_t> resetWaiting_{0};  // reader thread
    mutable std::mutex recordTimeMutex_;
    RecordTime recordTime_;
    mutable std::mutex pathMutex_;  // guards currentPath_
    std::string currentPath_;
    std::mutex ringMutex_;
    mutable std::mutex targetMutex_;  // guards target_ against replaceTarget
    DrawTarget target_;
};

}  // namespace vq
