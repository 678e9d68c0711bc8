// Where the reader gets a recording's bytes from: a file opened read-only, or
// memory (tests and fuzzing). Sizes and positions are 64-bit.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace vq {

class ByteSource {
public:
    virtual ~ByteSource() = default;
    // Reads up to out.size() bytes at the position and moves past them.
    virtual size_t read(std::span<uint8_t> out) = 0;
    virtual bool seek(uint64_t offset) = 0;
    virtual uint64_t position() const = 0;
    virtual uint64_t size() const = 0;
};

// nullptr when the path is not a readable regular file.
std::unique_ptr<ByteSource> openFileSource(const std::string& path);

class MemorySource : public ByteSource {
public:
    explicit MemorySource(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
    size_t read(std::span<uint8_t> out) override;
    bool seek(uint64_t offset) override;
    uint64_t position() const override { return position_; }
    uint64_t size() const override { return bytes_.size(); }

private:
    std::vector<uint8_t> bytes_;
    uint64_t position_ = 0;
};

}  // namespace vq
