// The video decode thread: takes video from the VideoRing, decodes it (H.264 units
// or an H.263 byte stream), converts each picture at the size that fits the video
// area straight into the composition of that area, adds the record time and copies
// the area onto the target surface.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "common/av_handles.h"
#include "common/recording_format.h"
#include "common/surface.h"
#include "player/engine/picture_compose.h"

namespace vq {

class EngineState;

// The input of a file up to 640 x 480; a larger file's holds its largest body.
inline constexpr size_t kVideoInputSize = 192'000;
// Pictures above 640 x 480 decode on two threads. Frame threads: each picture is one
// slice as the recorder encodes it, so slice threads would leave one core idle; the
// frame threads hold back one picture more, which the drain at the end gives back.
inline constexpr int64_t kOneThreadPixels = 640 * 480;
inline constexpr size_t kH263Window = 8192;

// The decoders and picture buffers. Written by the video thread only; the audio
// decode thread uses `audioCodecCtx` once `decodersReady` is set.
struct VideoDecodeState {
    CodecContextPtr videoCodecCtx;
    CodecContextPtr audioCodecCtx;
    ParserPtr h263Parser;
    FramePtr decodedPicture;
    PacketPtr packet;
    SwsPtr converter;  // to the fitted size, into the composition's pixels
    FittedSize fitted;
    std::unique_ptr<Surface> composeSurface;  // the video area, composed off screen
    ComposeScratch composeScratch;
    std::vector<uint8_t> input =
        std::vector<uint8_t>(kVideoInputSize + AV_INPUT_BUFFER_PADDING_SIZE);
    bool drainPending = false;  // units sent since the decoder last gave back all it held
    uint32_t resetsSeen = 0;    // the ring's seek count the decoder state belongs to
    bool awaitingKey = false;   // after a seek: nothing drawn before a key picture
    // H.263: the time of the record where the picture the parser gathers begins.
    std::optional<RecordTime> pictureTime;
    bool pictureBegun = false;  // pictureTime is known
};

// Body of the video decode thread.
void videoDecodeMain(EngineState& state);

// Two frame threads for a picture larger than kOneThreadPixels, else one.
void useThreadsFor(AVCodecContext& c);
bool openDecoders(EngineState& state);
void freeDecoders(EngineState& state);
// Composes `frame`, converted and centred on black, with the record time at the
// top, and copies it onto the target in one copy.
void composePicture(EngineState& state, const AVFrame& frame);

}  // namespace vq
