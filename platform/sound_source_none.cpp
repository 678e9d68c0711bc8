// "none": no microphone. Opening fails as it does for a missing one, so whoever
// records takes its pictures-only path.
#include "platform/sound_source_backends.h"

namespace vq {
namespace {

class NoneSoundSource final : public SoundSource {
public:
    bool open() override { return false; }
    SoundFormat format() const override { return {}; }
    bool read(std::vector<SoundBlock>&) override { return false; }
    void close() override {}
    SoundFault fault() const override { return SoundFault::None; }
    std::string lastError() const override { return "no microphone (sound source \"none\")"; }
};

}  // namespace

std::unique_ptr<SoundSource> makeNoneSoundSource() {
    return std::make_unique<NoneSoundSource>();
}

}  // namespace vq
