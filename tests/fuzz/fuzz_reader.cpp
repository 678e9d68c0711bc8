// The player's reader over an in-memory recording, on the calling thread, with a
// clock that does not sleep and seeks requested from the input. Without seeks the
// rings must then hold exactly the parts of the records a plain front-to-back walk
// finds, and the progress must match the bytes of those records.
#include <algorithm>
#include <vector>

#include "common/recording_format.h"
#include "player/engine/key_picture.h"
#include "player/engine/pacing.h"
#include "player/engine/reader.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/fuzz/fuzz_targets.h"

namespace vq::fuzz {
namespace {

struct Expected {
    std::vector<uint8_t> video, audio;
    uint64_t consumed = 0;
    bool anyRecord = false;
};

// Every whole, valid record from offset 1024 on, until the first that is not;
// bodies too large for the reader's buffer (the header's size sets it) are stepped over.
Expected walkRecords(std::span<const uint8_t> file) {
    Expected e;
    const auto header = parseFileHeader(file);
    const size_t largest = header ? readableBodySize(header->width, header->height) : 0;
    size_t at = kFileHeaderSize;
    while (at <= file.size() && file.size() - at >= kRecordHeaderSize) {
        const auto h = checkRecordHeader(file.subspan(at, kRecordHeaderSize));
        if (!h || h->bodySize() > file.size() - at - kRecordHeaderSize)
            break;
        const auto body = file.subspan(at + kRecordHeaderSize, size_t(h->bodySize()));
        if (body.size() <= largest) {
            e.video.insert(e.video.end(), body.begin(), body.begin() + h->videoSize);
            e.audio.insert(e.audio.end(), body.begin() + h->videoSize, body.end());
        }
        e.consumed += kRecordHeaderSize + body.size();
        e.anyRecord = true;
        at += kRecordHeaderSize + body.size();
    }
    return e;
}

std::vector<uint8_t> unreadBytes(const ByteRing& ring) {
    std::vector<uint8_t> out(ring.unread());
    check(ring.peek(out), "peek of every unread byte");
    return out;
}

void compareWithWalk(Player& player, std::span<const uint8_t> file) {
    const Expected e = walkRecords(file);
    // A ring that filled up has dropped parts; only the fill-free runs compare.
    if (e.video.size() > player.rings.video.fullAbove() ||
        e.audio.size() > player.rings.audio.fullAbove())
        return;
    const bool accepted = parseFileHeader(file).has_value();
    check(unreadBytes(player.rings.video) == (accepted ? e.video : std::vector<uint8_t>{}),
          "video ring holds the video parts");
    check(unreadBytes(player.rings.audio) == (accepted ? e.audio : std::vector<uint8_t>{}),
          "audio ring holds the audio parts");
    const int32_t progress = accepted && e.anyRecord ? progressPercent(e.consumed, file.size()) : 0;
    check(player.progress() == progress, "progress after the last record");
}

// Takes every unit the reader left in the video ring, as the video thread would.
void drainUnits(Player& player) {
    static std::vector<uint8_t> unit(kVideoInputSize);
    uint32_t length = 0;
    for (int guard = 0; player.rings.videoUnread() >= kUnitPrefixSize && guard < 1'000'000;
         ++guard) {
        if (player.rings.takeVideoUnit(unit, length)) {
            check(length <= unit.size(), "unit longer than its buffer");
            player.rings.advanceVideoRead(length);
        }
    }
}

}  // namespace

int reader(const uint8_t* data, size_t size) {
    const PlayScript script = parseScript(std::span(data, size));
    // What a seek reads video parts for, on any bytes: under the sanitizers, no fault.
    const bool keyAsH264 = holdsKeyPicture(false, script.file);
    const bool keyAsH263 = holdsKeyPicture(true, script.file);
    check(!keyAsH264 || script.file.size() >= 4, "H.264 key picture in under 4 bytes");
    check(!keyAsH263 || script.file.size() >= 9, "H.263 key picture in under 9 bytes");
    Player& player = FuzzPlayer::instance().start(script);
    readerMain(player, "fuzz.vqx");
    check(player.isPlaying() == 0, "playing after the reader ended");
    check(player.progress() >= 0 && player.progress() <= 100, "progress range");
    if (script.seekCount == 0)
        compareWithWalk(player, script.file);
    drainUnits(player);
    return 0;
}

}  // namespace vq::fuzz
