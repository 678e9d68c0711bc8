#include "player/engine/ring_pages.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VQ_RING_ASAN 1
#endif
#elif defined(__SANITIZE_ADDRESS__)
#define VQ_RING_ASAN 1
#endif
#ifdef VQ_RING_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace vq {
namespace {

// A stray access past the ring's bytes is caught as it would be on the heap: the
// slack up to the page end is poisoned for the address sanitizer, and a page that
// can be neither read nor written follows the storage.
void poisonSlack([[maybe_unused]] uint8_t* from, [[maybe_unused]] size_t n) {
#ifdef VQ_RING_ASAN
    ASAN_POISON_MEMORY_REGION(from, n);
#endif
}

void unpoisonSlack([[maybe_unused]] uint8_t* from, [[maybe_unused]] size_t n) {
#ifdef VQ_RING_ASAN
    ASAN_UNPOISON_MEMORY_REGION(from, n);  // the addresses may be mapped again later
#endif
}

}  // namespace

size_t RingPages::pageSize() {
    static const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    return page;
}

RingPages::~RingPages() {
    if (!data_)
        return;
    unpoisonSlack(data_ + size_, mapped_ - size_);
    munmap(data_, mapped_ + pageSize());
}

bool RingPages::map(uint32_t size) {
    const size_t page = pageSize();
    const size_t length = (size_t{size} + page - 1) / page * page;
    void* p =
        mmap(nullptr, length + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        return false;
    data_ = static_cast<uint8_t*>(p);
    mapped_ = length;
    size_ = size;
    mprotect(data_ + length, page, PROT_NONE);
    poisonSlack(data_ + size, length - size);
    // A huge page would turn resident whole on the first write into it, and could
    // not be given back a piece at a time.
    madvise(data_, length, MADV_NOHUGEPAGE);
    return true;
}

void RingPages::use(uint32_t size) {
    if (!data_) {
        size_ = size;
        return;
    }
    size = uint32_t(std::min<size_t>(size, mapped_));
    unpoisonSlack(data_ + size_, mapped_ - size_);
    madvise(data_, mapped_, MADV_DONTNEED);
    size_ = size;
    poisonSlack(data_ + size_, mapped_ - size_);
}

// The whole pages within storage bytes [from, to), to <= size_; the last page counts
// as whole when its bytes below size_ are in.
void RingPages::releaseLinear(uint32_t from, uint32_t to) {
    const size_t page = pageSize();
    const size_t first = (from + page - 1) / page;
    const size_t end = to >= size_ ? mapped_ / page : to / page;
    if (end > first)
        madvise(data_ + first * page, (end - first) * page, MADV_DONTNEED);
}

void RingPages::release(uint32_t offset, uint32_t length) {
    if (!data_ || length == 0)
        return;
    if (length >= size_) {
        releaseLinear(0, size_);
    } else if (offset + length <= size_) {  // offset < size_: no overflow
        releaseLinear(offset, offset + length);
    } else {
        releaseLinear(offset, size_);
        releaseLinear(0, offset + length - size_);
    }
}

size_t RingPages::residentBytes() const {
    if (!data_)
        return 0;
    const size_t page = pageSize();
    std::vector<unsigned char> resident(mapped_ / page);
    if (mincore(data_, mapped_, resident.data()) != 0)
        return 0;
    size_t pages = 0;
    for (const unsigned char r : resident)
        pages += r & 1;
    return pages * page;
}

}  // namespace vq
