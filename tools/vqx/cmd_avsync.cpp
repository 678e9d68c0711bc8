// vqx avsync: how far the sound of a recording stands from its pictures, measured
// on a recording of a flash and a beep at each whole second (the test camera's
// "test:flash" scene with the test microphone's "ticks", or a beep played into
// the sound server). The pictures and the sound are decoded here; common/av_offsets
// finds the flashes and beeps and pairs them.
#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "common/amr_decoder.h"
#include "common/amr_frame.h"
#include "common/av_handles.h"
#include "common/av_offsets.h"
#include "common/export/export_timing.h"
#include "common/export/record_walk.h"
#include "player/engine/video_decoder.h"
#include "tools/vqx/args.h"
#include "tools/vqx/commands.h"

namespace vq::vqx {
namespace {

constexpr const char* kAvsyncHelp = R"(usage: vqx avsync FILE

Measures how far the sound of FILE stands from its pictures, for a recording of
a light that flashes and a beep that sounds at the same moments, once a second:
  vqrecord --camera test:flash --sound test:ticks --record 30 --no-window
(or a beep played into the sound server at each whole second of the monotonic
clock, recorded through the server's microphone).

A flash begins at the first bright picture after a dark one, timed by its record's
tick. Flashes that come once a second on that clock, as the test camera's do, are
put on their common phase, which is pinned down far closer than the 50 ms between
pictures; the last line says how closely. A beep begins where the sound's energy
rises above its noise floor, timed by its sample's place in the sound, which
begins at the first record. Each flash is paired with the beep within half a
second of where the offset before puts it (the first flash: of the flash itself),
so that a drift is followed, and one line a pair gives the offset in ms, sound
minus picture: positive when the sound comes late. Then the median offset and the drift, the
least-squares slope of the offsets over time, in ms an hour.

Exits 1 with one line when no flash or no beep is found.
)";

// Mean luma of a decoded picture, 0 to 255: its first plane.
double meanLuma(const AVFrame& f) {
    if (f.width <= 0 || f.height <= 0 || !f.data[0])
        return 0;
    uint64_t sum = 0;
    for (int y = 0; y < f.height; ++y) {
        const uint8_t* row = f.data[0] + ptrdiff_t(y) * f.linesize[0];
        for (int x = 0; x < f.width; ++x)
            sum += row[x];
    }
    return double(sum) / (double(f.width) * f.height);
}

struct Decoded {
    std::vector<PictureLuma> pictures;
    std::vector<float> sound;
    bool anySound = false;
    int64_t firstMs = 0;  // the first record's tick, where the sound begins
};

// Every picture with its time, in the order shown, and the sound joined; nothing
// after saying why.
std::optional<Decoded> decodeRecording(const std::string& path) {
    RecordWalk walk;
    if (!walk.open(path)) {
        refuseFile(walk.error());
        return std::nullopt;
    }
    const RecordingFileHeader& h = walk.fileHeader();
    VideoDecoder video;
    AmrDecoder sound;
    if (!video.open(h.codec, h.extradata, h.width, h.height) || !sound.open()) {
        fail("avsync", "cannot open the decoders");
        return std::nullopt;
    }
    Decoded d;
    std::vector<uint32_t> recordTicks;
    std::vector<size_t> pictureRecords;
    std::vector<double> lumas;
    const auto onPicture = [&](const AVFrame& f) { lumas.push_back(meanLuma(f)); };
    WalkSink sink;
    sink.record = [&](const WalkRecord& r) { recordTicks.push_back(r.header.tick); };
    sink.picture = [&](std::span<const uint8_t> picture, size_t record) {
        pictureRecords.push_back(record);
        video.decode(picture, onPicture);
    };
    sink.soundFrame = [&](std::span<const uint8_t> frame, size_t) {
        d.anySound = true;
        sound.decode(frame, d.sound);
    };
    while (walk.step(sink)) {
    }
    video.drain(onPicture);
    // Pictures are stamped in the order taken and leave the decoder in that order,
    // while records carry them in decoding order: the k-th shown takes the k-th
    // smallest time. Times stay on the ticks' own line, whose whole seconds are the
    // test camera's flashes.
    const std::vector<int64_t> recordMs = unwrapTicks(recordTicks);
    d.firstMs = recordTicks.empty() ? 0 : int64_t{recordTicks.front()};
    std::vector<int64_t> pictureMs;
    for (const size_t record : pictureRecords)
        if (record < recordMs.size())
            pictureMs.push_back(d.firstMs + recordMs[record]);
    std::sort(pictureMs.begin(), pictureMs.end());
    for (size_t k = 0; k < std::min(pictureMs.size(), lumas.size()); ++k)
        d.pictures.push_back({pictureMs[k], lumas[k]});
    return d;
}

std::string signedMs(double ms, int decimals = 1) {
    char text[32];
    std::snprintf(text, sizeof text, "%+.*f ms", decimals, ms);
    return text;
}

// Flash times from the first record on.
void printReport(const AvSyncReport& r, int64_t firstMs) {
    for (const AvOffset& o : r.offsets)
        std::printf("flash at %.3f s: %s\n", (o.pictureMs - double(firstMs)) / 1000,
                    signedMs(o.offsetMs()).c_str());
    std::printf("pairs: %zu of %zu flashes and %zu beeps\n", r.offsets.size(), r.flashes.ms.size(),
                r.beeps);
    std::printf("median: %s (positive: sound late)\n", signedMs(r.medianMs).c_str());
    if (r.driftMsPerHour)
        std::printf("drift: %s an hour\n", signedMs(*r.driftMsPerHour, 0).c_str());
    else
        std::printf("drift: unknown (pairs less than a second apart)\n");
    if (r.flashes.onWholeSeconds)
        std::printf(
            "flash timing: at the clock's whole seconds, which the pictures agree "
            "with to %.1f ms\n",
            r.flashes.resolutionMs);
    else if (r.flashes.onCommonPhase)
        std::printf("flash timing: up to %.1f ms late (one phase, once a second)\n",
                    r.flashes.resolutionMs);
    else
        std::printf("flash timing: each up to %.1f ms late (its first bright picture)\n",
                    r.flashes.resolutionMs);
}

}  // namespace

int runAvsync(int argc, char** argv) {
    Args args(argc, argv);
    if (args.helpAsked())
        return std::fputs(kAvsyncHelp, stdout), 0;
    if (!args.only({}) || args.positional().size() != 1)
        return fail("avsync", args.ok() ? "expects FILE (try --help)" : args.error(), 2);
    const std::string path = args.positional()[0];
    const auto recording = judgeRecording(path);
    if (!recording)
        return 1;
    if (recording->empty)
        return fail("avsync", path + ": no picture to measure");
    const auto decoded = decodeRecording(path);
    if (!decoded)
        return 1;
    if (!decoded->anySound)
        return fail("avsync", path + ": no sound to measure");
    std::string error;
    const auto report = measureAvSync(decoded->pictures, decoded->sound, kAmrSampleRate,
                                      double(decoded->firstMs), error);
    if (!report)
        return fail("avsync", path + ": " + error);
    printReport(*report, decoded->firstMs);
    return 0;
}

}  // namespace vq::vqx
