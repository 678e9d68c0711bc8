#include "player/engine/ring_pages.h"

#include <sys/mman.h>
#include <unistd.h>

#include <vector>

namespace vq {

size_t RingPages::pageSize() {
    static const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    return page;
}

RingPages::~RingPages() {
    if (data_)
        munmap(data_, mapped_);
}

bool RingPages::map(uint32_t size) {
    const size_t page = pageSize();
    const size_t length = (size_t{size} + page - 1) / page * page;
    void* p = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        return false;
    // A huge page would turn resident whole on the first write into it, and could
    // not be given back a piece at a time.
    madvise(p, length, MADV_NOHUGEPAGE);
    data_ = static_cast<uint8_t*>(p);
    mapped_ = length;
    return true;
}

// The whole pages within storage bytes [from, to), to <= ringSize; the last page
// counts as whole when its bytes below ringSize are in.
void RingPages::releaseLinear(uint32_t from, uint32_t to, uint32_t ringSize) {
    const size_t page = pageSize();
    const size_t first = (from + page - 1) / page;
    const size_t end = to >= ringSize ? (size_t{ringSize} + page - 1) / page : to / page;
    if (end > first)
        madvise(data_ + first * page, (end - first) * page, MADV_DONTNEED);
}

void RingPages::release(uint32_t offset, uint32_t length, uint32_t ringSize) {
    if (!data_ || length == 0)
        return;
    if (length >= ringSize) {
        releaseLinear(0, ringSize, ringSize);
    } else if (offset + length <= ringSize) {  // offset < ringSize: no overflow
        releaseLinear(offset, offset + length, ringSize);
    } else {
        releaseLinear(offset, ringSize, ringSize);
        releaseLinear(0, offset + length - ringSize, ringSize);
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
