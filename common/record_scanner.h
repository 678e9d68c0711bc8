// Reads a recording from front to back, one whole record at a time, the way the
// player's reader walks a file, but without pacing. For tools and tests.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/recording_format.h"

namespace vq {

enum class ScanEnd { None, Eof, Truncated, BadRecord };

struct ScannedRecord {
    RecordHeader header;
    uint64_t offset = 0;  // of the record header in the file
    std::span<const uint8_t> video;
    std::span<const uint8_t> audio;
};

class RecordScanner {
public:
    // Opens the file and reads its header. A file every reader refuses gives false,
    // and error() says why as "PATH: REASON", the reason in a few words ("no such
    // file", "header is cut short"): the one verdict every tool repeats.
    bool open(const std::filesystem::path& path);
    const std::string& error() const { return error_; }
    const RecordingFileHeader& fileHeader() const { return header_; }
    uint64_t fileSize() const { return fileSize_; }

    // The next valid record, or nothing at the end; end() and endOffset() say how
    // the reading ended. The record's spans stay valid until the next call.
    std::optional<ScannedRecord> next();
    ScanEnd end() const { return end_; }
    uint64_t endOffset() const { return offset_; }

private:
    struct FileClose {
        void operator()(std::FILE* f) const { std::fclose(f); }
    };
    std::optional<ScannedRecord> finish(ScanEnd how);
    bool refuse(const std::filesystem::path& path, const std::string& reason);

    std::unique_ptr<std::FILE, FileClose> file_;
    RecordingFileHeader header_;
    uint64_t fileSize_ = 0;
    uint64_t offset_ = 0;
    ScanEnd end_ = ScanEnd::None;
    std::vector<uint8_t> body_;
    std::string error_;
};

// Why a file could not be looked at or opened, as every program that opens a
// recording says it: "no such file", "permission denied", "is a folder", or errno's text.
std::string fileErrorReason(int error);

// "eof", "truncated@OFFSET" or "bad-record@OFFSET".
std::string describeEnd(ScanEnd how, uint64_t offset);

}  // namespace vq
