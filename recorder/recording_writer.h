// A recording file on disk: created with its header when recording starts, one
// record appended per picture, closed when recording stops.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <span>

#include "common/recording_format.h"
#include "common/recording_names.h"

namespace vq {

class RecordingWriter {
public:
    // The most names tried for recordings started in the same second.
    static constexpr int kMaxNamesPerSecond = kMaxRecordingNamesPerSecond;

    // `<folder>/YYYYMMDDhhmmss.vqx`, the name a recording started at `start` asks for.
    static std::filesystem::path recordingPath(const std::filesystem::path& folder,
                                               const RecordTime& start);

    // Creates a new file at `path`, or when that name is taken at `<stem>-2.vqx`,
    // `-3`, ...: an existing recording is never opened, let alone emptied. Then
    // writes the 1024-byte header in one write. path() names the file it made.
    bool open(const std::filesystem::path& path, int32_t width, int32_t height);
    // One write, then a flush: a killed recorder loses at most the record in flight.
    bool appendRecord(std::span<const uint8_t> record);
    void close();
    bool isOpen() const { return file_ != nullptr; }
    const std::filesystem::path& path() const { return path_; }

private:
    bool create(const std::filesystem::path& path);

    struct FileClose {
        void operator()(std::FILE* f) const { std::fclose(f); }
    };
    std::unique_ptr<std::FILE, FileClose> file_;
    std::filesystem::path path_;
};

}  // namespace vq
