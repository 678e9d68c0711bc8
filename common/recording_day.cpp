/*
 * Orders a folder's recordings by the key in their names and decides which belong together in
 * time. Names settle the order and which recording had started by a moment; the times and ticks
 * where two files meet tell whether the second follows on. To find what follows a recording, its
 * folder is listed, the next name taken and the start of that file read. A moment inside a file is
 * found by going from record header to record header.
 */
#include "common/recording_day.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <system_error>

#include "common/record_time.h"
#include "common/recording_names.h"

namespace vq {

namespace fs = std::filesystem;

namespace {

int64_t secondsOf(const RecordTime& t) {
    return wallSeconds({t.year, t.month, t.day, t.hour, t.minute, t.second});
}

struct FileClose {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileClose>;

// Reads at the file's current place and leaves it at the record's body; a short read and a failed
// check look the same to the caller.
std::optional<RecordHeader> readRecordHeader(std::FILE* f) {
    RecordHeaderBytes bytes{};
    if (std::fread(bytes.data(), 1, bytes.size(), f) != bytes.size())
        return std::nullopt;
    return checkRecordHeader(bytes);
}

}  // namespace

std::vector<std::string> recordingsInOrder(std::vector<std::string> names) {
    std::vector<std::pair<RecordingKey, std::string>> keyed;
    for (std::string& name : names)
        if (const auto key = recordingKeyOf(name))
            keyed.emplace_back(*key, std::move(name));
    std::sort(keyed.begin(), keyed.end());
    std::vector<std::string> ordered;
    for (auto& [key, name] : keyed)
        ordered.push_back(std::move(name));
    return ordered;
}

std::optional<std::string> neighbourOf(const std::vector<std::string>& ordered,
                                       std::string_view name, int step) {
    const auto at = std::find(ordered.begin(), ordered.end(), name);
    if (at == ordered.end())
        return std::nullopt;
    // The index is signed, so a step back from the first name gives -1 instead of wrapping to a
    // huge number.
    const auto index = (at - ordered.begin()) + step;
    if (index < 0 || index >= std::ssize(ordered))
        return std::nullopt;
    return ordered[size_t(index)];
}

std::optional<uint32_t> joinGapMs(const RecordMoment& last, const RecordMoment& next) {
    const int64_t wall = secondsOf(next.time) - secondsOf(last.time);
    if (wall < 0)
        return std::nullopt;
    // Times are whole seconds, so `wall` seconds apart is anything strictly between
    // one second less and one more.
    const int64_t ticks = int32_t(next.tick - last.tick);
    // Three seconds apart on the clock allows 2001 to 3999 ms: ticks of 2500 are believed, while
    // ticks of 90000 give way to the clock's 3000.
    if (ticks >= 0 && ticks > (wall - 1) * 1000 && ticks < (wall + 1) * 1000)
        return uint32_t(ticks);
    // The cap matters from about 49 days, where the milliseconds no longer fit 32 bits.
    return uint32_t(std::min<int64_t>(wall * 1000, UINT32_MAX));
}

bool followsOn(const RecordMoment& last, const RecordMoment& next) {
    const auto gap = joinGapMs(last, next);
    return gap && *gap <= kFollowOnMs;
}

std::optional<std::string> startedBy(const std::vector<std::string>& ordered,
                                     const RecordTime& moment) {
    std::optional<std::string> found;
    for (const std::string& name : ordered) {
        const auto key = recordingKeyOf(name);
        // The stamp is compared with timeKey() directly, so both must write a time as the same
        // decimal digits. Stopping at the first later name relies on the list being in order.
        if (!key || int64_t(key->stamp) > timeKey(moment))
            break;
        found = name;
    }
    return found;
}

std::vector<std::string> listRecordings(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code error;
    // A folder that cannot be opened gives an empty list; a failure to move on ends the loop with
    // the names found so far.
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        if (it->is_regular_file(error))
            names.push_back(it->path().filename().string());
    return recordingsInOrder(std::move(names));
}

std::optional<RecordingStart> readRecordingStart(const fs::path& file) {
    const File f(std::fopen(file.c_str(), "rb"));
    RecordingStart start;
    if (!f || std::fread(start.header.data(), 1, start.header.size(), f.get()) != kFileHeaderSize)
        return std::nullopt;
    // The first record follows the file header directly, so no seek is needed; a file without a
    // record has no start.
    const auto record = readRecordHeader(f.get());
    if (!parseFileHeader(start.header) || !record)
        return std::nullopt;
    start.first = {record->time, record->tick};
    return start;
}

std::optional<fs::path> followingRecording(const fs::path& file, const RecordMoment& last) {
    const fs::path folder = file.parent_path();
    const auto next = neighbourOf(listRecordings(folder), file.filename().string(), 1);
    if (!next)
        return std::nullopt;
    const auto start = readRecordingStart(folder / *next);
    // Only the immediate neighbour is tried: one that cannot be read is not skipped in favour of a
    // later file.
    if (!start || !followsOn(last, start->first))
        return std::nullopt;
    return folder / *next;
}

std::optional<int32_t> percentHolding(const fs::path& file, const RecordTime& moment) {
    std::error_code error;
    const uint64_t size = fs::file_size(file, error);
    const File f(std::fopen(file.c_str(), "rb"));
    if (error || !f || size <= kFileHeaderSize || std::fseek(f.get(), kFileHeaderSize, SEEK_SET))
        return std::nullopt;
    const int64_t wanted = timeKey(moment);
    bool first = true;
    // Headers only: each body is stepped over, so a long file is walked quickly.
    for (uint64_t at = kFileHeaderSize;; first = false) {
        const auto record = readRecordHeader(f.get());
        if (!record)
            return std::nullopt;
        if (timeKey(record->time) >= wanted) {
            // A first record already later than the moment means the recording began after it; an
            // exact match gives 0.
            if (first && timeKey(record->time) > wanted)
                return std::nullopt;
            // A record 500 bytes past the file header in a file of 2000 gives 25. A moment between
            // two records gets the later one.
            return int32_t((at - kFileHeaderSize) * 100 / size);
        }
        at += kRecordHeaderSize + record->bodySize();
        // Running out of records means the moment is later than all of them.
        if (at >= size || std::fseek(f.get(), long(at), SEEK_SET))
            return std::nullopt;
    }
}

}  // namespace vq
