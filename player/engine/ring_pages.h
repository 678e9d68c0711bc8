// The storage of a ring buffer as whole memory pages of its own: an anonymous
// mapping whose pages become resident only when first written, and whose pages
// that hold nothing wanted can be given back to the kernel. A ring that streams
// for hours then keeps resident about what it holds, not all it ever touched.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vq {

class RingPages {
public:
    RingPages() = default;
    ~RingPages();
    RingPages(const RingPages&) = delete;
    RingPages& operator=(const RingPages&) = delete;

    // Maps `size` bytes (rounded up to whole pages), untouched. False, and nothing
    // mapped, if memory ran out. Called once.
    bool map(uint32_t size);
    uint8_t* data() const { return data_; }

    // The ring uses the first `size` bytes (at most those mapped) from now on: every
    // page goes back to the kernel, and the bytes behind `size` are out of bounds.
    // The caller owns the storage, so that no other thread touches it meanwhile.
    void use(uint32_t size);

    // Gives back every page that lies wholly within the `length` bytes from
    // `offset` on, read circularly over the `size` bytes (the last page is whole
    // when all of its bytes below `size` are in the stretch). Those pages read as
    // zero afterwards; the caller owns the stretch, so that no other thread
    // touches it meanwhile.
    void release(uint32_t offset, uint32_t length);

    // Bytes of the storage resident now, in whole pages.
    size_t residentBytes() const;

    static size_t pageSize();

private:
    void releaseLinear(uint32_t from, uint32_t to);

    uint8_t* data_ = nullptr;  // set once by map, before the threads start
    size_t mapped_ = 0;        // whole pages, not counting the guard page behind them
    uint32_t size_ = 0;        // the ring's bytes (map, use), the rest of the mapping slack
};

}  // namespace vq
