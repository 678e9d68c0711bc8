// The capture thread recording the simulated microphone on the manual clock: each
// record's audio part ends where its picture was taken, a beep is heard where the
// picture of its moment is, each file cut from a recording has its sound in step, and a
// microphone that goes away is told once while pictures and silence go on.
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "common/amr_frame.h"
#include "platform/sound_source_backends.h"
#include "tests/recorder/amr_testing.h"
#include "tests/recorder/capture_fixture.h"

namespace vq::capture_testing {
namespace {

using namespace amr_testing;

constexpr int64_t kFrameMs = 20;  // of sound, an AMR-NB frame
constexpr int64_t kToleranceMs = 20;

struct SoundRecord {
    uint32_t tick = 0;
    int64_t frames = 0;  // AMR-NB frames in its audio part
};

struct SoundFile {
    std::vector<SoundRecord> records;
    std::vector<uint8_t> amr;  // the audio parts joined
};

SoundFile readSound(const fs::path& path) {
    SoundFile out;
    RecordScanner scanner;
    EXPECT_TRUE(scanner.open(path)) << scanner.error();
    while (auto r = scanner.next()) {
        SoundRecord record{r->header.tick, 0};
        for (size_t at = 0; at < r->audio.size(); at += amrFrameSize(r->audio[at]))
            ++record.frames;
        out.records.push_back(record);
        out.amr.insert(out.amr.end(), r->audio.begin(), r->audio.end());
    }
    EXPECT_EQ(scanner.end(), ScanEnd::Eof) << path;
    return out;
}

// How far the sound of records up to each one strays from the time their pictures
// span, at worst, over files that follow each other: milliseconds.
int64_t worstStrayMs(const std::vector<SoundFile>& files) {
    int64_t worst = 0, frames = 0;
    const uint32_t firstTick = files.front().records.front().tick;
    for (const SoundFile& f : files)
        for (const SoundRecord& r : f.records) {
            frames += r.frames;
            const int64_t elapsedMs = uint32_t(r.tick - firstTick);
            worst = std::max(worst, std::abs(frames * kFrameMs - elapsedMs));
        }
    return worst;
}

class CaptureSoundTest : public CaptureTest {
protected:
    void SetUp() override {
        CaptureTest::SetUp();
        state_.recordingClosed = [this](const fs::path& path) { closed_.push_back(path); };
        // Small pictures: the encoding is what these tests cost.
        state_.captureHeight = 120;
        state_.captureWidth = 160;
    }

    void useMicrophone(const std::string& options) {
        state_.makeSound = [this, options] { return makeTestSoundSource(options, clock_); };
    }

    // Connects (which opens the microphone, at openTick_) and starts recording.
    CameraCapture& start() {
        state_.recording = 1;
        CameraCapture& c = make();
        openTick_ = clock_.tickMs();
        EXPECT_TRUE(c.connectCamera());
        c.startLoop();
        return c;
    }
    void recordFor(CameraCapture& c, uint32_t ms) {
        const uint32_t from = clock_.tickMs();
        while (clock_.tickMs() - from < ms)
            grab(c);
    }
    // As the record button does: the pass that sees it drains the encoder.
    void stop(CameraCapture& c) {
        state_.recording = 0;
        grab(c);
        c.finishLoop();
    }
    std::vector<SoundFile> files() const {
        std::vector<SoundFile> out;
        for (const fs::path& path : closed_)
            out.push_back(readSound(path));
        return out;
    }
    int reportsOf(std::string_view start) const {
        int n = 0;
        for (const std::string& line : link_.reported())
            n += line.starts_with(start);
        return n;
    }

    // A beep `beepMs` after the microphone opened is heard, counted from the file's
    // first picture, where the picture taken at its moment is, within `toleranceMs`.
    void expectBeepHeard(const SoundFile& f, int64_t beepMs, int64_t toleranceMs) const {
        SCOPED_TRACE(beepMs);
        const std::vector<float> pcm = decodeAmr(f.amr);
        const int64_t expectedMs = int32_t(openTick_ + uint32_t(beepMs) - f.records[0].tick);
        const int64_t expected = expectedMs * kAmrSampleRate / 1000;
        const auto heard = beepFrom(pcm, expected - kAmrSampleRate / 2, 50'000'000);
        ASSERT_TRUE(heard.has_value());
        EXPECT_LE(std::abs(*heard - expected), toleranceMs * kAmrSampleRate / 1000)
            << "heard at " << *heard << ", picture at " << expected;
    }
    // Each file's sound begins with its first picture and keeps step with its ticks.
    static void expectEachInStepOnItsOwn(const std::vector<SoundFile>& files) {
        for (const SoundFile& f : files) {
            EXPECT_EQ(f.records.front().frames, 0);
            EXPECT_LE(worstStrayMs({f}), kToleranceMs);
        }
    }

    uint32_t openTick_ = 0;
    std::vector<fs::path> closed_;
};

// ---- sound beside the pictures ------------------------------------------------

struct ClockCase {
    const char* name;
    const char* microphone;
};

void PrintTo(const ClockCase& c, std::ostream* out) {
    *out << c.name;
}

class SoundInStepTest : public CaptureSoundTest, public ::testing::WithParamInterface<ClockCase> {};

// Beeps 1.5 s and 25 s after the microphone opened: each is heard, counted from the
// first picture, where the record of a picture taken at its moment begins.
TEST_P(SoundInStepTest, EveryRecordsSoundEndsAtItsPictureAndBeepsAreWhereTheirPicturesAre) {
    useMicrophone(GetParam().microphone);
    CameraCapture& c = start();
    recordFor(c, 30'000);
    stop(c);
    const std::vector<SoundFile> recorded = files();
    ASSERT_EQ(recorded.size(), 1u);
    const SoundFile& f = recorded.front();
    ASSERT_GT(f.records.size(), 500u);
    EXPECT_LE(worstStrayMs(recorded), kToleranceMs);

    for (const int64_t beepMs : {1'500, 25'000})
        expectBeepHeard(f, beepMs, kToleranceMs);
    EXPECT_EQ(state_.soundLosses.load(), 0);
    EXPECT_EQ(reportsOf("microphone"), 0);
}

INSTANTIATE_TEST_SUITE_P(Clocks, SoundInStepTest,
                         ::testing::Values(ClockCase{"True", "beeps=1.5,25"},
                                           ClockCase{"Fast",
                                                     "beeps=1.5,25:ppm=300:rate=48000:channels=2"},
                                           ClockCase{"Slow", "beeps=1.5,25:ppm=-300:rate=44100"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A cut at the minute: each file's sound begins with its first picture, as players
// start it there, so the file after the cut is in step on its own; the sound between
// the two pictures at the cut, one picture's interval, is in neither.
TEST_F(CaptureSoundTest, EachFileOfACutRecordingHasItsSoundInStep) {
    useMicrophone("beeps=65");
    CameraCapture& c = start();
    c.cutEvery(1);
    recordFor(c, 70'000);
    stop(c);
    const std::vector<SoundFile> recorded = files();
    ASSERT_EQ(recorded.size(), 2u);
    expectEachInStepOnItsOwn(recorded);
    // The beep in the second file is heard where its picture is, within the sound frame
    // that spans the cut: the file's sound begins with the first whole frame after its
    // first picture, taken up to 20 ms before it. (Before, the cut file began with the
    // sound since the last picture of the one before: every beep a picture's interval
    // and more late.)
    expectBeepHeard(recorded[1], 65'000, kToleranceMs + kFrameMs);
}

// Recording again starts the sound afresh at the new file's first picture.
TEST_F(CaptureSoundTest, RecordingAgainStartsTheSoundAtItsFirstPicture) {
    useMicrophone("");
    CameraCapture& c = start();
    recordFor(c, 3'000);
    state_.recording = 0;
    recordFor(c, 2'000);
    state_.recording = 1;
    recordFor(c, 3'000);
    stop(c);
    const std::vector<SoundFile> recorded = files();
    ASSERT_EQ(recorded.size(), 2u);
    expectEachInStepOnItsOwn(recorded);
}

// ---- a microphone in trouble ------------------------------------------------

class MicrophoneTroubleTest : public CaptureSoundTest,
                              public ::testing::WithParamInterface<ClockCase> {};

TEST_P(MicrophoneTroubleTest, IsToldOnceWhilePicturesAndSilenceGoOn) {
    useMicrophone(GetParam().microphone);
    CameraCapture& c = start();
    recordFor(c, 10'000);
    const uint64_t grabs = camera_.framesDelivered();
    stop(c);
    const std::vector<SoundFile> recorded = files();
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0].records.size(), grabs) << "every picture recorded";
    EXPECT_LE(worstStrayMs(recorded), kToleranceMs);
    EXPECT_EQ(reportsOf("microphone lost: "), 1);
    EXPECT_EQ(state_.soundLosses.load(), 1);
    EXPECT_EQ(state_.recordingFailed.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(Faults, MicrophoneTroubleTest,
                         ::testing::Values(ClockCase{"Gone", "gone=2"},
                                           ClockCase{"NeverDelivers", "stalled"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CaptureSoundTest, TheLossIsOnTheStatusLine) {
    useMicrophone("gone=1");
    CameraCapture& c = start();
    recordFor(c, 1'500);
    EXPECT_EQ(state_.statusText.get(), kSoundLostText);
    stop(c);
}

TEST_F(CaptureSoundTest, WithoutAMicrophoneRecordsCarryNoSound) {
    CameraCapture& c = start();
    recordFor(c, 2'000);
    stop(c);
    const std::vector<SoundFile> recorded = files();
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_GT(recorded[0].records.size(), 30u);
    EXPECT_TRUE(recorded[0].amr.empty());
}

}  // namespace
}  // namespace vq::capture_testing
