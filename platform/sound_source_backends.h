// The microphone backends behind makeSoundSource, one a file, and the watch they
// share for a source that never delivers.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.h"
#include "platform/sound_source.h"

namespace vq {

// How long an open source may deliver nothing before it counts as Silent.
inline constexpr int64_t kSilentAfterNs = 2'000'000'000;

// Whether a source has delivered anything since it opened, and whether it has kept
// quiet for too long. Owned by the source's thread, like the source.
class SilenceWatch {
public:
    void opened(int64_t nowNs) {
        openedNs_ = nowNs;
        delivered_ = false;
    }
    void delivered() { delivered_ = true; }
    bool silent(int64_t nowNs) const { return !delivered_ && nowNs - openedNs_ >= kSilentAfterNs; }

private:
    int64_t openedNs_ = 0;
    bool delivered_ = false;
};

// The simulated microphone on `clock`, which outlives it. `options` is what follows
// "test:" (empty for a 440 Hz tone); null, with the reason in *error, for options it
// does not take.
std::unique_ptr<SoundSource> makeTestSoundSource(std::string_view options, Clock& clock,
                                                 std::string* error = nullptr);
// A source of the PulseAudio server (or PipeWire's, through pipewire-pulse):
// "default" or a source's name.
std::unique_ptr<SoundSource> makePulseSoundSource(std::string name);
std::vector<SoundSourceInfo> listPulseSources(std::string* error);
// No microphone: never opens.
std::unique_ptr<SoundSource> makeNoneSoundSource();

}  // namespace vq
