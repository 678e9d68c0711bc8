// Keeping the sound in step with the pictures when the sound device's clock runs
// a little slow or fast. The reader hands the sound on with the records, at the
// pace of their ticks; the device plays it at its own rate. What lies between
// them, the sound queued ahead of the device, is measured whenever the device
// finishes a block, when where it stands in its blocks is known. If it grows
// the device is slow and the sound falls behind the pictures; if it shrinks
// the device is fast. The rule answers with a sample or two more or fewer in a
// block, never more than 0.2 %, so that the change of pitch stays far below
// what an ear notices and nothing jumps; what stays off for long is the
// device's own rate, which is learned and kept through seeks. A fast device
// that has emptied the queue waits, silent, for the next sound and so stays in
// step by those short waits, as it always did. Pure: the audio output thread
// measures and applies, the rule decides.
#pragma once

#include <cstdint>
#include <span>

namespace vq {

class SoundPace {
public:
    // Blocks after a restart whose measures are left out: the device may wait
    // for the decoder's first chunks meanwhile (2 s of 125 ms blocks).
    static constexpr int kStartBlocks = 16;
    // The block by which the level to keep is known: the mean of the 64 (8 s)
    // after the left-out ones.
    static constexpr int kSettleBlocks = kStartBlocks + 64;
    // The share of each new measure in the smoothed level after the settling.
    static constexpr double kSmoothing = 1.0 / 64;
    // The strongest correction, as a share of the samples.
    static constexpr double kMaxRatio = 0.002;
    // The share of each block's correction that goes into the device's rate.
    static constexpr double kRateLearning = 1.0 / 640;

    // `sampleRate` of the sound; `blockSamples` taken from the queue per block.
    SoundPace(int32_t sampleRate, int32_t blockSamples);

    // Forgets the level: it is learned anew over the next blocks (a pause, a
    // seek, a replay, another file), meanwhile only the device's rate, as found
    // so far, is corrected.
    void restart();
    // Forgets the device's rate as well: another device, or the same opened anew.
    void reset();
    // `queued`: samples waiting ahead of the device as its last block ended.
    // Returns how many samples the next block gains (more than 0: stretched) or
    // loses (less than 0: squeezed).
    int32_t nextBlock(int64_t queued);

    // The correction of the last block, as a share of its samples.
    double ratio() const { return ratio_; }
    // Whether the level to keep has been learned since the last restart.
    bool settled() const { return blocks_ >= kSettleBlocks; }

private:
    bool settle(int64_t queued);
    int64_t deadBand() const;
    int64_t fullCorrectionAt() const;

    int32_t rate_;
    int32_t blockSamples_;
    int64_t blocks_ = 0;   // measures since the restart
    double smoothed_ = 0;  // the level, averaged
    double target_ = 0;    // the level to keep, once settled
    double ratio_ = 0;
    double rateError_ = 0;  // the device's rate off, as a share; kept by restart
    double carry_ = 0;      // the fraction of a sample not yet added or dropped
};

// `in` spread over `out` by linear interpolation between neighbouring samples;
// the first and last samples stay where they are, so blocks join without a
// step. A copy when both are the same length.
void stretchBlock(std::span<const int16_t> in, std::span<int16_t> out);

}  // namespace vq
