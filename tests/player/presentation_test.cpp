// Which picture the engine draws, and with which time: after a seek, and where the
// reader runs ahead of the decoder. The reader is let through record by record.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/byte_order.h"
#include "player/engine/player.h"
#include "player/engine/video_decoder.h"
#include "tests/player/recording_builder.h"
#include "tests/player/scanned_records.h"
#include "tools/vqx/synth_h263.h"

namespace vq {
namespace {

namespace fs = std::filesystem;
using namespace vq::testing_support;

const auto* const kQt = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

class Presentation : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = fs::temp_directory_path() / ("vq-presentation-" + std::to_string(::getpid()));
        fs::create_directories(folder_);
    }
    void TearDown() override { fs::remove_all(folder_); }

    fs::path write(const std::string& name, const std::vector<uint8_t>& bytes) {
        const fs::path path = folder_ / name;
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return path;
    }

    fs::path folder_;
};

std::string timeText(const RecordTime& t) {
    char text[64];
    std::snprintf(text, sizeof text, "%04d.%02d.%02d %02d:%02d:%02d", t.year, t.month, t.day,
                  t.hour, t.minute, t.second);
    return text;
}

// The pixels the time text covers at the top of a w x h area: drawn alone on red.
Surface textAlone(const std::string& text, int w, int h) {
    Surface s(w, h);
    s.fillRect(s.bounds(), 0x0000FF);
    TextStyle style;
    style.colour = 0xC8C8C8;
    style.backgroundColour = 0x141414;
    s.drawText(text, Rect{0, 0, w, h}, TextFlags::SingleLine | TextFlags::Center, style);
    return s;
}

bool inTextBox(const Surface& alone, int x, int y) {
    return (alone.pixel(x, y) & 0xFFFFFF) != 0xFF0000;
}

// Pixels of `drawn` inside the text box that differ from `text` drawn alone.
int textMismatches(const Surface& drawn, const std::string& text) {
    const Surface alone = textAlone(text, drawn.width(), drawn.height());
    int wrong = 0, box = 0;
    for (int y = 0; y < drawn.height(); ++y)
        for (int x = 0; x < drawn.width(); ++x)
            if (inTextBox(alone, x, y)) {
                ++box;
                wrong += drawn.pixel(x, y) != alone.pixel(x, y);
            }
    return box > 300 ? wrong : -1;
}

Surface copyOf(const Surface& s) {
    auto lock = s.lock();
    Surface out(s.width(), s.height());
    out.copyFrom(s, 0, 0, s.width(), s.height(), 0, 0);
    return out;
}

// Waits until the reader waits in its sleep before record `n` and the decoder has
// taken all it can (`leftOver`: what it leaves, under one H.263 window).
bool settled(Player& player, GatedClock& clock, uint64_t n, uint32_t leftOver) {
    return waitFor([&] {
        return clock.begun() == n + 1 && player.rings.videoUnread() <= leftOver &&
               player.seekPercent.load() == 0;
    });
}

bool isIdr(std::span<const uint8_t> unit) {
    for (size_t i = 0; i + 3 < unit.size(); ++i)
        if (unit[i] == 0 && unit[i + 1] == 0 && unit[i + 2] == 1 && (unit[i + 3] & 0x1F) == 5)
            return true;
    return false;
}

// The picture of the key picture in record `key` decoded on its own, composed as the
// engine composes it in a 320 x 240 area.
Surface cleanKeyPicture(const ScannedRecording& recording, size_t key) {
    Surface reference(320, 240);
    VideoDecoder fresh;
    const std::span<const uint8_t> header(recording.header);
    EXPECT_TRUE(fresh.open(VideoCodec::H264,
                           header.subspan(8, readU32le(recording.header, kExtradataSizeOffset)),
                           320, 240));
    FramePtr clean;
    const auto keep = [&](const AVFrame& f) {
        if (!clean && f.key_frame)
            clean.reset(av_frame_clone(&f));
    };
    for (size_t k = key; k < recording.records.size() && !clean; ++k)
        fresh.decode(std::span(recording.records[k].video).subspan(4), keep);
    fresh.drain(keep);
    const FittedSize fitted = fitToTarget(320, 240, reference.bounds());
    SwsPtr converter;
    ComposeScratch scratch;
    if (!clean || !prepareConverter(converter, *clean, fitted)) {
        ADD_FAILURE() << "no key picture from record " << key;
        return reference;
    }
    composeFrame(*converter, *clean, fitted, reference, timeText(recording.records[key].time),
                 scratch);
    return reference;
}

// A seek lands on the record of the key picture at or before where it aims, so the
// first picture after it is that clean key picture, and it comes at once: from the
// first record handed on, or the second where the decoder holds a picture back for
// B-pictures. A seek forward by less than a group, from inside that group, would go
// back to where playback was: it lands where it aims and, the decoder's references
// being those from before the seek, draws nothing until the next key picture.
TEST_F(Presentation, TheFirstPictureAfterASeekIsACleanKeyPicture) {
    const fs::path path = synthRecording(folder_, 80);
    const auto recording = scanRecording(path);
    ASSERT_EQ(recording.records.size(), 80u);
    const uint64_t size = fs::file_size(path);
    std::vector<uint64_t> offsets;
    std::vector<size_t> keys;
    for (uint64_t at = kFileHeaderSize; const auto& r : recording.records) {
        if (isIdr(r.video))
            keys.push_back(offsets.size());
        offsets.push_back(at);
        at += kRecordHeaderSize + r.video.size() + r.audio.size();
    }
    const auto landingOf = [&](int p) {
        const uint64_t from = kFileHeaderSize + uint64_t(p) * size / 100;
        return size_t(std::lower_bound(offsets.begin(), offsets.end(), from) - offsets.begin());
    };
    const auto keyAtOrBefore = [&](size_t k) {
        return *(std::upper_bound(keys.begin(), keys.end(), k) - 1);
    };
    const auto keyAfter = [&](size_t k) {
        const auto next = std::lower_bound(keys.begin(), keys.end(), k);
        return next == keys.end() ? offsets.size() : *next;
    };
    // Playback is at record 20, a key picture; the reader has read it when it seeks.
    constexpr size_t kPlayedTo = 20;
    struct Case {
        const char* what;
        bool (*fits)(size_t landing, size_t keyBefore, size_t keyAfter);
        bool toKeyBefore;  // else to the key picture after the landing
    };
    const Case cases[] = {
        {"far, three or more pictures past a key picture",
         [](size_t landing, size_t before, size_t) {
             return before > kPlayedTo + 2 && landing - before >= 3;
         },
         true},
        {"forward within the group played",
         [](size_t landing, size_t before, size_t after) {
             return before == kPlayedTo && landing > kPlayedTo + 1 && after < 70;
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int percent = 0;
        for (int p = 1; p < 99 && !percent; ++p) {
            const size_t k = landingOf(p);
            if (k < offsets.size() && c.fits(k, keyAtOrBefore(k), keyAfter(k)))
                percent = p;
        }
        ASSERT_NE(percent, 0);
        const size_t landing = landingOf(percent);
        const size_t key = c.toKeyBefore ? keyAtOrBefore(landing) : keyAfter(landing);
        const Surface reference = cleanKeyPicture(recording, key);

        GatedClock clock;
        Player player(clock);
        auto surface = std::make_shared<Surface>(320, 240);
        player.open(path.string(), surface, surface->bounds());
        clock.allow(kPlayedTo);
        ASSERT_TRUE(settled(player, clock, kPlayedTo, 0));
        ASSERT_TRUE(waitFor([&] { return player.drawnCount.load() >= 15; }));
        player.requestSeek(percent);
        clock.allow(1);  // record 20 goes on, then the reader seeks and waits before landing
        ASSERT_TRUE(settled(player, clock, kPlayedTo + 1, 0));
        const uint32_t before = player.drawnCount.load();
        size_t handedOn = 0;
        while (handedOn < 16 && player.drawnCount.load() == before) {
            clock.allow(1);
            ++handedOn;
            ASSERT_TRUE(settled(player, clock, kPlayedTo + 1 + handedOn, 0));
        }
        const Surface first = copyOf(*surface);
        const uint32_t drawn = player.drawnCount.load();
        clock.allowAll();
        player.close();
        ASSERT_EQ(drawn, before + 1) << "seek to " << percent << " % lands on record " << landing
                                     << ", key picture at " << key;
        if (c.toKeyBefore)
            EXPECT_LE(handedOn, 2u) << "records handed on before the first picture";
        else
            EXPECT_GE(handedOn, key - landing + 1) << "records handed on before the first picture";

        const Surface alone = textAlone(timeText(recording.records[key].time), 320, 240);
        int differ = 0, compared = 0;
        for (int y = 0; y < 240; ++y)
            for (int x = 0; x < 320; ++x)
                if (!inTextBox(alone, x, y)) {
                    ++compared;
                    differ += first.pixel(x, y) != reference.pixel(x, y);
                }
        EXPECT_GT(compared, 60'000);
        EXPECT_EQ(differ, 0) << "pixels of the first picture after the seek to " << percent
                             << " % (landing on record " << landing << ") that differ from "
                             << "the key picture of record " << key;
    }
}

// Synthetic H.263 recut one picture a record, each record 61 s after the one before
// from `start`: every picture's own time differs from every other record's.
ScannedRecording h263OneARecord(const fs::path& folder, std::time_t start) {
    const fs::path synth = folder / "synth.vqx";
    std::string error;
    if (!fs::exists(synth) && !vqx::writeH263Recording(synth, 2, vqx::SynthSound::None, error))
        ADD_FAILURE() << error;
    auto recording = scanRecording(synth);
    std::vector<uint8_t> stream;
    for (const auto& r : recording.records)
        stream.insert(stream.end(), r.video.begin(), r.video.end());
    auto starts = h263PictureStarts(stream);
    EXPECT_EQ(starts.size(), 40u);
    starts.push_back(stream.size());
    recording.records.clear();
    for (size_t k = 0; k + 1 < starts.size(); ++k) {
        TestRecord r;
        r.time = recordTimeFromEpoch(start + std::time_t(61 * k));
        r.tick = uint32_t(50 * k);
        r.video.assign(stream.begin() + long(starts[k]), stream.begin() + long(starts[k + 1]));
        recording.records.push_back(std::move(r));
    }
    return recording;
}

// Where reading runs ahead of decoding (an H.263 picture is taken only with a whole
// window of 8192 bytes behind it), each picture still shows the time of the record
// that carried it, not the time of the record read last.
TEST_F(Presentation, EachPictureShowsTheTimeOfItsOwnRecord) {
    const auto recording = h263OneARecord(folder_, 1'765'790'000);
    ASSERT_EQ(recording.records.size(), 40u);
    const fs::path path = write("one-a-record.vqx", buildRecording(recording));

    GatedClock clock;
    Player player(clock);
    auto surface = std::make_shared<Surface>(176, 144);
    player.open(path.string(), surface, surface->bounds());
    uint64_t handedOn = 0;
    for (const uint64_t n : {9, 18, 26, 35}) {
        clock.allow(n - handedOn);
        handedOn = n;
        ASSERT_TRUE(settled(player, clock, n, kH263Window - 1)) << n;
        const uint32_t drawn = player.drawnCount.load();
        ASSERT_GT(drawn, 0u) << n;
        ASSERT_LT(drawn, n) << n;  // the decoder is behind the reader
        const Surface shown = copyOf(*surface);
        // Pictures are drawn in order, one a record: the last drawn came with record drawn - 1.
        const std::string own = timeText(recording.records[drawn - 1].time);
        EXPECT_EQ(player.drawnTime(), recording.records[drawn - 1].time) << n;
        EXPECT_EQ(textMismatches(shown, own), 0)
            << "after " << n << " records, picture " << drawn - 1 << " should read " << own
            << (textMismatches(shown, timeText(recording.records[n].time)) == 0
                    ? ", reads the time of record " + std::to_string(n) + ", read last"
                    : "");
    }
    clock.allowAll();
    player.close();
}

// A file opened while another plays: the first picture of the new file shows its own
// first record's time, never the time the last file's decoding had reached.
TEST_F(Presentation, TheFirstPictureOfTheNextFileShowsItsOwnTime) {
    const auto first = h263OneARecord(folder_, 1'765'790'000);
    const auto next = h263OneARecord(folder_, 1'765'790'000 + 86'400 * 40);
    ASSERT_EQ(next.records.size(), 40u);
    const fs::path firstPath = write("first.vqx", buildRecording(first));
    const fs::path nextPath = write("next.vqx", buildRecording(next));

    GatedClock clock;
    Player player(clock);
    auto surface = std::make_shared<Surface>(176, 144);
    player.open(firstPath.string(), surface, surface->bounds());
    clock.allow(12);
    ASSERT_TRUE(settled(player, clock, 12, kH263Window - 1));
    ASSERT_GT(player.drawnCount.load(), 0u);
    // Stopped in the middle of the file, as opening another does; the stop ends the
    // sleep the reader is held in only once it is let through.
    player.requestStop();
    clock.allow(1);
    const uint64_t base = clock.begun();  // the sleeps of the first file, all let through
    player.open(nextPath.string(), surface, surface->bounds());
    for (uint64_t n = 1; n < 30 && player.drawnCount.load() == 0; ++n) {
        clock.allow(1);
        ASSERT_TRUE(settled(player, clock, base + n, kH263Window - 1)) << n;
    }
    const Surface shown = copyOf(*surface);
    const uint32_t drawn = player.drawnCount.load();
    clock.allowAll();
    player.close();
    ASSERT_EQ(drawn, 1u);  // the first picture of the next file, alone
    const std::string own = timeText(next.records[0].time);
    EXPECT_EQ(textMismatches(shown, own), 0)
        << "the first picture should read " << own << "; reads " << [&] {
               for (size_t k = 0; k < first.records.size(); ++k)
                   if (textMismatches(shown, timeText(first.records[k].time)) == 0)
                       return "the time of the last file's record " + std::to_string(k);
               return std::string("another time");
           }();
}

bool samePixels(const Surface& a, const Surface& b) {
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if (a.pixel(x, y) != b.pixel(x, y))
                return false;
    return true;
}

// Every picture of `recording` as the engine should compose it in a w x h area: the
// decoder tells which unit made which picture through the packets' timestamps, and
// the picture shows that unit's record time.
std::vector<Surface> composedPictures(const ScannedRecording& recording, int w, int h) {
    std::vector<Surface> out;
    SwsPtr converter;
    ComposeScratch scratch;
    const FittedSize fitted = fitToTarget(w, h, Rect{0, 0, w, h});
    decodeByRecord(recording, [&](const AVFrame& frame) {
        Surface area(w, h);
        prepareConverter(converter, frame, fitted);
        composeFrame(*converter, frame, fitted, area,
                     timeText(recording.records[size_t(frame.pts)].time), scratch);
        out.push_back(std::move(area));
    });
    return out;
}

// The recorder's H.264 holds pictures back for B-pictures: a picture comes out
// after later units went in, and still shows the time of the record that carried it.
TEST_F(Presentation, PicturesHeldBackByTheDecoderShowTheirOwnRecordsTime) {
    auto recording = scanRecording(synthRecording(folder_, 60));
    ASSERT_EQ(recording.records.size(), 60u);
    for (size_t k = 0; k < recording.records.size(); ++k)
        recording.records[k].time = recordTimeFromEpoch(std::time_t(1'765'790'000 + 61 * k));
    const fs::path path = write("a-minute-apart.vqx", buildRecording(recording));
    const auto expected = composedPictures(recording, 320, 240);
    ASSERT_EQ(expected.size(), 60u);

    GatedClock clock;
    Player player(clock);
    auto surface = std::make_shared<Surface>(320, 240);
    player.open(path.string(), surface, surface->bounds());
    uint64_t handedOn = 0;
    for (const uint64_t n : {7, 12, 13, 26, 41, 55}) {
        clock.allow(n - handedOn);
        handedOn = n;
        ASSERT_TRUE(settled(player, clock, n, 0)) << n;
        ASSERT_GT(player.drawnCount.load(), 0u) << n;
        const Surface shown = copyOf(*surface);
        const auto match = std::find_if(expected.begin(), expected.end(),
                                        [&](const Surface& e) { return samePixels(shown, e); });
        EXPECT_NE(match, expected.end())
            << "after " << n << " records no picture with its own record's time matches; "
            << (textMismatches(shown, timeText(recording.records[n].time)) == 0
                    ? "it reads the time of record " + std::to_string(n) + ", read last"
                    : "");
    }
    clock.allowAll();
    player.close();
}

}  // namespace
}  // namespace vq
