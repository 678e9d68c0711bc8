/*
 * Exports one recording, or the recordings of a folder joined, into a container file by walking
 * the input twice. The first walk surveys the pictures, records and sound; makePlan turns that
 * survey into a range of pictures and records with all their output times; the second walk reads
 * the files again and hands the bytes to the muxer. The two walks meet only through running
 * counts, so both must number pictures, records and sound frames alike. The output grows under a
 * temporary name and takes its own at the end. Damage in the input does not stop an export that
 * still has pictures, but it shows in the exit code and message.
 */
#include "common/export/exporter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "common/export/day_span.h"
#include "common/export/export_timing.h"
#include "common/export/pending_output.h"
#include "common/export/record_walk.h"
#include "common/export/survey.h"
#include "common/record_time.h"
#include "common/recording_day.h"

namespace vq {
namespace {

namespace fs = std::filesystem;

// What the second walk needs to know, settled before a byte is written. Picture and record numbers
// run on through all the input files. Pictures are cut by `range` and sound and text by the record
// numbers, because the two need not begin or end at the same place.
struct Plan {
    PictureRange range;
    std::vector<size_t> fileRecordEnds, filePictureEnds;  // as the survey's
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
    // A plain offset counts from the first picture shown, not from the first record: with that
    // picture at 120, an offset of 5000 lands at 5120.
    if (!p.wallClock && !p.timeOfDay)
        return firstShownMs + p.offsetMs;
    const int64_t want =
        timeKey(p.wallClock ? *p.wallClock : onRecordingDay(s.times.front(), *p.timeOfDay));
    // The scan goes through all the records and keeps the smallest tick, so the answer does not
    // depend on the clock times rising from record to record.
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
    // Two clock times that fall into one pause of the recording land on the same record. Compared
    // as typed they still stand in their right order, and are not reported as the same time.
    const bool clocks = from.wallClock && to.wallClock;
    const bool offsets = !from.wallClock && !from.timeOfDay && !to.wallClock && !to.timeOfDay;
    // Two times of the same kind are compared as typed, the rest where they land.
    if (!clocks && !offsets && (!fromMs || !toMs))
        return {};
    // The landing points are read only when the two ends are of different kinds or both times of
    // day, and the test above has then made sure that both are there. exportDay relies on this
    // when it passes none.
    const int64_t a = clocks ? timeKey(*from.wallClock) : offsets ? from.offsetMs : *fromMs;
    const int64_t b = clocks ? timeKey(*to.wallClock) : offsets ? to.offsetMs : *toMs;
    if (a < b)
        return {};
    return "--from (" + from.text + ") is " + (a > b ? "after" : "the same time as") + " --to (" +
           to.text + ")";
}

// An end that is not set is open. In what cutEnds returns, `from` is unset only when none was
// asked for, while `to` is also unset when its time is later than the last record.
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
    // `refusal` must come in empty, since the tests below take any text in it as a refusal already
    // made. The order of the two points is tested first, so that its message wins over those about
    // the recording's start and end.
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

// Needs at least one picture in the survey, as plan.times.front() is read at once; both callers
// turn an empty survey away first. The cut is found on the recording's own tick line, and only
// then are all the times moved so that the output begins at 0.
std::optional<Plan> makePlan(const Survey& s, const ExportRequest& request, std::string& refusal) {
    const auto& recordMs = s.recordMs;
    std::vector<int64_t> capture, showKeys;
    std::vector<uint8_t> keyFlags;
    for (const auto& p : s.pictures) {
        capture.push_back(recordMs[p.record]);
        showKeys.push_back(p.showKey);
        keyFlags.push_back(p.key);
    }
    Plan plan;
    plan.times = pictureTimes(capture, showKeys);
    // Pictures stand in decoding order, so the first and last shown can be anywhere in the list
    // and have to be searched for.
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
        // Without --from the range begins at the first picture whether it is a key picture or not,
        // so a lack of key pictures is the reason only when --from was given.
        refusal = from && std::find(keyFlags.begin(), keyFlags.end(), 1) == keyFlags.end()
                      ? "no key picture to start --from at: the recording has none"
                      : "no picture lies between --from and --to";
        return std::nullopt;
    }
    plan.range = *range;
    // Times are moved for the pictures outside the range too, so that a picture's number stays its
    // index in plan.times. With the first kept picture shown at 5000 and decoded at 4950, its
    // times become 0 and -50.
    const int64_t origin = plan.times[range->first].pts;
    int64_t end = 0;
    for (auto& t : plan.times) {
        t.pts -= origin;
        t.dts -= origin;
    }
    // The last picture in decoding order may be shown before an earlier one, so the end is the
    // latest end found in the range.
    for (size_t i = range->first; i <= range->last; ++i)
        end = std::max(end, plan.times[i].pts + plan.times[i].duration);
    plan.durationMs = end;
    // Uncut ends keep all the sound and time of the file, also what came in records
    // before the first picture was complete (placed from the first picture on).
    plan.firstRecord = range->first == 0 ? 0 : s.pictures[range->first].record;
    // A cut that keeps the last picture runs to the last record, which keeps sound recorded after
    // that picture. Otherwise it stops at the record that the last kept picture belongs to.
    plan.lastRecord = range->last + 1 == s.pictures.size() ? s.recordMs.size() - 1
                                                           : s.pictures[range->last].record;
    plan.startTime = s.times[plan.firstRecord];
    plan.fileRecordEnds = s.fileRecordEnds;
    plan.filePictureEnds = s.filePictureEnds;

    // One entry for each record of the cut, also for those without sound, so that times and frame
    // counts stay paired. Records from before the first kept picture get times below 0 here, and
    // soundFrameStarts and textCues bring those up to 0.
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
    // A picture left unfinished is reported even when the records themselves end cleanly. Any
    // other ending without a cut picture gives no text, and damageOf then does not count the
    // export as ending early.
    if (e.how != ScanEnd::Truncated && e.how != ScanEnd::BadRecord && !e.pictureCut)
        return {};
    // The count covers the records before the stop, so the one at fault is the next: after 120
    // records it is record 121.
    std::string where = e.pictureCut && e.how == ScanEnd::Eof
                            ? "the end of the file, byte " + std::to_string(fileSize)
                            : "byte " + std::to_string(e.offset) + ", record " +
                                  std::to_string(e.recordsInFile + 1);
    // The seconds are on this file's own line, also in a folder export, because damageOf is given
    // the file's own survey and not the joined one.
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

// When either text is empty, adding the two gives the other one, or nothing. Only a walk that
// stopped short sets endsEarly, since records that were stepped over still have others after them.
Damage damageOf(const WalkEnd& e, uint64_t fileSize, const std::vector<int64_t>& recordMs) {
    const std::string stepped = steppedOverText(e), end = endText(e, fileSize, recordMs);
    return Damage{stepped.empty() || end.empty() ? stepped + end : stepped + "; " + end,
                  !end.empty()};
}

// Where the second walk is among all the files' pictures, records and frames.
struct CutCursor {
    // `picture` counts the finished pictures of all files, in the cut or not, as it indexes
    // plan.times. `frame` counts only sound frames inside the cut, as plan.soundStarts holds no
    // others. Once `ok` is false nothing more is written, so muxer.error() is asked about the call
    // that failed.
    size_t picture = 0, frame = 0, cue = 0;
    size_t recordBase = 0;  // of the file being walked
    bool ok = true;
};

// Writes the cues that have begun by `ms` and are not yet written. The cursor only moves forward,
// so a picture shown earlier than the one decoded before it writes no cue twice.
void writeCuesUntil(const Plan& plan, Muxer& muxer, CutCursor& at, int64_t ms) {
    for (; at.ok && at.cue < plan.cues.size() && plan.cues[at.cue].start <= ms; ++at.cue)
        at.ok = muxer.writeCue(plan.cues[at.cue]);
}

// The second walk through one file: its part of the cut's pictures, sound frames
// and cues into the muxer. False when cancelled or the muxer failed.
bool writeFileCut(RecordWalk& walk, const Plan& plan, Muxer& muxer, const ExportHooks& hooks,
                  CutCursor& at, std::string& error) {
    // The joiner lives for one file, so a picture left unfinished at the end of a file is not
    // continued with units from the next.
    PictureJoiner joiner(walk.fileHeader().codec == VideoCodec::H264);
    WalkSink sink;
    size_t records = at.recordBase;  // handed on so far, in all files
    sink.record = [&](const WalkRecord& r) { records = at.recordBase + r.index + 1; };
    sink.picture = [&](std::span<const uint8_t> unit, size_t) {
        H264UnitFacts facts;
        const auto bytes = joiner.add(unit, facts);
        if (!bytes || !at.ok)
            return;
        // Only a unit that completes a picture gets this far, and the number is taken before the
        // range test. Pictures outside the cut must be counted too, or the later ones would get
        // the wrong times.
        const size_t i = at.picture++;
        if (i < plan.range.first || i > plan.range.last)
            return;
        // Cues go in ahead of the picture they begin with, which keeps text and pictures
        // interleaved in the output.
        writeCuesUntil(plan, muxer, at, plan.times[i].pts);
        at.ok = at.ok && muxer.writePicture(*bytes, plan.times[i], facts.idr);
    };
    sink.soundFrame = [&](std::span<const uint8_t> bytes, size_t record) {
        // The walk numbers records within its file and the plan through all of them: record 3 of a
        // file that follows 900 records is 903.
        record += at.recordBase;
        // The last test keeps the index inside the table should this walk meet more frames than
        // the survey counted.
        if (!at.ok || record < plan.firstRecord || record > plan.lastRecord ||
            at.frame >= plan.soundStarts.size())
            return;
        at.ok = muxer.writeSoundFrame(bytes, plan.soundStarts[at.frame++]);
    };
    // Goes on until both the last picture and the last record of the cut have been handed on. With
    // lastRecord 9 the records are done when the count reaches 10; stopping at the last picture
    // alone would lose sound that comes after it.
    auto more = [&] { return at.picture <= plan.range.last || records <= plan.lastRecord; };
    for (size_t n = 0; at.ok && more() && walk.step(sink); ++n) {
        if (cancelled(hooks)) {
            error = kExportInterrupted;
            return false;
        }
        if (n % kProgressEvery == 0)
            reportProgress(hooks, ExportPhase::Writing, walk);
    }
    // A cancelled walk has already returned with its own message, so this error can only come from
    // the muxer.
    if (!at.ok)
        error = muxer.error();
    return at.ok;
}

// The second walk through every file that holds part of the cut.
bool writeCut(std::span<const fs::path> inputs, const Plan& plan, Muxer& muxer,
              const ExportHooks& hooks, std::string& error) {
    CutCursor at;
    ByteCount bytes(inputs);
    for (size_t f = 0; f < inputs.size(); ++f) {
        // The survey's ends are one past a file's last number: when the first file ends at 100 and
        // the cut begins at record 100, that file holds none of its records. Both records and
        // pictures must lie outside before a file is skipped.
        const bool beforeCut = plan.fileRecordEnds[f] <= plan.firstRecord &&
                               plan.filePictureEnds[f] <= plan.range.first;
        // A file begins where the one before it ended, so that end tells whether this one starts
        // past the cut.
        const bool afterCut = f > 0 && plan.fileRecordEnds[f - 1] > plan.lastRecord &&
                              plan.filePictureEnds[f - 1] > plan.range.last;
        if (!beforeCut && !afterCut) {
            RecordWalk walk;
            if (!walk.open(inputs[f])) {
                error = walk.error();
                return false;
            }
            if (!writeFileCut(walk, plan, muxer, bytes.hooksFor(hooks, f), at, error))
                return false;
        }
        // Taken from the survey and not from the walk, because a skipped file counts nothing and a
        // walk may stop before the end of its file. The frame cursor needs no such step, as it
        // counts only frames in the cut.
        at.picture = plan.filePictureEnds[f];
        at.recordBase = plan.fileRecordEnds[f];
    }
    // Cues that begin after the last picture written are still waiting. All cues start before
    // durationMs, so this call writes the rest.
    writeCuesUntil(plan, muxer, at, plan.durationMs);
    if (!at.ok)
        error = muxer.error();
    return at.ok;
}

// The header's size is used when it gives one, else the size the survey found. Parameter sets work
// the other way round: those from the survey come first, and the header's extradata is used only
// when there are none. For a folder, the header is that of the first recording placed.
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

// Exit code 2 is for a request that cannot be met as asked, such as an output that exists or an
// empty cut.
ExportResult refuse(std::string message) {
    return ExportResult{2, std::move(message), {}, 0, 0};
}

// Exit code 1 is for trouble on the way: input that cannot be read or has no picture, output that
// cannot be written, or an interrupt.
ExportResult failure(std::string message) {
    return ExportResult{1, std::move(message), {}, 0, 0};
}

// The cut into a temporary that then takes the output's name; nothing when it
// did, else why not.
std::optional<ExportResult> writeOutput(const ExportRequest& request, const fs::path& out,
                                        const MuxerSetup& setup, const Plan& plan,
                                        std::span<const fs::path> inputs,
                                        const ExportHooks& hooks) {
    removeStaleTemporaries(out);
    PendingOutput pending;
    if (!pending.create(out, request.replace))
        return failure(pending.error());
    // Declared after `pending`, so on an early return the muxer is destroyed first and the
    // temporary it writes to is given up after it.
    Muxer muxer;
    if (!muxer.open(pending.path(), setup))
        return failure(muxer.error());
    std::string error;
    if (!writeCut(inputs, plan, muxer, hooks, error))
        return failure(error);
    if (hooks.progress) {
        const uint64_t total = ByteCount(inputs).total();
        hooks.progress(ExportPhase::Finishing, total, total);
    }
    if (!muxer.finish())
        return failure(muxer.error());
    // An interrupt while the trailer was written: the temporary goes with `pending`.
    if (cancelled(hooks))
        return failure(kExportInterrupted);
    // Taken gives exit code 2, like the tests for an existing output made before the survey; all
    // other outcomes but Done give 1.
    switch (pending.commit(hooks.cancel)) {
        case PendingOutput::Commit::Done:
            return std::nullopt;
        case PendingOutput::Commit::Taken:
            return refuse(pending.error());
        default:
            return failure(pending.error());
    }
}

// Of a day's recordings, what an export must see alike in all it joins.
std::string streamText(const RecordingFileHeader& h, const Survey& s, bool sound) {
    // surveyDay compares these texts and also prints them, so anything added here is both required
    // to match and named in the refusal. An example is "704x576 H.264 with sound".
    const int width = h.sizeGiven() ? h.width : s.width;
    const int height = h.sizeGiven() ? h.height : s.height;
    return std::to_string(width) + "x" + std::to_string(height) +
           (h.codec == VideoCodec::H264 ? " H.264" : " H.263") +
           (sound ? " with sound" : " without sound");
}

// Records that hold no whole frame do not make a recording one with sound.
bool hasSound(const Survey& s) {
    return std::any_of(s.soundFrames.begin(), s.soundFrames.end(),
                       [](uint32_t n) { return n > 0; });
}

struct DayFile {
    fs::path path;
    RecordMoment first;
};

// The folder's recordings that may hold part of the span, by their first records
// alone: one whose successor starts before `from` ends before it too.
std::vector<DayFile> dayCandidates(const fs::path& folder, std::optional<RecordTime> from,
                                   std::optional<RecordTime> to) {
    // A recording whose start cannot be read is left out without a message.
    std::vector<DayFile> all;
    for (const std::string& name : listRecordings(folder))
        if (const auto start = readRecordingStart(folder / name))
            all.push_back(DayFile{folder / name, start->first});
    std::vector<DayFile> chosen;
    for (size_t i = 0; i < all.size(); ++i) {
        if (to && timeKey(all[i].first.time) >= timeKey(*to))
            break;
        // With starts at 08:00, 09:00 and 10:00 and `from` at 09:30, the first is dropped because
        // the second starts before 09:30, and the second is kept. The last recording has no
        // successor to judge by, so it stays in and placeDaySpan decides by its real end.
        if (from && i + 1 < all.size() && timeKey(all[i + 1].first.time) < timeKey(*from))
            continue;
        chosen.push_back(all[i]);
    }
    return chosen;
}

// A time of day alone becomes a time of the clock: --from on the day the folder's
// first recording begins, --to on the day --from names; each on the next day when
// earlier than that start, as in a recording that runs past midnight.
void resolveDay(ExportRequest& r, const RecordTime& folderStart) {
    // The time of day is cleared once it has become a clock time, so that cutMs and orderRefusal
    // later see one kind of point only.
    auto resolve = [](std::optional<CutPoint>& p, const RecordTime& start) {
        if (p && p->timeOfDay) {
            p->wallClock = onRecordingDay(start, *p->timeOfDay);
            p->timeOfDay.reset();
        }
    };
    resolve(r.from, folderStart);
    // --from has to be resolved first, as its day is the base for --to: from 22:00:00 to 06:00:00
    // ends on the next morning. Reading its clock time needs secondsRefusal to have turned plain
    // offsets away.
    resolve(r.to, r.from ? *r.from->wallClock : folderStart);
}

// One file of the span, surveyed.
struct DayPart {
    fs::path path;
    RecordingFileHeader header;
    uint64_t size = 0;
    Survey survey;
};

// A point with neither a clock time nor a time of day is an offset in seconds. It has to be
// refused before resolveDay and the order test, which read the clock time without asking.
std::optional<std::string> secondsRefusal(const ExportRequest& r) {
    for (const auto* p : {&r.from, &r.to})
        if (*p && !(*p)->wallClock && !(*p)->timeOfDay)
            return "--" + std::string(p == &r.from ? "from" : "to") + " (" + (*p)->text +
                   "): a folder's span takes a time, \"YYYY-MM-DD hh:mm:ss\" or \"hh:mm:ss\"";
    return std::nullopt;
}

// Surveys the candidates and keeps those the span holds, each placed on the line.
std::optional<ExportResult> surveyDay(const std::vector<DayFile>& files, const ExportRequest& r,
                                      const ExportHooks& hooks, std::vector<DayPart>& parts,
                                      std::vector<SpanPlace>& places) {
    std::vector<fs::path> paths;
    for (const auto& f : files)
        paths.push_back(f.path);
    const ByteCount bytes(paths);
    std::vector<SpanRecording> spans;
    for (size_t i = 0; i < files.size(); ++i) {
        RecordWalk walk;
        if (!walk.open(files[i].path))
            return failure(files[i].path.string() + ": " + walk.error());
        DayPart part{files[i].path, walk.fileHeader(), walk.fileSize(), {}};
        if (!survey(walk, bytes.hooksFor(hooks, i), part.survey))
            return failure(kExportInterrupted);
        // A walk that handed on no record has no last moment, so the recording then counts as
        // ending where it starts, with a length of 0.
        const auto& last = part.survey.end.last;
        spans.push_back(SpanRecording{
            files[i].first,
            last ? RecordMoment{last->header.time, last->header.tick} : files[i].first,
            part.survey.recordMs.empty() ? 0 : part.survey.recordMs.back()});
        parts.push_back(std::move(part));
    }
    // `spans` and `parts` are filled in step, so the index in a place is valid for both.
    // Recordings that hold nothing of the span stay in `parts` but get no place.
    places = placeDaySpan(spans, r.from ? r.from->wallClock : std::nullopt,
                          r.to ? r.to->wallClock : std::nullopt);
    if (places.empty())
        return refuse("no recording of " + r.input.string() + " lies between --from and --to");
    // Only recordings with a place are compared, each with the first of them, so one outside the
    // span may differ without stopping the export.
    const DayPart& first = parts[places.front().recording];
    const std::string stream = streamText(first.header, first.survey, hasSound(first.survey));
    for (const auto& place : places) {
        const DayPart& p = parts[place.recording];
        const std::string other = streamText(p.header, p.survey, hasSound(p.survey));
        if (other != stream)
            return refuse(p.path.filename().string() + " is " + other + ", not " + stream + " as " +
                          first.path.filename().string() + ": export them apart");
    }
    return std::nullopt;
}

// Tests that need only the request and the file system come first, so a wrong name or span is
// refused before the recordings are surveyed. The files are then surveyed one by one, joined into
// one survey and planned as if they were a single recording.
ExportResult exportDay(const ExportRequest& request, const ExportHooks& hooks) {
    const fs::path& out = request.output;
    const auto container =
        request.container ? request.container : containerNamed(out.extension().string());
    if (out.empty())
        return refuse(request.input.string() + ": a folder is exported into one file: name it");
    if (!container)
        return refuse(out.string() + ": name it .mp4, .mkv or .3gp (or give --format)");
    if (auto why = secondsRefusal(request))
        return refuse(std::move(*why));
    std::error_code ec;
    if (fs::exists(out, ec) && !request.replace)
        return refuse(out.string() + " exists (--force replaces it)");
    // Listed without the span at first, because the start of the folder's first recording is what
    // gives a time of day its date. The second listing below uses the resolved ends.
    const auto all = dayCandidates(request.input, std::nullopt, std::nullopt);
    if (all.empty())
        return failure("no recording to export");
    ExportRequest r = request;
    resolveDay(r, all.front().first.time);
    // Both ends are clock times by now, so orderRefusal compares them as typed and does not need
    // landing points. Tested here, a reversed span gets this message and not the one about no
    // recording lying between.
    if (r.from && r.to && timeKey(*r.from->wallClock) >= timeKey(*r.to->wallClock))
        return refuse(orderRefusal(*r.from, std::nullopt, *r.to, std::nullopt));
    std::vector<DayPart> parts;
    std::vector<SpanPlace> places;
    const auto candidates = dayCandidates(request.input, r.from ? r.from->wallClock : std::nullopt,
                                          r.to ? r.to->wallClock : std::nullopt);
    if (auto stop = surveyDay(candidates, r, hooks, parts, places))
        return *stop;
    // The codec of the first recording stands for all of them, as surveyDay has refused any that
    // differ.
    const DayPart& first = parts[places.front().recording];
    if (auto why = containerRefusal(*container, first.header.codec); !why.empty())
        return refuse(std::move(why));

    // `inputs` is filled in the same order as the surveys are joined, because writeCut looks up
    // the ends of file f by its index in `inputs`.
    Survey day;
    std::vector<fs::path> inputs;
    std::string damage;
    for (const auto& place : places) {
        const DayPart& p = parts[place.recording];
        appendSurvey(day, p.survey, place.startMs);
        inputs.push_back(p.path);
        const Damage d = damageOf(p.survey.end, p.size, p.survey.recordMs);
        if (!d.line.empty())
            damage += (damage.empty() ? "" : "; ") + p.path.filename().string() + ": " + d.line;
    }
    if (day.pictures.empty())
        return failure(damage.empty() ? "no picture to export" : damage + "; nothing to export");
    std::string refusal;
    const auto plan = makePlan(day, r, refusal);
    if (!plan)
        return refuse(refusal);
    const auto setup = setupFor(first.header, day, *plan, *container, hasSound(day));
    if (auto failed = writeOutput(request, out, setup, *plan, inputs, hooks))
        return *failed;
    ExportResult result;
    // A file written from damaged input still gives 1; `written` is set here and left empty by
    // refuse and failure, which tells the two apart.
    result.exitCode = damage.empty() ? 0 : 1;
    if (!damage.empty())
        result.message = damage + "; exported the rest";
    result.pictures = plan->range.last - plan->range.first + 1;
    result.durationMs = plan->durationMs;
    result.written = out;
    return result;
}

}  // namespace

// Tries a full date and time, then a time of day, then seconds. The typed text is kept in each
// case for use in messages.
std::optional<CutPoint> parseCutPoint(std::string_view text) {
    if (const auto t = parseRecordTime(text))
        return CutPoint{*t, std::nullopt, 0, std::string(text)};
    if (const auto t = parseTimeOfDay(text))
        return CutPoint{std::nullopt, *t, 0, std::string(text)};
    const std::string s(text);
    // strtod would also take signs, exponents, spaces and words such as "inf", so only digits and
    // dots are let through to it. "1.2.3" and "." pass here but leave text unread, and the test of
    // `end` refuses them.
    if (s.empty() || s.find_first_not_of("0123456789.") != std::string::npos)
        return std::nullopt;
    char* end = nullptr;
    const double seconds = std::strtod(s.c_str(), &end);
    if (*end != '\0' || !std::isfinite(seconds) || seconds > 1e9)
        return std::nullopt;
    // Seconds become whole milliseconds, rounded: 12.3456 gives 12346. The limit of 1e9 seconds
    // keeps the product far inside 64 bits.
    return CutPoint{std::nullopt, std::nullopt, std::llround(seconds * 1000.0), s};
}

// A folder goes to exportDay. For a single file, what can be refused from the names and the file
// header is refused before the survey, which has to walk the whole recording.
ExportResult exportRecording(const ExportRequest& request, const ExportHooks& hooks) {
    std::error_code ec;
    if (fs::is_directory(request.input, ec))
        return exportDay(request, hooks);
    // Without an output name the file goes into request.folder under the input's name. Its
    // extension depends on the container, and the default for that depends on whether there is
    // sound, so name and existence can only be settled after the survey.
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
    if (!inFolder && fs::exists(out, ec) && !request.replace)
        return refuse(out.string() + " exists (--force replaces it)");

    Survey s;
    if (!survey(walk, hooks, s))
        return failure(kExportInterrupted);
    const bool sound = hasSound(s);
    if (!container)
        container = defaultContainer(codec, sound);
    if (inFolder) {
        out = request.folder / request.input.filename();
        out.replace_extension(containerExtension(*container));
        if (fs::exists(out, ec) && !request.replace)
            return refuse(out.string() + " exists (--force replaces it)");
    }
    // Damage alone is no reason to stop: the text is kept for the result, and only a recording
    // without a single complete picture fails here. makePlan relies on that test.
    const Damage damage = damageOf(s.end, walk.fileSize(), s.recordMs);
    if (s.pictures.empty())
        return failure(damage.line.empty() ? "no picture to export"
                                           : damage.line + "; nothing to export");
    std::string refusal;
    const auto plan = makePlan(s, request, refusal);
    if (!plan)
        return refuse(refusal);
    const auto setup = setupFor(walk.fileHeader(), s, *plan, *container, sound);
    if (auto failed = writeOutput(request, out, setup, *plan, std::span(&request.input, 1), hooks))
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
