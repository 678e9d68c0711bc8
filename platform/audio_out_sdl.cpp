// "sdl": the default sound output through SDL2's audio subsystem alone. SDL's
// audio thread asks for samples through fill(); it is given queued blocks in
// order, and silence when none is waiting. A block counts as finished once its
// last byte has been handed over. Finished blocks are reported from a notifier
// thread of our own, so a slow callback never holds up SDL's audio thread, and a
// device that stops asking (unplugged) still lets reset report what it held.
#include <SDL.h>
#include <alsa/asoundlib.h>

#include <cstring>
#include <mutex>

#include "platform/audio_out_backends.h"
#include "platform/audio_out_queue.h"

namespace vq {
namespace {

// 256 sample frames: 32 ms at 8000 Hz, so a reset cuts the sound that quickly.
constexpr Uint16 kDeviceFrames = 256;

// SDL counts its subsystem users itself; each open holds one.
struct SdlAudioSubsystem {
    SdlAudioSubsystem() : ok(SDL_InitSubSystem(SDL_INIT_AUDIO) == 0) {}
    ~SdlAudioSubsystem() {
        if (ok)
            SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }
    SdlAudioSubsystem(const SdlAudioSubsystem&) = delete;
    SdlAudioSubsystem& operator=(const SdlAudioSubsystem&) = delete;
    const bool ok;
};

// Closing waits for SDL's audio thread, so no fill() runs after it.
struct SdlAudioDevice {
    SdlAudioDevice() = default;
    ~SdlAudioDevice() {
        if (id != 0)
            SDL_CloseAudioDevice(id);
    }
    SdlAudioDevice(const SdlAudioDevice&) = delete;
    SdlAudioDevice& operator=(const SdlAudioDevice&) = delete;
    SDL_AudioDeviceID id = 0;
};

// Everything that lives from open to close. Destroyed in reverse order: the
// device (no more fills), then the notifier (last reports), then the subsystem.
struct Session {
    explicit Session(BlockDoneCallback onDone) : notifier(std::move(onDone)) {}

    static void SDLCALL fillThunk(void* self, Uint8* stream, int len) {
        static_cast<Session*>(self)->fill(std::span(stream, static_cast<size_t>(len)));
    }

    // SDL's audio thread.
    void fill(std::span<uint8_t> out) {
        std::lock_guard lock(mutex);
        const BlockQueue::Pulled pulled = queue.pull(out);
        std::memset(out.data() + pulled.bytes, silence, out.size() - pulled.bytes);
        notifier.post(pulled.finished);
    }

    SdlAudioSubsystem subsystem;
    CompletionNotifier notifier;
    std::mutex mutex;
    BlockQueue queue;     // owner pushes and clears, SDL's audio thread pulls; under mutex
    uint8_t silence = 0;  // owner, before the device starts
    SdlAudioDevice device;
};

class SdlAudioOut final : public AudioOut {
public:
    ~SdlAudioOut() override { close(); }

    bool open(const AudioFormat& format, BlockDoneCallback onDone) override {
        if (session_)
            return fail("already open");
        if (!isPlayableFormat(format))
            return fail("unsupported sound format");
        auto session = std::make_unique<Session>(std::move(onDone));
        if (!session->subsystem.ok)
            return fail(std::string("no SDL audio: ") + SDL_GetError());
        format_ = format;
        SDL_AudioSpec want{};
        want.freq = format.sampleRate;
        want.format = format.bitsPerSample == 16 ? AUDIO_S16LSB : AUDIO_U8;
        want.channels = static_cast<Uint8>(format.channels);
        want.samples = kDeviceFrames;
        want.callback = &Session::fillThunk;
        want.userdata = session.get();
        SDL_AudioSpec have{};
        // No changes allowed: SDL converts to whatever the hardware wants, so the
        // callback always sees this format and its silence value.
        session->silence = format.bitsPerSample == 16 ? 0 : 0x80;
        session->device.id = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
        if (session->device.id == 0)
            return fail(std::string("cannot open the sound device: ") + SDL_GetError());
        SDL_PauseAudioDevice(session->device.id, 0);
        session_ = std::move(session);
        lastError_.clear();
        return true;
    }

    bool write(std::span<const uint8_t> block) override {
        if (!session_ || block.empty() || block.size() % size_t(format_.blockAlign()) != 0)
            return false;
        std::lock_guard lock(session_->mutex);
        session_->queue.push(block);
        return true;
    }

    // What SDL has already taken (under one device buffer) still sounds.
    void reset() override {
        if (!session_)
            return;
        {
            std::lock_guard lock(session_->mutex);
            session_->notifier.post(session_->queue.clear());
        }
        session_->notifier.drain();
    }

    void close() override {
        if (!session_)
            return;
        reset();
        session_.reset();
    }

    bool isOpen() const override { return session_ != nullptr; }
    std::string lastError() const override { return lastError_; }

private:
    bool fail(std::string why) {
        lastError_ = std::move(why);
        return false;
    }

    AudioFormat format_;
    std::string lastError_;
    std::unique_ptr<Session> session_;
};

// ALSA's library prints its own errors unless given a handler; SDL loads the same
// library, so the handler set here holds for SDL's use of it too.
void ignoreAlsaError(const char*, int, const char*, int, const char*, ...) {}

}  // namespace

void letSoundLibrariesLog(bool on) {
    snd_lib_error_set_handler(on ? nullptr : &ignoreAlsaError);
}

std::unique_ptr<AudioOut> makeSdlAudioOut() {
    return std::make_unique<SdlAudioOut>();
}

}  // namespace vq
