#include "recorder/recording_writer.h"

#include <cstdio>

namespace vq {

std::filesystem::path RecordingWriter::recordingPath(const std::filesystem::path& folder,
                                                     const RecordTime& t) {
    char name[64];
    std::snprintf(name, sizeof name, "%04d%02d%02d%02d%02d%02d.vqx", t.year, t.month, t.day, t.hour,
                  t.minute, t.second);
    return folder / name;
}

bool RecordingWriter::open(const std::filesystem::path& path, int32_t width, int32_t height) {
    close();
    file_.reset(std::fopen(path.c_str(), "wb"));
    if (!file_)
        return false;
    path_ = path;
    const auto header = makeFileHeader(width, height);
    if (std::fwrite(header.data(), header.size(), 1, file_.get()) != 1 ||
        std::fflush(file_.get()) != 0) {
        close();
        return false;
    }
    return true;
}

bool RecordingWriter::appendRecord(std::span<const uint8_t> record) {
    if (!file_)
        return false;
    const bool written = std::fwrite(record.data(), record.size(), 1, file_.get()) == 1;
    return std::fflush(file_.get()) == 0 && written;
}

void RecordingWriter::close() {
    file_.reset();
}

}  // namespace vq
