// The player's three circular byte buffers: video from the reader to the video
// decoder, compressed audio from the reader to the audio decoder, and PCM from the
// audio decoder to the audio output. Each ring has one writing thread and one
// reading thread and no lock of its own; the totals carry the hand-over.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "common/recording_format.h"
#include "player/engine/record_marks.h"
#include "player/engine/ring_pages.h"

namespace vq {

inline constexpr uint32_t kVideoRingSize = 4'145'152;
// The VideoRing of a file whose records may hold bodies up to `bodyLimit`: as many
// of its largest records as the ring of a small file holds of 191,968 bytes, so that
// a large key picture finds room in a ring that is not yet full.
constexpr uint32_t videoRingSizeFor(size_t bodyLimit) {
    if (bodyLimit <= kMaxRecordBodySize)
        return kVideoRingSize;
    return uint32_t((uint64_t{kVideoRingSize} * bodyLimit + kMaxRecordBodySize - 1) /
                    kMaxRecordBodySize);
}
// The storage mapped for the VideoRing: the ring of the largest picture recorded.
inline constexpr uint32_t kLargestVideoRingSize =
    videoRingSizeFor(readableBodySize(kLargestRecordedWidth, kLargestRecordedHeight));
inline constexpr uint32_t kAudioRingSize = 1'048'576;
// The PCM ring is used in whole output blocks (125 ms of 8000 Hz mono 16-bit), so
// that a block never wraps: 524 blocks of the 1 MiB budget, 1,048,000 bytes.
inline constexpr uint32_t kPcmBlockSize = 2000;
inline constexpr uint32_t kPcmRingAlloc = 1'048'576;
inline constexpr uint32_t kPcmRingSize = kPcmRingAlloc / kPcmBlockSize * kPcmBlockSize;
// Each H.264 unit in the video ring is led by its length, 32-bit little-endian.
inline constexpr uint32_t kUnitPrefixSize = 4;

// A fixed-size circular byte buffer. The byte with stream total t (bytes since the
// last reset) lives at offset t mod size. Totals count modulo totalWrap(), a
// multiple of the size up to 2^31, so they never turn negative and the offset of a
// total never jumps, however long a ring runs between resets.
//
// Writer-side calls: append, writeTotal. Reader-side calls: peek, takeUnit,
// advanceRead. Either side: unread, room, full. A write total is raised only after
// its bytes are copied in, a read total only after its bytes are copied out.
//
// The storage's pages turn resident as the writer first reaches them; the writer
// gives back the pages the reader has passed (the free room is the writer's own),
// a batch at a time, so a ring streaming at any rate for any time keeps resident
// about its unread bytes plus a batch.
class ByteRing {
public:
    // `size` from 1 to 2^31 bytes; the storage holds `largest` (at least `size`), the
    // most that resize may ask for.
    explicit ByteRing(uint32_t size, uint32_t largest = 0);
    ByteRing(const ByteRing&) = delete;
    ByteRing& operator=(const ByteRing&) = delete;

    // Allocates the storage once, at the largest size, uncleared and not yet
    // resident; later calls keep it. Call while no other thread uses the ring. False
    // if memory ran out: the ring then refuses every append.
    bool allocate();
    bool allocated() const { return pages_.data() != nullptr; }

    // Uses `size` bytes of the storage from now on (1 to the largest; false, and
    // nothing changed, otherwise): the ring starts empty at total 0 and gives back
    // every page it held. The caller makes sure that no other thread uses the ring.
    bool resize(uint32_t size);
    uint32_t largest() const { return largest_; }

    uint32_t size() const { return size_.load(std::memory_order_acquire); }
    uint32_t totalWrap() const { return wrap_.load(std::memory_order_acquire); }
    // Unread bytes above this are "full": 80 % of the size, rounded down.
    uint32_t fullAbove() const { return fullAbove_.load(std::memory_order_acquire); }

    // Writer. Copies all of `bytes` in, or nothing (false) when they do not fit in
    // the free room: unread bytes are never overwritten.
    bool append(std::span<const uint8_t> bytes);

    uint32_t unread() const;
    uint32_t room() const { return size() - unread(); }
    // More than 80 % of the ring unread; looks at the present fill only.
    bool full() const { return unread() > fullAbove(); }

    // Reader. Copies out.size() bytes from the read total on, without consuming them;
    // false and nothing copied when fewer are unread.
    bool peek(std::span<uint8_t> out) const;
    // Reader. Takes one length-prefixed unit: consumes its 4-byte length, copies the
    // unit into the start of `out` without consuming it, and stores its length; the
    // caller advances past what it used. False (length 0) when:
    //  - fewer than 4 bytes are unread: nothing is consumed;
    //  - the length exceeds the bytes behind it: only the length is consumed, and the
    //    next take reads the next 4 bytes as a length;
    //  - the unit is present but longer than `out`: the whole unit is skipped.
    bool takeUnit(std::span<uint8_t> out, uint32_t& length);
    // Reader. Consumes n bytes, at most what is unread.
    void advanceRead(uint32_t n);

    // Empties the ring with both totals at `total` (reduced modulo totalWrap()). The
    // caller makes sure that neither side is in a call. Tests start elsewhere than 0
    // to put the offsets near the end of the storage or the totals near their wrap.
    void restartAt(uint32_t total);
    void reset() { restartAt(0); }

    uint32_t writeTotal() const { return written_.load(std::memory_order_acquire); }
    uint32_t readTotal() const { return read_.load(std::memory_order_acquire); }
    uint32_t writeOffset() const { return writeTotal() % size(); }
    uint32_t readOffset() const { return readTotal() % size(); }

    // Free room the reader has passed is given back once this much of it gathers:
    // 64 KiB, or a quarter of a smaller ring.
    uint32_t releaseBatch() const { return releaseBatch_.load(std::memory_order_acquire); }
    // Bytes of the storage resident now (whole pages), for tests and diagnostics.
    size_t residentBytes() const { return pages_.residentBytes(); }

private:
    uint32_t distance(uint32_t from, uint32_t to) const;
    uint32_t plus(uint32_t total, uint32_t n) const;
    void copyOut(uint32_t total, std::span<uint8_t> out) const;
    void releasePassedPages(uint32_t writeTotal);
    void setSize(uint32_t size);

    const uint32_t largest_;
    // The size and what follows from it: set by the constructor and by resize, while
    // no other thread uses the ring (the reader thread, before the others take).
    std::atomic<uint32_t> size_{0};
    std::atomic<uint32_t> wrap_{0};
    std::atomic<uint32_t> fullAbove_{0};
    std::atomic<uint32_t> releaseBatch_{0};
    RingPages pages_;                   // mapped once by allocate, before the threads start
    uint8_t* data_ = nullptr;           // pages_.data(), likewise
    std::atomic<uint32_t> written_{0};  // the writer thread (and reset)
    std::atomic<uint32_t> read_{0};     // the reader thread (and reset)
    // The free room up to this total has been given back; the writer thread (and reset).
    uint32_t releasedTo_ = 0;
};

// The three rings of a player, with their operations under the names the threads use.
//   video: written by the reader thread, read by the video decode thread, which holds
//          the player's ring lock from each peek or take until it has advanced;
//   audio: written by the reader thread, read by the audio decode thread;
//   pcm:   written by the audio decode thread, read by the audio output thread.
struct StreamRings {
    ByteRing video{kVideoRingSize, kLargestVideoRingSize};
    ByteRing audio{kAudioRingSize};
    ByteRing pcm{kPcmRingSize};
    RecordMarks videoMarks{video.totalWrap()};  // the record time of each video part
    // Seeks since the file was opened: the reader thread raises it, under the ring
    // lock, with every reset of the video ring; the video thread reads it there.
    std::atomic<uint32_t> videoResets{0};

    // At the first open, before the threads start. False if memory ran out.
    bool allocate() {
        return video.allocate() && audio.allocate() && pcm.allocate() && videoMarks.allocate();
    }
    // Every open, while no worker thread runs.
    void resetTotals() {
        videoResets.store(0, std::memory_order_release);
        video.reset();
        videoMarks.reset();
        audio.reset();
        pcm.reset();
    }

    // Reader thread.
    // A record's video part, marked with the record's time; dropped (false) when
    // the marks are full too.
    // Before the first part of a file, while the video thread waits for the codec
    // choice: the VideoRing of a file whose bodies reach `bodyLimit`.
    void fitVideoRing(size_t bodyLimit) {
        const uint32_t size = videoRingSizeFor(bodyLimit);
        if (size == video.size())
            return;
        video.resize(size);
        videoMarks.follow(video.totalWrap());
    }
    bool appendVideo(std::span<const uint8_t> bytes, const RecordTime& time = {}) {
        if (bytes.empty())
            return true;
        return videoMarks.push(video.writeTotal(), time) && video.append(bytes);
    }
    bool videoRingFull() const { return video.full(); }
    bool appendAudio(std::span<const uint8_t> bytes) { return audio.append(bytes); }
    bool audioRingFull() const { return audio.full(); }
    // Reader thread, after a seek: the video ring starts empty at offset 0 under the
    // ring lock, so that it never falls between a take and its advance. `owner` has
    // bool lockRing() (false when the wait ran out; the reset goes on unlocked) and
    // void unlockRing(). The audio and PCM rings keep their contents.
    template <class RingLock>
    void resetVideoRing(RingLock& owner) {
        const bool locked = owner.lockRing();
        video.reset();
        videoMarks.reset();
        videoResets.fetch_add(1, std::memory_order_acq_rel);
        if (locked)
            owner.unlockRing();
    }

    // Video decode thread, holding the ring lock.
    uint32_t videoUnread() const { return video.unread(); }
    bool peekVideo(std::span<uint8_t> out) const { return video.peek(out); }
    bool takeVideoUnit(std::span<uint8_t> out, uint32_t& length) {
        return video.takeUnit(out, length);
    }
    void advanceVideoRead(uint32_t n) { video.advanceRead(n); }

    // Audio decode thread.
    uint32_t audioUnread() const { return audio.unread(); }
    bool peekAudio(std::span<uint8_t> out) const { return audio.peek(out); }
    void advanceAudioRead(uint32_t n) { audio.advanceRead(n); }
    // False, dropping the samples, when they do not fit beside the unplayed PCM.
    bool appendPcm(std::span<const uint8_t> bytes) { return pcm.append(bytes); }
    uint32_t pcmRoom() const { return pcm.room(); }

    // Audio output thread: whole blocks waiting, and the next one taken.
    uint32_t pcmBlocksWaiting() const { return pcm.unread() / kPcmBlockSize; }
    bool takePcmBlock(std::span<uint8_t, kPcmBlockSize> out) {
        if (!pcm.peek(out))
            return false;
        pcm.advanceRead(kPcmBlockSize);
        return true;
    }
};

}  // namespace vq
