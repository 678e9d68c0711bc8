#include "player/engine/sound_pace.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace vq {

SoundPace::SoundPace(int32_t sampleRate, int32_t blockSamples)
    : rate_(sampleRate), blockSamples_(blockSamples) {}

void SoundPace::restart() {
    blocks_ = 0;
    smoothed_ = 0;
    target_ = 0;
    carry_ = 0;
}

void SoundPace::reset() {
    restart();
    rateError_ = 0;
    ratio_ = 0;
}

// Within 20 ms of the level the level is left as it is: the measure wobbles
// by some 10 ms with the decoder's chunks, more on a loaded machine, and an
// exact device must be left alone.
int64_t SoundPace::deadBand() const {
    return rate_ / 50;
}

// The full 0.2 % from 60 ms off, so that the loop, some 20 s slow, stays well
// behind the smoothing and does not swing.
int64_t SoundPace::fullCorrectionAt() const {
    return rate_ * 3 / 50;
}

// Learns the level, keeping on the correction the device's clock was found to
// need meanwhile; true once the level is known.
bool SoundPace::settle(int64_t queued) {
    if (blocks_ > kStartBlocks)
        smoothed_ += (double(queued) - smoothed_) / double(blocks_ - kStartBlocks);
    if (blocks_ == kSettleBlocks)
        target_ = smoothed_;
    return blocks_ > kSettleBlocks;
}

int32_t SoundPace::nextBlock(int64_t queued) {
    ++blocks_;
    // A second of sound more or less than the level is no clock running off but
    // a stall or a burst: the level is learned again from here.
    if (blocks_ > kSettleBlocks && std::abs(double(queued) - target_) > double(rate_)) {
        restart();
        ++blocks_;
    }
    double push = 0;
    if (settle(queued)) {
        smoothed_ += (double(queued) - smoothed_) * kSmoothing;
        const double off = smoothed_ - target_;
        const double beyond = std::max(0.0, std::abs(off) - double(deadBand()));
        // More queued than the level: the device is slow, the sound late; squeeze.
        push = -std::copysign(beyond / double(fullCorrectionAt() - deadBand()), off) * kMaxRatio;
        // What stays off is the device's own rate, learned slowly and kept
        // through restarts: a seek does not change the sound card.
        rateError_ = std::clamp(rateError_ + push * kRateLearning, -kMaxRatio, kMaxRatio);
    }
    ratio_ = std::clamp(push + rateError_, -kMaxRatio, kMaxRatio);
    carry_ += ratio_ * blockSamples_;
    const auto whole = int32_t(std::trunc(carry_));
    carry_ -= whole;
    return whole;
}

void stretchBlock(std::span<const int16_t> in, std::span<int16_t> out) {
    if (in.size() == out.size()) {
        std::copy(in.begin(), in.end(), out.begin());
        return;
    }
    if (in.empty() || out.empty())
        return;
    if (out.size() == 1 || in.size() == 1) {
        std::fill(out.begin(), out.end(), in.front());
        return;
    }
    const double step = double(in.size() - 1) / double(out.size() - 1);
    for (size_t j = 0; j < out.size(); ++j) {
        const double at = double(j) * step;
        const size_t i = std::min(size_t(at), in.size() - 2);
        const double f = at - double(i);
        out[j] = int16_t(std::lrint(in[i] * (1.0 - f) + in[i + 1] * f));
    }
}

}  // namespace vq
