// The player's sound output against a sound device whose clock runs off, played
// out millisecond by millisecond on simulated time, an hour in seconds. The
// engine's own output step (feedAudioBlock, with the SoundPace it applies) feeds
// a simulated device on the test's thread; the rest is laid out as the engine's
// threads do it: the pictures are shown on their records' ticks, each record
// carries two 20 ms AMR-NB frames, decoded eight at a time as the audio decode
// thread does once more than 256 bytes wait. The device plays `ppm` millionths
// fast, silence when it has nothing, and reports each block as it ends. When
// each picture is shown, the sound the device has played is set against the
// picture's tick: that offset, in milliseconds, is what a viewer sees as the
// sound being late (more than 0) or early.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "common/clock.h"
#include "player/engine/audio.h"
#include "player/engine/engine_state.h"

namespace vq::testing_support {

struct DriftRun {
    std::vector<double> offsetsMs;  // one a picture, from the first sound played on
    int64_t blocksCorrected = 0;
    int64_t samplesGained = 0;
    // Milliseconds from 2 s on in which the device had nothing to play: the
    // gaps a fast device leaves in the sound.
    int64_t starvedMs = 0;
    bool heardAsDecoded = true;  // the samples played are the decoded ones, in order
    // Samples gained in the settling that follows the jump (its blocks), and
    // the blocks corrected after it.
    int64_t gainedSettling = 0, correctedAfter = -1;
};

struct DriftSetup {
    int32_t ppm = 0;
    int64_t seconds = 3600;
    bool correct = true;  // false: blocks go out as decoded, as before the rule
    // What the reader does at `jumpAtMs` (a seek, a file followed on...), if
    // anything: `jump(state, true)` then, `jump(state, false)` 500 ms on. The
    // records in between carry no sound, as across a gap between two files.
    int64_t jumpAtMs = -1;
    std::function<void(EngineState&, bool begins)> jump = {};
};

// A device that plays what it is given when the simulation says so.
class DriftDevice final : public AudioOut {
public:
    bool open(const AudioFormat&, BlockDoneCallback onDone) override {
        onDone_ = std::move(onDone);
        return true;
    }
    bool write(std::span<const uint8_t> block) override {
        std::vector<int16_t> samples(block.size() / 2);
        std::memcpy(samples.data(), block.data(), samples.size() * 2);
        blocks_.push_back(std::move(samples));
        return true;
    }
    void reset() override {}
    void close() override {}
    bool isOpen() const override { return true; }
    std::string lastError() const override { return {}; }

    bool idle() const { return blocks_.empty(); }
    // Plays `samples` (a fraction allowed); after each block that ends, its
    // report is handed on and `onEnd` given the block's samples.
    template <class OnEnd>
    void play(double samples, OnEnd onEnd) {
        while (samples > 0 && !blocks_.empty()) {
            const double left = double(blocks_.front().size()) - into_;
            if (samples < left) {
                into_ += samples;
                return;
            }
            samples -= left;
            const std::vector<int16_t> block = std::move(blocks_.front());
            blocks_.pop_front();
            into_ = 0;
            onDone_(ended_++);
            onEnd(block);
        }
    }
    // The share of the front block played.
    double intoFront() const {
        return blocks_.empty() ? 0 : into_ / double(blocks_.front().size());
    }

private:
    BlockDoneCallback onDone_;
    std::deque<std::vector<int16_t>> blocks_;
    double into_ = 0;
    uint64_t ended_ = 0;
};

// The decoded sound: a 440 Hz tone, 11 periods in 200 samples, so that a
// sample left out or added anywhere shows in every sample after it.
inline int16_t decodedSample(int64_t n) {
    static const std::vector<int16_t> period = [] {
        std::vector<int16_t> v(200);
        for (size_t i = 0; i < v.size(); ++i)
            v[i] = int16_t(std::lrint(12000 * std::sin(2 * M_PI * 440 * double(i) / 8000)));
        return v;
    }();
    return period[size_t(n % int64_t(period.size()))];
}

inline DriftRun simulateDrift(const DriftSetup& setup) {
    constexpr int64_t kRecordMs = 40, kFramesPerRecord = 2, kFrameSamples = 160;
    constexpr int64_t kChunkFrames = 8, kPerMs = 8;  // 8000 Hz
    ManualClock clock(0, 0);
    DriftDevice* device = nullptr;
    EngineState state(clock, {}, [&device] {
        auto d = std::make_unique<DriftDevice>();
        device = d.get();
        return d;
    });
    DriftRun run;
    if (!state.rings.allocate() || !openAudioOut(state, 8000, 1, 16) || !device)
        return run;
    state.audio.followDeviceClock = setup.correct;
    state.playing.store(1, std::memory_order_release);
    auto feed = [&state] {
        while (feedAudioBlock(state)) {
        }
    };

    int64_t silentMs = 0, framesWaiting = 0, decoded = 0, playedBlocks = 0, heard = 0;
    std::vector<int16_t> chunk(kChunkFrames * kFrameSamples);
    const double perMs = kPerMs * (1.0 + setup.ppm * 1e-6);
    bool started = false;
    int64_t jumpWritten = -1, jumpCorrected = 0, jumpGained = 0;
    bool settled = false;
    auto gained = [&state] { return state.audio.samplesGained.load(std::memory_order_acquire); };
    auto corrected = [&state] {
        return int64_t(state.audio.blocksCorrected.load(std::memory_order_acquire));
    };
    for (int64_t ms = 0; ms < setup.seconds * 1000; ++ms) {
        if (ms % kRecordMs == 0) {
            // The picture is shown as its record is handed on; its sound goes to
            // the decoder with it. Each block the device took stands for 1000
            // decoded samples, however long the rule made it.
            const double played = (double(playedBlocks) + device->intoFront()) * kBlockSamples;
            // Pictures without sound of their own move the sound's ticks on by theirs.
            if (started)
                run.offsetsMs.push_back(double(ms - silentMs) - played / kPerMs);
            const bool inJump = setup.jump && ms >= setup.jumpAtMs && ms < setup.jumpAtMs + 500;
            framesWaiting += inJump ? 0 : kFramesPerRecord;
            silentMs += inJump ? kRecordMs : 0;
            while (framesWaiting > kChunkFrames) {
                framesWaiting -= kChunkFrames;
                for (int16_t& s : chunk)
                    s = decodedSample(decoded++);
                state.rings.appendPcm(
                    std::span(reinterpret_cast<const uint8_t*>(chunk.data()), chunk.size() * 2));
            }
            feed();
        }
        if (ms == setup.jumpAtMs + 500 && setup.jump)
            setup.jump(state, false);
        if (ms == setup.jumpAtMs && setup.jump) {
            setup.jump(state, true);
            jumpWritten = state.audio.blocksWritten.load(std::memory_order_acquire);
            jumpGained = gained();
        }
        if (jumpWritten >= 0 && !settled &&
            state.audio.blocksWritten.load(std::memory_order_acquire) >=
                jumpWritten + SoundPace::kSettleBlocks) {
            settled = true;
            run.gainedSettling = gained() - jumpGained;
            jumpCorrected = corrected();
        }
        started = started || !device->idle();
        run.starvedMs += ms >= 2000 && device->idle();
        device->play(perMs, [&](const std::vector<int16_t>& block) {
            for (const int16_t s : block)
                run.heardAsDecoded = run.heardAsDecoded && s == decodedSample(heard++);
            ++playedBlocks;
            feed();  // the report wakes the output thread, which writes the next block
        });
    }
    if (settled)
        run.correctedAfter = corrected() - jumpCorrected;
    run.blocksCorrected = corrected();
    run.samplesGained = state.audio.samplesGained.load(std::memory_order_acquire);
    closeAudioOut(state);
    return run;
}

}  // namespace vq::testing_support
