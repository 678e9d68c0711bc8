#include "platform/audio_out.h"

#include "platform/audio_out_backends.h"

namespace vq {

bool isPlayableFormat(const AudioFormat& f) {
    return f.sampleRate >= 1000 && f.sampleRate <= 192'000 &&
           (f.channels == 1 || f.channels == 2) && (f.bitsPerSample == 8 || f.bitsPerSample == 16);
}

std::unique_ptr<AudioOut> makeAudioOut(std::string_view name, std::string* error) {
    constexpr std::string_view kFilePrefix = "file:";
    if (name == "sdl")
        return makeSdlAudioOut();
    if (name == "none")
        return makeNoneAudioOut();
    // A NUL would silently cut the path short.
    if (name.starts_with(kFilePrefix) && name.size() > kFilePrefix.size() &&
        name.find('\0') == std::string_view::npos)
        return makeFileAudioOut(std::string(name.substr(kFilePrefix.size())));
    if (error)
        *error = "unknown audio output \"" + std::string(name) + "\" (use sdl, none or file:PATH)";
    return nullptr;
}

}  // namespace vq
