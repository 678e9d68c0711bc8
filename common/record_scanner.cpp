/*
 * Reads records one after another, keeping its place in offset_ and the reason it stopped in end_.
 * Opening turns away whatever is not a regular file with a recording's tag, a full header and a
 * recordable size, and only then sets the state next() works from. Each next() seeks to offset_,
 * checks the record header, holds the claimed body against the file's size and reads it into one
 * reused buffer. Once an end is noted, further calls give nothing until another open.
 */
#include "common/record_scanner.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace vq {

namespace {

std::string sizeText(const RecordingFileHeader& h) {
    return std::to_string(h.width) + "x" + std::to_string(h.height);
}

}  // namespace

std::string fileErrorReason(int error) {
    switch (error) {
        case ENOENT:
        case ENOTDIR:
            return "no such file";
        case EACCES:
        case EPERM:
            return "permission denied";
        case EISDIR:
            return "is a folder";
        default:
            return std::strerror(error);
    }
}

bool RecordScanner::refuse(const std::filesystem::path& path, const std::string& reason) {
    // Closing here makes next() give nothing after a failed open, even when an earlier file was
    // open.
    file_.reset();
    error_ = path.string() + ": " + reason;
    return false;
}

bool RecordScanner::open(const std::filesystem::path& path) {
    error_.clear();
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return refuse(path, fileErrorReason(errno));
    if (S_ISDIR(info.st_mode))
        return refuse(path, fileErrorReason(EISDIR));
    // A FIFO or a device would block the open or never end.
    if (!S_ISREG(info.st_mode))
        return refuse(path, "not a regular file");
    file_.reset(std::fopen(path.c_str(), "rb"));
    if (!file_)
        return refuse(path, fileErrorReason(errno));
    // The size is fixed at the open, so records appended later are not seen.
    fileSize_ = uint64_t(info.st_size);
    FileHeaderBytes bytes{};
    const size_t got = std::fread(bytes.data(), 1, bytes.size(), file_.get());
    // The tag first: bytes that are no recording's are not called one cut short.
    const auto header = parseFileHeader(std::span(bytes.data(), got));
    // Only the bytes actually read are parsed, so the zeros filling the rest never pass for header
    // content.
    if (!header)
        return refuse(path, "not a recording");
    if (got < kFileHeaderSize)
        return refuse(path, "header is cut short");
    if (!sizeIsRecordable(*header))
        return refuse(path, "picture size " + sizeText(*header) + " is not one a recorder writes");
    header_ = *header;
    offset_ = kFileHeaderSize;
    end_ = ScanEnd::None;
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
    // Fewer bytes left than a header needs is a cut; a clean end falls exactly on a record's edge.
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
    // A read can still fall short when the file shrank since the open or the disk failed. An empty
    // body skips the read, as the buffer may then have no address.
    if (body != 0 && std::fread(body_.data(), 1, body, file_.get()) != body)
        return finish(ScanEnd::Truncated);
    ScannedRecord r;
    r.header = *header;
    r.offset = offset_;
    // The body holds the video first and the sound straight after it; both spans point into body_,
    // which the next call overwrites.
    r.video = std::span<const uint8_t>(body_.data(), header->videoSize);
    r.audio = std::span<const uint8_t>(body_.data() + header->videoSize, header->audioSize);
    // Moved on only after a whole record, so after a failure endOffset() names the start of the
    // record that could not be read.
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
