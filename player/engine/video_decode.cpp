#include "player/engine/video_decode.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "common/record_time.h"
#include "player/engine/player.h"

extern "C" {
#include <libavutil/channel_layout.h>
}

namespace vq {
namespace {

constexpr int kIdleMs = 100;

void sleepMs(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

bool sameRect(const Rect& a, const Rect& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// The fitted size for `rect`, made again whenever the rectangle changes.
void refit(Player& player, const Rect& rect) {
    player.video.fitted = fitToTarget(player.codedWidth.load(std::memory_order_acquire),
                                      player.codedHeight.load(std::memory_order_acquire), rect);
}

// Hands a decoded picture to composition, which converts it to the fitted size.
void presentPicture(Player& player, const AVFrame& frame, const Rect& rect) {
    VideoDecodeState& v = player.video;
    // Until a key picture (H.264: IDR or recovery point; H.263: intra) the pictures
    // after a seek refer to pictures never decoded: the last picture stays.
    if (v.awaitingKey && !frame.key_frame)
        return;
    v.awaitingKey = false;
    // A stream whose pictures differ from the size the header gave: follow the stream.
    if (frame.width != player.codedWidth.load(std::memory_order_acquire) ||
        frame.height != player.codedHeight.load(std::memory_order_acquire)) {
        player.codedWidth.store(frame.width, std::memory_order_release);
        player.codedHeight.store(frame.height, std::memory_order_release);
        refit(player, rect);
    }
    if (v.fitted.width <= 0 || v.fitted.height <= 0)
        return;
    // Without a conversion context the picture is dropped.
    if (!prepareConverter(v.converter, frame, v.fitted))
        return;
    if (player.stopRequested.load(std::memory_order_acquire) || !player.target().surface)
        return;
    player.decodedCount.fetch_add(1, std::memory_order_acq_rel);
    composePicture(player, frame);
}

// Sends one packet carrying the time of its record; every picture that comes out is
// presented. False on a decode error.
bool decodePacket(Player& player, const uint8_t* data, int size, const Rect& rect,
                  const std::optional<RecordTime>& time) {
    VideoDecodeState& v = player.video;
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
        presentPicture(player, *v.decodedPicture, rect);
        av_frame_unref(v.decodedPicture.get());
    }
    return sent >= 0;
}

// One H.264 unit: a packet, consumed whole whether it decodes or not.
void takeH264(Player& player, const Rect& rect) {
    VideoDecodeState& v = player.video;
    uint32_t length = 0;
    const auto time = player.rings.videoMarks.timeAt(player.rings.video.readTotal());
    // The decoder reads a little past its input: the zeros behind kVideoInputSize.
    if (!player.rings.takeVideoUnit(std::span(v.input).first(kVideoInputSize), length))
        return;
    // An empty packet would tell the decoder to flush: an empty unit is just passed.
    if (length > 0)
        decodePacket(player, v.input.data(), int(length), rect, time);
    player.rings.advanceVideoRead(length);
}

// An 8192-byte window of the H.263 stream, cut into pictures by the parser.
void takeH263(Player& player, const Rect& rect) {
    VideoDecodeState& v = player.video;
    if (!player.rings.peekVideo(std::span(v.input).first(kH263Window)))
        return;
    if (!v.pictureBegun) {
        v.pictureTime = player.rings.videoMarks.timeAt(player.rings.video.readTotal());
        v.pictureBegun = true;
    }
    uint8_t* picture = nullptr;
    int pictureSize = 0;
    const int used =
        av_parser_parse2(v.h263Parser.get(), v.videoCodecCtx.get(), &picture, &pictureSize,
                         v.input.data(), int(kH263Window), AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
    v.drainPending = v.drainPending || used > 0;
    const bool ok = used > 0 && (pictureSize == 0 ||
                                 decodePacket(player, picture, pictureSize, rect, v.pictureTime));
    player.rings.advanceVideoRead(ok ? uint32_t(used) : uint32_t(kH263Window));
    // The next picture begins where the parser cut this one off.
    const auto next = player.rings.videoMarks.timeAt(player.rings.video.readTotal());
    if (pictureSize > 0 || !ok)
        v.pictureTime = next;
}

// The H.263 bytes left under one window at the end of a file, then the picture the
// parser still holds; the parser starts afresh for a replay.
void takeH263Tail(Player& player, const Rect& rect) {
    VideoDecodeState& v = player.video;
    const uint32_t tail = player.rings.videoUnread();
    std::fill(v.input.begin(), v.input.end(), uint8_t{0});
    if (tail > kH263Window || !player.rings.peekVideo(std::span(v.input).first(tail)))
        return;
    if (!v.pictureBegun)  // a file shorter than one window
        v.pictureTime = player.rings.videoMarks.timeAt(player.rings.video.readTotal());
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
            decodePacket(player, picture, pictureSize, rect, v.pictureTime);
        // A parser that takes nothing and gives nothing would never finish the tail.
        const uint32_t step = used > 0 ? std::min(tail - at, uint32_t(used)) : 0;
        player.rings.advanceVideoRead(step);
        taken += step;
        at = step > 0 || pictureSize > 0 ? at + step : tail;
        if (pictureSize > 0)
            v.pictureTime = player.rings.videoMarks.timeAt(player.rings.video.readTotal());
    }
    player.rings.advanceVideoRead(tail - taken);  // what the parser left of it
    v.h263Parser.reset(av_parser_init(AV_CODEC_ID_H263));
    v.pictureBegun = false;
}

// After a seek the decoder (and the H.263 parser) would carry on from pictures
// that the new position does not follow: they start afresh. Under the ring lock.
void followSeeks(Player& player) {
    VideoDecodeState& v = player.video;
    const uint32_t resets = player.rings.videoResets.load(std::memory_order_acquire);
    if (resets == v.resetsSeen)
        return;
    v.resetsSeen = resets;
    avcodec_flush_buffers(v.videoCodecCtx.get());
    if (player.h263Mode.load(std::memory_order_acquire))
        v.h263Parser.reset(av_parser_init(AV_CODEC_ID_H263));
    v.drainPending = false;
    v.awaitingKey = true;
    v.pictureBegun = false;
}

void takeAndDecode(Player& player, const Rect& rect) {
    if (player.rings.videoUnread() <= 0)
        return;
    std::fill(player.video.input.begin(), player.video.input.end(), uint8_t{0});
    // Without the lock a seek could reset the ring under the take: skip this pass.
    if (!player.lockRing())
        return;
    followSeeks(player);
    if (!player.video.h263Parser && player.h263Mode.load(std::memory_order_acquire)) {
        player.unlockRing();
        return;
    }
    if (player.h263Mode.load(std::memory_order_acquire))
        takeH263(player, rect);
    else
        takeH264(player, rect);
    player.unlockRing();
}

// At the end of a file: an H.263 tail under one window is decoded, and the decoder
// gives back the pictures it still holds. Then it is ready for a replay or the next seek.
void drainAtEnd(Player& player, const Rect& rect) {
    VideoDecodeState& v = player.video;
    // The reader's end first: then every byte it appended is counted as unread.
    if (player.readerRunning())
        return;
    const bool h263 = player.h263Mode.load(std::memory_order_acquire) != 0;
    const uint32_t unread = player.rings.videoUnread();
    if ((h263 ? unread >= kH263Window : unread > 0) || (!v.drainPending && unread == 0))
        return;
    // A replay's seek may reset the ring: the tail is taken under the lock.
    if (!player.lockRing())
        return;
    followSeeks(player);
    if (h263 && v.h263Parser)
        takeH263Tail(player, rect);
    v.drainPending = false;
    if (avcodec_send_packet(v.videoCodecCtx.get(), nullptr) >= 0)
        while (avcodec_receive_frame(v.videoCodecCtx.get(), v.decodedPicture.get()) >= 0) {
            presentPicture(player, *v.decodedPicture, rect);
            av_frame_unref(v.decodedPicture.get());
        }
    avcodec_flush_buffers(v.videoCodecCtx.get());
    player.unlockRing();
}

}  // namespace

bool openDecoders(Player& player) {
    VideoDecodeState& v = player.video;
    const bool h263 = player.h263Mode.load(std::memory_order_acquire) != 0;
    const AVCodec* codec = avcodec_find_decoder(h263 ? AV_CODEC_ID_H263 : AV_CODEC_ID_H264);
    if (!codec)
        return false;
    v.videoCodecCtx.reset(avcodec_alloc_context3(codec));
    if (!v.videoCodecCtx)
        return false;
    AVCodecContext& c = *v.videoCodecCtx;
    c.width = player.codedWidth.load(std::memory_order_acquire);
    c.height = player.codedHeight.load(std::memory_order_acquire);
    if (h263) {
        v.h263Parser.reset(av_parser_init(AV_CODEC_ID_H263));
        if (!v.h263Parser)
            return false;
    } else if (player.extradataSize > 0) {
        // The context frees its extradata: give it a padded copy of its own.
        const auto n = size_t(player.extradataSize);
        c.extradata = static_cast<uint8_t*>(av_mallocz(n + AV_INPUT_BUFFER_PADDING_SIZE));
        if (!c.extradata)
            return false;
        std::memcpy(c.extradata, player.extradata.data(), n);
        c.extradata_size = int(n);
    }
    if (avcodec_open2(&c, codec, nullptr) < 0)
        return false;
    v.decodedPicture.reset(av_frame_alloc());
    v.packet.reset(av_packet_alloc());
    if (!v.decodedPicture || !v.packet)
        return false;
    player.codedWidth.store(c.width, std::memory_order_release);
    player.codedHeight.store(c.height, std::memory_order_release);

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
    player.decodersReady.store(1, std::memory_order_release);
    return true;
}

void freeDecoders(Player& player) {
    VideoDecodeState& v = player.video;
    v.decodedPicture.reset();
    v.packet.reset();
    v.videoCodecCtx.reset();
    v.audioCodecCtx.reset();
    v.h263Parser.reset();
    v.converter.reset();
    v.drainPending = false;
}

void composePicture(Player& player, const AVFrame& frame) {
    VideoDecodeState& v = player.video;
    const DrawTarget t = player.target();
    if (!v.converter || !t.surface ||
        player.drawnCount.load(std::memory_order_acquire) >=
            player.decodedCount.load(std::memory_order_acquire))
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
        frame.pts != AV_NOPTS_VALUE ? recordTimeOf(frame.pts) : player.recordTime();
    const std::string text = stampText(rt);
    composeFrame(*v.converter, frame, v.fitted, *v.composeSurface, text, v.composeScratch);
    {
        auto lock = t.surface->lock();
        t.surface->copyFrom(*v.composeSurface, 0, 0, area.width, area.height, t.rect.left,
                            t.rect.top);
    }
    player.drawnCount.fetch_add(1, std::memory_order_acq_rel);
}

void videoDecodeMain(Player& player) {
    // The ring's seek count starts from 0 with the file.
    player.video.resetsSeen = 0;
    player.video.awaitingKey = false;
    bool decodersOpen = false;
    Rect sizedFor{};
    while (!player.stopRequested.load(std::memory_order_acquire)) {
        if (!player.codecChosen.load(std::memory_order_acquire) ||
            player.paused.load(std::memory_order_acquire)) {
            sleepMs(kIdleMs);
            continue;
        }
        if (!decodersOpen) {
            freeDecoders(player);
            decodersOpen = openDecoders(player);
            sizedFor = Rect{};
            sleepMs(kIdleMs);
            continue;
        }
        const Rect rect = player.target().rect;
        if (!sameRect(rect, sizedFor)) {
            refit(player, rect);
            sizedFor = rect;
        }
        takeAndDecode(player, rect);
        drainAtEnd(player, rect);
        sleepMs(1);
    }
}

}  // namespace vq
