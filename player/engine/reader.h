// The reader thread: reads a recording, paces its records by their ticks, keeps
// the progress, carries out seeks and splits each record into the rings.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>
#include <string>

#include "common/recording_format.h"
#include "common/surface.h"

namespace vq {

class EngineState;
class ByteSource;

// The record buffer of a file up to 640 x 480: the largest body the recorder writes
// there. A larger file's buffer holds readableBodySize of its header's size.
inline constexpr size_t kRecordBufferSize = kMaxRecordBodySize;
inline constexpr size_t kSeekReadSize = 1020;
// How far back from where a seek lands it looks for a record with a key picture:
// records looked at, the landing one first, and the bytes read before it. A group
// of pictures of the recorder (10) and of most others, and one bounded read however
// large the file; beyond either the seek stays where it landed, and the first
// picture waits for the next key picture. The bytes grow with the file's records,
// as the pictures of a group do.
inline constexpr int kKeySearchRecords = 30;
inline constexpr uint64_t kKeySearchBytes = 512 * 1024;
constexpr uint64_t keySearchBytesFor(size_t bodyLimit) {
    return bodyLimit <= kMaxRecordBodySize
               ? kKeySearchBytes
               : (kKeySearchBytes * bodyLimit + kMaxRecordBodySize - 1) / kMaxRecordBodySize;
}

// A notice in the video area instead of a picture: white, centred on one line,
// drawn over what is there. Takes the surface's lock.
void drawNotice(Surface& surface, const Rect& rect, const std::string& text);

// Body of the reader thread; `path` is its own copy of the file to play.
void readerMain(EngineState& state, const std::string& path);

// Once per open: which codec the file uses and its extradata.
void chooseCodec(EngineState& state, std::span<const uint8_t> tag,
                 std::span<const uint8_t> extradata, int32_t extradataSize);

// Hands a record's two parts to their rings; a full ring drops its part.
// The video part is marked with the record's `time`.
void demuxRecord(EngineState& state, std::span<const uint8_t> body, uint32_t videoSize,
                 uint32_t audioSize, const RecordTime& time = {});

// Moves `source` to the first sync word at or after `offset` bytes past the file
// header, scanning in 1020-byte reads with 4 bytes carried across reads. Adds
// what it read to `consumed`. False when the file ends first or `stop` is raised.
bool seekToRecord(ByteSource& source, uint64_t offset, uint64_t& consumed,
                  const std::atomic<int32_t>& stop);

}  // namespace vq
