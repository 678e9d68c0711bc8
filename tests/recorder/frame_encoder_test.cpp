/*
 * Records synthetic pictures through FrameEncoder on a manual clock, then scans the files it wrote
 * and decodes them, so the checks rest on the bytes on disk. The fixture holds the recorder state,
 * the clock and the picture source; the encoder works on the same state and clock, which is how a
 * test switches recording, moves time and reads failure flags. A typical test opens the encoder,
 * starts a recording, captures, stops and then reads. The stop comes before the read because the
 * encoder may still hold pictures until it is drained.
 */
#include "recorder/frame_encoder.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "common/byte_order.h"
#include "common/record_scanner.h"
#include "platform/synthetic_camera.h"
#include "player/engine/video_decoder.h"

namespace vq {
namespace {

namespace fs = std::filesystem;

constexpr std::time_t kStart = 1765800000;   // a fixed local moment in 2025
// This is 4096 ms short of 2^32, so the 32-bit tick starts again from zero once the clock has
// advanced that far.
constexpr uint32_t kStartTick = 0xFFFFF000;  // close to the wrap on purpose

// One scanned file. records[i] and units[i] come from the same record, and the units are owned
// copies that stay usable after the scanner is gone.
struct Recording {
    std::vector<ScannedRecord> records;
    std::vector<std::vector<uint8_t>> units;
    ScanEnd end = ScanEnd::None;
};

Recording readRecording(const fs::path& path) {
    Recording out;
    RecordScanner scanner;
    EXPECT_TRUE(scanner.open(path)) << scanner.error();
    while (auto r = scanner.next()) {
        // A record's video is a 4-byte length followed by the unit, and videoSize counts both: a
        // unit of 100 bytes has 100 in its prefix and 104 in the header.
        EXPECT_EQ(r->header.videoSize, readU32le(r->video, 0) + 4);
        // The decoder takes the bare unit, so the length prefix is left behind here.
        out.units.emplace_back(r->video.begin() + 4, r->video.end());
        // The bytes were copied just above. Clearing the view keeps the stored record from
        // pointing into the scanner's data after this function returns.
        r->video = {};
        out.records.push_back(*r);
    }
    out.end = scanner.end();
    return out;
}

// Pictures the units decode to, each decoder started fresh as a player would.
int decodedPictures(const std::vector<std::vector<uint8_t>>& units) {
    VideoDecoder decoder;
    EXPECT_TRUE(decoder.open(VideoCodec::H264, {}, 0, 0, true));
    int pictures = 0;
    auto count = [&](const AVFrame&) { ++pictures; };
    for (const auto& u : units)
        EXPECT_TRUE(decoder.decode(u, count));
    // A decoder may hold pictures back until it learns that the input has ended; without the drain
    // the count could fall short of the units.
    decoder.drain(count);
    return pictures;
}

// Searches the whole unit because parameter sets may stand before the slice. The three-byte start
// code is also the tail of the four-byte one, so both match. The low five bits of the byte after
// it are the type: 0x65 gives 5 and ends the search, 0x67 gives 7 and it goes on. A unit under
// four bytes gives false, as i + 3 is compared instead of subtracting from an unsigned size.
bool startsWithKeyPicture(const std::vector<uint8_t>& unit) {
    // Annex B: look for an IDR slice (NAL type 5) in the first unit.
    for (size_t i = 0; i + 3 < unit.size(); ++i)
        if (unit[i] == 0 && unit[i + 1] == 0 && unit[i + 2] == 1 && (unit[i + 3] & 0x1F) == 5)
            return true;
    return false;
}

class FrameEncoderTest : public testing::Test {
protected:
    // The process id and test name keep tests running side by side out of each other's folders. A
    // parameterized test's name holds a slash, so its folder is nested and create_directories has
    // to make both levels.
    void SetUp() override {
        folder_ = fs::temp_directory_path() /
                  ("vq-encoder-" + std::to_string(::getpid()) + "-" +
                   testing::UnitTest::GetInstance()->current_test_info()->name());
        // Process ids come round again, and a leftover file here would change the names that new
        // recordings get.
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        state_.recordingsFolder = folder_;
        useSource(320, 240, kBiRgb);
    }
    void TearDown() override { fs::remove_all(folder_); }

    // Changes the source and the capture format together, so the frames match what the state
    // announces. Call it before openEncoder; an encoder that is already open has to be opened
    // again to take up the new format.
    void useSource(int w, int h, uint32_t compression) {
        source_.emplace(w, h, compression);
        state_.captureFormat.header = source_->format();
        state_.captureWidth = w;
        state_.captureHeight = h;
    }

    // Grabs `count` pictures, 50 ms apart, as the capture loop would.
    void capture(FrameEncoder& encoder, int count) {
        // frameIndex_ runs on from call to call, so a later capture continues the scene instead of
        // repeating its first pictures.
        for (int i = 0; i < count; ++i, ++frameIndex_) {
            encoder.encodeFrame(VideoHeader{source_->render(frameIndex_, 0), kVhdrDone, 0});
            // Time moves after the picture, so picture k of a recording is taken k * 50 ms after
            // its start, and the clock stands 50 ms past the last picture on return.
            clock_.advanceMs(50);
        }
    }

    // Raises the recording flag and then has the encoder open its file. The path is returned by
    // value because the next recording changes the encoder's own.
    fs::path startRecording(FrameEncoder& encoder) {
        state_.recording = 1;
        encoder.setRecordingFile(true);
        EXPECT_TRUE(encoder.fileOpen());
        return encoder.filePath();
    }

    // Lowers the flag first, then has the encoder finish the file. Pictures it still holds are
    // written before the file closes, so the file is complete once this returns.
    void stopRecording(FrameEncoder& encoder) {
        state_.recording = 0;
        encoder.setRecordingFile(false);
    }

    fs::path folder_;
    RecorderState state_;
    ManualClock clock_{kStart, kStartTick};
    // Empty until SetUp calls useSource, and rebuilt whenever a test picks another size or format.
    std::optional<SyntheticFrameSource> source_;
    uint64_t frameIndex_ = 0;
};

TEST_F(FrameEncoderTest, StoppingARecordingDrainsEveryPictureIntoItsOwnFile) {
    FrameEncoder encoder(state_, clock_);
    ASSERT_TRUE(encoder.openEncoder());
    const fs::path first = startRecording(encoder);
    capture(encoder, 30);
    stopRecording(encoder);
    clock_.advanceMs(2000);  // the next file gets a name of its own
    const fs::path second = startRecording(encoder);
    // Fatal, because with equal paths both reads below would look at the same file.
    ASSERT_NE(first, second);
    capture(encoder, 25);
    // Called while the second file is still open, so the pictures held in the encoder have
    // somewhere to go; the stop after it has just the file left to finish.
    encoder.closeEncoder();  // the end of the capture loop drains too
    stopRecording(encoder);

    const Recording a = readRecording(first);
    const Recording b = readRecording(second);
    EXPECT_EQ(a.end, ScanEnd::Eof);
    EXPECT_EQ(b.end, ScanEnd::Eof);
    ASSERT_EQ(a.records.size(), 30u);
    ASSERT_EQ(b.records.size(), 25u);
    EXPECT_EQ(decodedPictures(a.units), 30);
    EXPECT_EQ(decodedPictures(b.units), 25);
    // A file that opened with a picture depending on the first recording could not be played by
    // itself.
    EXPECT_TRUE(startsWithKeyPicture(b.units.front()));
}

// Each record asks for the sound up to its picture's moment; a burst larger than a
// record's room is cut at whole frames and the rest goes with the records after it.
TEST_F(FrameEncoderTest, RecordsCarryTheSoundUpToTheirPictureWholeFramesAtATime) {
    FrameEncoder encoder(state_, clock_);
    ASSERT_TRUE(encoder.openEncoder());
    constexpr uint8_t kFrameHeader = 0x3C;  // 12.2 kbit/s: 32 bytes with the header
    // Rounding down leaves less than one 32-byte frame of the unit limit free, so the burst cannot
    // share a record with a picture of 32 bytes or more.
    const size_t burstFrames = encoder.maxUnitSize() / 32;
    std::vector<int64_t> asked;
    // Stands in for the sound source and notes each moment it is asked for. The moment is pushed
    // first, so asked.size() is the number of this call, counted from 1.
    encoder.takeSoundFrom([&](int64_t pictureNs) {
        asked.push_back(pictureNs);
        // The second call returns the burst and the others two frames, 64 bytes.
        const size_t frames = asked.size() == 2 ? burstFrames : 2;
        std::vector<uint8_t> sound(frames * 32, uint8_t(asked.size()));
        // The first byte of each 32-byte frame is its header; the other 31 keep the call number as
        // filler.
        for (size_t f = 0; f < frames; ++f)
            sound[f * 32] = kFrameHeader;
        return sound;
    });
    // Read before time moves, so it is the moment of picture 0.
    const int64_t firstNs = clock_.monotonicNs();
    const fs::path path = startRecording(encoder);
    capture(encoder, 20);
    stopRecording(encoder);
    const Recording r = readRecording(path);
    ASSERT_EQ(r.records.size(), 20u);
    ASSERT_EQ(asked.size(), 20u);
    uint64_t soundBytes = 0;
    for (size_t k = 0; k < asked.size(); ++k) {
        EXPECT_EQ(asked[k], firstNs + int64_t(k) * 50'000'000) << "the picture's own moment";
        const ScannedRecord& record = r.records[k];
        EXPECT_EQ(record.header.audioSize % 32, 0u) << "whole frames, record " << k;
        // The extra 4 is the length prefix, which videoSize includes but the unit limit does not.
        EXPECT_LE(record.header.videoSize + record.header.audioSize, encoder.maxUnitSize() + 4);
        soundBytes += record.header.audioSize;
    }
    EXPECT_EQ(r.records[0].header.audioSize, 0u) << "sound from before the file's first picture";
    EXPECT_LT(r.records[1].header.audioSize, burstFrames * 32) << "the burst does not fit";
    EXPECT_GT(r.records[2].header.audioSize, 2u * 32) << "its rest goes with the next";
    // Of 20 calls the first is dropped, the second gives the burst and the other 18 give two
    // frames each, 1,152 bytes together. The sum holds only if the part cut from the burst is
    // carried on in full.
    EXPECT_EQ(soundBytes, (burstFrames + 18 * 2) * 32) << "none lost after the first picture";
}

// A write that fails in one segment's file (here: the file size limit) lets the next
// file record, but is still there to be told when the recording ends.
TEST_F(FrameEncoderTest, AFailureBeforeASegmentCutOutlivesTheCut) {
    // Runs in the child process of EXPECT_EXIT, since a lowered hard limit and an ignored signal
    // would stay with the process and disturb the tests after this one. It leaves through _Exit,
    // which runs no destructors, so the parent's TearDown removes the folder.
    const auto recordOnPastALimit = [&] {
        const rlimit limit{16'000, 16'000};
        // Going over the size limit raises SIGXFSZ, which by default ends the process. Ignored, it
        // turns into a failed write that the encoder can report. The limit counts for each file
        // separately, so the second file starts with its full 16,000 bytes.
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0 || std::signal(SIGXFSZ, SIG_IGN) == SIG_ERR)
            std::_Exit(3);
        FrameEncoder encoder(state_, clock_);
        if (!encoder.openEncoder())
            std::_Exit(4);
        startRecording(encoder);
        capture(encoder, 60);  // over 40,000 bytes
        // Read before the cut, because the new file starts with this flag back at 0.
        const bool failedFirst = state_.recordingFailed == kRecordingNotWritten;
        clock_.advanceMs(2000);
        // The failure moves to failedBeforeCut here, which leaves recordingFailed free to speak
        // for the new file.
        encoder.continueInNewFile(clock_.localTime());
        capture(encoder, 3);
        const fs::path second = encoder.filePath();
        // The stop drains the encoder, so the three pictures can be counted in the second file.
        stopRecording(encoder);
        const bool wroteOn =
            state_.recordingFailed == 0 && readRecording(second).records.size() == 3;
        // Each exit code names the step that went wrong: 3 the limit, 4 opening the encoder, 5 no
        // failure in the first file, 6 the second file not written well, 7 the first failure
        // forgotten. 0 is a pass.
        std::_Exit(!failedFirst                                     ? 5
                   : !wroteOn                                       ? 6
                   : state_.failedBeforeCut == kRecordingNotWritten ? 0
                                                                    : 7);
    };
    EXPECT_EXIT(recordOnPastALimit(), testing::ExitedWithCode(0), "");
}

TEST_F(FrameEncoderTest, RecordsCarryTheirPicturesCaptureMoment) {
    FrameEncoder encoder(state_, clock_);
    ASSERT_TRUE(encoder.openEncoder());
    const fs::path path = startRecording(encoder);
    capture(encoder, 60);
    // Pictures still in the encoder are written 5 s late. A record stamped when it is written, not
    // when its picture was taken, would show that delay.
    clock_.advanceMs(5000);  // stop well after the last picture was taken
    stopRecording(encoder);

    const Recording r = readRecording(path);
    ASSERT_EQ(r.records.size(), 60u);
    for (size_t i = 0; i < r.records.size(); ++i) {
        const auto& h = r.records[i].header;
        EXPECT_EQ(h.tick, kStartTick + 50 * i) << i;  // wraps past 2^32 on the way
        // Whole seconds, rounded down: picture 19 at 950 ms still has the start's second, picture
        // 20 at 1000 ms has the next.
        EXPECT_EQ(h.time, recordTimeFromEpoch(kStart + std::time_t(50 * i / 1000))) << i;
        // No sound source was set, so the records hold video alone.
        EXPECT_EQ(h.audioSize, 0u);
    }
}

TEST_F(FrameEncoderTest, EachRecordIsOnDiskBeforeTheNextPicture) {
    FrameEncoder encoder(state_, clock_);
    ASSERT_TRUE(encoder.openEncoder());
    const fs::path path = startRecording(encoder);
    size_t seen = 0;
    for (int i = 0; i < 40; ++i) {
        capture(encoder, 1);
        // Read while the file is still open, as after a crash.
        const Recording r = readRecording(path);
        // Ending at Eof each time means that no half-written record is visible between two
        // pictures.
        EXPECT_EQ(r.end, ScanEnd::Eof) << i;
        // The count may stand still while the encoder holds a picture back, but a record once on
        // disk must stay there.
        EXPECT_GE(r.records.size(), seen);
        seen = r.records.size();
    }
    // Without this, an encoder that wrote everything at the stop would pass the loop with zero
    // records each time.
    EXPECT_GT(seen, 0u);
    stopRecording(encoder);
}

TEST_F(FrameEncoderTest, YuyvFramesAreRecorded) {
    useSource(640, 480, kFourccYuy2);
    FrameEncoder encoder(state_, clock_);
    ASSERT_TRUE(encoder.openEncoder());
    const fs::path path = startRecording(encoder);
    capture(encoder, 12);
    stopRecording(encoder);
    const Recording r = readRecording(path);
    EXPECT_EQ(r.records.size(), 12u);
    EXPECT_EQ(decodedPictures(r.units), 12);
}

// Encoder settings and buffers follow the picture size: as they always were up to
// 640 x 480, in proportion to the pixels above.
TEST(EncoderSizing, BitRateAndBuffersGrowWithThePixelsAbove640x480) {
    // 1280 x 720 has three times the pixels of 640 x 480, so the bit rate goes from 400,000 to
    // 1,200,000 and the record buffer from 192,000 to 576,000; 1920 x 1080 has 6.75 times. The
    // picture buffer is 1.5 bytes a pixel, 1,382,400 for 1280 x 720, but not under 480,000.
    // Smaller sizes, even 0 x 0, get the 640 x 480 values.
    const struct {
        int32_t width, height;
        int64_t bitRate;
        size_t pictureBuffer, recordBuffer;
    } cases[] = {
        {320, 240, 400'000, 480'000, 192'000},      {640, 480, 400'000, 480'000, 192'000},
        {1280, 720, 1'200'000, 1'382'400, 576'000}, {1920, 1080, 2'700'000, 3'110'400, 1'296'000},
        {0, 0, 400'000, 480'000, 192'000},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(bitRateFor(c.width, c.height), c.bitRate) << c.width << "x" << c.height;
        EXPECT_EQ(pictureBufferSize(c.width, c.height), c.pictureBuffer) << c.width;
        EXPECT_EQ(recordBufferSize(c.width, c.height), c.recordBuffer) << c.width;
    }
}

// A camera's picture in poor light: the pattern under heavy grain in every pixel,
// as busy as a key picture of a real scene gets. (Noise alone is busier than any
// scene: a key picture of it may exceed the record and is left out, as always.)
std::vector<uint8_t> grainy(std::span<const uint8_t> yuyv, uint32_t seed) {
    std::vector<uint8_t> bytes(yuyv.begin(), yuyv.end());
    for (size_t i = 0; i < bytes.size(); ++i) {
        // A linear congruential step that relies on unsigned wrap-around. The same seed gives the
        // same grain, so each run encodes identical pictures.
        seed = seed * 1664525u + 1013904223u;
        const int amplitude = i % 2 == 0 ? 96 : 32;  // luma, chroma
        // Takes the top eight bits, as the low bits of such a generator repeat quickly. For luma a
        // top byte of 0 gives -48 and 255 gives 95 - 48 = 47; chroma runs from -16 to 15.
        const int grain = int(seed >> 24) * amplitude / 256 - amplitude / 2;
        // The sum is an int and is clamped before it is narrowed; otherwise a bright pixel with
        // more grain would wrap round to black.
        bytes[i] = uint8_t(std::clamp(bytes[i] + grain, 0, 255));
    }
    return bytes;
}

TEST_F(FrameEncoderTest, LargePicturesAreRecordedWholeAtTheirOwnSize) {
    for (const FrameSize size : {FrameSize{1280, 720}, FrameSize{1920, 1080}}) {
        SCOPED_TRACE(testing::Message() << size.width << "x" << size.height);
        useSource(size.width, size.height, kFourccYuy2);
        FrameEncoder encoder(state_, clock_);
        ASSERT_TRUE(encoder.openEncoder());
        EXPECT_EQ(encoder.encodedSize(), size);
        // The record body holds the 4-byte length prefix as well as the unit.
        EXPECT_EQ(encoder.maxUnitSize(), maxRecordBodySize(size.width, size.height) - 4);
        const fs::path path = startRecording(encoder);
        // Busy first: the key picture that opens the file is of a grainy picture.
        const auto busy = grainy(source_->render(frameIndex_++, 0), 7);
        // Handed over directly, because capture would render the picture without grain. It is the
        // first of the 12 expected records.
        encoder.encodeFrame(VideoHeader{busy, kVhdrDone, 0});
        clock_.advanceMs(50);
        capture(encoder, 11);
        stopRecording(encoder);
        // Gives the file of the next size a name from another second.
        clock_.advanceMs(2000);

        const Recording r = readRecording(path);
        ASSERT_EQ(r.records.size(), 12u);
        EXPECT_TRUE(startsWithKeyPicture(r.units.front()));
        // More than a 640 x 480 record holds: the room grew with the size.
        EXPECT_GT(r.units.front().size(), maxRecordBodySize(640, 480));
        VideoDecoder decoder;
        ASSERT_TRUE(decoder.open(VideoCodec::H264, {}, 0, 0, true));
        int pictures = 0;
        auto check = [&](const AVFrame& f) {
            ++pictures;
            EXPECT_EQ(FrameSize(f.width, f.height), size);
        };
        for (const auto& u : r.units)
            EXPECT_TRUE(decoder.decode(u, check));
        decoder.drain(check);
        EXPECT_EQ(pictures, 12);
    }
}

TEST_F(FrameEncoderTest, FramesThatDoNotMatchTheFormatAreSkipped) {
    FrameEncoder encoder(state_, clock_);
    ASSERT_TRUE(encoder.openEncoder());
    const fs::path path = startRecording(encoder);
    // A 24-bit picture of this size has 230,400 bytes. One byte more and one byte less are both
    // refused, so the length has to match exactly.
    const std::vector<uint8_t> big(320 * 240 * 3 + 1), small(320 * 240 * 3 - 1);
    encoder.encodeFrame(VideoHeader{big, kVhdrDone, 0});
    encoder.encodeFrame(VideoHeader{small, kVhdrDone, 0});
    capture(encoder, 3);
    stopRecording(encoder);
    EXPECT_EQ(readRecording(path).records.size(), 3u);

    // 32-bit rows and short YUYV buffers would be read past their ends: refused.
    state_.captureFormat.header.biBitCount = 32;
    // Opened again so that the encoder takes up the changed format.
    ASSERT_TRUE(encoder.openEncoder());
    // The comma makes the clock advance before the file is opened, which gives the file a name of
    // its own.
    const fs::path again = (clock_.advanceMs(2000), startRecording(encoder));
    // The full length for 32 bits a pixel, so it is the format that gets refused and not a wrong
    // length.
    const std::vector<uint8_t> wide(320 * 240 * 4);
    encoder.encodeFrame(VideoHeader{wide, kVhdrDone, 0});
    useSource(320, 240, kFourccYuy2);
    // The file stays open across this second reopening, so either refused frame would show up in
    // the same recording.
    ASSERT_TRUE(encoder.openEncoder());
    // One pixel short of the 153,600 bytes that two bytes a pixel need.
    const std::vector<uint8_t> shortYuyv(320 * 240 * 2 - 2);
    encoder.encodeFrame(VideoHeader{shortYuyv, kVhdrDone, 0});
    stopRecording(encoder);
    EXPECT_EQ(readRecording(again).records.size(), 0u);
}

TEST_F(FrameEncoderTest, NothingIsEncodedWhileRecordingIsOff) {
    FrameEncoder encoder(state_, clock_);
    ASSERT_TRUE(encoder.openEncoder());
    const fs::path path = startRecording(encoder);
    state_.recording = 0;  // switched off, capture loop not yet round
    capture(encoder, 5);
    encoder.setRecordingFile(false);
    // The header is written when the file opens, so a recording without pictures is exactly that
    // long.
    EXPECT_EQ(fs::file_size(path), kFileHeaderSize);
}

// Recordings that would end with their header alone, and one that would not.
struct EmptyRecordingCase {
    const char* name;
    // Null leaves the fixture's 320 x 240, 24-bit format as it is.
    void (*spoil)(BitmapInfoHeader&);  // the camera format, before the encoder opens
    size_t frameBytes;                 // 0: the pictures the format describes
    int frames;
    bool failsAtStart;  // known before any frame: shown while recording
    bool fails;
};

// A full frame is 230,400 bytes, so the long case is one byte over and the short one a pixel
// under. A width of 0 keeps the encoder from opening, the one failure known before any frame.
// OnePicture is the counterpart that must not fail.
const EmptyRecordingCase kEmptyRecordingCases[] = {
    {"EncoderClosed", [](BitmapInfoHeader& f) { f.biWidth = 0; }, 0, 3, true, true},
    {"EveryFrameTooLong", nullptr, 320 * 240 * 3 + 1, 5, false, true},
    {"EveryFrameTooShort", nullptr, 320 * 240 * 3 - 3, 5, false, true},
    {"EveryFrame32Bit", [](BitmapInfoHeader& f) { f.biBitCount = 32; }, 320 * 240 * 4, 5, false,
     true},
    {"NoFrameAtAll", nullptr, 0, 0, false, true},
    {"OnePicture", nullptr, 0, 1, false, false},
};

// GoogleTest finds this by the argument's type and shows the case by name; its fallback would dump
// the raw bytes of the struct.
void PrintTo(const EmptyRecordingCase& c, std::ostream* out) {
    *out << c.name;
}

class EmptyRecordingTest : public FrameEncoderTest,
                           public testing::WithParamInterface<EmptyRecordingCase> {};

TEST_P(EmptyRecordingTest, ARecordingWithoutPicturesIsAFailure) {
    const EmptyRecordingCase& k = GetParam();
    // Must come before openEncoder, which reads the format.
    if (k.spoil)
        k.spoil(state_.captureFormat.header);
    FrameEncoder encoder(state_, clock_);
    EXPECT_EQ(encoder.openEncoder(), !k.failsAtStart);
    // The file opens even when the encoder did not; startRecording itself expects that.
    const fs::path path = startRecording(encoder);
    EXPECT_EQ(state_.recordingFailed != 0, k.failsAtStart);
    if (k.frameBytes == 0) {
        capture(encoder, k.frames);
    } else {
        const std::vector<uint8_t> bytes(k.frameBytes);
        for (int i = 0; i < k.frames; ++i, clock_.advanceMs(50))
            encoder.encodeFrame(VideoHeader{bytes, kVhdrDone, 0});
    }
    stopRecording(encoder);
    EXPECT_EQ(state_.recordingFailed != 0, k.fails);
    // Ties the flag to the file: the recording counts as failed exactly when the header is all it
    // holds.
    EXPECT_EQ(fs::file_size(path) == kFileHeaderSize, k.fails);
}

INSTANTIATE_TEST_SUITE_P(Cases, EmptyRecordingTest, testing::ValuesIn(kEmptyRecordingCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FrameEncoderTest, UncreatableFileIsReported) {
    state_.recordingsFolder = folder_ / "missing" / "deeper";
    FrameEncoder encoder(state_, clock_);
    ASSERT_TRUE(encoder.openEncoder());
    // Written out because startRecording expects the file to open, and here it must not: neither
    // folder of the path exists.
    state_.recording = 1;
    encoder.setRecordingFile(true);
    EXPECT_FALSE(encoder.fileOpen());
    EXPECT_EQ(state_.recordingFailed.load(), 1);
    capture(encoder, 2);  // must not crash with no file
}

// A clock inside a leap second: the local time reads second 60.
class LeapSecondClock final : public Clock {
public:
    explicit LeapSecondClock(ManualClock& ticks) : ticks_(ticks) {}
    uint32_t tickMs() override { return ticks_.tickMs(); }
    RecordTime localTime() override { return {2016, 12, 31, 23, 59, 60}; }
    void sleepMs(uint32_t ms) override { ticks_.sleepMs(ms); }

private:
    // Borrowed, so the manual clock has to outlive this one.
    ManualClock& ticks_;
};

TEST_F(FrameEncoderTest, ALeapSecondIsRecordedAsSecond59SoPlaybackGoesOn) {
    LeapSecondClock leap(clock_);
    FrameEncoder encoder(state_, leap);
    ASSERT_TRUE(encoder.openEncoder());
    const fs::path path = startRecording(encoder);
    capture(encoder, 15);
    stopRecording(encoder);
    const Recording r = readRecording(path);
    EXPECT_EQ(r.end, ScanEnd::Eof);
    ASSERT_EQ(r.records.size(), 15u);
    for (const auto& record : r.records)
        EXPECT_EQ(record.header.time, (RecordTime{2016, 12, 31, 23, 59, 59}));
}

TEST_F(FrameEncoderTest, ARecordingStartedInTheSameSecondKeepsTheFirstWhole) {
    FrameEncoder encoder(state_, clock_);
    ASSERT_TRUE(encoder.openEncoder());
    std::vector<fs::path> paths;
    // The passes take 4, 5 and 6 pictures, so a file that was overwritten or continued would have
    // the wrong count. With the extra milliseconds they last 753 ms in all, which keeps the three
    // starts, and the stem computed below, in one second.
    for (int i = 0; i < 3; ++i) {
        paths.push_back(startRecording(encoder));
        capture(encoder, 4 + i);
        stopRecording(encoder);
        clock_.advanceMs(1);  // still the same second
    }
    const std::string stem = RecordingWriter::recordingPath(folder_, clock_.localTime()).stem();
    EXPECT_EQ(paths[0].filename(), stem + ".vqx");
    EXPECT_EQ(paths[1].filename(), stem + "-2.vqx");
    EXPECT_EQ(paths[2].filename(), stem + "-3.vqx");
    for (size_t i = 0; i < paths.size(); ++i) {
        const Recording r = readRecording(paths[i]);
        EXPECT_EQ(r.end, ScanEnd::Eof) << i;
        EXPECT_EQ(r.records.size(), 4 + i) << i;
    }
}

// Names already on disk before a recording starts, and the one it must take.
struct TakenNamesCase {
    const char* name;
    std::vector<const char*> taken;
    const char* expected;
};

void PrintTo(const TakenNamesCase& c, std::ostream* out) {
    *out << c.name;
}

class RecordingNameTest : public FrameEncoderTest,
                          public testing::WithParamInterface<TakenNamesCase> {};

TEST_P(RecordingNameTest, TakesTheFirstFreeNameAndLeavesTheOthersAlone) {
    const auto& k = GetParam();
    const fs::path base = folder_ / "20260102030405.vqx";
    for (const char* name : k.taken) {
        std::FILE* f = std::fopen((folder_ / name).c_str(), "wb");
        ASSERT_NE(f, nullptr);
        // Four bytes that serve as a marker: the size check at the end shows that the file was
        // neither truncated nor extended.
        std::fputs("keep", f);
        std::fclose(f);
    }
    // Used without an encoder, as the choice of name is made by the writer's open.
    RecordingWriter writer;
    ASSERT_TRUE(writer.open(base, 320, 240));
    EXPECT_EQ(writer.path(), folder_ / k.expected);
    writer.close();
    EXPECT_EQ(fs::file_size(folder_ / k.expected), kFileHeaderSize);
    for (const char* name : k.taken)
        EXPECT_EQ(fs::file_size(folder_ / name), 4u) << name;
}

// GapLeft shows that names are tried in order from the plain one: with the plain name and -3 taken
// the answer is -2, not one past the highest number.
INSTANTIATE_TEST_SUITE_P(
    Taken, RecordingNameTest,
    testing::Values(TakenNamesCase{"Free", {}, "20260102030405.vqx"},
                    TakenNamesCase{"Taken", {"20260102030405.vqx"}, "20260102030405-2.vqx"},
                    TakenNamesCase{"TwoTaken",
                                   {"20260102030405.vqx", "20260102030405-2.vqx"},
                                   "20260102030405-3.vqx"},
                    TakenNamesCase{"GapLeft",
                                   {"20260102030405.vqx", "20260102030405-3.vqx"},
                                   "20260102030405-2.vqx"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RecordingWriter, NamesFilesAfterTheStartTime) {
    EXPECT_EQ(RecordingWriter::recordingPath("/r", {2026, 1, 2, 3, 4, 5}),
              fs::path("/r/20260102030405.vqx"));
}

}  // namespace
}  // namespace vq
