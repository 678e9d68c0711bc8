// A recording file on disk: created with its header when recording starts, one
// record appended per picture, closed when recording stops.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <span>

#include "common/recording_format.h"

namespace vq {

class RecordingWriter {
public:
    // `<folder>/YYYYMMDDhhmmss.vqx`; a second recording in the same second replaces the first.
    static std::filesystem::path recordingPath(const std::filesystem::path& folder,
                                               const RecordTime& start);

    // Creates (truncating) the file and writes the 1024-byte header in one write.
    bool open(const std::filesystem::path& path, int32_t width, int32_t height);
    // One write, then a flush: a killed recorder loses at most the record in flight.
    bool appendRecord(std::span<const uint8_t> record);
    void close();
    bool isOpen() const { return file_ != nullptr; }
    const std::filesystem::path& path() const { return path_; }

private:
    struct FileClose {
        void operator()(std::FILE* f) const { std::fclose(f); }
    };
    std::unique_ptr<std::FILE, FileClose> file_;
    std::filesystem::path path_;
};

}  // namespace vq
