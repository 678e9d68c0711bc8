// A folder's recordings as one day of pictures: the recordings in the order they were
// made, which comes next or before, whether the next one follows on from where one
// ended (a recording cut into files), and which one holds a given moment. The
// judgements are pure; the few helpers that look at files are marked as such.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/recording_format.h"

namespace vq {

// A next recording that starts this soon after the last record of one goes on
// from it without a pause.
inline constexpr uint32_t kFollowOnMs = 2000;

// Where a record sits: its wall-clock time (to the second) and its tick.
struct RecordMoment {
    RecordTime time;
    uint32_t tick = 0;
};

// The names that are recordings, in the order they were made (YYYYMMDDhhmmss, then
// -N); any other name is left out.
std::vector<std::string> recordingsInOrder(std::vector<std::string> names);

// The recording `step` places after `name` among `ordered` (negative: before);
// nothing past either end or when `name` is not among them.
std::optional<std::string> neighbourOf(const std::vector<std::string>& ordered,
                                       std::string_view name, int step);

// How long after `last` the record `next` was taken, in ms: their tick difference
// when it agrees with their wall-clock times (the same run of the recorder), else
// the wall-clock difference alone. Nothing when `next` comes before `last`.
std::optional<uint32_t> joinGapMs(const RecordMoment& last, const RecordMoment& next);

// True when a recording whose first record is `next` goes on from one whose last
// record is `last`.
bool followsOn(const RecordMoment& last, const RecordMoment& next);

// Of recordings `ordered` by name, the one whose start (by its name) is the latest
// at or before `moment`; nothing when all start after it.
std::optional<std::string> startedBy(const std::vector<std::string>& ordered,
                                     const RecordTime& moment);

// Looks at the file system: the recordings of `folder`, in order.
std::vector<std::string> listRecordings(const std::filesystem::path& folder);

// Looks at the file: its header and first record's moment; nothing when it has no
// record or is no recording.
struct RecordingStart {
    FileHeaderBytes header{};
    RecordMoment first;
};
std::optional<RecordingStart> readRecordingStart(const std::filesystem::path& file);

// Looks at the file system: the recording of `file`'s folder that goes on from
// `file`, whose last record was `last`: the next one by name, when its first record
// follows on. Nothing otherwise.
std::optional<std::filesystem::path> followingRecording(const std::filesystem::path& file,
                                                        const RecordMoment& last);

// Looks at the file: where in it the first record at or after `moment` begins, as a
// percentage of its size that a seek can start scanning from; nothing when the file
// ends before `moment` or starts after it.
std::optional<int32_t> percentHolding(const std::filesystem::path& file, const RecordTime& moment);

}  // namespace vq
