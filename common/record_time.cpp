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

std::optional<RecordTime> parseRecordTime(std::string_view text) {
    // Exactly YYYY-MM-DD?hh:mm:ss with '-', ':' and one space or 'T' in their places.
    static constexpr std::string_view kShape = "dddd-dd-dd dd:dd:dd";
    if (text.size() != kShape.size())
        return std::nullopt;
    for (size_t i = 0; i < text.size(); ++i) {
        const char want = kShape[i];
        const char c = text[i];
        const bool fits = want == 'd'   ? (c >= '0' && c <= '9')
                          : want == ' ' ? (c == ' ' || c == 'T')
                                        : c == want;
        if (!fits)
            return std::nullopt;
    }
    auto number = [&](size_t at, size_t digits) {
        uint16_t v = 0;
        for (size_t i = 0; i < digits; ++i)
            v = uint16_t(v * 10 + (text[at + i] - '0'));
        return v;
    };
    const RecordTime t{number(0, 4),  number(5, 2),  number(8, 2),
                       number(11, 2), number(14, 2), number(17, 2)};
    // The record header's own check decides what a valid time is.
    if (!checkRecordHeader(makeRecordHeader(t, 0, 0, 0)))
        return std::nullopt;
    return t;
}

std::optional<int64_t> utcSeconds(const RecordTime& local) {
    std::tm tm{};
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
