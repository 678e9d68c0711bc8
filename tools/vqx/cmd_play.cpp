// vqx play and vqx frame: the player engine without a window, drawing into an
// off-screen video surface.
#include <QGuiApplication>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>

#include "common/bmp_file.h"
#include "common/record_scanner.h"
#include "platform/audio_out.h"
#include "player/engine/player.h"
#include "tools/vqx/args.h"
#include "tools/vqx/backlog_clock.h"
#include "tools/vqx/commands.h"

namespace vq::vqx {
namespace {

constexpr const char* kPlayHelp = R"(usage: vqx play FILE [--fast] [--size WxH] [--audio NAME]

Plays FILE with the player engine into an off-screen video area of W x H
(default 332x236), in real time, or with --fast without the pacing sleeps.
Returns when the file has ended and prints records, decoded, drawn and the
wall time; exits 1 when no picture was drawn. --audio: sdl (default; no sound where no device opens), file:PATH
(a WAV of what was played) or none; file:PATH,ppm=N plays N millionths fast (slow when N
is below 0, from -100000 to 100000), as a sound card whose clock is off.
)";

constexpr const char* kFrameHelp = R"(usage: vqx frame FILE --at PERCENT [--size WxH] OUT.bmp

Seeks to PERCENT (1 to 99) of FILE, lets the picture settle for one group of
pictures and writes the video area as a 24-bit BMP.
)";

struct QtForTools {
    int argc = 1;
    char name[4] = "vqx";
    char* argv[2] = {name, nullptr};
    std::unique_ptr<QGuiApplication> app;
    QtForTools() {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        app = std::make_unique<QGuiApplication>(argc, argv);
    }
};

// What a tool waits for takes milliseconds; the bound only ends a wait that never will.
constexpr int kToolWaitMs = 30'000;

// Until `pred` holds or the time is up. What the callers wait for is raised on
// `signal` by the thread that makes it true: the player's observerWake for the
// engine moving on, its endWake for a thread's end alone.
template <typename Pred>
bool waitUntil(WakeSignal& signal, int timeoutMs, Pred pred) {
    return signal.waitUntilFor(std::chrono::milliseconds(timeoutMs), pred);
}

// Records a file holds, counted the way the reader walks it.
uint64_t countRecords(const std::string& path) {
    RecordScanner scanner;
    uint64_t n = 0;
    if (scanner.open(path))
        while (scanner.next())
            ++n;
    return n;
}

// Opens and closes the device once, as the engine will: false where it cannot open.
bool deviceOpens(AudioOut& device) {
    if (!device.open(AudioFormat{8000, 1, 16}, [](uint64_t) {}))
        return false;
    device.close();
    return true;
}

// The engine keeps only the first 252 characters of a path, which may name another file.
int failLongPath(const char* command) {
    return fail(command, "the path is longer than the player's " +
                             std::to_string(Player::kMaxPathLength) + " characters");
}

std::optional<std::pair<int, int>> sizeOption(const Args& args) {
    return parseSize(args.value("size").value_or("332x236"));
}

}  // namespace

bool drawPictureAt(const std::string& path, int32_t percent, Surface& area) {
    QtForTools qt;
    BacklogClock fast;
    Player player(fast);
    fast.engine = &player;
    auto surface = std::make_shared<Surface>(area.width(), area.height());
    // The seek is taken before the first record: asked for after the open, it could
    // come after the reader had read a short file to its end. The pictures drawn are
    // counted as it is taken, for the same reason.
    std::atomic<int64_t> drawnAtSeek{-1};
    player.onSeekTaken = [&](int32_t) {
        drawnAtSeek.store(player.drawnCount.load(std::memory_order_acquire),
                          std::memory_order_release);
        player.observerWake.raise();
    };
    player.open(path, surface, surface->bounds(), percent);
    const bool seeked = waitUntil(player.observerWake, kToolWaitMs,
                                  [&] { return drawnAtSeek.load(std::memory_order_acquire) >= 0; });
    const int64_t after = drawnAtSeek.load(std::memory_order_acquire);
    // A seek lands mid-group: let one group of pictures (10) pass to reach a key picture.
    const bool drawn = seeked && waitUntil(player.observerWake, kToolWaitMs, [&] {
                           const int64_t count = player.drawnCount.load();
                           return count >= after + 11 || (!player.readerRunning() && count > after);
                       });
    player.playPause();  // hold the picture
    {
        auto lock = surface->lock();
        area.copyFrom(*surface, 0, 0, area.width(), area.height(), 0, 0);
    }
    player.close();
    return drawn;
}

int runPlay(int argc, char** argv) {
    Args args(argc, argv, {"fast"});
    if (args.helpAsked())
        return std::fputs(kPlayHelp, stdout), 0;
    if (!args.only({"fast", "size", "audio"}) || args.positional().size() != 1)
        return fail("play", args.ok() ? "expects one recording (try --help)" : args.error(), 2);
    const auto size = sizeOption(args);
    if (!size)
        return fail("play", "--size must be WxH, each from 2 to 8192", 2);
    const std::string path = args.positional()[0];
    const auto recording = judgeRecording(path);
    if (!recording)
        return 1;
    if (recording->empty)
        return fail("play", path + ": no picture to play");
    const uint64_t records = countRecords(path);
    if (path.size() > Player::kMaxPathLength)
        return failLongPath("play");
    const std::string audioName = args.value("audio").value_or("sdl");
    std::string audioError;
    auto probe = makeAudioOut(audioName, &audioError);
    if (!probe)
        return fail("play", audioError, 2);

    // Probed once here: with no device the engine plays without sound, and there is
    // no sound to wait for at the end.
    const bool soundPlays = deviceOpens(*probe);
    probe.reset();
    if (!soundPlays && audioName != "none")
        std::fprintf(stderr, "vqx play: no sound: %s cannot be opened\n", audioName.c_str());
    QtForTools qt;
    BacklogClock fast;
    SystemClock real;
    const bool isFast = args.has("fast");
    Player player(isFast ? static_cast<Clock&>(fast) : real, openFileSource,
                  [audioName] { return makeAudioOut(audioName); });
    fast.engine = &player;
    auto surface = std::make_shared<Surface>(size->first, size->second);
    const auto start = std::chrono::steady_clock::now();
    player.open(path, surface, surface->bounds());
    waitUntil(player.endWake, 24 * 3600 * 1000, [&] { return !player.readerRunning(); });
    // The decoder finishes what the reader handed on, to its last byte, then the
    // picture count settles; one that never opened takes nothing.
    if (!fast.decoderNeverOpened())
        waitUntil(player.observerWake, 10'000, [&] { return player.rings.videoUnread() == 0; });
    if (fast.decoderNeverOpened() ||
        (player.rings.videoUnread() > 0 && !player.decodersReady.load())) {
        player.close();
        return fail("play", "the video decoder did not open; nothing was played");
    }
    // The sound plays out: the reader ended only once its sound was all decoded, the
    // last block made whole; every block handed to the device and finished.
    waitUntil(player.observerWake, 10'000, [&] {
        return !soundPlays ||
               (player.rings.pcmBlocksWaiting() == 0 && player.rings.audioUnread() <= kAudioChunk &&
                player.audio.blocksWritten.load() == player.audio.blocksDone.load());
    });
    // Settled: no new picture for 50 ms (the pictures the decoder held back included).
    uint32_t drawn = player.drawnCount.load();
    const auto another = [&] { return player.drawnCount.load() != drawn; };
    while (waitUntil(player.observerWake, 50, another))
        drawn = player.drawnCount.load();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    player.close();
    std::printf("records: %llu\ndecoded: %u\ndrawn: %u\naudio_blocks: %d\nwall_ms: %.0f\n",
                (unsigned long long)records, player.decodedCount.load(), player.drawnCount.load(),
                player.audio.blocksWritten.load(), seconds * 1000);
    if (isFast && seconds > 0)
        std::printf("pictures_per_second: %.1f\n", player.drawnCount.load() / seconds);
    if (player.drawnCount.load() == 0)
        return fail("play", path + ": no picture could be decoded");
    return 0;
}

int runFrame(int argc, char** argv) {
    Args args(argc, argv);
    if (args.helpAsked())
        return std::fputs(kFrameHelp, stdout), 0;
    if (!args.only({"at", "size"}) || args.positional().size() != 2)
        return fail("frame", args.ok() ? "expects FILE and OUT.bmp (try --help)" : args.error(), 2);
    const auto size = sizeOption(args);
    const auto percent = parseInteger(args.value("at").value_or(""), 1, 99);
    if (!size || !percent)
        return fail("frame", "--at must be 1 to 99 and --size WxH", 2);
    const std::string path = args.positional()[0];
    const auto recording = judgeRecording(path);
    if (!recording)
        return 1;
    if (recording->empty)
        return fail("frame", path + ": no picture to draw");
    if (path.size() > Player::kMaxPathLength)
        return failLongPath("frame");

    Surface area(size->first, size->second);
    if (!drawPictureAt(path, int32_t(*percent), area))
        return fail("frame", "no picture was drawn after the seek");
    if (!writeBmpFile(args.positional()[1], encodeBmp(area, area.bounds())))
        return fail("frame", "cannot write " + args.positional()[1]);
    return 0;
}

}  // namespace vq::vqx
