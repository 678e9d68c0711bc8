#include "common/record_scanner.h"

#include <cerrno>
#include <cstring>
#include <system_error>

namespace vq {

bool RecordScanner::open(const std::filesystem::path& path) {
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    if (std::filesystem::is_directory(status)) {
        error_ = path.string() + ": is a directory";
        return false;
    }
    // A FIFO or a device would block the open or never end.
    if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
        error_ = path.string() + ": not a regular file";
        return false;
    }
    file_.reset(std::fopen(path.c_str(), "rb"));
    if (!file_) {
        error_ = path.string() + ": " + std::strerror(errno);
        return false;
    }
    const auto size = std::filesystem::file_size(path, ec);
    fileSize_ = ec ? 0 : size;
    FileHeaderBytes bytes{};
    const size_t got = std::fread(bytes.data(), 1, bytes.size(), file_.get());
    const auto header = parseFileHeader(std::span(bytes.data(), got));
    if (!header) {
        error_ = path.string() + ": not a recording (header refused)";
        return false;
    }
    header_ = *header;
    offset_ = kFileHeaderSize;
    end_ = ScanEnd::None;
    // A short file has no records, whatever its header says.
    if (got < kFileHeaderSize)
        offset_ = got;
    return true;
}

std::optional<ScannedRecord> RecordScanner::finish(ScanEnd how) {
    end_ = how;
    return std::nullopt;
}

std::optional<ScannedRecord> RecordScanner::next() {
    if (!file_ || end_ != ScanEnd::None)
        return std::nullopt;
    if (offset_ >= fileSize_)
        return finish(ScanEnd::Eof);
    RecordHeaderBytes bytes{};
    if (std::fseek(file_.get(), long(offset_), SEEK_SET) != 0)
        return finish(ScanEnd::Truncated);
    const size_t got = std::fread(bytes.data(), 1, bytes.size(), file_.get());
    if (got < kRecordHeaderSize)
        return finish(ScanEnd::Truncated);
    const auto header = checkRecordHeader(bytes);
    if (!header)
        return finish(ScanEnd::BadRecord);
    // Compare against the file's size before reading, so a huge claimed body never
    // turns into a huge allocation.
    const uint64_t body = header->bodySize();
    if (offset_ + kRecordHeaderSize + body > fileSize_)
        return finish(ScanEnd::Truncated);
    body_.resize(body);
    if (body != 0 && std::fread(body_.data(), 1, body, file_.get()) != body)
        return finish(ScanEnd::Truncated);
    ScannedRecord r;
    r.header = *header;
    r.offset = offset_;
    r.video = std::span<const uint8_t>(body_.data(), header->videoSize);
    r.audio = std::span<const uint8_t>(body_.data() + header->videoSize, header->audioSize);
    offset_ += kRecordHeaderSize + body;
    return r;
}

std::string describeEnd(ScanEnd how, uint64_t offset) {
    switch (how) {
        case ScanEnd::Eof:
            return "eof";
        case ScanEnd::Truncated:
            return "truncated@" + std::to_string(offset);
        case ScanEnd::BadRecord:
            return "bad-record@" + std::to_string(offset);
        case ScanEnd::None:
            break;
    }
    return "open";
}

}  // namespace vq
