#include "player/engine/reader.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "common/byte_order.h"
#include "common/recording_format.h"
#include "player/engine/pacing.h"
#include "player/engine/player.h"

namespace vq {
namespace {

constexpr uint32_t kIdleMs = 100;
// A bound only: the audio decode thread goes through a full AudioRing (80 % of 1 MiB
// of 32-byte frames at about 1 ms each) in well under a minute.
constexpr auto kLastSoundWait = std::chrono::seconds(60);
constexpr uint32_t kInvalidTextColour = 0xFFFFFF;  // 0x00BBGGRR: white
constexpr const char* kInvalidFileText = "无效的日志文件";

void drawInvalidFileText(Player& player) {
    const DrawTarget t = player.target();
    if (!t.surface)
        return;
    TextStyle style;
    style.colour = kInvalidTextColour;
    style.background = TextBackground::Transparent;
    auto lock = t.surface->lock();
    t.surface->drawText(kInvalidFileText, t.rect,
                        TextFlags::SingleLine | TextFlags::VCenter | TextFlags::Center, style);
}

// Reads the file header and chooses the codec; false when it is not a recording.
bool readFileHeader(Player& player, ByteSource& source) {
    FileHeaderBytes header{};
    source.read(header);
    const int32_t width = readI32le(header, kWidthOffset);
    if (width != 0) {
        player.codedWidth.store(width, std::memory_order_release);
        player.codedHeight.store(readI32le(header, kHeightOffset), std::memory_order_release);
    }
    if (!parseFileHeader(header)) {
        drawInvalidFileText(player);
        return false;
    }
    const std::span<const uint8_t> bytes(header);
    chooseCodec(player, bytes.first(4), bytes.subspan(kExtradataOffset, kMaxExtradataSize),
                readI32le(header, kExtradataSizeOffset));
    return true;
}

struct ReadState {
    uint64_t size = 0;
    uint64_t consumed = 0;
    PaceState pace;
    std::vector<uint8_t> body = std::vector<uint8_t>(kRecordBufferSize);
};

enum class Step { Next, End };

// Reads, checks, paces and hands on one record.
Step readRecord(Player& player, ByteSource& source, ReadState& s) {
    RecordHeaderBytes bytes{};
    if (source.read(bytes) != bytes.size())
        return Step::End;
    if (readU32le(bytes, 0) != kRecordMagic || readU32le(bytes, 4) != kRecordKind)
        return Step::End;
    player.setRecordTime(RecordTime{readU16le(bytes, 8), readU16le(bytes, 10), readU16le(bytes, 12),
                                    readU16le(bytes, 14), readU16le(bytes, 16),
                                    readU16le(bytes, 18)});
    const auto header = checkRecordHeader(bytes);
    if (!header)
        return Step::End;
    const uint32_t pace = nextPace(s.pace, header->tick);
    const uint64_t body = header->bodySize();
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
    player.progressPercent.store(progressPercent(s.consumed, s.size), std::memory_order_release);
    player.playing.store(1, std::memory_order_release);
    player.clock.sleepMs(pace);
    if (fits)
        demuxRecord(player, std::span(s.body.data(), body), header->videoSize, header->audioSize,
                    header->time);
    return Step::Next;
}

void readRecords(Player& player, ByteSource& source) {
    ReadState s;
    s.size = source.size();
    while (!player.stopRequested.load(std::memory_order_acquire)) {
        if (player.paused.load(std::memory_order_acquire)) {
            player.clock.sleepMs(kIdleMs);
            continue;
        }
        // Taken and cleared in one step: a request made meanwhile is the next one.
        if (const int32_t percent = player.seekPercent.exchange(0, std::memory_order_acq_rel)) {
            if (player.onSeekTaken)
                player.onSeekTaken(percent);
            s.consumed = seekOffset(percent, s.size);
            if (!seekToRecord(source, s.consumed, s.consumed, player.stopRequested))
                break;
            s.pace.first = true;
            player.rings.resetVideoRing(player);
        }
        if (readRecord(player, source, s) == Step::End)
            break;
    }
}

// The reader ends only once the sound it handed on is decoded to its last byte,
// so that whoever waits for the reader's end finds all of the sound in the PcmRing.
void awaitLastSound(Player& player) {
    const uint32_t ends = player.soundEndsPosted.load(std::memory_order_relaxed) + 1;
    player.soundEndsPosted.store(ends, std::memory_order_release);
    const auto deadline = std::chrono::steady_clock::now() + kLastSoundWait;
    // Ends when the audio decode thread has caught up, or without decoders, or at stop.
    while (player.soundEndsDone.load(std::memory_order_acquire) != ends &&
           player.decodersReady.load(std::memory_order_acquire) &&
           !player.stopRequested.load(std::memory_order_acquire) &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

}  // namespace

void readerMain(Player& player, const std::string& path) {
    const auto source = player.openSource(path);
    if (!source)
        return;
    if (readFileHeader(player, *source)) {
        player.setRecordTime({});
        source->seek(kFileHeaderSize);
        readRecords(player, *source);
    }
    player.playing.store(0, std::memory_order_release);
    awaitLastSound(player);
}

void chooseCodec(Player& player, std::span<const uint8_t> tag, std::span<const uint8_t> extradata,
                 int32_t extradataSize) {
    if (player.codecChosen.load(std::memory_order_acquire))
        return;
    auto lower = [](uint8_t c) { return uint8_t(std::tolower(c)); };
    const bool h264 =
        tag.size() >= 4 && lower(tag[0]) == 'h' && tag[1] == '2' && tag[2] == '6' && tag[3] == '4';
    player.h263Mode.store(h264 ? 0 : 1, std::memory_order_release);
    if (h264 && extradataSize >= 1 && extradataSize <= kMaxExtradataSize &&
        size_t(extradataSize) <= extradata.size()) {
        std::copy_n(extradata.begin(), extradataSize, player.extradata.begin());
        player.extradataSize = extradataSize;
    } else {
        player.extradataSize = 0;
    }
    player.codecChosen.store(1, std::memory_order_release);
}

void demuxRecord(Player& player, std::span<const uint8_t> body, uint32_t videoSize,
                 uint32_t audioSize, const RecordTime& time) {
    if (player.stopRequested.load(std::memory_order_acquire) ||
        !player.opened.load(std::memory_order_acquire))
        return;
    if (!player.rings.videoRingFull())
        player.rings.appendVideo(body.first(videoSize), time);
    if (!player.rings.audioRingFull())
        player.rings.appendAudio(body.subspan(videoSize, audioSize));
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
