#include "player/engine/reader.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "common/byte_order.h"
#include "common/record_time.h"
#include "common/recording_format.h"
#include "common/ui_language.h"
#include "player/engine/engine_state.h"
#include "player/engine/key_picture.h"
#include "player/engine/pacing.h"

namespace vq {
namespace {

// A bound only: the audio decode thread goes through a full AudioRing (80 % of 1 MiB
// of 32-byte frames) in seconds.
constexpr auto kLastSoundWait = std::chrono::seconds(60);
constexpr uint32_t kNoticeColour = 0xFFFFFF;  // 0x00BBGGRR: white
constexpr const char* kInvalidFileText = QT_TRANSLATE_NOOP("vqplay", "无效的日志文件");

void drawInvalidFileText(EngineState& state) {
    const DrawTarget t = state.target();
    if (t.surface)
        drawNotice(*t.surface, t.rect, translatedUtf8("vqplay", kInvalidFileText));
}

// The first header of an open sets what the file's records need, before the codec
// choice lets the video thread at the ring: the record buffer, the video thread's
// input and the VideoRing hold the largest record the recorder writes at the
// file's size. A replay keeps them, as the video thread may be taking.
void fitRecords(EngineState& state, int32_t width, int32_t height) {
    if (state.codecChosen.load(std::memory_order_acquire))
        return;
    const size_t limit = readableBodySize(width, height);
    state.recordBodyLimit.store(uint32_t(limit), std::memory_order_release);
    state.rings.fitVideoRing(limit);
}

// Reads the file header into `header` and chooses the codec; false when it is not
// a recording.
bool readFileHeader(EngineState& state, ByteSource& source, FileHeaderBytes& header) {
    source.read(header);
    const auto parsed = parseFileHeader(header);
    // A size no recorder writes makes every picture undecodable: no recording either.
    if (!parsed || !sizeIsRecordable(*parsed)) {
        state.notRecordings.fetch_add(1, std::memory_order_release);
        drawInvalidFileText(state);
        return false;
    }
    if (parsed->sizeGiven()) {
        state.codedWidth.store(parsed->width, std::memory_order_release);
        state.codedHeight.store(parsed->height, std::memory_order_release);
    }
    fitRecords(state, parsed->width, parsed->height);
    const std::span<const uint8_t> bytes(header);
    chooseCodec(state, bytes.first(4), bytes.subspan(kExtradataOffset, kMaxExtradataSize),
                readI32le(header, kExtradataSizeOffset));
    return true;
}

struct ReadState {
    uint64_t size = 0;
    uint64_t consumed = 0;
    PaceState pace;
    std::vector<uint8_t> body;         // the largest body of the file
    std::optional<RecordMoment> last;  // of the record read last
    bool joined = false;               // the next record is a followed file's first
    int64_t skipBefore = 0;            // records before this timeKey are stepped over
};

// Steps over the body of a record that comes before the moment playback starts at.
bool skipBody(ByteSource& source, ReadState& s, uint64_t body) {
    if (source.position() + body > source.size() || !source.seek(source.position() + body))
        return false;
    s.consumed += kRecordHeaderSize + body;
    return true;
}

// A followed file's first record is paced from the last one before it as their
// wall-clock times place them, as if both were of one file.
void paceAcrossJoin(ReadState& s, const RecordMoment& first) {
    if (!std::exchange(s.joined, false) || !s.last)
        return;
    const uint32_t gap = joinGapMs(*s.last, first).value_or(0);
    s.pace.first = false;
    s.pace.lastTick = first.tick - gap;
}

enum class Step { Next, End };

// Reads, checks, paces and hands on one record. `seen`: the count of paceCut read
// before the last seek request was taken.
Step readRecord(EngineState& state, ByteSource& source, ReadState& s, uint64_t seen) {
    RecordHeaderBytes bytes{};
    if (source.read(bytes) != bytes.size())
        return Step::End;
    if (readU32le(bytes, 0) != kRecordMagic || readU32le(bytes, 4) != kRecordKind)
        return Step::End;
    state.setRecordTime(RecordTime{readU16le(bytes, 8), readU16le(bytes, 10), readU16le(bytes, 12),
                                   readU16le(bytes, 14), readU16le(bytes, 16),
                                   readU16le(bytes, 18)});
    const auto header = checkRecordHeader(bytes);
    if (!header)
        return Step::End;
    const uint64_t body = header->bodySize();
    if (s.skipBefore != 0 && timeKey(header->time) < s.skipBefore) {
        if (!skipBody(source, s, body))
            return Step::End;
        state.progressPercent.store(progressPercent(s.consumed, s.size), std::memory_order_release);
        return Step::Next;
    }
    s.skipBefore = 0;
    paceAcrossJoin(s, {header->time, header->tick});
    s.last = RecordMoment{header->time, header->tick};
    const uint32_t pace = nextPace(s.pace, header->tick);
    // A body larger than any record the recorder writes is stepped over unread.
    const bool fits = body <= s.body.size();
    if (fits) {
        std::fill_n(s.body.begin(), body, uint8_t{0});
        if (source.read(std::span(s.body.data(), body)) != body)
            return Step::End;
    } else if (source.position() + body > source.size() || !source.seek(source.position() + body)) {
        return Step::End;
    }
    s.consumed += kRecordHeaderSize + body;
    state.progressPercent.store(progressPercent(s.consumed, s.size), std::memory_order_release);
    state.playing.store(1, std::memory_order_release);
    // The pace, cut short by a stop (the record is then dropped) or a seek request
    // (the record is handed on and the seek taken next, as after a whole sleep).
    state.clock.waitMs(pace, state.paceCut, seen);
    if (fits)
        demuxRecord(state, std::span(s.body.data(), body), header->videoSize, header->audioSize,
                    header->time);
    return Step::Next;
}

// How far back from the record at `landing` the nearest record holding a key
// picture begins; `window` holds the bytes from `from` to the end of that record's
// video. Nothing when none does within kKeySearchRecords, or when it lies before
// `left`, where reading was, on a seek forward past it: that seek would go back.
std::optional<uint64_t> keyRecordBefore(std::span<const uint8_t> window, uint64_t from,
                                        uint64_t landing, uint64_t left, bool h263) {
    size_t start = size_t(landing - from);
    for (int n = 0; n < kKeySearchRecords; ++n) {
        const auto header = checkRecordHeader(window.subspan(start));
        if (!header || header->videoSize > window.size() - start - kRecordHeaderSize)
            return std::nullopt;
        if (holdsKeyPicture(h263, window.subspan(start + kRecordHeaderSize, header->videoSize))) {
            if (landing > left && from + start < left)
                return std::nullopt;
            return landing - (from + start);
        }
        const auto before = recordEndingAt(window, start);
        if (!before)
            return std::nullopt;
        start = *before;
    }
    return std::nullopt;
}

// Moves `source` from the record it is on back to the nearest one at or before it
// that holds a key picture, so that the first picture after a seek is a clean one
// and comes from the first record decoded. One read of at most keySearchBytesFor
// the file's bodies before it, however large the file; where that finds none, it stays. Returns how
// far it moved back.
uint64_t backToKeyRecord(ByteSource& source, uint64_t left, bool h263, size_t bodyLimit) {
    const uint64_t landing = source.position();
    RecordHeaderBytes bytes{};
    const size_t got = source.read(bytes);
    const auto header = checkRecordHeader(std::span(bytes).first(got));
    const uint64_t from =
        landing - std::min<uint64_t>(landing - kFileHeaderSize, keySearchBytesFor(bodyLimit));
    std::optional<uint64_t> back;
    if (header && header->videoSize <= bodyLimit) {
        std::vector<uint8_t> window(size_t(landing - from) + kRecordHeaderSize + header->videoSize);
        if (source.seek(from) && source.read(window) == window.size())
            back = keyRecordBefore(window, from, landing, left, h263);
    }
    source.seek(landing - back.value_or(0));
    return back.value_or(0);
}

// Carries out a seek to `percent` of the file; false when no record follows.
bool seekToPercent(EngineState& state, ByteSource& source, ReadState& s, int32_t percent) {
    const uint64_t left = source.position();
    s.consumed = seekOffset(percent, s.size);
    if (!seekToRecord(source, s.consumed, s.consumed, state.stopRequested))
        return false;
    s.consumed -= backToKeyRecord(source, left, state.h263Mode.load(std::memory_order_acquire),
                                  s.body.size());
    s.pace.first = true;
    state.resetVideoRing();
    return true;
}

void readRecords(EngineState& state, ByteSource& source, ReadState& s) {
    s.size = source.size();
    s.consumed = 0;
    while (!state.stopRequested.load(std::memory_order_acquire)) {
        if (state.paused.load(std::memory_order_acquire)) {
            // Ends at a resume or a stop (UI thread). A seek asked for meanwhile is
            // carried out once playing goes on.
            state.setResting(state.readerResting, 1);
            state.readerWake.waitUntil([&state] {
                return !state.paused.load(std::memory_order_acquire) ||
                       state.stopRequested.load(std::memory_order_acquire);
            });
            state.setResting(state.readerResting, 0);
            continue;
        }
        // Read before the request is taken: one made from here on cuts the pace short.
        const uint64_t seen = state.paceCut.count();
        // Taken and cleared in one step: a request made meanwhile is the next one.
        if (const int32_t percent = state.seekPercent.exchange(0, std::memory_order_acq_rel)) {
            state.seeksTaken.fetch_add(1, std::memory_order_release);
            state.observerWake.raise();
            if (state.onSeekTaken)
                state.onSeekTaken(percent);
            if (!seekToPercent(state, source, s, percent))
                break;
        }
        if (readRecord(state, source, s, seen) == Step::End)
            break;
    }
}

// The reader ends only once the sound it handed on is decoded to its last byte,
// so that whoever waits for the reader's end finds all of the sound in the PcmRing.
void awaitLastSound(EngineState& state) {
    const uint32_t ends = state.soundEndsPosted.load(std::memory_order_relaxed) + 1;
    state.soundEndsPosted.store(ends, std::memory_order_release);
    state.audioDecodeWake.raise();
    // Ends when the audio decode thread has caught up (it signals), or without
    // decoders, or at a stop (UI thread).
    state.readerWake.waitUntilFor(kLastSoundWait, [&state, ends] {
        return state.soundEndsDone.load(std::memory_order_acquire) == ends ||
               !state.decodersReady.load(std::memory_order_acquire) ||
               state.stopRequested.load(std::memory_order_acquire);
    });
}

// Opens the file that goes on from the one read last, when there is one and it
// holds the same stream (codec, its parameters and the picture size), so that the
// decoders go on as they are; nothing otherwise, and the reader ends as ever.
std::unique_ptr<ByteSource> followOn(EngineState& state, const ReadState& s,
                                     const FileHeaderBytes& header) {
    if (!state.followOn || !s.last || state.stopRequested.load(std::memory_order_acquire))
        return nullptr;
    const std::optional<std::string> next = state.followOn(state.currentPath(), *s.last);
    if (!next)
        return nullptr;
    auto source = state.openSource(*next);
    FileHeaderBytes nextHeader{};
    if (!source || source->read(nextHeader) != nextHeader.size() || nextHeader != header)
        return nullptr;
    state.setCurrentPath(*next);
    state.filesFollowed.fetch_add(1, std::memory_order_release);
    state.observerWake.raise();
    return source;
}

}  // namespace

void drawNotice(Surface& surface, const Rect& rect, const std::string& text) {
    TextStyle style;
    style.colour = kNoticeColour;
    style.background = TextBackground::Transparent;
    auto lock = surface.lock();
    surface.drawText(text, rect, TextFlags::SingleLine | TextFlags::VCenter | TextFlags::Center,
                     style);
}

void readerMain(EngineState& state, const std::string& path) {
    auto source = state.openSource(path);
    if (!source)
        return;
    FileHeaderBytes header{};
    if (readFileHeader(state, *source, header)) {
        state.setRecordTime({});
        source->seek(kFileHeaderSize);
        ReadState s;
        s.body.resize(state.recordBodyLimit.load(std::memory_order_acquire));
        s.skipBefore = state.startAt.year != 0 ? timeKey(state.startAt) : 0;
        readRecords(state, *source, s);
        while ((source = followOn(state, s, header))) {
            s.joined = true;
            readRecords(state, *source, s);
        }
    }
    state.playing.store(0, std::memory_order_release);
    awaitLastSound(state);
}

void chooseCodec(EngineState& state, std::span<const uint8_t> tag,
                 std::span<const uint8_t> extradata, int32_t extradataSize) {
    if (state.codecChosen.load(std::memory_order_acquire))
        return;
    auto lower = [](uint8_t c) { return uint8_t(std::tolower(c)); };
    const bool h264 =
        tag.size() >= 4 && lower(tag[0]) == 'h' && tag[1] == '2' && tag[2] == '6' && tag[3] == '4';
    state.h263Mode.store(h264 ? 0 : 1, std::memory_order_release);
    if (h264 && extradataSize >= 1 && extradataSize <= kMaxExtradataSize &&
        size_t(extradataSize) <= extradata.size()) {
        std::copy_n(extradata.begin(), extradataSize, state.extradata.begin());
        state.extradataSize = extradataSize;
    } else {
        state.extradataSize = 0;
    }
    state.codecChosen.store(1, std::memory_order_release);
    state.videoWake.raise();
}

void demuxRecord(EngineState& state, std::span<const uint8_t> body, uint32_t videoSize,
                 uint32_t audioSize, const RecordTime& time) {
    if (state.stopRequested.load(std::memory_order_acquire) ||
        !state.opened.load(std::memory_order_acquire))
        return;
    if (videoSize > 0 && !state.rings.videoRingFull() &&
        state.rings.appendVideo(body.first(videoSize), time))
        state.videoWake.raise();
    if (audioSize > 0 && !state.rings.audioRingFull() &&
        state.rings.appendAudio(body.subspan(videoSize, audioSize)))
        state.audioDecodeWake.raise();
}

bool seekToRecord(ByteSource& source, uint64_t offset, uint64_t& consumed,
                  const std::atomic<int32_t>& stop) {
    if (!source.seek(kFileHeaderSize + offset))
        return false;
    std::array<uint8_t, 4 + kSeekReadSize> scan{};
    while (!stop.load(std::memory_order_acquire)) {
        if (source.read(std::span(scan).subspan(4)) != kSeekReadSize)
            return false;
        consumed += kSeekReadSize;
        if (const auto at = findRecordMagic(scan)) {
            // Back onto the sync word: it began `at` bytes into the carried window.
            return source.seek(source.position() - (scan.size() - *at));
        }
        std::copy_n(scan.end() - 4, 4, scan.begin());
    }
    return false;
}

}  // namespace vq
