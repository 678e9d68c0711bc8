// "file:PATH": a stand-in sound device that writes what it plays to a WAV file.
// A thread of its own takes the blocks at the real rate (2000 bytes of 8000 Hz
// mono 16-bit last 125 ms), so a caller that keeps two blocks queued sees the
// same timing as on a sound card. Only played blocks go into the file: when the
// queue runs dry the device would play silence, but no silence is written, and a
// block cut short by reset is left out whole. Each open starts the file anew.
// The rate is kept by a PlayClock, so tests can move the time by hand, and may be
// set off by so many ppm, as a sound card's crystal is.
#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include "common/byte_order.h"
#include "platform/audio_out_backends.h"
#include "platform/audio_out_queue.h"
#include "platform/play_clock.h"

namespace vq {
namespace {

constexpr size_t kWavHeaderSize = 44;
// The RIFF size field counts everything after itself and must fit 32 bits.
constexpr uint64_t kMaxWavData = 0xFFFF'FFFFull - (kWavHeaderSize - 8);

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

std::array<uint8_t, kWavHeaderSize> wavHeader(const AudioFormat& f, uint32_t dataBytes) {
    std::array<uint8_t, kWavHeaderSize> h{};
    auto tag = [&h](size_t at, const char(&text)[5]) { std::copy(text, text + 4, h.begin() + at); };
    tag(0, "RIFF");
    writeU32le(h, 4, static_cast<uint32_t>(kWavHeaderSize - 8 + dataBytes));
    tag(8, "WAVE");
    tag(12, "fmt ");
    writeU32le(h, 16, 16);  // size of the PCM format chunk
    writeU16le(h, 20, 1);   // PCM
    writeU16le(h, 22, static_cast<uint16_t>(f.channels));
    writeU32le(h, 24, static_cast<uint32_t>(f.sampleRate));
    writeU32le(h, 28, static_cast<uint32_t>(f.bytesPerSecond()));
    writeU16le(h, 32, static_cast<uint16_t>(f.blockAlign()));
    writeU16le(h, 34, static_cast<uint16_t>(f.bitsPerSample));
    tag(36, "data");
    writeU32le(h, 40, dataBytes);
    return h;
}

// A PCM WAV file being written: a header with empty sizes first, the samples,
// then the sizes filled in by finish.
class WavFile {
public:
    bool create(const std::string& path, const AudioFormat& format) {
        format_ = format;
        file_.reset(std::fopen(path.c_str(), "wb"));
        return file_ && put(wavHeader(format_, 0));
    }

    void append(std::span<const uint8_t> samples) {
        if (dataBytes_ + samples.size() > kMaxWavData) {
            failed_ = true;  // the file is full; the device plays on
            return;
        }
        if (put(samples))
            dataBytes_ += static_cast<uint32_t>(samples.size());
    }

    // False when any write failed or the file could not be completed.
    bool finish() {
        bool ok = !failed_ && std::fseek(file_.get(), 0, SEEK_SET) == 0 &&
                  put(wavHeader(format_, dataBytes_));
        return std::fclose(file_.release()) == 0 && ok;
    }

private:
    bool put(std::span<const uint8_t> bytes) {
        if (std::fwrite(bytes.data(), 1, bytes.size(), file_.get()) == bytes.size())
            return true;
        failed_ = true;
        return false;
    }

    FilePtr file_;
    AudioFormat format_;
    uint32_t dataBytes_ = 0;
    bool failed_ = false;
};

// Everything that lives from open to close.
struct Session {
    Session(WavFile file, const AudioFormat& f, BlockDoneCallback onDone, PlayClock& c,
            int32_t clockPpm)
        : format(f),
          ppm(clockPpm),
          clock(c),
          wav(std::move(file)),
          notifier(std::move(onDone)),
          clockLink(c, mutex, wake),
          player([this] { run(); }) {}
    ~Session() { stop(); }

    void stop() {
        {
            std::lock_guard lock(mutex);
            stopping = true;
        }
        wake.notify_one();
        if (player.joinable())
            player.join();
    }

    // A clock `ppm` millionths fast takes its samples that much sooner.
    PlayClock::Duration playTime(size_t bytes) const {
        const int64_t nominal =
            static_cast<int64_t>(bytes) * 1'000'000'000 / format.bytesPerSecond();
        const auto ns =
            ppm == 0
                ? nominal
                : static_cast<int64_t>(static_cast<long double>(nominal) * 1e6L / (1e6L + ppm));
        return std::chrono::duration_cast<PlayClock::Duration>(std::chrono::nanoseconds(ns));
    }

    // Plays the front block until its last sample is due, unless reset or stop
    // takes it away first. A block starts where the one before ended, however late
    // this thread wakes, unless it was written after that (a dry spell, a reset):
    // then it starts when it was written.
    void run() {
        std::unique_lock lock(mutex);
        PlayClock::TimePoint lastEnd{};
        while (!stopping) {
            if (queue.empty()) {
                wake.wait(lock);  // ends at a write or stop (owner)
                continue;
            }
            const uint64_t index = leftQueue;
            const auto end = std::max(writtenAt.front(), lastEnd) + playTime(queue.front().size());
            // Ends at the block's end on the clock, a reset or stop (owner).
            if (clock.waitUntil(lock, wake, end, [&] { return stopping || leftQueue != index; }))
                continue;
            wav.append(queue.front());
            queue.pop();
            writtenAt.pop_front();
            ++leftQueue;
            lastEnd = end;
            notifier.post(1);
        }
    }

    const AudioFormat format;
    const int32_t ppm;
    PlayClock& clock;
    WavFile wav;  // the play thread while it runs, then the owner
    CompletionNotifier notifier;
    std::mutex mutex;
    std::condition_variable wake;  // writes, resets and stop, to the play thread
    BlockQueue queue;              // owner pushes, play thread pops, reset clears; under mutex
    std::deque<PlayClock::TimePoint> writtenAt;  // the queue's blocks' write times; as queue
    uint64_t leftQueue = 0;     // blocks played or dropped; play thread and reset, under mutex
    bool stopping = false;      // owner, under mutex
    PlayClock::Link clockLink;  // after mutex and wake, before the thread that waits
    std::thread player;         // last: starts once the fields above exist
};

class FileAudioOut final : public AudioOut {
public:
    FileAudioOut(std::string path, PlayClock& clock, int32_t ppm)
        : path_(std::move(path)), clock_(clock), ppm_(ppm) {}
    ~FileAudioOut() override { close(); }

    bool open(const AudioFormat& format, BlockDoneCallback onDone) override {
        if (session_)
            return fail("already open");
        if (!isPlayableFormat(format))
            return fail("unsupported sound format");
        WavFile wav;
        if (!wav.create(path_, format))
            return fail("cannot write " + path_ + ": " +
                        std::error_code(errno, std::generic_category()).message());
        session_ =
            std::make_unique<Session>(std::move(wav), format, std::move(onDone), clock_, ppm_);
        lastError_.clear();
        return true;
    }

    bool write(std::span<const uint8_t> block) override {
        if (!session_ || block.empty() || block.size() % size_t(session_->format.blockAlign()) != 0)
            return false;
        {
            std::lock_guard lock(session_->mutex);
            session_->queue.push(block);
            session_->writtenAt.push_back(session_->clock.now());
        }
        session_->wake.notify_one();
        return true;
    }

    void reset() override {
        if (!session_)
            return;
        {
            std::lock_guard lock(session_->mutex);
            const uint32_t dropped = session_->queue.clear();
            session_->writtenAt.clear();
            session_->leftQueue += dropped;
            session_->notifier.post(dropped);
        }
        session_->wake.notify_one();
        session_->notifier.drain();
    }

    void close() override {
        if (!session_)
            return;
        reset();
        session_->stop();
        if (!session_->wav.finish())
            lastError_ = "could not write all of " + path_;
        session_.reset();
    }

    bool isOpen() const override { return session_ != nullptr; }
    std::string lastError() const override { return lastError_; }

private:
    bool fail(std::string why) {
        lastError_ = std::move(why);
        return false;
    }

    std::string path_;
    PlayClock& clock_;
    int32_t ppm_;
    std::string lastError_;
    std::unique_ptr<Session> session_;
};

}  // namespace

std::unique_ptr<AudioOut> makeFileAudioOut(std::string path, PlayClock& clock, int32_t ppm) {
    return std::make_unique<FileAudioOut>(std::move(path), clock, ppm);
}

}  // namespace vq
