// The video decode thread: takes video from the VideoRing, decodes it (H.264 units
// or an H.263 byte stream), converts each picture to BGR24 at the size that fits
// the video area, and composes it with the record time onto the target surface.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "common/av_handles.h"
#include "common/surface.h"

namespace vq {

class Player;

inline constexpr size_t kVideoInputSize = 192'000;
inline constexpr size_t kH263Window = 8192;

struct FittedSize {
    int32_t width = 0;
    int32_t height = 0;
};

// Largest size with the picture's aspect ratio inside `target`, each side then
// rounded up to a multiple of 4.
FittedSize fitToTarget(int32_t codedWidth, int32_t codedHeight, const Rect& target);

// The decoders and picture buffers. Written by the video thread only; the audio
// decode thread uses `audioCodecCtx` once `decodersReady` is set.
struct VideoDecodeState {
    CodecContextPtr videoCodecCtx;
    CodecContextPtr audioCodecCtx;
    ParserPtr h263Parser;
    FramePtr decodedPicture;
    PacketPtr packet;
    SwsPtr converter;
    std::vector<uint8_t> convertedBuffer;  // fitted BGR24, rows top first
    std::vector<uint8_t> flippedPicture;   // the same, rows bottom first
    FittedSize fitted;
    std::unique_ptr<Surface> composeSurface;  // the video area, composed off screen
    std::vector<uint8_t> input =
        std::vector<uint8_t>(kVideoInputSize + AV_INPUT_BUFFER_PADDING_SIZE);
    bool drainPending = false;  // units sent since the decoder last gave back all it held
};

// Body of the video decode thread.
void videoDecodeMain(Player& player);

bool openDecoders(Player& player);
void freeDecoders(Player& player);
// Draws the flipped picture, centred on black, with the record time at the top.
void composePicture(Player& player);

}  // namespace vq
