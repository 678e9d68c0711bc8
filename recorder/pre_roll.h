// The seconds before a recording: encoded records held in memory while nothing is
// recorded, so that a file opened later can begin with them. The queue always
// begins at a key picture and holds whole groups (a key picture and the pictures
// up to the next one); a group leaves from the front once the groups after it
// still hold `holdMs`, or to keep the bytes within the bound. Each record is kept
// whole, header and all, with the capture moment it carries.
//
// Everything here runs on the capture thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <span>
#include <vector>

#include "recorder/frame_encoder.h"

namespace vq {

class PreRoll {
public:
    struct Record {
        std::vector<uint8_t> bytes;
        CaptureStamp stamp;
        bool key = false;
    };

    // The byte bound for pictures encoded at `bitRate` held for `holdMs`: three
    // times the bytes that rate gives in holdMs and one second (a group) more,
    // room for pictures that cost well over the average, as a still picture's
    // key pictures and any picture at 20 a second on a 15-a-second budget do.
    static size_t boundFor(int64_t bitRate, uint32_t holdMs);

    PreRoll(uint32_t holdMs, size_t byteBound) : holdMs_(holdMs), bound_(byteBound) {}

    // Appends one record. One that is not a key picture is refused while the queue is
    // empty (it could not begin a file); one larger than the bound, always.
    void push(std::span<const uint8_t> record, const CaptureStamp& stamp, bool key);
    // Hands every record over, oldest first, and empties the queue.
    void pour(const std::function<void(const Record&)>& to);
    void clear();

    bool empty() const { return groups_.empty(); }
    size_t bytes() const { return bytes_; }
    size_t byteBound() const { return bound_; }
    size_t groups() const { return groups_.size(); }
    size_t records() const;
    // The oldest record's moment; empty() must be false.
    const CaptureStamp& first() const { return groups_.front().records.front().stamp; }
    // From the oldest record to the newest, in milliseconds of the capture tick.
    uint32_t spanMs() const;

private:
    struct Group {
        std::vector<Record> records;
        size_t bytes = 0;
    };
    void dropFront();
    void trim(uint32_t newestTick);

    uint32_t holdMs_;
    size_t bound_;
    std::deque<Group> groups_;
    size_t bytes_ = 0;  // of the records' bytes alone
};

}  // namespace vq
