#include "recorder/pre_roll.h"

#include <utility>

namespace vq {

size_t PreRoll::boundFor(int64_t bitRate, uint32_t holdMs) {
    return size_t(3 * (bitRate / 8) * (int64_t(holdMs) + 1000) / 1000);
}

void PreRoll::push(std::span<const uint8_t> record, const CaptureStamp& stamp, bool key) {
    if (record.size() > bound_)
        return;
    // Room first: groups go from the front, the one being filled last of all.
    while (!groups_.empty() && bytes_ + record.size() > bound_)
        dropFront();
    if (groups_.empty() && !key)
        return;
    if (key)
        groups_.emplace_back();
    Group& group = groups_.back();
    group.records.push_back(Record{{record.begin(), record.end()}, stamp, key});
    group.bytes += record.size();
    bytes_ += record.size();
    trim(stamp.tick);
}

// The front group goes while the groups after it reach back holdMs from the newest.
void PreRoll::trim(uint32_t newestTick) {
    while (groups_.size() > 1 && newestTick - groups_[1].records.front().stamp.tick >= holdMs_)
        dropFront();
}

void PreRoll::dropFront() {
    bytes_ -= groups_.front().bytes;
    groups_.pop_front();
}

void PreRoll::pour(const std::function<void(const Record&)>& to) {
    for (const Group& group : groups_)
        for (const Record& record : group.records)
            to(record);
    clear();
}

void PreRoll::clear() {
    groups_.clear();
    bytes_ = 0;
}

size_t PreRoll::records() const {
    size_t n = 0;
    for (const Group& group : groups_)
        n += group.records.size();
    return n;
}

uint32_t PreRoll::spanMs() const {
    if (groups_.empty())
        return 0;
    return groups_.back().records.back().stamp.tick - groups_.front().records.front().stamp.tick;
}

}  // namespace vq
