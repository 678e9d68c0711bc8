// The first walk of an export: each record's time and sound frames, each picture's
// record, key and show order, and how the walk ended. A day's recordings are
// surveyed one by one and joined into one survey on one line of milliseconds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include "common/export/exporter.h"
#include "common/export/record_walk.h"

namespace vq {

// Hands on progress at most this often, in records.
inline constexpr size_t kProgressEvery = 64;

struct SurveyPicture {
    size_t record = 0;
    bool key = false;
    int64_t showKey = 0;
};

struct Survey {
    std::vector<int64_t> recordMs;  // of the records handed on: their ticks, unwrapped
    std::vector<RecordTime> times;
    std::vector<uint32_t> soundFrames;
    std::vector<SurveyPicture> pictures;
    std::vector<uint8_t> parameterSets;
    int width = 0;  // from the stream, for a header that gives none
    int height = 0;
    WalkEnd end;
    // Where each file's records and pictures end among all of them.
    std::vector<size_t> fileRecordEnds, filePictureEnds;
};

// H.264 units without a picture (parameter sets alone) go in front of the picture
// that follows; every other unit and every H.263 picture is a picture of its own.
class PictureJoiner {
public:
    explicit PictureJoiner(bool h264) : h264_(h264) {}
    // The picture `unit` completes, or nothing yet; valid until the next call.
    std::optional<std::span<const uint8_t>> add(std::span<const uint8_t> unit,
                                                H264UnitFacts& facts);

private:
    bool h264_;
    std::vector<uint8_t> held_, joined_;
};

void reportProgress(const ExportHooks& hooks, ExportPhase phase, const RecordWalk& walk);

// The inputs' sizes, so that the progress through several files reads as one.
class ByteCount {
public:
    explicit ByteCount(std::span<const std::filesystem::path> inputs);
    uint64_t total() const;
    // `hooks` with the progress through file `index` counted among all.
    ExportHooks hooksFor(const ExportHooks& hooks, size_t index) const;

private:
    std::vector<uint64_t> sizes_;
};

bool cancelled(const ExportHooks& hooks);

// Walks the file to its end; false when cancelled.
bool survey(RecordWalk& walk, const ExportHooks& hooks, Survey& s);

// Joins `file`'s survey after those in `into`, its first record at `startMs` and
// its pictures shown after theirs. Parameter sets, size and end stay the first's.
void appendSurvey(Survey& into, const Survey& file, int64_t startMs);

}  // namespace vq
