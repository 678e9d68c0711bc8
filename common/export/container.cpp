/*
 * Writes pictures, sound and text cues into one file through libavformat, and maps container names
 * and codecs to each other. Opening adds the tracks, creates the file and writes the header; only
 * then may pictures, sound frames and cues be written, and finishing drains the sound encoder
 * before the trailer. Every packet passes through one function that converts the caller's time
 * units to the track's. A failing step returns false and leaves its reason in error_.
 */
#include "common/export/container.h"

#include <algorithm>
#include <cctype>
#include <ctime>

#include "common/amr_frame.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

namespace vq {
namespace {

constexpr AVRational kMillisecond{1, 1000};
// Every track of an MP4 or 3GP file counts time in the sound's units. The MOV
// muxer ends a text cue early when a packet of another track has a later time, and
// it compares the two in each track's own units: in one unit for all, a cue lasts
// until the next one.
constexpr int kMovUnitsPerSecond = kAmrSampleRate;

// The text style: the player draws the time centred at the top of the picture
// (alignment 8), white on a box.
constexpr const char* kTextHeader =
    "[Script Info]\r\n"
    "ScriptType: v4.00+\r\n"
    "PlayResX: 384\r\n"
    "PlayResY: 288\r\n"
    "\r\n"
    "[V4+ Styles]\r\n"
    "Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, "
    "BackColour, Bold, Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, "
    "BorderStyle, Outline, Shadow, Alignment, MarginL, MarginR, MarginV, Encoding\r\n"
    "Style: Default,Sans,16,&Hffffff,&Hffffff,&H0,&H80000000,0,0,0,0,100,100,0,0,3,1,0,8,10,10,"
    "10,0\r\n"
    "\r\n"
    "[Events]\r\n"
    "Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\r\n";

// These are libavformat's short names, which differ from the file extensions: "matroska" here,
// "mkv" in containerExtension.
const char* muxerName(Container c) {
    switch (c) {
        case Container::Mp4:
            return "mp4";
        case Container::Matroska:
            return "matroska";
        case Container::ThreeGp:
            return "3gp";
    }
    return "mp4";
}

// gmtime_r keeps the local time zone out of it, and the fraction is fixed at zero: 0 gives
// 1970-01-01T00:00:00.000000Z.
std::string isoUtc(int64_t seconds) {
    const std::time_t t = std::time_t(seconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char text[64];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S.000000Z", &tm);
    return text;
}

}  // namespace

std::optional<Container> containerNamed(std::string_view name) {
    // Drops a single dot, so ".MP4" is known but "..mp4" is not.
    if (!name.empty() && name.front() == '.')
        name.remove_prefix(1);
    std::string lower(name);
    // The lambda takes an unsigned char because tolower is undefined for negative values other
    // than EOF, which a plain char above 127 may become.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    if (lower == "mp4")
        return Container::Mp4;
    if (lower == "mkv")
        return Container::Matroska;
    if (lower == "3gp")
        return Container::ThreeGp;
    return std::nullopt;
}

const char* containerExtension(Container c) {
    switch (c) {
        case Container::Mp4:
            return "mp4";
        case Container::Matroska:
            return "mkv";
        case Container::ThreeGp:
            return "3gp";
    }
    return "mp4";
}

std::string containerRefusal(Container c, VideoCodec codec) {
    if (c == Container::Mp4 && codec != VideoCodec::H264)
        return "MP4 takes H.264 recordings; this one is H.263: use .3gp or .mkv";
    return {};
}

Container defaultContainer(VideoCodec codec, bool sound) {
    if (codec == VideoCodec::H263)
        return Container::ThreeGp;
    return sound ? Container::Matroska : Container::Mp4;
}

// avformat_free_context does not close a file opened with avio_open, so that comes first. After a
// finished export `pb` is already null; a Muxer dropped earlier closes its file here, without a
// trailer.
void Muxer::FormatFree::operator()(AVFormatContext* f) const {
    if (f->pb)
        avio_closep(&f->pb);
    avformat_free_context(f);
}

Muxer::Muxer() = default;
Muxer::~Muxer() = default;

// Returns false so that a caller can record the reason and leave in one statement. A `code` of 0
// means that no library error belongs to it, and only `what` is kept.
bool Muxer::failed(const char* what, int code) {
    char reason[AV_ERROR_MAX_STRING_SIZE] = "";
    av_strerror(code, reason, sizeof reason);
    error_ = std::string(what) + (code ? std::string(": ") + reason : std::string());
    return false;
}

bool Muxer::openTextEncoder(Container c) {
    // Matroska stores ASS text itself, while MP4 and 3GP take the MOV text format; both encoders
    // are fed the same ASS header and dialogue lines.
    const AVCodecID id = c == Container::Matroska ? AV_CODEC_ID_ASS : AV_CODEC_ID_MOV_TEXT;
    const AVCodec* codec = avcodec_find_encoder(id);
    textEncoder_.reset(codec ? avcodec_alloc_context3(codec) : nullptr);
    if (!textEncoder_)
        return failed("no subtitle encoder", 0);
    const std::string_view header = kTextHeader;
    // Allocated with FFmpeg's allocator because the codec context owns the header and frees it.
    // The extra byte stays zero and ends the string, but is not counted in subtitle_header_size.
    textEncoder_->subtitle_header = static_cast<uint8_t*>(av_mallocz(header.size() + 1));
    if (!textEncoder_->subtitle_header)
        return failed("out of memory", 0);
    std::copy(header.begin(), header.end(), textEncoder_->subtitle_header);
    textEncoder_->subtitle_header_size = int(header.size());
    textEncoder_->time_base = kMillisecond;
    if (const int e = avcodec_open2(textEncoder_.get(), codec, nullptr); e < 0)
        return failed("cannot open the subtitle encoder", e);
    return true;
}

bool Muxer::addSoundStream(Container c) {
    AVStream* sound = avformat_new_stream(format_.get(), nullptr);
    if (!sound)
        return failed("out of memory", 0);
    // Counted in samples, so that a frame's start and length are whole numbers.
    sound->time_base = AVRational{1, kAmrSampleRate};
    // Stays -1 when the export has no sound, which is how writeSoundFrame knows to skip frames.
    soundStream_ = sound->index;
    AVCodecParameters& a = *sound->codecpar;
    if (c == Container::Mp4) {
        // From here on the presence of the transcoder is what sends sound through AAC, both in
        // writeSoundFrame and in finish. It must be open before it can describe the track, and the
        // description must be there before the header is written.
        transcoder_.emplace();
        if (!transcoder_->open() || !transcoder_->describe(a)) {
            error_ = transcoder_->error();
            return false;
        }
        return true;
    }
    a.codec_type = AVMEDIA_TYPE_AUDIO;
    a.codec_id = AV_CODEC_ID_AMR_NB;
    a.sample_rate = kAmrSampleRate;
    a.ch_layout = AV_CHANNEL_LAYOUT_MONO;
    a.frame_size = kAmrFrameSamples;
    return true;
}

bool Muxer::addStreams(const MuxerSetup& setup) {
    AVStream* video = avformat_new_stream(format_.get(), nullptr);
    if (!video)
        return failed("out of memory", 0);
    const bool mov = setup.container != Container::Matroska;
    const AVRational trackUnit = mov ? AVRational{1, kMovUnitsPerSecond} : kMillisecond;
    video->time_base = trackUnit;
    AVCodecParameters& v = *video->codecpar;
    v.codec_type = AVMEDIA_TYPE_VIDEO;
    v.codec_id = setup.codec == VideoCodec::H264 ? AV_CODEC_ID_H264 : AV_CODEC_ID_H263;
    v.width = setup.width;
    v.height = setup.height;
    if (!giveExtradata(v, setup.extradata))
        return failed("out of memory", 0);
    videoStream_ = video->index;

    if (setup.sound && !addSoundStream(setup.container))
        return false;

    // Opened before the text stream is filled in, because the track's parameters, the style header
    // among them, are copied from the open encoder.
    if (!openTextEncoder(setup.container))
        return false;
    AVStream* text = avformat_new_stream(format_.get(), nullptr);
    if (!text)
        return failed("out of memory", 0);
    text->time_base = trackUnit;
    if (const int e = avcodec_parameters_from_context(text->codecpar, textEncoder_.get()); e < 0)
        return failed("cannot describe the subtitle track", e);
    // Shown without asking, as the player shows the time on every picture.
    text->disposition = AV_DISPOSITION_DEFAULT;
    textStream_ = text->index;
    return true;
}

bool Muxer::open(const std::filesystem::path& file, const MuxerSetup& setup) {
    AVFormatContext* raw = nullptr;
    const int made =
        avformat_alloc_output_context2(&raw, nullptr, muxerName(setup.container), nullptr);
    // Takes ownership before the result is tested, so that each failure below frees the context.
    format_.reset(raw);
    if (made < 0 || !format_)
        return failed("cannot make the container", made);
    if (!addStreams(setup))
        return false;
    if (setup.creationUtc)
        av_dict_set(&format_->metadata, "creation_time", isoUtc(*setup.creationUtc).c_str(), 0);
    // "file:" so that a name with a colon is never taken for another protocol.
    const std::string url = "file:" + file.string();
    // The context frees its url, so it gets a copy from FFmpeg's allocator. It is needed besides
    // the avio_open call: with faststart the MOV muxer opens the file again by this name to move
    // the index.
    format_->url = av_strdup(url.c_str());
    if (const int e = avio_open(&format_->pb, url.c_str(), AVIO_FLAG_WRITE); e < 0)
        return failed(("cannot create " + file.string()).c_str(), e);
    AVDictionary* options = nullptr;
    // The index goes in front, so that a player can start before the whole file is there.
    if (setup.container != Container::Matroska) {
        av_dict_set(&options, "movflags", "+faststart", 0);
        // Without this the MOV muxer chooses the video track's timescale itself, and the video
        // would no longer count in the same units as the other tracks.
        av_dict_set_int(&options, "video_track_timescale", kMovUnitsPerSecond, 0);
    }
    const int e = avformat_write_header(format_.get(), &options);
    // avformat_write_header leaves the options it did not use in the dictionary, so it is freed
    // before the result is looked at.
    av_dict_free(&options);
    if (e < 0)
        return failed("cannot write the container header", e);
    return true;
}

// `pts`, `dts` and `duration` count in 1/unitsPerSecond of a second. The bytes are copied into the
// packet, so the caller's buffer need not outlive the call.
bool Muxer::write(int stream, std::span<const uint8_t> bytes, int64_t pts, int64_t dts,
                  int64_t duration, int64_t unitsPerSecond, bool key) {
    PacketPtr packet(av_packet_alloc());
    if (!packet || av_new_packet(packet.get(), int(bytes.size())) < 0)
        return failed("out of memory", 0);
    std::copy(bytes.begin(), bytes.end(), packet->data);
    packet->stream_index = stream;
    packet->pts = pts;
    packet->dts = dts;
    packet->duration = duration;
    if (key)
        packet->flags |= AV_PKT_FLAG_KEY;
    // Reads the time base from the stream rather than assuming the one set in addStreams, because
    // writing the header may change it. At 8000 units a second, a picture at 1500 ms gets 12000.
    av_packet_rescale_ts(packet.get(), AVRational{1, int(unitsPerSecond)},
                         format_->streams[stream]->time_base);
    // Holds packets back as needed to order the tracks by decoding time, and takes over the
    // packet's data even on failure; PacketPtr then frees only the emptied packet.
    if (const int e = av_interleaved_write_frame(format_.get(), packet.get()); e < 0)
        return failed("writing failed", e);
    return true;
}

bool Muxer::writePicture(std::span<const uint8_t> bytes, const PictureTime& t, bool key) {
    return write(videoStream_, bytes, t.pts, t.dts, t.duration, 1000, key);
}

bool Muxer::writeSoundFrame(std::span<const uint8_t> frame, int64_t startMs) {
    // Sound for an export without a sound track is dropped and counts as success.
    if (soundStream_ < 0)
        return true;
    // Multiplied before dividing, to keep the part below a second: 250 ms at 8000 samples a second
    // is sample 2000.
    const int64_t at = startMs * kAmrSampleRate / 1000;
    if (!transcoder_)
        return write(soundStream_, frame, at, at, kAmrFrameSamples, kAmrSampleRate, true);
    std::vector<EncodedSound> packets;
    if (!transcoder_->add(frame, at, packets)) {
        error_ = transcoder_->error();
        return false;
    }
    // The transcoder may have no packet ready for this frame; an empty list writes nothing and
    // succeeds.
    return writeEncodedSound(packets);
}

bool Muxer::writeEncodedSound(const std::vector<EncodedSound>& packets) {
    static_assert(kAacSampleRate == kAmrSampleRate, "the AAC track counts in the AMR samples");
    for (const auto& p : packets)
        if (!write(soundStream_, p.bytes, p.pts, p.pts, p.duration, kAacSampleRate, true))
            return false;
    return true;
}

bool Muxer::writeCue(const Cue& cue) {
    // The fields of an ASS event as Matroska lays them out: read order, layer, style, name, three
    // margins, effect, then the text. The text comes last, so commas in it do not split it.
    const std::string dialogue = "0,0,Default,,0,0,0,," + cue.text;
    AVSubtitleRect rect{};
    rect.type = SUBTITLE_ASS;
    rect.ass = const_cast<char*>(dialogue.c_str());
    AVSubtitleRect* rects[] = {&rect};
    AVSubtitle subtitle{};
    subtitle.num_rects = 1;
    subtitle.rects = rects;
    // Counted from the cue's start, not from the start of the file: a cue from 1000 to 2000 ms
    // gets 1000. The end must not lie before the start, or the unsigned value wraps.
    subtitle.end_display_time = uint32_t(cue.end - cue.start);
    std::vector<uint8_t> encoded(dialogue.size() * 2 + 1024);
    const int size =
        avcodec_encode_subtitle(textEncoder_.get(), encoded.data(), int(encoded.size()), &subtitle);
    if (size < 0)
        return failed("cannot encode the time text", size);
    return write(textStream_, std::span(encoded).first(size_t(size)), cue.start, cue.start,
                 cue.end - cue.start, 1000, true);
}

// Needs a successful open, since the trailer relies on the header having been written. The
// encoder's last packets go first because no packet can follow the trailer.
bool Muxer::finish() {
    if (transcoder_) {
        std::vector<EncodedSound> tail;
        if (!transcoder_->finish(tail)) {
            error_ = transcoder_->error();
            return false;
        }
        if (!writeEncodedSound(tail))
            return false;
    }
    if (const int e = av_write_trailer(format_.get()); e < 0)
        return failed("cannot finish the container", e);
    // Closing writes out what is still buffered, so a late write error shows up here. It also sets
    // `pb` to null, which keeps FormatFree from closing the file twice.
    if (const int e = avio_closep(&format_->pb); e < 0)
        return failed("closing the file failed", e);
    return true;
}

}  // namespace vq
