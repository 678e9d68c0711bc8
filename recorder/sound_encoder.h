// The microphone's blocks into the AMR-NB frames of the records' audio parts: 8000
// samples a second, mono, 12.2 kbit/s, 20 ms a frame. The sound is laid on the
// pictures' time line by its stamps, not by how many samples arrived, so that a
// microphone whose clock runs fast or slow against the monotonic clock stays in step
// for hours: libswresample stretches or squeezes it smoothly, and fills a stretch the
// stamps say is missing with silence.
//
// Used by one thread: the capture thread adds blocks and takes a record's frames.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "common/av_handles.h"
#include "platform/sound_source.h"

struct SwrContext;

namespace vq {

// How closely the sound follows its stamps.
struct SoundSync {
    // Largest share by which the sound is stretched or squeezed (0.002: 2 ms a
    // second); 0 leaves a drifting clock to the steps below.
    double maxStretch = 0.002;
    // How far the sound may stray before it is stretched: less is stamp jitter.
    double slackSeconds = 0.001;
    // A stray beyond this (a block missing, stamps that step) is mended at once,
    // by silence or by cutting. Above what a drifting clock builds up while it is
    // being stretched, so that drift never steps.
    double stepSeconds = 0.015;
};

struct SwrFree {
    void operator()(SwrContext* s) const;
};
using SwrPtr = std::unique_ptr<SwrContext, SwrFree>;

class SoundEncoder {
public:
    SoundEncoder() = default;
    SoundEncoder(const SoundEncoder&) = delete;
    SoundEncoder& operator=(const SoundEncoder&) = delete;
    ~SoundEncoder();

    // Once, before anything else. False, with a one-line `error`, when the resampler or the AMR-NB
    // encoder cannot be opened for `format`.
    bool open(SoundFormat format, std::string& error, SoundSync sync = {});

    // Takes the block; sound from before the first picture is dropped.
    void add(const SoundBlock& block);

    // The whole frames, back to back, of sound captured since the previous call and
    // before the picture taken at `pictureNs` (CLOCK_MONOTONIC, like the blocks'
    // stamps). The first call sets where the sound begins and returns nothing, so
    // the first record's sound starts at its picture. Frames whose sound has not
    // arrived yet go with a later record.
    std::vector<uint8_t> takeUntil(int64_t pictureNs);

    // Samples the resampler has given out since the first picture.
    int64_t samplesOut() const { return samplesOut_; }
    // Frames encoded since the first picture, taken or not.
    int64_t framesEncoded() const { return framesEncoded_; }

private:
    struct Frame {
        int64_t index = 0;  // 20 ms frames since the first picture
        std::vector<uint8_t> bytes;
    };

    bool openEncoder(std::string& error);
    void start(int64_t pictureNs);
    void convert(const SoundBlock& block);
    void keepBeforeStart(const SoundBlock& block);
    void encodeWhole();
    int64_t blockEndNs(const SoundBlock& block) const;

    SoundFormat format_;
    SwrPtr resampler_;
    CodecContextPtr encoder_;
    FramePtr frame_;
    PacketPtr packet_;

    bool ready_ = false;  // opened whole
    bool started_ = false;
    int64_t startNs_ = 0;             // the first picture's moment
    std::deque<SoundBlock> early_;    // blocks added before the first picture
    std::vector<int16_t> resampled_;  // 8 kHz samples not yet a whole frame
    std::vector<int16_t> outBuffer_;  // the resampler's output, reused
    std::deque<Frame> frames_;        // encoded, not yet taken
    int64_t samplesOut_ = 0;
    int64_t framesEncoded_ = 0;
};

}  // namespace vq
