// Where a long recording is cut into files: at the first picture taken at or after
// each whole multiple of a number of minutes of the local clock, counted from local
// midnight, so that files of 10 minutes start at :00, :10, :20 ... A new day always
// starts a file, also when the minutes do not divide a day (7: the last file of a
// day starts at 23:55 and lasts five minutes).
//
// The rule reads only the wall clock of two consecutive pictures: whenever they lie
// in different slots the second begins a file. A clock that jumps back into another
// slot (the hour that the end of summer time repeats) thus cuts as well, and the
// repeated slots get files of their own; one that jumps forward past boundaries
// (the hour summer time skips) cuts once.
#pragma once

#include <optional>

#include "common/recording_format.h"

namespace vq {

inline constexpr int kMinSegmentMinutes = 1;
inline constexpr int kMaxSegmentMinutes = 24 * 60;

// Whether a picture taken at `now`, right after one taken at `previous`, begins a
// new file when files last `minutes` (kMinSegmentMinutes to kMaxSegmentMinutes).
bool beginsSegment(const RecordTime& previous, const RecordTime& now, int minutes);

// The rule applied to the pictures of one file after another, in order.
class SegmentCutter {
public:
    // 0: never cut.
    explicit SegmentCutter(int minutes = 0) : minutes_(minutes) {}

    int minutes() const { return minutes_; }
    // Once for each picture that goes into the open file: whether it must begin the
    // next file instead. The first picture after forget() never does.
    bool cutBefore(const RecordTime& now);
    // The file was closed: the next picture starts one anyway.
    void forget() { previous_.reset(); }

private:
    int minutes_;
    std::optional<RecordTime> previous_;  // the last picture of the open file
};

}  // namespace vq
