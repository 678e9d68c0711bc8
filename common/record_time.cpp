/*
 * Turns a record's wall-clock time into text and back, and into UTC seconds. Parsing first matches
 * the text's shape, so that digits can be taken from fixed places, and then lets the record
 * header's check judge the values. A time of day alone borrows a date for that check and is later
 * set on a recording's day or the one after.
 */
#include "common/record_time.h"

#include <cstdio>
#include <ctime>

namespace vq {

std::string stampText(const RecordTime& t) {
    char text[64];
    std::snprintf(text, sizeof text, "%04d.%02d.%02d %02d:%02d:%02d", t.year, t.month, t.day,
                  t.hour, t.minute, t.second);
    return text;
}

std::string isoText(const RecordTime& t) {
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day,
                  t.hour, t.minute, t.second);
    return text;
}

namespace {

// `text` has `shape`'s length, a digit wherever it has 'd', a space or 'T' where it
// has a space, and its other characters where it has them.
bool hasShape(std::string_view text, std::string_view shape) {
    if (text.size() != shape.size())
        return false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char want = shape[i];
        const char c = text[i];
        const bool fits = want == 'd'   ? (c >= '0' && c <= '9')
                          : want == ' ' ? (c == ' ' || c == 'T')
                                        : c == want;
        if (!fits)
            return false;
    }
    return true;
}

// The caller has checked that these are digits; up to four fit, as 9999 is below 65535. "2026"
// builds up as 2, 20, 202, 2026.
uint16_t number(std::string_view text, size_t at, size_t digits) {
    uint16_t v = 0;
    for (size_t i = 0; i < digits; ++i)
        v = uint16_t(v * 10 + (text[at + i] - '0'));
    return v;
}

// The record header's own check decides what a valid time is.
bool isRecordTime(const RecordTime& t) {
    return checkRecordHeader(makeRecordHeader(t, 0, 0, 0)).has_value();
}

}  // namespace

std::optional<RecordTime> parseRecordTime(std::string_view text) {
    if (!hasShape(text, "dddd-dd-dd dd:dd:dd"))
        return std::nullopt;
    const RecordTime t{number(text, 0, 4),  number(text, 5, 2),  number(text, 8, 2),
                       number(text, 11, 2), number(text, 14, 2), number(text, 17, 2)};
    if (!isRecordTime(t))
        return std::nullopt;
    return t;
}

std::optional<TimeOfDay> parseTimeOfDay(std::string_view text) {
    if (!hasShape(text, "dd:dd:dd"))
        return std::nullopt;
    const TimeOfDay t{number(text, 0, 2), number(text, 3, 2), number(text, 6, 2)};
    // The borrowed date is the same for every text, so the time of day alone decides.
    if (!isRecordTime(RecordTime{kFirstValidYear, 1, 1, t.hour, t.minute, t.second}))
        return std::nullopt;
    return t;
}

RecordTime onRecordingDay(const RecordTime& first, TimeOfDay t) {
    RecordTime out{first.year, first.month, first.day, t.hour, t.minute, t.second};
    // Both keys share the date, so this compares times of day; an equal time stays on the first
    // day.
    if (timeKey(out) >= timeKey(first))
        return out;
    // With a first record at 2026-12-31 23:50:00, 00:10:00 makes day 32, then month 13, and ends
    // as 2027-01-01 00:10:00.
    if (++out.day > daysInMonth(out.year, out.month)) {
        out.day = 1;
        if (++out.month > 12) {
            out.month = 1;
            ++out.year;
        }
    }
    return out;
}

std::optional<int64_t> utcSeconds(const RecordTime& local) {
    std::tm tm{};
    // The C library counts years from 1900 and months from 0.
    tm.tm_year = local.year - 1900;
    tm.tm_mon = local.month - 1;
    tm.tm_mday = local.day;
    tm.tm_hour = local.hour;
    tm.tm_min = local.minute;
    tm.tm_sec = local.second;
    tm.tm_isdst = -1;  // the zone's rules say whether summer time applied
    tzset();
    const std::time_t t = std::mktime(&tm);
    if (t == std::time_t(-1))
        return std::nullopt;
    return int64_t(t);
}

}  // namespace vq
