/*
 * Turns a start-up name into a sound backend, and can wrap a device so that failed opens are
 * reported. "sdl" and "none" are matched first; any other name must parse as a file output, so
 * that parser also words the error for unknown names. The wrapper owns its device and passes every
 * call through, adding a step only to open.
 */
#include "platform/audio_out.h"

#include "platform/audio_out_backends.h"

#include <charconv>
#include <utility>

namespace vq {

// These limits keep blockAlign() between 1 and 4 and bytesPerSecond() at 1000 or more, so a
// backend that checks here first can divide by both.
bool isPlayableFormat(const AudioFormat& f) {
    return f.sampleRate >= 1000 && f.sampleRate <= 192'000 &&
           (f.channels == 1 || f.channels == 2) && (f.bitsPerSample == 8 || f.bitsPerSample == 16);
}

std::optional<FileOutName> parseFileOutName(std::string_view name, std::string* error) {
    constexpr std::string_view kFilePrefix = "file:", kPpm = ",ppm=";
    auto refuse = [&](std::string why) -> std::optional<FileOutName> {
        if (error)
            *error = std::move(why);
        return std::nullopt;
    };
    // A NUL would silently cut the path short.
    if (!name.starts_with(kFilePrefix) || name.size() == kFilePrefix.size() ||
        name.find('\0') != std::string_view::npos)
        return refuse("unknown audio output \"" + std::string(name) +
                      "\" (use sdl, none or file:PATH)");
    std::string_view path = name.substr(kFilePrefix.size());
    FileOutName out;
    // The last ",ppm=" counts, so "file:a,ppm=b,ppm=5" means the path "a,ppm=b" at 5 ppm.
    if (const size_t at = path.rfind(kPpm); at != std::string_view::npos) {
        const std::string_view value = path.substr(at + kPpm.size());
        const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), out.ppm);
        // from_chars stops at the first character it cannot use, so the end is compared too:
        // "-200" passes, "5x" and "+5" do not.
        if (value.empty() || ec != std::errc{} || end != value.data() + value.size() ||
            out.ppm < -kMaxFileOutPpm || out.ppm > kMaxFileOutPpm)
            return refuse("bad clock error in \"" + std::string(name) +
                          "\" (ppm=N: a whole number from -100000 to 100000)");
        path = path.substr(0, at);
        // "file:,ppm=5" passes the length test above yet leaves no path.
        if (path.empty())
            return refuse("no file in \"" + std::string(name) + "\"");
    }
    out.path = std::string(path);
    return out;
}

std::unique_ptr<AudioOut> makeAudioOut(std::string_view name, std::string* error) {
    if (name == "sdl")
        return makeSdlAudioOut();
    if (name == "none")
        return makeNoneAudioOut();
    if (const auto file = parseFileOutName(name, error))
        return makeFileAudioOut(file->path, SteadyPlayClock::instance(), file->ppm);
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
        // The reason is read straight after the failed open, before another call can replace it.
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
    // Null passes through, so a caller can wrap first and test once.
    if (!device)
        return nullptr;
    return std::make_unique<FailureTellingAudioOut>(std::move(device), std::move(onFailure));
}

}  // namespace vq
