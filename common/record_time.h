// The wall-clock time a record carries, as text and as a moment: the text the
// player stamps on every picture, the form a user types, and the UTC moment the
// local time names in the time zone of the process (TZ).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/recording_format.h"

namespace vq {

// "2026.12.16 07:54:10": what the player draws at the top of each picture.
std::string stampText(const RecordTime& t);

// "2026-12-16 07:54:10"
std::string isoText(const RecordTime& t);

// "2026-12-16 07:54:10" (or with a 'T' between date and time); nothing unless it is
// a time a record could carry.
std::optional<RecordTime> parseRecordTime(std::string_view text);

// A time of day alone, "17:03:00": the form users type for a moment of a recording
// whose day goes without saying.
struct TimeOfDay {
    uint16_t hour = 0;
    uint16_t minute = 0;
    uint16_t second = 0;
    bool operator==(const TimeOfDay&) const = default;
};

// "hh:mm:ss" with two digits each; nothing unless it is a time a record could carry.
std::optional<TimeOfDay> parseTimeOfDay(std::string_view text);

// The moment `t` names in a recording whose first record is at `first`: that time
// on the same day, or on the next one when it comes before `first`'s time of day,
// as in a recording that runs on past midnight.
RecordTime onRecordingDay(const RecordTime& first, TimeOfDay t);

// Orders times: a larger key is later.
inline int64_t timeKey(const RecordTime& t) {
    return ((((int64_t(t.year) * 100 + t.month) * 100 + t.day) * 100 + t.hour) * 100 + t.minute) *
               100 +
           t.second;
}

// Seconds since 1970 UTC of this local time. In the hour that repeats when summer
// time ends, the C library picks one of the two moments.
std::optional<int64_t> utcSeconds(const RecordTime& local);

}  // namespace vq
