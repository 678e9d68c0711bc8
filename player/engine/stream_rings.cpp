#include "player/engine/stream_rings.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "common/byte_order.h"

namespace vq {
namespace {

constexpr uint64_t kTotalLimit = uint64_t{1} << 31;
constexpr uint32_t kReleaseBatch = 65'536;

}  // namespace

ByteRing::ByteRing(uint32_t size, uint32_t largest) : largest_(std::max(size, largest)) {
    setSize(size);
}

void ByteRing::setSize(uint32_t size) {
    size_.store(size, std::memory_order_release);
    wrap_.store(static_cast<uint32_t>(kTotalLimit / size * size), std::memory_order_release);
    fullAbove_.store(static_cast<uint32_t>(uint64_t{size} * 4 / 5), std::memory_order_release);
    releaseBatch_.store(std::clamp(size / 4, 1u, kReleaseBatch), std::memory_order_release);
}

bool ByteRing::allocate() {
    if (data_)
        return true;
    if (!pages_.map(largest_))
        return false;
    pages_.use(size());
    data_ = pages_.data();
    return true;
}

bool ByteRing::resize(uint32_t size) {
    if (size == 0 || size > largest_)
        return false;
    setSize(size);
    pages_.use(size);
    restartAt(0);
    return true;
}

// Bytes from total `from` up to total `to`; both lie below the wrap.
uint32_t ByteRing::distance(uint32_t from, uint32_t to) const {
    return to >= from ? to - from : to + (totalWrap() - from);
}

// n never exceeds the size, so the sum stays below 2^32 before it is reduced.
uint32_t ByteRing::plus(uint32_t total, uint32_t n) const {
    const uint32_t sum = total + n;
    const uint32_t wrap = totalWrap();
    return sum >= wrap ? sum - wrap : sum;
}

uint32_t ByteRing::unread() const {
    // Each side's total read once: a snapshot that a moving other side only makes
    // conservative. A read total ahead of the write total (a reset racing a reader
    // that went on without the lock) counts as empty, not as a huge fill.
    const uint32_t r = read_.load(std::memory_order_acquire);
    const uint32_t w = written_.load(std::memory_order_acquire);
    const uint32_t d = distance(r, w);
    return d <= size() ? d : 0;
}

bool ByteRing::append(std::span<const uint8_t> bytes) {
    if (bytes.empty())
        return true;
    if (!data_ || bytes.size() > room())
        return false;
    const auto n = static_cast<uint32_t>(bytes.size());
    const uint32_t size = this->size();
    const uint32_t total = written_.load(std::memory_order_relaxed);
    const uint32_t off = total % size;
    const uint32_t first = std::min(n, size - off);
    std::memcpy(data_ + off, bytes.data(), first);
    std::memcpy(data_, bytes.data() + first, n - first);
    written_.store(plus(total, n), std::memory_order_release);
    releasePassedPages(plus(total, n));
    return true;
}

// Writer. The free room, from the write total up to the read total plus the size,
// is the writer's alone: the reader reads below the write total, and a read total
// rises only after its bytes are copied out. Its whole pages can go back to the
// kernel without a lock; a page is written again, and resident again, when the
// writer comes round to it a lap later.
void ByteRing::releasePassedPages(uint32_t writeTotal) {
    const uint32_t size = this->size();
    const uint32_t limit = plus(read_.load(std::memory_order_acquire), size);
    const uint32_t room = distance(writeTotal, limit);
    if (room > size)
        return;  // a read total ahead of the write total: a reset raced the reader
    uint32_t from = releasedTo_;
    if (distance(writeTotal, from) > room)
        from = writeTotal;  // the writer has gone past it (or a reset moved the totals)
    if (distance(from, limit) < releaseBatch())
        return;
    // The page cut at `from` last time is whole now if its start is still free room.
    const uint32_t cut = from % size % static_cast<uint32_t>(RingPages::pageSize());
    if (distance(writeTotal, from) >= cut)
        from = from >= cut ? from - cut : from + (totalWrap() - cut);
    pages_.release(from % size, distance(from, limit));
    releasedTo_ = limit;
}

void ByteRing::copyOut(uint32_t total, std::span<uint8_t> out) const {
    const auto n = static_cast<uint32_t>(out.size());
    if (n == 0)
        return;
    const uint32_t size = this->size();
    const uint32_t off = total % size;
    const uint32_t first = std::min(n, size - off);
    std::memcpy(out.data(), data_ + off, first);
    std::memcpy(out.data() + first, data_, n - first);
}

bool ByteRing::peek(std::span<uint8_t> out) const {
    if (out.size() > unread())
        return false;
    copyOut(read_.load(std::memory_order_relaxed), out);
    return true;
}

bool ByteRing::takeUnit(std::span<uint8_t> out, uint32_t& length) {
    length = 0;
    const uint32_t present = unread();
    std::array<uint8_t, kUnitPrefixSize> prefix;
    if (present < prefix.size())
        return false;
    const uint32_t start = read_.load(std::memory_order_relaxed);
    copyOut(start, prefix);
    const uint32_t unitLength = readU32le(prefix, 0);
    const uint32_t body = plus(start, kUnitPrefixSize);
    read_.store(body, std::memory_order_release);
    if (unitLength > present - kUnitPrefixSize)
        return false;
    if (unitLength > out.size()) {
        read_.store(plus(body, unitLength), std::memory_order_release);
        return false;
    }
    copyOut(body, out.first(unitLength));
    length = unitLength;
    return true;
}

void ByteRing::advanceRead(uint32_t n) {
    const uint32_t step = std::min(n, unread());
    read_.store(plus(read_.load(std::memory_order_relaxed), step), std::memory_order_release);
}

void ByteRing::restartAt(uint32_t total) {
    const uint32_t start = total % totalWrap();
    read_.store(start, std::memory_order_release);
    written_.store(start, std::memory_order_release);
    releasedTo_ = start;  // what the last stream left resident goes at the next append
}

}  // namespace vq
