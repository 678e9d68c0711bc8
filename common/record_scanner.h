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
    // Opens the file and reads its header. A file every reader refuses, for one
    // reason alone, gives false: reason() says it in a few words ("no such file",
    // "header is cut short"), error() as "PATH: REASON".
    bool open(const std::filesystem::path& path);
    const std::string& error() const { return error_; }
    const std::string& reason() const { return reason_; }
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
    bool refuse(const std::filesystem::path& path, std::string reason);

    std::unique_ptr<std::FILE, FileClose> file_;
    RecordingFileHeader header_;
    uint64_t fileSize_ = 0;
    uint64_t offset_ = 0;
    ScanEnd end_ = ScanEnd::None;
    std::vector<uint8_t> body_;
    std::string reason_;
    std::string error_;
};

// "eof", "truncated@OFFSET" or "bad-record@OFFSET".
std::string describeEnd(ScanEnd how, uint64_t offset);

}  // namespace vq
