/*
 * Reads a microphone once per poll and passes its blocks to the level meter and, during a
 * recording, to the encoder. Real sound and made-up silence both go through take, which moves
 * soundEndNs_ forward; that mark tells fillSilence how much time is still uncovered. A source that
 * fails is dropped and opened again from poll after a delay, while the encoder lives on, so a
 * recording outlasts the gap.
 */
#include "recorder/sound_capture.h"

#include <algorithm>

namespace vq {
namespace {

constexpr int64_t kNsPerSecond = 1'000'000'000;

}  // namespace

void SoundCapture::open() {
    if (!make_)
        return;
    opened_ = true;
    told_ = false;
    encoderFailed_ = false;
    faultText_.clear();
    // Silence is reckoned from here, so a microphone that never opens still yields a sound line
    // that starts at the opening.
    soundEndNs_ = clock_.monotonicNs();
    openSource();
}

void SoundCapture::openSource() {
    source_ = make_();
    if (!source_ || !source_->open()) {
        faultText_ = source_ ? source_->lastError() : "no microphone";
        fail();
        return;
    }
    const SoundFormat f = source_->format();
    // A recording's encoder takes the format it was opened for, and no other.
    if (encoder_ && (f.sampleRate != format_.sampleRate || f.channels != format_.channels)) {
        faultText_ = "the microphone came back with another sample format";
        fail();
        return;
    }
    format_ = f;
    failed_ = false;
    arrivedNs_ = clock_.monotonicNs();
}

void SoundCapture::close() {
    if (source_)
        source_->close();
    source_.reset();
    encoder_.reset();
    meter_.clear();
    opened_ = false;
    failed_ = false;
}

void SoundCapture::fail() {
    if (source_)
        source_->close();
    source_.reset();
    // faultText_ must be set before this call by whoever finds the fault, since the source that
    // could explain it is released here.
    failed_ = true;
    retryAtNs_ = clock_.monotonicNs() + kSoundRetryNs;
}

bool SoundCapture::poll() {
    if (!opened_)
        return false;
    const int64_t now = clock_.monotonicNs();
    if (failed_ && now >= retryAtNs_)
        openSource();
    if (!failed_)
        readSource(now);
    // Sound later than any microphone's delay will not come: silence keeps the records
    // in step meanwhile, and what comes after all is laid over it.
    fillSilence(failed_ ? now : now - kSoundLateNs);
    // told_ is cleared only by open, so failed retries later on, or a second kind of fault, do not
    // return true again.
    if ((failed_ || encoderFailed_) && !told_) {
        told_ = true;
        return true;
    }
    return false;
}

void SoundCapture::readSource(int64_t now) {
    blocks_.clear();
    const bool delivering = source_->read(blocks_);
    for (const SoundBlock& block : blocks_)
        take(block);
    // Blocks read just before a failure are still used, and only an actual block restarts the wait
    // for silence.
    if (!blocks_.empty())
        arrivedNs_ = now;
    if (!delivering) {
        faultText_ = source_->lastError();
        fail();
    } else if (now - arrivedNs_ >= kSoundSilentNs) {
        faultText_ = "the microphone delivers nothing";
        fail();
    }
}

void SoundCapture::take(const SoundBlock& block) {
    const int64_t frames = int64_t(block.samples.size()) / format_.channels;
    // The end never moves back: a late block lying wholly within time already filled leaves it
    // where it was.
    soundEndNs_ =
        std::max(soundEndNs_, block.capturedNs + frames * kNsPerSecond / format_.sampleRate);
    meter_.add(block, format_);
    if (encoder_)
        encoder_->add(block);
}

// Silence from where the sound ends up to `untilNs`, stamped to follow on exactly.
void SoundCapture::fillSilence(int64_t untilNs) {
    // At 8000 samples a second a gap of 10 ms gives 80 frames. A gap shorter than one frame rounds
    // to 0 and waits for a later pass; a negative one means the sound already reaches past
    // `untilNs`.
    const int64_t frames = (untilNs - soundEndNs_) * format_.sampleRate / kNsPerSecond;
    if (frames <= 0)
        return;
    SoundBlock silence;
    silence.samples.assign(size_t(frames * format_.channels), 0);
    silence.capturedNs = soundEndNs_;
    take(silence);
}

void SoundCapture::beginRecording() {
    if (!opened_)
        return;
    meter_.clear();
    encoder_ = std::make_unique<SoundEncoder>();
    std::string error;
    if (!encoder_->open(format_, error)) {
        encoder_.reset();
        faultText_ = error;
        // The recording goes on without sound, and the next poll reports the fault unless one was
        // told already.
        encoderFailed_ = true;
    }
}

void SoundCapture::padToNow() {
    if (encoder_)
        fillSilence(clock_.monotonicNs());
}

void SoundCapture::endRecording() {
    encoder_.reset();
}

std::vector<uint8_t> SoundCapture::takeUntil(int64_t pictureNs) {
    return encoder_ ? encoder_->takeUntil(pictureNs) : std::vector<uint8_t>{};
}

std::optional<double> SoundCapture::levelDb() const {
    if (!encoder_)
        return std::nullopt;
    return meter_.peakDb();
}

}  // namespace vq
