#include "common/export/exporter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "common/export/export_timing.h"
#include "common/export/pending_output.h"
#include "common/export/record_walk.h"
#include "common/record_time.h"

namespace vq {
namespace {

namespace fs = std::filesystem;

// Hands on progress at most this often, in records.
constexpr size_t kProgressEvery = 64;

struct SurveyPicture {
    size_t record = 0;
    bool key = false;
    int64_t showKey = 0;
};

// What the first walk learns.
struct Survey {
    std::vector<uint32_t> ticks;  // of the records handed on
    std::vector<RecordTime> times;
    std::vector<uint32_t> soundFrames;
    std::vector<SurveyPicture> pictures;
    std::vector<uint8_t> parameterSets;
    int width = 0;  // from the stream, for a header that gives none
    int height = 0;
    WalkEnd end;
};

// H.264 units without a picture (parameter sets alone) go in front of the picture
// that follows; every other unit and every H.263 picture is a picture of its own.
class PictureJoiner {
public:
    explicit PictureJoiner(bool h264) : h264_(h264) {}
    // The picture `unit` completes, or nothing yet; valid until the next call.
    std::optional<std::span<const uint8_t>> add(std::span<const uint8_t> unit,
                                                H264UnitFacts& facts) {
        if (!h264_) {
            const auto header = readH263Header(unit);
            facts = H264UnitFacts{true, header && header->intra, {}};
            return unit;
        }
        facts = inspectH264Unit(unit);
        if (held_.empty() && facts.picture)
            return unit;
        held_.insert(held_.end(), unit.begin(), unit.end());
        if (!facts.picture)
            return std::nullopt;
        joined_.swap(held_);
        held_.clear();
        return std::span<const uint8_t>(joined_);
    }

private:
    bool h264_;
    std::vector<uint8_t> held_, joined_;
};

void report(const ExportHooks& hooks, ExportPhase phase, const RecordWalk& walk) {
    if (hooks.progress)
        hooks.progress(phase, walk.position(), walk.fileSize());
}

bool cancelled(const ExportHooks& hooks) {
    return hooks.cancel && hooks.cancel->load(std::memory_order_acquire);
}

// The first walk; false when cancelled.
bool survey(RecordWalk& walk, const ExportHooks& hooks, Survey& s) {
    const auto& header = walk.fileHeader();
    const bool h264 = header.codec == VideoCodec::H264;
    PictureJoiner joiner(h264);
    H264ShowOrder order(header.extradata);
    WalkSink sink;
    sink.record = [&](const WalkRecord& r) {
        s.ticks.push_back(r.header.tick);
        s.times.push_back(r.header.time);
        s.soundFrames.push_back(0);
    };
    sink.picture = [&](std::span<const uint8_t> unit, size_t record) {
        H264UnitFacts facts;
        const auto picture = joiner.add(unit, facts);
        if (s.parameterSets.empty())
            s.parameterSets = facts.parameterSets;
        if (!picture)
            return;
        const int64_t key = h264 ? order.key(*picture, facts.idr) : int64_t(s.pictures.size());
        if (s.width == 0 && h264) {
            s.width = order.width();
            s.height = order.height();
        } else if (const auto h263 = s.width == 0 ? readH263Header(*picture) : std::nullopt) {
            s.width = h263->width;
            s.height = h263->height;
        }
        s.pictures.push_back(SurveyPicture{record, facts.idr, key});
    };
    sink.soundFrame = [&](std::span<const uint8_t>, size_t record) { ++s.soundFrames[record]; };
    for (size_t n = 0; walk.step(sink); ++n) {
        if (cancelled(hooks))
            return false;
        if (n % kProgressEvery == 0)
            report(hooks, ExportPhase::Reading, walk);
    }
    s.end = walk.end();
    return true;
}

struct Plan {
    PictureRange range;
    std::vector<PictureTime> times;  // of every picture, the cut's first shown at 0
    size_t firstRecord = 0, lastRecord = 0;
    std::vector<int64_t> soundStarts;  // of the frames of records in the cut
    std::vector<Cue> cues;
    int64_t durationMs = 0;
    RecordTime startTime;
};

// The cut point on the unwrapped tick line: the first record at or after a
// wall-clock time. Nothing when the recording has no record that late.
std::optional<int64_t> cutMs(const CutPoint& p, const Survey& s,
                             const std::vector<int64_t>& recordMs, int64_t firstShownMs) {
    if (!p.wallClock && !p.timeOfDay)
        return firstShownMs + p.offsetMs;
    const int64_t want =
        timeKey(p.wallClock ? *p.wallClock : onRecordingDay(s.times.front(), *p.timeOfDay));
    std::optional<int64_t> best;
    for (size_t r = 0; r < s.times.size(); ++r)
        if (timeKey(s.times[r]) >= want)
            best = std::min(best.value_or(recordMs[r]), recordMs[r]);
    return best;
}

// Why the cut between the two points is empty by their order alone; empty when
// it is not.
std::string orderRefusal(const CutPoint& from, std::optional<int64_t> fromMs, const CutPoint& to,
                         std::optional<int64_t> toMs) {
    const bool clocks = from.wallClock && to.wallClock;
    const bool offsets = !from.wallClock && !from.timeOfDay && !to.wallClock && !to.timeOfDay;
    // Two times of the same kind are compared as typed, the rest where they land.
    if (!clocks && !offsets && (!fromMs || !toMs))
        return {};
    const int64_t a = clocks ? timeKey(*from.wallClock) : offsets ? from.offsetMs : *fromMs;
    const int64_t b = clocks ? timeKey(*to.wallClock) : offsets ? to.offsetMs : *toMs;
    if (a < b)
        return {};
    return "--from (" + from.text + ") is " + (a > b ? "after" : "the same time as") + " --to (" +
           to.text + ")";
}

struct CutEnds {
    std::optional<int64_t> from, to;
};

// Where the asked cut begins and ends on the tick line; nothing, with `refusal`
// set, when the two leave nothing between them or the recording.
std::optional<CutEnds> cutEnds(const Survey& s, const ExportRequest& request,
                               const std::vector<int64_t>& recordMs, int64_t firstShown,
                               int64_t lastShown, std::string& refusal) {
    CutEnds ends;
    if (request.from)
        ends.from = cutMs(*request.from, s, recordMs, firstShown);
    // An end after the last record cuts nothing off.
    if (request.to)
        ends.to = cutMs(*request.to, s, recordMs, firstShown);
    if (request.from && request.to)
        refusal = orderRefusal(*request.from, ends.from, *request.to, ends.to);
    if (refusal.empty() && request.from && (!ends.from || *ends.from > lastShown))
        refusal = "--from (" + request.from->text + ") is after the end of the recording";
    if (refusal.empty() && ends.to && *ends.to <= firstShown)
        refusal = "--to (" + request.to->text + ") is not after the start of the recording";
    if (!refusal.empty())
        return std::nullopt;
    return ends;
}

std::optional<Plan> makePlan(const Survey& s, const ExportRequest& request, std::string& refusal) {
    const auto recordMs = unwrapTicks(s.ticks);
    std::vector<int64_t> capture, showKeys;
    std::vector<uint8_t> keyFlags;
    for (const auto& p : s.pictures) {
        capture.push_back(recordMs[p.record]);
        showKeys.push_back(p.showKey);
        keyFlags.push_back(p.key);
    }
    Plan plan;
    plan.times = pictureTimes(capture, showKeys);
    int64_t firstShown = plan.times.front().pts;
    for (const auto& t : plan.times)
        firstShown = std::min(firstShown, t.pts);
    int64_t lastShown = firstShown;
    for (const auto& t : plan.times)
        lastShown = std::max(lastShown, t.pts);
    const auto ends = cutEnds(s, request, recordMs, firstShown, lastShown, refusal);
    if (!ends)
        return std::nullopt;
    const auto [from, to] = *ends;
    const auto range = cutRange(plan.times, keyFlags, from, to);
    if (!range) {
        refusal = from && std::find(keyFlags.begin(), keyFlags.end(), 1) == keyFlags.end()
                      ? "no key picture to start --from at: the recording has none"
                      : "no picture lies between --from and --to";
        return std::nullopt;
    }
    plan.range = *range;
    const int64_t origin = plan.times[range->first].pts;
    int64_t end = 0;
    for (auto& t : plan.times) {
        t.pts -= origin;
        t.dts -= origin;
    }
    for (size_t i = range->first; i <= range->last; ++i)
        end = std::max(end, plan.times[i].pts + plan.times[i].duration);
    plan.durationMs = end;
    // Uncut ends keep all the sound and time of the file, also what came in records
    // before the first picture was complete (placed from the first picture on).
    plan.firstRecord = range->first == 0 ? 0 : s.pictures[range->first].record;
    plan.lastRecord =
        range->last + 1 == s.pictures.size() ? s.ticks.size() - 1 : s.pictures[range->last].record;
    plan.startTime = s.times[plan.firstRecord];

    std::vector<int64_t> soundMs;
    std::vector<uint32_t> frames;
    std::vector<TimedText> marks;
    for (size_t r = plan.firstRecord; r <= plan.lastRecord; ++r) {
        soundMs.push_back(recordMs[r] - origin);
        frames.push_back(s.soundFrames[r]);
        marks.push_back(TimedText{recordMs[r] - origin, stampText(s.times[r])});
    }
    plan.soundStarts = soundFrameStarts(soundMs, frames);
    plan.cues = textCues(marks, end);
    return plan;
}

// The records the walk stepped over, in a few words; empty when none.
std::string steppedOverText(const WalkEnd& e) {
    if (e.steppedOver == 0)
        return {};
    return "stepped over " + std::to_string(e.steppedOver) +
           (e.steppedOver == 1 ? " record" : " records") +
           " larger than any recorder writes (the first at byte " +
           std::to_string(e.firstSteppedOver) + ", record " + std::to_string(e.firstSteppedRecord) +
           ")";
}

// Where and why the walk stopped short of a clean end; empty when it did not.
std::string endText(const WalkEnd& e, uint64_t fileSize, const std::vector<int64_t>& recordMs) {
    if (e.how != ScanEnd::Truncated && e.how != ScanEnd::BadRecord && !e.pictureCut)
        return {};
    std::string where = e.pictureCut && e.how == ScanEnd::Eof
                            ? "the end of the file, byte " + std::to_string(fileSize)
                            : "byte " + std::to_string(e.offset) + ", record " +
                                  std::to_string(e.recordsInFile + 1);
    if (e.last) {
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%.3f", double(recordMs.back()) / 1000.0);
        where += " (after " + isoText(e.last->header.time) + ", " + seconds + " s in)";
    }
    const char* why = e.how == ScanEnd::Truncated   ? "the file ends inside that record"
                      : e.how == ScanEnd::BadRecord ? "that record's header is not valid"
                                                    : "the file ends inside a picture";
    return "stopped at " + where + ": " + why;
}

// The damage a walk met, in one line: records stepped over, then where it stopped
// short. Empty when there was none.
struct Damage {
    std::string line;
    bool endsEarly = false;  // the records after the damage are not exported
};

Damage damageOf(const WalkEnd& e, uint64_t fileSize, const std::vector<int64_t>& recordMs) {
    const std::string stepped = steppedOverText(e), end = endText(e, fileSize, recordMs);
    return Damage{stepped.empty() || end.empty() ? stepped + end : stepped + "; " + end,
                  !end.empty()};
}

// The second walk: the cut's pictures, sound frames and cues into the muxer.
bool writeCut(RecordWalk& walk, const Plan& plan, Muxer& muxer, const ExportHooks& hooks,
              std::string& error) {
    PictureJoiner joiner(walk.fileHeader().codec == VideoCodec::H264);
    size_t picture = 0, frame = 0, cue = 0;
    bool ok = true;
    auto writeCuesUntil = [&](int64_t ms) {
        for (; ok && cue < plan.cues.size() && plan.cues[cue].start <= ms; ++cue)
            ok = muxer.writeCue(plan.cues[cue]);
    };
    WalkSink sink;
    size_t records = 0;  // handed on so far
    sink.record = [&](const WalkRecord& r) { records = r.index + 1; };
    sink.picture = [&](std::span<const uint8_t> unit, size_t) {
        H264UnitFacts facts;
        const auto bytes = joiner.add(unit, facts);
        if (!bytes || !ok)
            return;
        const size_t i = picture++;
        if (i < plan.range.first || i > plan.range.last)
            return;
        writeCuesUntil(plan.times[i].pts);
        ok = ok && muxer.writePicture(*bytes, plan.times[i], facts.idr);
    };
    sink.soundFrame = [&](std::span<const uint8_t> bytes, size_t record) {
        if (!ok || record < plan.firstRecord || record > plan.lastRecord ||
            frame >= plan.soundStarts.size())
            return;
        ok = muxer.writeSoundFrame(bytes, plan.soundStarts[frame++]);
    };
    auto more = [&] { return picture <= plan.range.last || records <= plan.lastRecord; };
    for (size_t n = 0; ok && more() && walk.step(sink); ++n) {
        if (cancelled(hooks)) {
            error = kExportInterrupted;
            return false;
        }
        if (n % kProgressEvery == 0)
            report(hooks, ExportPhase::Writing, walk);
    }
    writeCuesUntil(plan.durationMs);
    if (!ok)
        error = muxer.error();
    return ok;
}

MuxerSetup setupFor(const RecordingFileHeader& header, const Survey& s, const Plan& plan,
                    Container container, bool sound) {
    MuxerSetup setup;
    setup.container = container;
    setup.codec = header.codec;
    setup.width = header.sizeGiven() ? header.width : s.width;
    setup.height = header.sizeGiven() ? header.height : s.height;
    setup.extradata = s.parameterSets.empty() ? header.extradata : s.parameterSets;
    setup.sound = sound;
    setup.creationUtc = utcSeconds(plan.startTime);
    return setup;
}

ExportResult refuse(std::string message) {
    return ExportResult{2, std::move(message), {}, 0, 0};
}

ExportResult failure(std::string message) {
    return ExportResult{1, std::move(message), {}, 0, 0};
}

// The cut into a temporary that then takes the output's name; nothing when it
// did, else why not.
std::optional<ExportResult> writeOutput(const ExportRequest& request, const fs::path& out,
                                        const MuxerSetup& setup, const Plan& plan,
                                        uint64_t inputSize, const ExportHooks& hooks) {
    removeStaleTemporaries(out);
    PendingOutput pending;
    if (!pending.create(out, request.replace))
        return failure(pending.error());
    Muxer muxer;
    if (!muxer.open(pending.path(), setup))
        return failure(muxer.error());
    RecordWalk walk;
    std::string error;
    if (!walk.open(request.input) || !writeCut(walk, plan, muxer, hooks, error))
        return failure(error.empty() ? walk.error() : error);
    if (hooks.progress)
        hooks.progress(ExportPhase::Finishing, inputSize, inputSize);
    if (!muxer.finish())
        return failure(muxer.error());
    // An interrupt while the trailer was written: the temporary goes with `pending`.
    if (cancelled(hooks))
        return failure(kExportInterrupted);
    switch (pending.commit(hooks.cancel)) {
        case PendingOutput::Commit::Done:
            return std::nullopt;
        case PendingOutput::Commit::Taken:
            return refuse(pending.error());
        default:
            return failure(pending.error());
    }
}

}  // namespace

std::optional<CutPoint> parseCutPoint(std::string_view text) {
    if (const auto t = parseRecordTime(text))
        return CutPoint{*t, std::nullopt, 0, std::string(text)};
    if (const auto t = parseTimeOfDay(text))
        return CutPoint{std::nullopt, *t, 0, std::string(text)};
    const std::string s(text);
    if (s.empty() || s.find_first_not_of("0123456789.") != std::string::npos)
        return std::nullopt;
    char* end = nullptr;
    const double seconds = std::strtod(s.c_str(), &end);
    if (*end != '\0' || !std::isfinite(seconds) || seconds > 1e9)
        return std::nullopt;
    return CutPoint{std::nullopt, std::nullopt, std::llround(seconds * 1000.0), s};
}

ExportResult exportRecording(const ExportRequest& request, const ExportHooks& hooks) {
    const bool inFolder = request.output.empty();
    fs::path out = request.output;
    auto container = request.container;
    if (!inFolder && !container)
        container = containerNamed(out.extension().string());
    if (!inFolder && !container)
        return refuse(out.string() + ": name it .mp4, .mkv or .3gp (or give --format)");
    RecordWalk walk;
    if (!walk.open(request.input))
        return failure(walk.error());
    const VideoCodec codec = walk.fileHeader().codec;
    if (container)
        if (auto why = containerRefusal(*container, codec); !why.empty())
            return refuse(std::move(why));
    std::error_code ec;
    if (!inFolder && fs::exists(out, ec) && !request.replace)
        return refuse(out.string() + " exists (--force replaces it)");

    Survey s;
    if (!survey(walk, hooks, s))
        return failure(kExportInterrupted);
    const bool sound =
        std::any_of(s.soundFrames.begin(), s.soundFrames.end(), [](uint32_t n) { return n > 0; });
    if (!container)
        container = defaultContainer(codec, sound);
    if (inFolder) {
        out = request.folder / request.input.filename();
        out.replace_extension(containerExtension(*container));
        if (fs::exists(out, ec) && !request.replace)
            return refuse(out.string() + " exists (--force replaces it)");
    }
    const Damage damage = damageOf(s.end, walk.fileSize(), unwrapTicks(s.ticks));
    if (s.pictures.empty())
        return failure(damage.line.empty() ? "no picture to export"
                                           : damage.line + "; nothing to export");
    std::string refusal;
    const auto plan = makePlan(s, request, refusal);
    if (!plan)
        return refuse(refusal);
    const auto setup = setupFor(walk.fileHeader(), s, *plan, *container, sound);
    if (auto failed = writeOutput(request, out, setup, *plan, walk.fileSize(), hooks))
        return *failed;
    ExportResult result;
    result.exitCode = damage.line.empty() ? 0 : 1;
    if (!damage.line.empty())
        result.message = damage.line +
                         (damage.endsEarly ? "; exported what came before" : "; exported the rest");
    result.pictures = plan->range.last - plan->range.first + 1;
    result.durationMs = plan->durationMs;
    result.written = out;
    return result;
}

}  // namespace vq
