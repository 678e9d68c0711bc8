// Owning handles for a V4L2 device opened through libv4l2 and its mapped
// buffers, and the request call that rides out signals.
#pragma once

#include <libv4l2.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>

namespace vq {

inline int xioctl(int fd, unsigned long request, void* arg) {
    int r;
    // Only an interrupted call is repeated. Any other failure returns -1 with errno left for the
    // caller to read.
    do {
        r = v4l2_ioctl(fd, request, arg);
    } while (r == -1 && errno == EINTR);
    return r;
}

// Sole owner of a descriptor, with -1 for none. Declaring the moves rules out copies, which would
// close the same descriptor twice.
class DeviceFd {
public:
    DeviceFd() = default;
    explicit DeviceFd(int fd) : fd_(fd) {}
    ~DeviceFd() { reset(); }
    DeviceFd(DeviceFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    DeviceFd& operator=(DeviceFd&& other) noexcept {
        // Without this test a self-move would close the descriptor it is meant to keep.
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    void reset() {
        if (fd_ >= 0)
            v4l2_close(fd_);
        // Makes a second reset, or the destructor after one, do nothing.
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

class BufferMapping {
public:
    // Takes over a successful mapping: the destructor unmaps anything but null, and MAP_FAILED is
    // not null.
    BufferMapping(void* start, size_t length) : start_(start), length_(length) {}
    ~BufferMapping() {
        if (start_)
            v4l2_munmap(start_, length_);
    }
    BufferMapping(BufferMapping&& other) noexcept
        : start_(std::exchange(other.start_, nullptr)), length_(other.length_) {}
    BufferMapping& operator=(BufferMapping&&) = delete;
    std::span<const uint8_t> bytes() const {
        return {static_cast<const uint8_t*>(start_), length_};
    }

private:
    void* start_;
    size_t length_;
};

}  // namespace vq
