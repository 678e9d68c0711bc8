// Which record each byte of the VideoRing came from: the date and time of every
// record whose video part went into the ring, with the stream total at which that
// part begins. The video decode thread looks a picture's time up by where its
// bytes begin, so a picture shows its own record's time however far the reader
// has read ahead.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>

#include "common/recording_format.h"

namespace vq {

// A record time as a packet's timestamp, and back: the decoder gives each picture
// the timestamp of the packet that made it, also where it holds pictures back.
inline int64_t timeStampOf(const RecordTime& t) {
    int64_t n = t.year;
    for (const uint16_t field : {t.month, t.day, t.hour, t.minute, t.second})
        n = n * 100 + field;
    return n;
}

inline RecordTime recordTimeOf(int64_t stamp) {
    RecordTime t;
    for (uint16_t* field : {&t.second, &t.minute, &t.hour, &t.day, &t.month}) {
        *field = uint16_t(stamp % 100);
        stamp /= 100;
    }
    t.year = uint16_t(stamp);
    return t;
}

// One writer (the reader thread) and one reader (the video decode thread, holding
// the ring lock), like the ring itself; reset together with the ring.
class RecordMarks {
public:
    static constexpr uint32_t kCapacity = 65'536;

    // `wrap`: the VideoRing's totalWrap(), against which totals are compared.
    explicit RecordMarks(uint32_t wrap) : wrap_(wrap) {}
    // The VideoRing's wrap after a resize of the ring; empties the marks. While
    // neither side is in a call.
    void follow(uint32_t wrap) {
        wrap_.store(wrap, std::memory_order_release);
        reset();
    }

    // At the first open, before the threads start. False if memory ran out.
    bool allocate() {
        if (marks_)
            return true;
        try {
            marks_ = std::make_unique<Mark[]>(kCapacity);
        } catch (const std::bad_alloc&) {
            return false;
        }
        return true;
    }

    // Writer: a record's video part begins at stream total `total`. False when the
    // marks are full, and the part is to be dropped like one for a full ring.
    bool push(uint32_t total, const RecordTime& time) {
        const uint32_t pushed = pushed_.load(std::memory_order_relaxed);
        if (!marks_ || pushed - popped_.load(std::memory_order_acquire) >= kCapacity)
            return false;
        marks_[pushed % kCapacity] = Mark{total, time};
        pushed_.store(pushed + 1, std::memory_order_release);
        return true;
    }

    // Reader: the time of the record that carried the byte at stream total `at`.
    // Marks of records wholly before `at` are let go, so `at` never goes back
    // between two calls (until a reset).
    std::optional<RecordTime> timeAt(uint32_t at) {
        const uint32_t pushed = pushed_.load(std::memory_order_acquire);
        uint32_t popped = popped_.load(std::memory_order_relaxed);
        while (pushed - popped >= 2 && notAfter(marks_[(popped + 1) % kCapacity].total, at))
            ++popped;
        popped_.store(popped, std::memory_order_release);
        if (pushed == popped || !notAfter(marks_[popped % kCapacity].total, at))
            return std::nullopt;
        return marks_[popped % kCapacity].time;
    }

    // While neither side is in a call (the ring lock held, or no thread running).
    void reset() {
        pushed_.store(0, std::memory_order_release);
        popped_.store(0, std::memory_order_release);
    }

private:
    struct Mark {
        uint32_t total = 0;
        RecordTime time;
    };

    // Total `a` lies at or before total `b`: the two are never half a wrap apart.
    bool notAfter(uint32_t a, uint32_t b) const {
        const uint32_t wrap = wrap_.load(std::memory_order_acquire);
        const uint32_t d = b >= a ? b - a : b + (wrap - a);
        return d < wrap / 2;
    }

    std::atomic<uint32_t> wrap_;       // set by follow, like the ring's size
    std::unique_ptr<Mark[]> marks_;    // set once by allocate, before the threads start
    std::atomic<uint32_t> pushed_{0};  // the reader thread (and reset)
    std::atomic<uint32_t> popped_{0};  // the video decode thread (and reset)
};

}  // namespace vq
