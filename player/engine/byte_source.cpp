/*
 * Reads a recording's bytes through a file descriptor or out of a vector in memory. Opening checks
 * the descriptor and fixes the size, then hands both to an object that closes the descriptor when
 * it is destroyed. Reads and successful seeks keep a position of their own, so asking for it costs
 * no system call.
 */
#include "player/engine/byte_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace vq {
namespace {

class FileSource final : public ByteSource {
public:
    FileSource(int fd, uint64_t size) : fd_(fd), size_(size) {}
    ~FileSource() override { ::close(fd_); }
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;

    size_t read(std::span<uint8_t> out) override {
        size_t got = 0;
        while (got < out.size()) {
            const ssize_t n = ::read(fd_, out.data() + got, out.size() - got);
            // A signal that came before any byte was read is no end of file, so the read is tried
            // again.
            if (n < 0 && errno == EINTR)
                continue;
            // End of file and a read error both stop here; the caller sees either as a short
            // count.
            if (n <= 0)
                break;
            got += size_t(n);
        }
        position_ += got;
        return got;
    }
    bool seek(uint64_t offset) override {
        if (::lseek(fd_, off_t(offset), SEEK_SET) < 0)
            return false;
        position_ = offset;
        return true;
    }
    uint64_t position() const override { return position_; }
    uint64_t size() const override { return size_; }

private:
    int fd_;
    uint64_t size_;
    uint64_t position_ = 0;
};

}  // namespace

std::unique_ptr<ByteSource> openFileSource(const std::string& path) {
    if (path.empty())
        return nullptr;
    // Non-blocking, so that a FIFO picked by mistake cannot hold the open.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return nullptr;
    struct stat st {};
    // Checked on the open descriptor, not the path, so type and size belong to the very file that
    // is read.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return nullptr;
    }
    return std::make_unique<FileSource>(fd, uint64_t(st.st_size));
}

size_t MemorySource::read(std::span<uint8_t> out) {
    // The test keeps the subtraction from wrapping: at position 12 of 10 bytes, 0 are left.
    const uint64_t left = position_ < bytes_.size() ? bytes_.size() - position_ : 0;
    const size_t n = size_t(std::min<uint64_t>(left, out.size()));
    std::copy_n(bytes_.begin() + ptrdiff_t(position_), n, out.begin());
    position_ += n;
    return n;
}

bool MemorySource::seek(uint64_t offset) {
    position_ = offset;
    return true;
}

}  // namespace vq
