// Which of a folder's recordings an export of a span of the day takes, and where
// each one's first record falls on the export's one line of milliseconds. Pure
// over the recordings' first and last moments, so that every rule is a table.
//
// Within a run of the recorder cut into files the ticks agree with the wall clock
// and go on from file to file, so a file is placed by its ticks (joinGapMs); between
// separate runs by the wall clock, the pause kept as a pause.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "common/recording_day.h"

namespace vq {

struct SpanRecording {
    RecordMoment first, last;
    int64_t lastMs = 0;  // the last record's tick, unwrapped, after the first one's
};

struct SpanPlace {
    size_t recording = 0;  // its index among those given
    int64_t startMs = 0;   // of its first record, the first taken at 0
    bool operator==(const SpanPlace&) const = default;
};

// The recordings, in the order they were made, that hold a record in [from, to)
// to the second (nothing: open at that end), each placed after the one before it.
// A next recording that starts before the last one ends (a clock set back) is
// placed right after it.
std::vector<SpanPlace> placeDaySpan(std::span<const SpanRecording> recordings,
                                    std::optional<RecordTime> from, std::optional<RecordTime> to);

}  // namespace vq
