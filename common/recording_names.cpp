/*
 * Converts recording names to sortable keys and back, and splits stamps into fields that can be
 * counted in seconds. recordingKeyOf cuts a name into a fixed 14-digit front, the extension at the
 * end and whatever lies between, which must be empty or a sequence suffix. It refuses "-1" and
 * leading zeros, so that two spellings never share a key and recordingNameOf can restore the name
 * exactly.
 */
#include "common/recording_names.h"

#include <algorithm>

namespace vq {

namespace {

constexpr std::string_view kExtension = ".vqx";
constexpr size_t kStampDigits = 14;

// Checks each field's range by itself: the year is not looked at, and the day is not matched to
// the month.
bool plausible(const StampFields& f) {
    return f.month >= 1 && f.month <= 12 && f.day >= 1 && f.day <= 31 && f.hour <= 23 &&
           f.minute <= 59 && f.second <= 60;
}

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
int64_t daysFromCivil(int64_t y, int64_t m, int64_t d) {
    // January and February count as the end of the year before, which puts the leap day last in
    // its year.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yearOfEra = y - era * 400;
    // Months run from March as 0; for April this gives (153 + 2) / 5 = 31 days before it.
    const int64_t dayOfYear = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    // A 400-year era has 146097 days. 1970-01-01 gives 4 * 146097 + 135080 - 719468 = 0.
    return era * 146097 + dayOfEra - 719468;
}

}  // namespace

int64_t wallSeconds(const StampFields& f) {
    return daysFromCivil(f.year, f.month, f.day) * 86400 + f.hour * 3600 + f.minute * 60 + f.second;
}

std::optional<uint64_t> digitsOf(std::string_view text) {
    uint64_t value = 0;
    // Eighteen digits stay below 10^18, so `value` cannot overflow.
    if (text.empty() || text.size() > 18)
        return std::nullopt;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + uint64_t(c - '0');
    }
    return value;
}

// Each division drops the later fields and the remainder drops the earlier ones: 20240229123456 /
// 100'000'000 is 202402, and % 100 leaves month 2.
StampFields fieldsOf(uint64_t stamp) {
    return {int64_t(stamp / 10'000'000'000),  int64_t(stamp / 100'000'000 % 100),
            int64_t(stamp / 1'000'000 % 100), int64_t(stamp / 10'000 % 100),
            int64_t(stamp / 100 % 100),       int64_t(stamp % 100)};
}

std::optional<RecordingKey> recordingKeyOf(std::string_view name) {
    // The length test comes first, so the subtraction cannot wrap and the stamp cannot overlap the
    // extension.
    if (name.size() < kStampDigits + kExtension.size() ||
        name.substr(name.size() - kExtension.size()) != kExtension)
        return std::nullopt;
    const std::optional<uint64_t> stamp = digitsOf(name.substr(0, kStampDigits));
    if (!stamp || !plausible(fieldsOf(*stamp)))
        return std::nullopt;
    const std::string_view rest =
        name.substr(kStampDigits, name.size() - kStampDigits - kExtension.size());
    if (rest.empty())
        return RecordingKey{*stamp, 1};
    // "-N" as the recorder writes it: from 2 on, no sign, no leading zero.
    if (rest.size() < 2 || rest.size() > 4 || rest[0] != '-' || rest[1] == '0')
        return std::nullopt;
    const std::optional<uint64_t> sequence = digitsOf(rest.substr(1));
    // "-1" has the right shape but is refused here, as the plain name already stands for 1.
    if (!sequence || *sequence < 2 || *sequence > uint64_t(kMaxRecordingNamesPerSecond))
        return std::nullopt;
    return RecordingKey{*stamp, uint32_t(*sequence)};
}

std::string recordingNameOf(const RecordingKey& key) {
    std::string name = std::to_string(key.stamp);
    // Restores leading zeros that to_string drops; the min keeps the count from wrapping for a
    // stamp longer than 14 digits.
    name.insert(0, kStampDigits - std::min(kStampDigits, name.size()), '0');
    if (key.sequence > 1)
        name += "-" + std::to_string(key.sequence);
    return name += kExtension;
}

}  // namespace vq
