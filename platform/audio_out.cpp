#include "platform/audio_out.h"

#include "platform/audio_out_backends.h"

#include <utility>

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

namespace {

class FailureTellingAudioOut final : public AudioOut {
public:
    FailureTellingAudioOut(std::unique_ptr<AudioOut> device,
                           std::function<void(const std::string&)> onFailure)
        : device_(std::move(device)), onFailure_(std::move(onFailure)) {}

    bool open(const AudioFormat& format, BlockDoneCallback onDone) override {
        const bool opened = device_->open(format, std::move(onDone));
        if (!opened && onFailure_)
            onFailure_(device_->lastError());
        return opened;
    }
    bool write(std::span<const uint8_t> block) override { return device_->write(block); }
    void reset() override { device_->reset(); }
    void close() override { device_->close(); }
    bool isOpen() const override { return device_->isOpen(); }
    std::string lastError() const override { return device_->lastError(); }

private:
    std::unique_ptr<AudioOut> device_;
    std::function<void(const std::string&)> onFailure_;
};

}  // namespace

std::unique_ptr<AudioOut> tellingFailedOpens(std::unique_ptr<AudioOut> device,
                                             std::function<void(const std::string&)> onFailure) {
    if (!device)
        return nullptr;
    return std::make_unique<FailureTellingAudioOut>(std::move(device), std::move(onFailure));
}

}  // namespace vq
