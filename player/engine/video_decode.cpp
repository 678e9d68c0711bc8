#include "player/engine/video_decode.h"

#include <algorithm>
#include <chrono>

#include "common/record_time.h"
#include "player/engine/engine_state.h"

extern "C" {
#include <libavutil/channel_layout.h>
}

namespace vq {
namespace {

// After the decoders open, and between tries when they do not.
constexpr auto kOpenPause = std::chrono::milliseconds(100);

bool sameRect(const Rect& a, const Rect& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// The fitted size for `rect`, made again whenever the rectangle changes.
void refit(EngineState& state, const Rect& rect) {
    state.video.fitted = fitToTarget(state.codedWidth.load(std::memory_order_acquire),
                                     state.codedHeight.load(std::memory_order_acquire), rect);
}

// Hands a decoded picture to composition, which converts it to the fitted size.
void presentPicture(EngineState& state, const AVFrame& frame, const Rect& rect) {
    VideoDecodeState& v = state.video;
    // Until a key picture (H.264: IDR or recovery point; H.263: intra) the pictures
    // after a seek refer to pictures never decoded: the last picture stays.
    if (v.awaitingKey && !frame.key_frame)
        return;
    v.awaitingKey = false;
    // A stream whose pictures differ from the size the header gave: follow the stream.
    if (frame.width != state.codedWidth.load(std::memory_order_acquire) ||
        frame.height != state.codedHeight.load(std::memory_order_acquire)) {
        state.codedWidth.store(frame.width, std::memory_order_release);
        state.codedHeight.store(frame.height, std::memory_order_release);
        refit(state, rect);
    }
    if (v.fitted.width <= 0 || v.fitted.height <= 0)
        return;
    // Without a conversion context the picture is dropped.
    if (!prepareConverter(v.converter, frame, v.fitted))
        return;
    if (state.stopRequested.load(std::memory_order_acquire) || !state.target().surface)
        return;
    state.decodedCount.fetch_add(1, std::memory_order_acq_rel);
    composePicture(state, frame);
}

// Sends one packet carrying the time of its record; every picture that comes out is
// presented. False on a decode error.
bool decodePacket(EngineState& state, const uint8_t* data, int size, const Rect& rect,
                  const std::optional<RecordTime>& time) {
    VideoDecodeState& v = state.video;
    AVPacket& packet = *v.packet;
    av_packet_unref(&packet);
    packet.data = const_cast<uint8_t*>(data);
    packet.size = size;
    packet.pts = time ? timeStampOf(*time) : AV_NOPTS_VALUE;
    const int sent = avcodec_send_packet(v.videoCodecCtx.get(), &packet);
    packet.data = nullptr;
    packet.size = 0;
    v.drainPending = v.drainPending || sent >= 0;
    while (avcodec_receive_frame(v.videoCodecCtx.get(), v.decodedPicture.get()) >= 0) {
        presentPicture(state, *v.decodedPicture, rect);
        av_frame_unref(v.decodedPicture.get());
    }
    return sent >= 0;
}

// One H.264 unit: a packet, consumed whole whether it decodes or not.
void takeH264(EngineState& state, const Rect& rect) {
    VideoDecodeState& v = state.video;
    uint32_t length = 0;
    const auto time = state.rings.videoMarks.timeAt(state.rings.video.readTotal());
    const size_t room = v.input.size() - AV_INPUT_BUFFER_PADDING_SIZE;
    if (!state.rings.takeVideoUnit(std::span(v.input).first(room), length))
        return;
    // The decoder reads a little past its input: zeros behind the unit.
    std::fill_n(v.input.begin() + length, AV_INPUT_BUFFER_PADDING_SIZE, uint8_t{0});
    // An empty packet would tell the decoder to flush: an empty unit is just passed.
    if (length > 0)
        decodePacket(state, v.input.data(), int(length), rect, time);
    state.rings.advanceVideoRead(length);
}

// An 8192-byte window of the H.263 stream, cut into pictures by the parser.
void takeH263(EngineState& state, const Rect& rect) {
    VideoDecodeState& v = state.video;
    if (!state.rings.peekVideo(std::span(v.input).first(kH263Window)))
        return;
    std::fill_n(v.input.begin() + kH263Window, AV_INPUT_BUFFER_PADDING_SIZE, uint8_t{0});
    if (!v.pictureBegun) {
        v.pictureTime = state.rings.videoMarks.timeAt(state.rings.video.readTotal());
        v.pictureBegun = true;
    }
    uint8_t* picture = nullptr;
    int pictureSize = 0;
    const int used =
        av_parser_parse2(v.h263Parser.get(), v.videoCodecCtx.get(), &picture, &pictureSize,
                         v.input.data(), int(kH263Window), AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
    v.drainPending = v.drainPending || used > 0;
    const bool ok = used > 0 && (pictureSize == 0 ||
                                 decodePacket(state, picture, pictureSize, rect, v.pictureTime));
    state.rings.advanceVideoRead(ok ? uint32_t(used) : uint32_t(kH263Window));
    // The next picture begins where the parser cut this one off.
    const auto next = state.rings.videoMarks.timeAt(state.rings.video.readTotal());
    if (pictureSize > 0 || !ok)
        v.pictureTime = next;
}

// The H.263 bytes left under one window at the end of a file, then the picture the
// parser still holds; the parser starts afresh for a replay.
void takeH263Tail(EngineState& state, const Rect& rect) {
    VideoDecodeState& v = state.video;
    const uint32_t tail = state.rings.videoUnread();
    std::fill(v.input.begin(), v.input.end(), uint8_t{0});
    if (tail > kH263Window || !state.rings.peekVideo(std::span(v.input).first(tail)))
        return;
    if (!v.pictureBegun)  // a file shorter than one window
        v.pictureTime = state.rings.videoMarks.timeAt(state.rings.video.readTotal());
    uint32_t at = 0, taken = 0;
    // An empty input tells the parser to give back the picture it holds. A pass
    // either takes bytes or gives a picture, and a tail holds fewer pictures than bytes.
    bool flushed = false;
    for (uint32_t pass = 0; !flushed && pass <= 2 * tail + 1; ++pass) {
        flushed = at == tail;
        uint8_t* picture = nullptr;
        int pictureSize = 0;
        const int used = av_parser_parse2(v.h263Parser.get(), v.videoCodecCtx.get(), &picture,
                                          &pictureSize, flushed ? nullptr : v.input.data() + at,
                                          int(tail - at), AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
        if (pictureSize > 0)
            decodePacket(state, picture, pictureSize, rect, v.pictureTime);
        // A parser that takes nothing and gives nothing would never finish the tail.
        const uint32_t step = used > 0 ? std::min(tail - at, uint32_t(used)) : 0;
        state.rings.advanceVideoRead(step);
        taken += step;
        at = step > 0 || pictureSize > 0 ? at + step : tail;
        if (pictureSize > 0)
            v.pictureTime = state.rings.videoMarks.timeAt(state.rings.video.readTotal());
    }
    state.rings.advanceVideoRead(tail - taken);  // what the parser left of it
    v.h263Parser.reset(av_parser_init(AV_CODEC_ID_H263));
    v.pictureBegun = false;
}

// After a seek the decoder (and the H.263 parser) would carry on from pictures
// that the new position does not follow: they start afresh. Under the ring lock.
void followSeeks(EngineState& state) {
    VideoDecodeState& v = state.video;
    const uint32_t resets = state.rings.videoResets.load(std::memory_order_acquire);
    if (resets == v.resetsSeen)
        return;
    v.resetsSeen = resets;
    avcodec_flush_buffers(v.videoCodecCtx.get());
    if (state.h263Mode.load(std::memory_order_acquire))
        v.h263Parser.reset(av_parser_init(AV_CODEC_ID_H263));
    v.drainPending = false;
    v.awaitingKey = true;
    v.pictureBegun = false;
}

// One take from the VideoRing; true when it moved the ring on, so that another
// may follow at once.
bool takeAndDecode(EngineState& state, const Rect& rect) {
    if (state.rings.videoUnread() <= 0)
        return false;
    // A seek's reset of the ring goes first: it signals when done.
    if (state.resetWaiting())
        return false;
    // Without the lock a seek could reset the ring under the take: skip this pass.
    if (!state.lockRing())
        return true;
    followSeeks(state);
    if (!state.video.h263Parser && state.h263Mode.load(std::memory_order_acquire)) {
        state.unlockRing();
        return false;
    }
    const uint32_t before = state.rings.video.readTotal();
    if (state.h263Mode.load(std::memory_order_acquire))
        takeH263(state, rect);
    else
        takeH264(state, rect);
    const bool moved = state.rings.video.readTotal() != before;
    state.unlockRing();
    if (moved)
        state.observerWake.raise();
    return moved;
}

// At the end of a file: an H.263 tail under one window is decoded, and the decoder
// gives back the pictures it still holds. Then it is ready for a replay or the next seek.
// True when it drained.
bool drainAtEnd(EngineState& state, const Rect& rect) {
    VideoDecodeState& v = state.video;
    // The reader's end first: then every byte it appended is counted as unread.
    if (state.readerRunning())
        return false;
    const bool h263 = state.h263Mode.load(std::memory_order_acquire) != 0;
    const uint32_t unread = state.rings.videoUnread();
    if ((h263 ? unread >= kH263Window : unread > 0) || (!v.drainPending && unread == 0))
        return false;
    // A replay's seek may reset the ring: the tail is taken under the lock.
    if (state.resetWaiting())
        return false;
    if (!state.lockRing())
        return true;
    followSeeks(state);
    if (h263 && v.h263Parser)
        takeH263Tail(state, rect);
    v.drainPending = false;
    if (avcodec_send_packet(v.videoCodecCtx.get(), nullptr) >= 0)
        while (avcodec_receive_frame(v.videoCodecCtx.get(), v.decodedPicture.get()) >= 0) {
            presentPicture(state, *v.decodedPicture, rect);
            av_frame_unref(v.decodedPicture.get());
        }
    avcodec_flush_buffers(v.videoCodecCtx.get());
    state.unlockRing();
    state.observerWake.raise();
    return true;
}

}  // namespace

void useThreadsFor(AVCodecContext& c) {
    if (int64_t{c.width} * c.height <= kOneThreadPixels)
        return;
    c.thread_count = 2;
    c.thread_type = FF_THREAD_FRAME;
}

bool openDecoders(EngineState& state) {
    VideoDecodeState& v = state.video;
    const bool h263 = state.h263Mode.load(std::memory_order_acquire) != 0;
    const AVCodec* codec = avcodec_find_decoder(h263 ? AV_CODEC_ID_H263 : AV_CODEC_ID_H264);
    if (!codec)
        return false;
    v.videoCodecCtx.reset(avcodec_alloc_context3(codec));
    if (!v.videoCodecCtx)
        return false;
    AVCodecContext& c = *v.videoCodecCtx;
    c.width = state.codedWidth.load(std::memory_order_acquire);
    c.height = state.codedHeight.load(std::memory_order_acquire);
    useThreadsFor(c);
    // Holds the largest unit of the file's records.
    const size_t input =
        std::max(kVideoInputSize, size_t(state.recordBodyLimit.load(std::memory_order_acquire)));
    if (v.input.size() != input + AV_INPUT_BUFFER_PADDING_SIZE)
        v.input.assign(input + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    if (h263) {
        v.h263Parser.reset(av_parser_init(AV_CODEC_ID_H263));
        if (!v.h263Parser)
            return false;
    } else if (state.extradataSize > 0 &&
               !giveExtradata(c, std::span(state.extradata).first(size_t(state.extradataSize)))) {
        return false;
    }
    if (avcodec_open2(&c, codec, nullptr) < 0)
        return false;
    v.decodedPicture.reset(av_frame_alloc());
    v.packet.reset(av_packet_alloc());
    if (!v.decodedPicture || !v.packet)
        return false;
    state.codedWidth.store(c.width, std::memory_order_release);
    state.codedHeight.store(c.height, std::memory_order_release);

    const AVCodec* amr = avcodec_find_decoder(AV_CODEC_ID_AMR_NB);
    if (!amr)
        return false;
    v.audioCodecCtx.reset(avcodec_alloc_context3(amr));
    if (!v.audioCodecCtx)
        return false;
    v.audioCodecCtx->sample_rate = 8000;
    v.audioCodecCtx->ch_layout = AV_CHANNEL_LAYOUT_MONO;
    if (avcodec_open2(v.audioCodecCtx.get(), amr, nullptr) < 0)
        return false;
    state.decodersReady.store(1, std::memory_order_release);
    state.audioDecodeWake.raise();
    return true;
}

void freeDecoders(EngineState& state) {
    VideoDecodeState& v = state.video;
    v.decodedPicture.reset();
    v.packet.reset();
    v.videoCodecCtx.reset();
    v.audioCodecCtx.reset();
    v.h263Parser.reset();
    v.converter.reset();
    v.drainPending = false;
}

void composePicture(EngineState& state, const AVFrame& frame) {
    VideoDecodeState& v = state.video;
    const DrawTarget t = state.target();
    if (!v.converter || !t.surface ||
        state.drawnCount.load(std::memory_order_acquire) >=
            state.decodedCount.load(std::memory_order_acquire))
        return;
    const FittedSize area = composeAreaFor(t.rect);
    if (area.width <= 0 || area.height <= 0)
        return;
    if (!v.composeSurface || v.composeSurface->width() != area.width ||
        v.composeSurface->height() != area.height)
        v.composeSurface = std::make_unique<Surface>(area.width, area.height);
    // The time of the record that carried the picture; the record read last where
    // the picture came without one.
    const RecordTime rt =
        frame.pts != AV_NOPTS_VALUE ? recordTimeOf(frame.pts) : state.recordTime();
    const std::string text = stampText(rt);
    composeFrame(*v.converter, frame, v.fitted, *v.composeSurface, text, v.composeScratch);
    {
        auto lock = t.surface->lock();
        t.surface->copyFrom(*v.composeSurface, 0, 0, area.width, area.height, t.rect.left,
                            t.rect.top);
        state.drawnStamp.store(timeStampOf(rt), std::memory_order_release);
        state.drawnCount.fetch_add(1, std::memory_order_acq_rel);
    }
    state.observerWake.raise();
}

void videoDecodeMain(EngineState& state) {
    // The ring's seek count starts from 0 with the file, and nothing of the last
    // file's decoding carries over, not even the time of the picture it had begun.
    state.video.resetsSeen = 0;
    state.video.awaitingKey = false;
    state.video.pictureBegun = false;
    state.video.pictureTime.reset();
    bool decodersOpen = false;
    Rect sizedFor{};
    auto stopped = [&state] { return state.stopRequested.load(std::memory_order_acquire) != 0; };
    while (!stopped()) {
        // Read before looking: whatever is published after it ends the wait below.
        const uint64_t seen = state.videoWake.count();
        const bool paused = state.paused.load(std::memory_order_acquire) != 0;
        state.setResting(state.videoResting, paused ? 1 : 0);
        if (!state.codecChosen.load(std::memory_order_acquire) || paused) {
            // Ends at the codec choice (reader), a resume or a stop (UI thread).
            state.videoWake.waitPast(seen);
            continue;
        }
        if (!decodersOpen) {
            freeDecoders(state);
            decodersOpen = openDecoders(state);
            sizedFor = Rect{};
            // A pause after the opening, or before trying again; a stop ends it.
            state.videoWake.waitUntilFor(kOpenPause, stopped);
            continue;
        }
        const Rect rect = state.target().rect;
        if (!sameRect(rect, sizedFor)) {
            refit(state, rect);
            sizedFor = rect;
        }
        const bool took = takeAndDecode(state, rect);
        const bool drained = drainAtEnd(state, rect);
        // Nothing to do: ends at a unit in the VideoRing, a ring reset, the
        // reader's end (reader), a pause or resume, or a stop (UI thread).
        if (!took && !drained)
            state.videoWake.waitPast(seen);
    }
}

}  // namespace vq
