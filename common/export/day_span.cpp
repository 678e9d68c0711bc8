#include "common/export/day_span.h"

#include "common/record_time.h"

namespace vq {

std::vector<SpanPlace> placeDaySpan(std::span<const SpanRecording> recordings,
                                    std::optional<RecordTime> from, std::optional<RecordTime> to) {
    std::vector<SpanPlace> places;
    for (size_t i = 0; i < recordings.size(); ++i) {
        const SpanRecording& r = recordings[i];
        if (from && timeKey(r.last.time) < timeKey(*from))
            continue;
        if (to && timeKey(r.first.time) >= timeKey(*to))
            break;
        int64_t start = 0;
        if (!places.empty()) {
            const SpanPlace& before = places.back();
            const SpanRecording& b = recordings[before.recording];
            // A clock set back gives no gap: the next picture interval comes from
            // the times being made to rise.
            start = before.startMs + b.lastMs + joinGapMs(b.last, r.first).value_or(0);
        }
        places.push_back(SpanPlace{i, start});
    }
    return places;
}

}  // namespace vq
