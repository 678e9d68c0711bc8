// The whole playback path on one input: the reader hands the recording to the
// rings (on this thread, seeks from the input), then the video decode thread and
// the audio decode thread decode, convert and compose it onto a small surface in
// a target rectangle chosen by the input, some of which lie partly off the surface.
// Each input is bounded to about 200 ms: the video thread's 100 ms pause after
// opening its decoders, then what is left of the time for decoding.
#include <chrono>
#include <thread>

#include "player/engine/audio.h"
#include "player/engine/reader.h"
#include "player/engine/video_decode.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/fuzz/fuzz_targets.h"

namespace vq::fuzz {
namespace {

using Ms = std::chrono::milliseconds;
constexpr Ms kOpenWait{130};     // openDecoders, tried once
constexpr Ms kDecodeBudget{90};  // after the pause that follows the opening

struct View {
    int32_t surfaceWidth, surfaceHeight;
    Rect rect;
};

// Small areas keep conversion cheap; the odd ones test fitting and clipping.
constexpr View kViews[] = {
    {64, 48, {0, 0, 64, 48}},     {33, 17, {0, 0, 33, 17}},   {48, 48, {5, 3, 43, 47}},
    {40, 30, {-7, -5, 50, 38}},   {16, 16, {10, 10, 30, 30}}, {1, 1, {0, 0, 1, 1}},
    {24, 24, {0, 0, 0, 0}},       {24, 24, {20, 20, 4, 4}},   {30, 90, {0, 0, 30, 90}},
    {90, 20, {-100, 0, 190, 20}},
};

template <typename Pred>
bool waitUntil(Pred done, Ms limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(Ms(1));
    }
    return true;
}

// Everything the decoders could still take has been taken.
bool drained(Player& p) {
    return p.rings.videoUnread() == 0 && p.rings.audioUnread() <= kAudioChunk;
}

void decodeWithWorkers(Player& player) {
    std::thread video([&] { videoDecodeMain(player); });
    std::thread audio;
    if (waitUntil([&] { return player.decodersReady.load() != 0; }, kOpenWait)) {
        audio = std::thread([&] { audioDecodeMain(player); });
        // The video thread pauses 100 ms after opening, then decodes what it finds.
        std::this_thread::sleep_for(Ms(100));
        waitUntil([&] { return drained(player); }, kDecodeBudget);
    }
    player.requestStop();
    video.join();
    if (audio.joinable())
        audio.join();
}

}  // namespace

int playback(const uint8_t* data, size_t size) {
    setUpProcess();
    const PlayScript script = parseScript(std::span(data, size));
    const View& view = kViews[script.view % std::size(kViews)];
    Player& player = FuzzPlayer::instance().start(script);
    auto surface = std::make_shared<Surface>(view.surfaceWidth, view.surfaceHeight);
    player.setTarget(surface, view.rect);

    readerMain(player, "fuzz.vqx");
    if (player.codecChosen.load(std::memory_order_acquire))
        decodeWithWorkers(player);
    check(player.drawnCount.load() <= player.decodedCount.load(), "more drawn than decoded");
    return 0;
}

}  // namespace vq::fuzz
