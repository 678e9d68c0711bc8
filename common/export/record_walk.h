// One walk through a recording, front to back, as the player reads it: records
// until the first that is cut short or invalid, a body larger than any the
// recorder writes stepped over unread, and the video and sound parts joined and
// cut into pictures and sound frames. An export walks a file twice, and both
// walks see the same records, pictures and frames in the same order.
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "common/export/stream_cuts.h"
#include "common/record_scanner.h"

namespace vq {

struct WalkRecord {
    size_t index = 0;  // among the records handed on
    RecordHeader header;
    uint64_t offset = 0;
};

struct WalkSink {
    std::function<void(const WalkRecord&)> record;
    // `record`: the index of the record whose video part holds its first byte, as
    // the player stamps a picture with the record where its bytes begin.
    std::function<void(std::span<const uint8_t> picture, size_t record)> picture;
    std::function<void(std::span<const uint8_t> frame, size_t record)> soundFrame;
};

// How and where a walk ended.
struct WalkEnd {
    ScanEnd how = ScanEnd::None;
    uint64_t offset = 0;              // of the record that ended it
    uint64_t recordsInFile = 0;       // before it, those stepped over included
    uint64_t steppedOver = 0;         // bodies too large to hand on
    uint64_t firstSteppedOver = 0;    // the offset of the first of them
    uint64_t firstSteppedRecord = 0;  // and its number in the file, from 1
    bool pictureCut = false;          // the stream ends inside a picture
    std::optional<WalkRecord> last;   // the last record handed on
};

class RecordWalk {
public:
    // Opens the file and reads its header; false with error().
    bool open(const std::filesystem::path& path);
    const std::string& error() const { return scanner_.error(); }
    const RecordingFileHeader& fileHeader() const { return scanner_.fileHeader(); }
    uint64_t fileSize() const { return scanner_.fileSize(); }
    uint64_t position() const { return scanner_.endOffset(); }

    // Hands on the next record and what it completes; false at the end, when
    // end() says how it ended (the last picture of an H.263 stream goes out then).
    bool step(const WalkSink& sink);
    const WalkEnd& end() const { return end_; }

private:
    // Where a record's video part begins in the joined video stream.
    struct PartStart {
        uint64_t at = 0;
        size_t record = 0;
    };
    void finish(const WalkSink& sink);
    // The record whose part holds the stream byte at `at`; `at` never goes back.
    size_t recordAt(uint64_t at);
    void handOn(const WalkSink& sink, std::span<const uint8_t> picture, uint64_t bytesBefore);

    RecordScanner scanner_;
    H264UnitCutter h264_;
    std::optional<H263PictureCutter> h263_;
    AmrFrameCutter amr_;
    size_t handedOn_ = 0;
    std::deque<PartStart> starts_;  // of the parts that may still hold a picture's start
    uint64_t videoTotal_ = 0;       // video bytes fed so far
    uint64_t pictureAt_ = 0;        // where the next picture (or H.264 unit) begins
    WalkEnd end_;
    bool ended_ = false;
};

}  // namespace vq
