/*
 * Picks a backend by name, fixed names first; any other name goes to the sound server's backend
 * unchecked, so a microphone that does not exist fails only at open().
 */
#include "platform/sound_source.h"

#include "platform/sound_source_backends.h"

namespace vq {

std::unique_ptr<SoundSource> makeSoundSource(std::string_view name, std::string* error) {
    // Static because the test source keeps a reference to it for as long as it lives.
    static SystemClock systemClock;
    constexpr std::string_view kTestPrefix = "test:";
    if (name == "none")
        return makeNoneSoundSource();
    if (name == "test")
        return makeTestSoundSource({}, systemClock, error);
    // "test:ppm=300" hands on "ppm=300"; a bare "test:" hands on nothing and acts like "test".
    if (name.starts_with(kTestPrefix))
        return makeTestSoundSource(name.substr(kTestPrefix.size()), systemClock, error);
    // A NUL would cut the name short on its way to the server.
    if (!name.empty() && name != "list" && name.find('\0') == std::string_view::npos)
        return makePulseSoundSource(std::string(name));
    if (error)
        *error = "no sound source called \"" + std::string(name) + "\"";
    return nullptr;
}

std::vector<SoundSourceInfo> listSoundSources(std::string* error) {
    return listPulseSources(error);
}

}  // namespace vq
