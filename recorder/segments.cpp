#include "recorder/segments.h"

#include <tuple>

namespace vq {
namespace {

// The local day and the slot of it a moment falls in; seconds never matter, since
// every boundary is a whole minute.
auto slotOf(const RecordTime& t, int minutes) {
    return std::make_tuple(t.year, t.month, t.day, (t.hour * 60 + t.minute) / minutes);
}

}  // namespace

bool beginsSegment(const RecordTime& previous, const RecordTime& now, int minutes) {
    if (minutes < kMinSegmentMinutes || minutes > kMaxSegmentMinutes)
        return false;
    return slotOf(previous, minutes) != slotOf(now, minutes);
}

bool SegmentCutter::cutBefore(const RecordTime& now) {
    const bool cut = previous_ && beginsSegment(*previous_, now, minutes_);
    previous_ = now;
    return cut;
}

}  // namespace vq
