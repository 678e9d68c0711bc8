// Listens to a microphone for SECONDS and prints, for each beep heard, how far its
// onset lies from the nearest whole second of CLOCK_MONOTONIC, in ms, one a line:
// with second_beeps playing into the sink the microphone hears, that is how far
// the microphone's stamps stand from the moments the sound was played.
//
// usage: beep_onsets_probe SOURCE SECONDS
#include <time.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "common/av_offsets.h"
#include "platform/sound_source.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: beep_onsets_probe SOURCE SECONDS\n");
        return 2;
    }
    std::string error;
    const auto source = vq::makeSoundSource(argv[1], &error);
    if (!source || !source->open()) {
        std::fprintf(stderr, "cannot open %s: %s\n", argv[1],
                     source ? source->lastError().c_str() : error.c_str());
        return 1;
    }
    const vq::SoundFormat format = source->format();
    const size_t wanted = size_t(std::atof(argv[2]) * format.sampleRate);
    std::vector<float> samples;
    int64_t firstNs = -1;
    std::vector<vq::SoundBlock> blocks;
    // Ends when SECONDS of sound have come, or the source fails.
    while (samples.size() < wanted) {
        blocks.clear();
        if (!source->read(blocks)) {
            std::fprintf(stderr, "%s: %s\n", argv[1], source->lastError().c_str());
            return 1;
        }
        for (const vq::SoundBlock& b : blocks) {
            if (firstNs < 0)
                firstNs = b.capturedNs;
            for (size_t i = 0; i < b.samples.size(); i += size_t(format.channels))
                samples.push_back(float(b.samples[i]) / 32768.0f);
        }
        // Polling a source that never blocks: a few ms between looks.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    source->close();
    const std::vector<double> onsets =
        vq::findBeepOnsets(samples, format.sampleRate, double(firstNs) / 1e6);
    for (const double ms : onsets)
        std::printf("%.2f\n", ms - std::round(ms / 1000) * 1000);
    return onsets.empty() ? 1 : 0;
}
