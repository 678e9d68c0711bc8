// The microphone beside the camera, for the capture thread: the source is opened
// with the camera and read once a loop pass, never waiting; while a recording is
// on, its blocks go into a SoundEncoder whose frames the frame encoder asks for,
// record by record, up to the moment each record's picture was taken. The sound
// thus ends where the picture was taken. A file cut in a recording goes on with
// the same encoder; the frame encoder leaves out what comes before the new file's
// first picture, so that each file's sound begins with its picture.
//
// A microphone that goes away or delivers nothing is one fault, told once; from
// then on silence fills the time up to each pass, so the pictures keep their
// sound in step, and the microphone is opened again every kSoundRetryNs. Sound
// that is kSoundLateNs late is silence too, whatever the microphone says.
//
// Capture thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/clock.h"
#include "platform/sound_source.h"
#include "recorder/level_meter.h"
#include "recorder/sound_encoder.h"

namespace vq {

using SoundFactory = std::function<std::unique_ptr<SoundSource>()>;

// How often a failed microphone is opened again.
inline constexpr int64_t kSoundRetryNs = 2'000'000'000;
// How late sound may arrive before its time is filled with silence.
inline constexpr int64_t kSoundLateNs = 200'000'000;
// How long an open microphone may deliver nothing before it counts as failed.
inline constexpr int64_t kSoundSilentNs = 2'000'000'000;

class SoundCapture {
public:
    explicit SoundCapture(Clock& clock) : clock_(clock) {}
    SoundCapture(const SoundCapture&) = delete;
    SoundCapture& operator=(const SoundCapture&) = delete;

    // Before open: where the microphone comes from; empty, no sound at all.
    void use(SoundFactory make) { make_ = std::move(make); }
    bool wanted() const { return bool(make_); }

    // With the camera. A microphone that cannot be opened is a fault like one
    // that went away.
    void open();
    void close();
    bool isOpen() const { return opened_; }

    // Once a loop pass: what arrived, into the recording and the meter. True the
    // first time the microphone fails (or cannot be opened) since open: the caller
    // tells it, with faultText.
    bool poll();
    std::string faultText() const { return faultText_; }

    // A recording begins or ends: its sound starts at its first picture. Before the
    // pictures the encoder still holds are drained, padToNow gives them silence for
    // the sound that has not arrived: nothing after it joins this recording.
    void beginRecording();
    void padToNow();
    void endRecording();
    bool recording() const { return encoder_ != nullptr; }
    // The sound of a record whose picture was taken at `pictureNs`.
    std::vector<uint8_t> takeUntil(int64_t pictureNs);

    // The peak of the latest sound, in dB, while it is recorded; else none.
    std::optional<double> levelDb() const;

private:
    void openSource();
    void readSource(int64_t now);
    void take(const SoundBlock& block);
    void fillSilence(int64_t untilNs);
    void fail();

    Clock& clock_;
    SoundFactory make_;
    std::unique_ptr<SoundSource> source_;
    SoundFormat format_{8000, 1};  // the first source's, which the encoders are opened for
    bool formatKnown_ = false;
    bool opened_ = false;
    bool failed_ = false;         // the source delivers no more: silence instead
    bool told_ = false;           // the fault was told since open
    int64_t retryAtNs_ = 0;       // when a failed source is opened again
    bool encoderFailed_ = false;  // a recording's sound could not be encoded
    int64_t arrivedNs_ = 0;       // when a block last arrived, or the source opened
    int64_t soundEndNs_ = 0;      // where the sound delivered so far ends
    std::string faultText_;
    std::unique_ptr<SoundEncoder> encoder_;  // while a recording is on
    LevelMeter meter_;
    std::vector<SoundBlock> blocks_;  // reused by each read
};

}  // namespace vq
