/*
 * Walks a recording once and notes the time, tick and sound frames of its records and the key flag
 * and show order of its pictures, then unwraps the ticks into milliseconds. Units pass through the
 * joiner first, so parameter sets standing alone reach the show order in front of their picture.
 * Surveys of further files are appended with record indices and show keys shifted past those
 * already there. Progress and cancelling go through the caller's hooks, which can be wrapped so
 * that several files count as one.
 */
#include "common/export/survey.h"

#include <algorithm>

#include "common/export/export_timing.h"

namespace vq {

std::optional<std::span<const uint8_t>> PictureJoiner::add(std::span<const uint8_t> unit,
                                                           H264UnitFacts& facts) {
    if (!h264_) {
        const auto header = readH263Header(unit);
        // A unit whose header cannot be read still counts as a picture, but not as a key one.
        facts = H264UnitFacts{true, header && header->intra, {}};
        return unit;
    }
    facts = inspectH264Unit(unit);
    // With nothing held the unit goes back uncopied, so the result then lives only as long as the
    // caller's bytes.
    if (held_.empty() && facts.picture)
        return unit;
    held_.insert(held_.end(), unit.begin(), unit.end());
    if (!facts.picture)
        return std::nullopt;
    // The swap keeps the joined bytes alive for the caller; without the clear, the previous
    // picture's bytes would lead the next one.
    joined_.swap(held_);
    held_.clear();
    return std::span<const uint8_t>(joined_);
}

void reportProgress(const ExportHooks& hooks, ExportPhase phase, const RecordWalk& walk) {
    if (hooks.progress)
        hooks.progress(phase, walk.position(), walk.fileSize());
}

ByteCount::ByteCount(std::span<const std::filesystem::path> inputs) {
    for (const auto& input : inputs) {
        std::error_code ec;
        const uint64_t size = std::filesystem::file_size(input, ec);
        // An unreadable size counts as 0 rather than being left out, so indices still match the
        // inputs.
        sizes_.push_back(ec ? 0 : size);
    }
}

uint64_t ByteCount::total() const {
    uint64_t sum = 0;
    for (const uint64_t size : sizes_)
        sum += size;
    return sum;
}

ExportHooks ByteCount::hooksFor(const ExportHooks& hooks, size_t index) const {
    ExportHooks h = hooks;
    if (!hooks.progress || sizes_.size() < 2)
        return h;
    uint64_t before = 0;
    for (size_t i = 0; i < index; ++i)
        before += sizes_[i];
    // With sizes 100 and 300, 50 bytes into file 1 reads as 150 of 400. All captures are copies,
    // so the hook may outlive this object.
    h.progress = [progress = hooks.progress, before, all = total()](ExportPhase phase,
                                                                    uint64_t done, uint64_t) {
        progress(phase, before + done, all);
    };
    return h;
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
    std::vector<uint32_t> ticks;
    WalkSink sink;
    sink.record = [&](const WalkRecord& r) {
        ticks.push_back(r.header.tick);
        s.times.push_back(r.header.time);
        // Makes room for the count that soundFrame raises by index, so a record must be announced
        // before its sound.
        s.soundFrames.push_back(0);
    };
    sink.picture = [&](std::span<const uint8_t> unit, size_t record) {
        H264UnitFacts facts;
        const auto picture = joiner.add(unit, facts);
        // Taken before the test for a picture: a unit of parameter sets alone completes none, and
        // its facts are gone by the next call.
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
            reportProgress(hooks, ExportPhase::Reading, walk);
    }
    s.end = walk.end();
    s.recordMs = unwrapTicks(ticks);
    s.fileRecordEnds = {s.recordMs.size()};
    s.filePictureEnds = {s.pictures.size()};
    return true;
}

void appendSurvey(Survey& into, const Survey& file, int64_t startMs) {
    if (into.recordMs.empty()) {
        into = file;
        for (auto& ms : into.recordMs)
            ms += startMs;
        return;
    }
    const size_t recordBase = into.recordMs.size();
    int64_t keyBase = 0;
    for (const auto& p : into.pictures)
        keyBase = std::max(keyBase, p.showKey + 1);
    int64_t firstKey = 0;
    for (const auto& p : file.pictures)
        firstKey = std::min(firstKey, p.showKey);
    for (const int64_t ms : file.recordMs)
        into.recordMs.push_back(startMs + ms);
    into.times.insert(into.times.end(), file.times.begin(), file.times.end());
    into.soundFrames.insert(into.soundFrames.end(), file.soundFrames.begin(),
                            file.soundFrames.end());
    for (SurveyPicture p : file.pictures) {
        p.record += recordBase;
        // If the keys so far end at 7 and the file's smallest is -2, the shift is 8 + 2 = 10, and
        // its first shown picture gets 8.
        p.showKey += keyBase - firstKey;
        into.pictures.push_back(p);
    }
    into.fileRecordEnds.push_back(into.recordMs.size());
    into.filePictureEnds.push_back(into.pictures.size());
}

}  // namespace vq
