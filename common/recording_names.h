// How the recorder names its recordings, YYYYMMDDhhmmss.vqx and YYYYMMDDhhmmss-N.vqx
// after their start, read back into the order they were made in. Shared by the
// recorder's retention and the player's walk through a folder.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vq {

// Recordings one recorder may start within one second: -2 up to -999.
inline constexpr int kMaxRecordingNamesPerSecond = 999;

// Where a recording's name puts it among the others: its start, YYYYMMDDhhmmss read
// as a number, then its place among those started in the same second (1 for the
// plain name, N for -N).
struct RecordingKey {
    uint64_t stamp = 0;
    uint32_t sequence = 1;
    auto operator<=>(const RecordingKey&) const = default;
};

// The key of a recording's file name; nothing for any other name.
std::optional<RecordingKey> recordingKeyOf(std::string_view fileName);
// The file name of a key: recordingKeyOf's inverse.
std::string recordingNameOf(const RecordingKey& key);

// A stamp's fields, unchecked: YYYYMMDDhhmmss as six numbers.
struct StampFields {
    int64_t year, month, day, hour, minute, second;
};
StampFields fieldsOf(uint64_t stamp);

// Seconds of a wall-clock time counted as if it were UTC: names and records both
// give local time, and only differences between them matter.
int64_t wallSeconds(const StampFields& f);

// Up to 18 decimal digits and nothing else; nothing otherwise.
std::optional<uint64_t> digitsOf(std::string_view text);

}  // namespace vq
