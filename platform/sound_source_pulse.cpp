// A microphone of the PulseAudio server (PipeWire desktops serve the same protocol
// through pipewire-pulse), on libpulse's threaded main loop.
//
// Each block is stamped when it arrives, from the server's timing: the stream's
// latency, taken before the block is dropped from the stream, is how long ago its
// first sample entered the microphone (the source's latency, the transport, and what
// waits in the stream before it). For a sink's monitor it can be negative: the
// monitor hands on what the sink will play that much later.
//
// The timing is asked for again whenever data arrive and no answer is awaited: the
// library's own updates grow rare, and its first one can come from before the
// source settled on the latency this stream asked for (hundreds of milliseconds
// off). So what arrives before the first answer asked for after data came is held
// and then placed back from that answer, and the time may step back
// (PA_STREAM_NOT_MONOTONIC) when an answer corrects the one before.
#include <pulse/pulseaudio.h>

#include <ctime>
#include <mutex>

#include "platform/sound_source_backends.h"

namespace vq {
namespace {

constexpr pa_usec_t kFragmentUsec = 20'000;
constexpr pa_usec_t kConnectUsec = 5'000'000;  // a server that does not answer
constexpr uint32_t kFallbackRate = 48'000;

int64_t monotonicNowNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

struct FreeMainloop {
    void operator()(pa_threaded_mainloop* m) const {
        pa_threaded_mainloop_stop(m);
        pa_threaded_mainloop_free(m);
    }
};
// Callbacks are let go first: disconnecting calls the state callback at once.
struct FreeContext {
    void operator()(pa_context* c) const {
        pa_context_set_state_callback(c, nullptr, nullptr);
        pa_context_disconnect(c);
        pa_context_unref(c);
    }
};
struct FreeStream {
    void operator()(pa_stream* s) const {
        pa_stream_set_state_callback(s, nullptr, nullptr);
        pa_stream_set_read_callback(s, nullptr, nullptr);
        pa_stream_disconnect(s);
        pa_stream_unref(s);
    }
};
struct FreeOperation {
    void operator()(pa_operation* o) const { pa_operation_unref(o); }
};
using OperationPtr = std::unique_ptr<pa_operation, FreeOperation>;

// The main loop's lock, held for a scope by the owner's thread.
class LoopLock {
public:
    explicit LoopLock(pa_threaded_mainloop* m) : m_(m) { pa_threaded_mainloop_lock(m_); }
    ~LoopLock() { pa_threaded_mainloop_unlock(m_); }
    LoopLock(const LoopLock&) = delete;
    LoopLock& operator=(const LoopLock&) = delete;

private:
    pa_threaded_mainloop* m_;
};

// A connection to the server: its main loop thread and context. Objects made on
// the context are freed before it, with the loop stopped (members go in reverse).
class PulseClient {
public:
    ~PulseClient() {
        if (loop_)
            pa_threaded_mainloop_stop(loop_.get());
    }

    bool connect(std::string* error) {
        loop_.reset(pa_threaded_mainloop_new());
        if (!loop_)
            return fail(error, "cannot make a main loop");
        context_.reset(pa_context_new(pa_threaded_mainloop_get_api(loop_.get()), "vqrecord"));
        if (!context_)
            return fail(error, "cannot make a context");
        pa_context_set_state_callback(context_.get(), &PulseClient::onChange, this);
        // No autospawn: a machine without a running server has no microphone to offer.
        if (pa_context_connect(context_.get(), nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0 ||
            pa_threaded_mainloop_start(loop_.get()) < 0)
            return fail(error, pa_strerror(pa_context_errno(context_.get())));
        LoopLock lock(loop_.get());
        pa_time_event* timer = pa_context_rttime_new(
            context_.get(), pa_rtclock_now() + kConnectUsec, &PulseClient::onTimeout, this);
        // Ends at READY, at a failure, or at the timer.
        while (!timedOut_ && pa_context_get_state(context_.get()) != PA_CONTEXT_READY &&
               PA_CONTEXT_IS_GOOD(pa_context_get_state(context_.get())))
            pa_threaded_mainloop_wait(loop_.get());
        if (timer)
            pa_threaded_mainloop_get_api(loop_.get())->time_free(timer);
        if (pa_context_get_state(context_.get()) == PA_CONTEXT_READY)
            return true;
        return fail(error, timedOut_ ? "the server does not answer"
                                     : pa_strerror(pa_context_errno(context_.get())));
    }

    // With the loop locked: waits until `op` is done or the connection is lost.
    bool finish(pa_operation* raw) {
        const OperationPtr op(raw);
        if (!op)
            return false;
        // Ends when the operation's callback or a state change signals.
        while (pa_operation_get_state(op.get()) == PA_OPERATION_RUNNING && alive())
            pa_threaded_mainloop_wait(loop_.get());
        return pa_operation_get_state(op.get()) == PA_OPERATION_DONE;
    }

    bool alive() const { return PA_CONTEXT_IS_GOOD(pa_context_get_state(context_.get())); }
    pa_threaded_mainloop* loop() const { return loop_.get(); }
    pa_context* context() const { return context_.get(); }
    std::string error() const { return pa_strerror(pa_context_errno(context_.get())); }

private:
    static bool fail(std::string* error, const std::string& why) {
        if (error)
            *error = "no sound server (" + why + ")";
        return false;
    }
    static void onChange(pa_context*, void* self) {
        pa_threaded_mainloop_signal(static_cast<PulseClient*>(self)->loop_.get(), 0);
    }
    static void onTimeout(pa_mainloop_api*, pa_time_event*, const timeval*, void* self) {
        auto* client = static_cast<PulseClient*>(self);
        client->timedOut_ = true;
        pa_threaded_mainloop_signal(client->loop_.get(), 0);
    }

    std::unique_ptr<pa_threaded_mainloop, FreeMainloop> loop_;
    std::unique_ptr<pa_context, FreeContext> context_;
    bool timedOut_ = false;  // the loop thread, under its lock
};

// The source info callback's findings, for one query.
struct SourceQuery {
    pa_threaded_mainloop* loop = nullptr;
    std::vector<SoundSourceInfo> found;
    std::vector<pa_sample_spec> specs;

    static void onInfo(pa_context*, const pa_source_info* info, int eol, void* self) {
        auto* q = static_cast<SourceQuery*>(self);
        if (info && eol == 0) {
            q->found.push_back(
                {info->name ? info->name : "", info->description ? info->description : ""});
            q->specs.push_back(info->sample_spec);
        }
        if (eol != 0)
            pa_threaded_mainloop_signal(q->loop, 0);
    }
};

class PulseSoundSource final : public SoundSource {
public:
    explicit PulseSoundSource(std::string name) : name_(std::move(name)) {}
    ~PulseSoundSource() override { close(); }

    bool open() override {
        close();
        auto client = std::make_unique<PulseClient>();
        if (!client->connect(&error_))
            return false;
        LoopLock lock(client->loop());
        pa_sample_spec sampling{};
        if (!chooseFormat(*client, sampling))
            return false;
        stream_.reset(pa_stream_new(client->context(), "microphone", &sampling, nullptr));
        if (!stream_)
            return fail(client->error());
        pa_stream_set_state_callback(stream_.get(), &PulseSoundSource::onState, this);
        pa_stream_set_read_callback(stream_.get(), &PulseSoundSource::onReadable, this);
        pa_buffer_attr attr{};
        attr.maxlength = attr.tlength = attr.prebuf = attr.minreq = uint32_t(-1);
        attr.fragsize = uint32_t(pa_usec_to_bytes(kFragmentUsec, &sampling));
        // A microphone named and then unplugged is gone, not swapped for another.
        const auto flags = pa_stream_flags_t(
            PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_ADJUST_LATENCY |
            PA_STREAM_NOT_MONOTONIC | (isDefault() ? 0 : PA_STREAM_DONT_MOVE));
        loop_ = client->loop();
        // Set before the stream runs: its callbacks may come before open has the lock back.
        format_ = {int32_t(sampling.rate), int32_t(sampling.channels)};
        frameBytes_ = pa_frame_size(&sampling);
        fault_ = SoundFault::None;
        pending_.clear();
        timed_ = timingAsked_ = false;
        held_.clear();
        if (pa_stream_connect_record(stream_.get(), isDefault() ? nullptr : name_.c_str(), &attr,
                                     flags) < 0)
            return fail(client->error());
        // Ends when the stream is ready or has failed (onState signals).
        while (pa_stream_get_state(stream_.get()) == PA_STREAM_CREATING)
            pa_threaded_mainloop_wait(loop_);
        if (pa_stream_get_state(stream_.get()) != PA_STREAM_READY)
            return fail(client->error());
        watch_.opened(monotonicNowNs());
        client_ = std::move(client);
        return true;
    }

    SoundFormat format() const override { return format_; }

    bool read(std::vector<SoundBlock>& out) override {
        if (!client_)
            return false;
        LoopLock lock(loop_);
        if (!pending_.empty())
            watch_.delivered();
        for (SoundBlock& b : pending_)
            out.push_back(std::move(b));
        pending_.clear();
        if (fault_ == SoundFault::None && watch_.silent(monotonicNowNs())) {
            fault_ = SoundFault::Silent;
            error_ = "the microphone delivers nothing";
        }
        return fault_ == SoundFault::None;
    }

    void close() override {
        // With the loop stopped no callback runs while the stream goes.
        if (loop_)
            pa_threaded_mainloop_stop(loop_);
        stream_.reset();
        client_.reset();
        loop_ = nullptr;
    }

    SoundFault fault() const override {
        if (!loop_)
            return fault_;
        LoopLock lock(loop_);
        return fault_;
    }
    std::string lastError() const override {
        if (!loop_)
            return error_;
        LoopLock lock(loop_);
        return error_;
    }

private:
    bool isDefault() const { return name_ == "default"; }
    bool fail(const std::string& why) {
        error_ = why;
        if (loop_) {
            // The stream goes with the loop stopped, so no callback sees it half gone.
            pa_threaded_mainloop_unlock(loop_);
            pa_threaded_mainloop_stop(loop_);
            pa_threaded_mainloop_lock(loop_);
        }
        stream_.reset();
        loop_ = nullptr;
        return false;
    }

    // With the loop locked: the source's own rate, its channels (one or two).
    bool chooseFormat(PulseClient& client, pa_sample_spec& sampling) {
        SourceQuery query;
        query.loop = client.loop();
        const char* asked = isDefault() ? "@DEFAULT_SOURCE@" : name_.c_str();
        if (!client.finish(pa_context_get_source_info_by_name(client.context(), asked,
                                                              &SourceQuery::onInfo, &query)) ||
            query.specs.empty()) {
            error_ = "no microphone called " + name_;
            return false;
        }
        const pa_sample_spec native = query.specs.front();
        sampling.format = PA_SAMPLE_S16NE;
        sampling.rate = native.rate >= 8000 && native.rate <= 192'000 ? native.rate : kFallbackRate;
        sampling.channels = native.channels == 1 ? 1 : 2;
        return true;
    }

    static void onState(pa_stream*, void* self) {
        auto* source = static_cast<PulseSoundSource*>(self);
        const pa_stream_state_t state = pa_stream_get_state(source->stream_.get());
        if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) {
            source->fault_ = SoundFault::Gone;
            source->error_ = "the microphone went away";
        }
        pa_threaded_mainloop_signal(source->loop_, 0);
    }

    // The loop thread: everything readable becomes blocks, stamped now.
    static void onReadable(pa_stream* s, size_t, void* self) {
        auto* source = static_cast<PulseSoundSource*>(self);
        const void* data = nullptr;
        size_t bytes = 0;
        while (pa_stream_peek(s, &data, &bytes) == 0 && bytes > 0) {
            // A hole (no data) is sound lost; the next block's stamp says where it goes on.
            if (data)
                source->take(s, static_cast<const int16_t*>(data), bytes);
            pa_stream_drop(s);
        }
        if (!source->timingAsked_) {
            const OperationPtr op(pa_stream_update_timing_info(s, &onTimed, self));
            source->timingAsked_ = op != nullptr;
        }
    }

    // The first answer places what was held: back to back, ending where the first
    // sample not yet read was taken.
    static void onTimed(pa_stream* s, int success, void* self) {
        auto* source = static_cast<PulseSoundSource*>(self);
        source->timingAsked_ = false;
        if (success == 0 || source->timed_)
            return;
        source->timed_ = true;
        int64_t next = source->unreadTakenNs(s);
        for (auto b = source->held_.rbegin(); b != source->held_.rend(); ++b) {
            next -= source->durationNs(*b);
            b->capturedNs = next;
        }
        for (SoundBlock& b : source->held_)
            source->pending_.push_back(std::move(b));
        source->held_.clear();
    }

    int64_t durationNs(const SoundBlock& b) const {
        return int64_t(b.samples.size()) / format_.channels * 1'000'000'000 / format_.sampleRate;
    }

    // When the first sample not yet dropped from the stream was taken.
    int64_t unreadTakenNs(pa_stream* s) const {
        // The library reads its clock inside; ours is read on either side of it, so
        // that a thread put off in between errs by half that at most.
        const int64_t beforeNs = monotonicNowNs();
        pa_usec_t latency = 0;
        int negative = 0;
        const bool timed = pa_stream_get_latency(s, &latency, &negative) == 0;
        const int64_t nowNs = beforeNs + (monotonicNowNs() - beforeNs) / 2;
        const int64_t ns = timed ? int64_t(latency) * 1000 : 0;
        return negative ? nowNs + ns : nowNs - ns;
    }

    void take(pa_stream* s, const int16_t* data, size_t bytes) {
        const size_t frames = bytes / frameBytes_;
        if (frames == 0)
            return;
        SoundBlock block;
        block.samples.assign(data, data + frames * size_t(format_.channels));
        if (!timed_) {
            held_.push_back(std::move(block));
            return;
        }
        block.capturedNs = unreadTakenNs(s);
        pending_.push_back(std::move(block));
    }

    const std::string name_;
    // Destroyed before client_'s loop is freed, after it has stopped.
    std::unique_ptr<PulseClient> client_;
    std::unique_ptr<pa_stream, FreeStream> stream_;
    pa_threaded_mainloop* loop_ = nullptr;  // the owner, while closed; client_'s loop
    SoundFormat format_;                    // the owner, at open before the stream runs
    size_t frameBytes_ = 2;                 // the owner, at open before the stream runs
    // Under the loop's lock: written by the loop thread's callbacks, read by the owner.
    std::vector<SoundBlock> pending_;
    SoundFault fault_ = SoundFault::None;
    std::string error_;
    // The loop thread (and the owner at open, before the stream runs).
    bool timed_ = false;            // an answer to a timing request made after data came
    bool timingAsked_ = false;      // a timing request awaits its answer
    std::vector<SoundBlock> held_;  // arrived before timed_, unstamped
    SilenceWatch watch_;            // the owner
};

}  // namespace

std::unique_ptr<SoundSource> makePulseSoundSource(std::string name) {
    return std::make_unique<PulseSoundSource>(std::move(name));
}

std::vector<SoundSourceInfo> listPulseSources(std::string* error) {
    PulseClient client;
    if (!client.connect(error))
        return {};
    LoopLock lock(client.loop());
    SourceQuery query;
    query.loop = client.loop();
    if (!client.finish(
            pa_context_get_source_info_list(client.context(), &SourceQuery::onInfo, &query))) {
        if (error)
            *error = "the sound server did not list its sources (" + client.error() + ")";
        return {};
    }
    return query.found;
}

}  // namespace vq
