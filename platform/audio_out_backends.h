// The sound backends behind makeAudioOut, one a file.
#pragma once

#include <memory>
#include <string>

#include "platform/audio_out.h"
#include "platform/play_clock.h"

namespace vq {

// The default output of SDL2's audio subsystem.
std::unique_ptr<AudioOut> makeSdlAudioOut();
// A WAV file at `path` of what would have been played, consumed at the real rate
// as `clock` tells it; the clock outlives the device.
std::unique_ptr<AudioOut> makeFileAudioOut(std::string path,
                                           PlayClock& clock = SteadyPlayClock::instance());
// No sound device at all.
std::unique_ptr<AudioOut> makeNoneAudioOut();

}  // namespace vq
