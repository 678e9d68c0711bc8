// "none": the machine has no sound device. Opening fails exactly as it does for
// a missing or busy device, so the player takes its usual no-sound path (pictures
// only) instead of pretending to play. A silent device that accepts and finishes
// blocks is what "file:/dev/null" gives.
#include "platform/audio_out_backends.h"

namespace vq {
namespace {

class NoneAudioOut final : public AudioOut {
public:
    bool open(const AudioFormat&, BlockDoneCallback) override { return false; }
    bool write(std::span<const uint8_t>) override { return false; }
    void reset() override {}
    void close() override {}
    bool isOpen() const override { return false; }
    std::string lastError() const override { return "no sound device (audio output \"none\")"; }
};

}  // namespace

std::unique_ptr<AudioOut> makeNoneAudioOut() {
    return std::make_unique<NoneAudioOut>();
}

}  // namespace vq
