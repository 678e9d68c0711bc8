// The other readers of outside files: the record scanner with the video decoder as
// `vqx info` and `vqx check` use them on a user's recording, `vqx export`, and the
// BMP decoder.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "common/bmp_file.h"
#include "common/byte_order.h"
#include "common/export/exporter.h"
#include "common/record_scanner.h"
#include "player/engine/video_decoder.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/fuzz/fuzz_targets.h"

namespace vq::fuzz {
namespace {

// The input as a file with a path, in memory.
class MemoryFile {
public:
    // A write may take fewer bytes than asked, so the loop goes on from what is done. An empty
    // input skips it and leaves an empty file.
    explicit MemoryFile(std::span<const uint8_t> bytes) : fd_(memfd_create("vq-fuzz", 0)) {
        check(fd_ >= 0, "memfd_create");
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
            check(n > 0, "write to the memory file");
            done += size_t(n);
        }
    }
    ~MemoryFile() { ::close(fd_); }
    // A copy would close the same descriptor twice.
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;
    // Opening this path gives the reader its own file position, starting at 0, although fd_ stands
    // at the end after the writes. The path holds only while this object lives.
    std::string path() const { return "/proc/self/fd/" + std::to_string(fd_); }

private:
    int fd_;
};

// Length-prefixed units of an H.264 video part, as vqx check splits them.
void decodeUnits(VideoDecoder& decoder, std::span<const uint8_t> video) {
    // at never passes video.size(), so the subtractions cannot wrap. In a 10-byte part, a length
    // of 6 just fits after its 4 bytes and is decoded, while 7 ends the walk.
    size_t at = 0;
    while (video.size() - at >= 4) {
        const uint32_t n = readU32le(video, at);
        at += 4;
        if (n > video.size() - at)
            return;
        decoder.decode(video.subspan(at, n), [](const AVFrame& f) {
            check(f.width > 0 && f.height > 0, "decoded picture without a size");
        });
        at += n;
    }
}

}  // namespace

int scanner(const uint8_t* data, size_t size) {
    setUpProcess();
    const MemoryFile file(std::span(data, size));
    RecordScanner scan;
    if (!scan.open(file.path()))
        return 0;
    const RecordingFileHeader& h = scan.fileHeader();
    VideoDecoder decoder;
    const bool h264 = h.codec == VideoCodec::H264;
    decoder.open(h.codec, h.extradata, h.width, h.height, true);
    // Where the next record must begin: the first right after the file header, each later one
    // where the previous body ended.
    uint64_t end = kFileHeaderSize;
    while (const auto r = scan.next()) {
        check(r->offset == end, "records follow each other");
        check(r->video.size() == r->header.videoSize && r->audio.size() == r->header.audioSize,
              "record parts");
        end = r->offset + kRecordHeaderSize + r->header.bodySize();
        check(end <= scan.fileSize(), "record beyond the file");
        if (h264 && decoder.isOpen())
            decodeUnits(decoder, r->video);
    }
    decoder.drain([](const AVFrame&) {});
    check(scan.end() != ScanEnd::None, "scan ended without a reason");
    // Eof is accepted only if the scan reached the file's size, or if the input is too short to
    // hold a file header.
    check(
        scan.end() != ScanEnd::Eof || scan.endOffset() >= scan.fileSize() || size < kFileHeaderSize,
        "end of file before the file ends");
    describeEnd(scan.end(), scan.endOffset());
    return 0;
}

// Runs one export into the scratch folder, then holds the result against what is on disk: a named
// output must exist, exit code 2 must name none, and any other file left there is a failure.
int exportFile(const uint8_t* data, size_t size) {
    setUpProcess();
    namespace fs = std::filesystem;
    // One scratch folder a process, emptied after every input.
    static const fs::path scratch = [] {
        // mkdtemp fills in the X's in place, so the pattern has to be a writable array.
        char pattern[] = "/tmp/vq-fuzz-export-XXXXXX";
        check(mkdtemp(pattern) != nullptr, "mkdtemp");
        return fs::path(pattern);
    }();
    const MemoryFile file(std::span(data, size));
    ExportRequest request;
    request.input = file.path();
    request.folder = scratch;  // the container that fits the recording
    request.replace = true;
    const ExportResult result = exportRecording(request);
    check(result.exitCode >= 0 && result.exitCode <= 2, "exit code");
    check(result.exitCode == 0 || !result.message.empty(), "a failure without a reason");
    check(result.written.empty() || fs::is_regular_file(result.written), "output named, not there");
    check(result.exitCode != 2 || result.written.empty(), "refused, yet written");
    int left = 0;
    for (const auto& entry : fs::directory_iterator(scratch)) {
        // Adds one for each entry that is not the named output. When nothing was written the path
        // is empty, so every entry counts. The output itself is removed as well, so the next input
        // starts with an empty folder.
        left += entry.path() != result.written;
        fs::remove(entry.path());
    }
    check(left == 0, "a temporary or a stray file left behind");
    return 0;
}

int bmp(const uint8_t* data, size_t size) {
    setUpProcess();
    const auto surface = decodeBmp(std::span(data, size));
    if (!surface)
        return 0;
    // What was read is written and read again unchanged.
    const auto again = decodeBmp(encodeBmp(*surface, surface->bounds()));
    // Equal sizes are checked first because the loop below reads both surfaces at the same
    // coordinates.
    check(again && again->width() == surface->width() && again->height() == surface->height(),
          "re-encoded picture decodes");
    for (int32_t y = 0; y < surface->height(); ++y)
        for (int32_t x = 0; x < surface->width(); ++x)
            check(again->pixel(x, y) == surface->pixel(x, y), "re-encoded pixel");
    return 0;
}

}  // namespace vq::fuzz
