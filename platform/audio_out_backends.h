// The sound backends behind makeAudioOut, one a file.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/audio_out.h"
#include "platform/play_clock.h"

namespace vq {

// The default output of SDL2's audio subsystem.
std::unique_ptr<AudioOut> makeSdlAudioOut();
// A WAV file at `path` of what would have been played, consumed at the real rate
// as `clock` tells it, or `ppm` millionths faster (slower when below 0), as a
// sound card whose crystal is off; the clock outlives the device.
std::unique_ptr<AudioOut> makeFileAudioOut(std::string path,
                                           PlayClock& clock = SteadyPlayClock::instance(),
                                           int32_t ppm = 0);

// What "file:PATH" or "file:PATH,ppm=N" names.
struct FileOutName {
    std::string path;
    int32_t ppm = 0;
};
inline constexpr int32_t kMaxFileOutPpm = 100'000;
// Nothing, with the reason in *error, when `name` is no file output or its ppm
// is not a whole number from -kMaxFileOutPpm to kMaxFileOutPpm.
std::optional<FileOutName> parseFileOutName(std::string_view name, std::string* error);
// No sound device at all.
std::unique_ptr<AudioOut> makeNoneAudioOut();

}  // namespace vq
