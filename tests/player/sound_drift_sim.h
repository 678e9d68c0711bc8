// The player's sound path against a sound device whose clock runs off, played
// out millisecond by millisecond on simulated time, an hour in well under a
// second. The pictures are shown on their records' ticks; each record carries
// two 20 ms AMR-NB frames, decoded eight at a time as the audio decode thread
// does once more than 256 bytes wait; the output keeps at most two 1000-sample
// blocks at the device, each shaped by SoundPace as the audio output thread
// does. The device plays `ppm` millionths fast, silence when it has nothing.
// When each picture is shown, the sound the device has played is set against
// the picture's tick: that offset, in milliseconds, is what a viewer sees as
// the sound being late (more than 0) or early.
#pragma once

#include <cmath>
#include <cstdint>
#include <deque>
#include <vector>

#include "player/engine/sound_pace.h"

namespace vq::testing_support {

struct DriftRun {
    std::vector<double> offsetsMs;  // one a picture, from the first sound played on
    int64_t blocksCorrected = 0;
    int64_t samplesGained = 0;
    bool samplesUnchanged = true;  // every block went out as it came in
    // Milliseconds from 2 s on in which the device had nothing to play: the
    // gaps a fast device tears into the sound.
    int64_t starvedMs = 0;
};

struct DriftSetup {
    int32_t ppm = 0;
    int64_t seconds = 3600;
    bool correct = true;  // false: blocks go out as decoded, as before the rule
};

inline DriftRun simulateDrift(const DriftSetup& setup) {
    constexpr int64_t kRecordMs = 40, kFramesPerRecord = 2, kFrameSamples = 160;
    constexpr int64_t kChunkFrames = 8, kBlock = 1000, kPerMs = 8;  // 8000 Hz
    struct Block {
        int64_t out;    // samples the device plays
        int64_t input;  // decoded samples they stand for
    };
    SoundPace pace(8000, int32_t(kBlock));
    DriftRun run;
    int64_t framesWaiting = 0, pcm = 0;
    std::deque<Block> device;
    double intoFront = 0;    // output samples of the front block played
    double playedInput = 0;  // decoded samples of the finished blocks
    const double perMs = kPerMs * (1.0 + setup.ppm * 1e-6);
    bool started = false;
    // What was queued ahead as the last block ended: the output thread measures
    // then, when where the device is in its blocks is known.
    int64_t levelAtEnd = 0;

    auto feed = [&] {
        while (device.size() < 2 && pcm >= kBlock) {
            const int32_t extra = setup.correct ? pace.nextBlock(levelAtEnd) : 0;
            run.blocksCorrected += extra != 0;
            run.samplesGained += extra;
            run.samplesUnchanged = run.samplesUnchanged && extra == 0;
            pcm -= kBlock;
            device.push_back({kBlock + extra, kBlock});
        }
    };
    auto play = [&](double samples) {
        while (samples > 0 && !device.empty()) {
            const double left = double(device.front().out) - intoFront;
            if (samples < left) {
                intoFront += samples;
                return;
            }
            samples -= left;
            playedInput += double(device.front().input);
            device.pop_front();
            intoFront = 0;
            levelAtEnd = pcm + int64_t(device.size()) * kBlock;
            feed();  // the done report lets the output thread write the next block
        }
    };
    auto playedNow = [&] {
        if (device.empty())
            return playedInput;
        const Block& b = device.front();
        return playedInput + intoFront * double(b.input) / double(b.out);
    };

    for (int64_t ms = 0; ms < setup.seconds * 1000; ++ms) {
        if (ms % kRecordMs == 0) {
            // The picture is shown as its record is handed on; its sound goes to
            // the decoder with it.
            if (started)
                run.offsetsMs.push_back(double(ms) - playedNow() / kPerMs);
            framesWaiting += kFramesPerRecord;
            while (framesWaiting > kChunkFrames) {
                framesWaiting -= kChunkFrames;
                pcm += kChunkFrames * kFrameSamples;
            }
            feed();
        }
        started = started || !device.empty();
        run.starvedMs += ms >= 2000 && device.empty();
        play(perMs);
    }
    return run;
}

}  // namespace vq::testing_support
