/*
 * Writes a recording through one owned stdio stream. A successful open leaves the header flushed,
 * and each append then adds one record behind it. Appending without an open stream returns false.
 */
#include "recorder/recording_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "common/recordings_folder.h"

namespace vq {

std::filesystem::path RecordingWriter::recordingPath(const std::filesystem::path& folder,
                                                     const RecordTime& t) {
    return folder / timeStampedName(t, ".vqx");
}

// Exclusive creation: two recordings started within one second share a name, and
// the second must not truncate the first.
bool RecordingWriter::create(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;
    // From here the stream owns the descriptor, so only a failed fdopen needs the explicit close.
    file_.reset(::fdopen(fd, "wb"));
    if (!file_) {
        ::close(fd);
        return false;
    }
    path_ = path;
    return true;
}

bool RecordingWriter::open(const std::filesystem::path& path, int32_t width, int32_t height) {
    close();
    bool created = create(path);
    // Only a taken name is worth another try; other errors, such as a missing folder, end the loop
    // at once.
    for (int n = 2; !created && errno == EEXIST && n <= kMaxNamesPerSecond; ++n) {
        std::filesystem::path next = path;
        // Built from the original path, so suffixes don't pile up: a.vqx gives a-2.vqx, then
        // a-3.vqx.
        next.replace_filename(path.stem().string() + "-" + std::to_string(n) +
                              path.extension().string());
        created = create(next);
    }
    if (!created)
        return false;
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
    // The flush comes first so that it runs even after a short write.
    return std::fflush(file_.get()) == 0 && written;
}

void RecordingWriter::close() {
    file_.reset();
}

}  // namespace vq
