// How far the recorder's sound drifts from its pictures over a long recording,
// when the microphone's clock runs off: the simulated microphone beeping at each
// whole second ("ticks", its sample clock off by --ppm) through the recorder's
// SoundEncoder, records taken every 50 ms on a manual clock as the capture thread
// takes them, the AMR-NB decoded as a player decodes it, and the offsets against
// the flash scene's whole seconds measured as vqx avsync measures them.
//   avsync_bench --ppm N [--seconds 3600]
// Prints "avsync_drift ppm=N seconds=S pairs=P median_ms=M drift_ms_per_hour=D".
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/amr_decoder.h"
#include "common/amr_frame.h"
#include "common/av_offsets.h"
#include "common/clock.h"
#include "platform/sound_source_backends.h"
#include "platform/test_flash_scene.h"
#include "recorder/sound_encoder.h"

int main(int argc, char** argv) {
    long ppm = 0, seconds = 3600;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string arg = argv[i];
        if (arg == "--ppm")
            ppm = std::atol(argv[i + 1]);
        else if (arg == "--seconds")
            seconds = std::atol(argv[i + 1]);
    }
    // 37 ms past a whole second, so pictures do not fall on the flashes' starts.
    vq::ManualClock clock(1'765'790'000, 5037);
    std::string error;
    const auto source = vq::makeTestSoundSource("ticks:ppm=" + std::to_string(ppm), clock, &error);
    vq::SoundEncoder encoder;
    vq::AmrDecoder decoder;
    if (!source || !source->open() || !encoder.open(source->format(), error) || !decoder.open()) {
        std::fprintf(stderr, "avsync_bench: %s\n", error.c_str());
        return 1;
    }
    std::vector<vq::PictureLuma> pictures;
    std::vector<float> sound;
    std::vector<vq::SoundBlock> blocks;
    for (long k = 0; k < seconds * 20; ++k) {
        clock.advanceMs(50);
        blocks.clear();
        source->read(blocks);
        for (const vq::SoundBlock& b : blocks)
            encoder.add(b);
        const int64_t ns = clock.monotonicNs();
        pictures.push_back({int64_t{clock.tickMs()}, vq::TestFlashScene::litAt(ns) ? 235.0 : 16.0});
        const std::vector<uint8_t> frames = encoder.takeUntil(ns);
        for (size_t at = 0; at < frames.size(); at += vq::amrFrameSize(frames[at]))
            decoder.decode(std::span(frames).subspan(
                               at, std::min(frames.size() - at, vq::amrFrameSize(frames[at]))),
                           sound);
    }
    const auto report =
        vq::measureAvSync(pictures, sound, vq::kAmrSampleRate, double(pictures.front().ms), error);
    if (!report || !report->driftMsPerHour) {
        std::fprintf(stderr, "avsync_bench: %s\n", error.c_str());
        return 1;
    }
    std::printf(
        "avsync_drift ppm=%ld seconds=%ld pairs=%zu median_ms=%.1f drift_ms_per_hour=%.1f\n", ppm,
        seconds, report->offsets.size(), report->medianMs, *report->driftMsPerHour);
    return 0;
}
