// The files an export writes: which container takes which recording, and the
// libavformat muxer that writes pictures, sound frames and text cues into one,
// unchanged, with timestamps in milliseconds; only MP4's sound is made anew, as AAC.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/av_handles.h"
#include "common/export/export_timing.h"
#include "common/export/sound_transcode.h"
#include "common/recording_format.h"

struct AVFormatContext;

namespace vq {

enum class Container { Mp4, Matroska, ThreeGp };

// "mp4", "mkv" or "3gp", with or without the dot, in any case.
std::optional<Container> containerNamed(std::string_view name);
const char* containerExtension(Container c);  // "mp4", "mkv", "3gp"

// Empty when `c` can carry such a recording, else why not, in one line: MP4 takes
// H.264 alone, 3GP and Matroska either. Sound goes into each: as it is into
// Matroska and 3GP, made AAC for MP4.
std::string containerRefusal(Container c, VideoCodec codec);

// The container for a recording when the user names none: MP4 for H.264 pictures
// alone, 3GP for H.263, Matroska for H.264 with sound.
Container defaultContainer(VideoCodec codec, bool sound);

struct MuxerSetup {
    Container container = Container::Mp4;
    VideoCodec codec = VideoCodec::H264;
    int width = 0;
    int height = 0;
    std::vector<uint8_t> extradata;      // H.264 parameter sets, Annex B
    bool sound = false;                  // an AMR-NB track, in MP4 an AAC track made from it
    std::optional<int64_t> creationUtc;  // seconds since 1970
};

class Muxer {
public:
    Muxer();
    ~Muxer();
    Muxer(const Muxer&) = delete;
    Muxer& operator=(const Muxer&) = delete;

    // Creates `file` and writes the container's header; false with error().
    bool open(const std::filesystem::path& file, const MuxerSetup& setup);
    bool writePicture(std::span<const uint8_t> bytes, const PictureTime& t, bool key);
    // An AMR-NB frame; `startMs` from the first picture.
    bool writeSoundFrame(std::span<const uint8_t> frame, int64_t startMs);
    bool writeCue(const Cue& cue);
    // Writes the trailer and closes the file; false with error().
    bool finish();
    const std::string& error() const { return error_; }

private:
    struct FormatFree {
        void operator()(AVFormatContext* f) const;
    };
    bool addStreams(const MuxerSetup& setup);
    bool openTextEncoder(Container c);
    bool addSoundStream(Container c);
    bool writeEncodedSound(const std::vector<EncodedSound>& packets);
    bool write(int stream, std::span<const uint8_t> bytes, int64_t pts, int64_t dts,
               int64_t duration, int64_t unitsPerSecond, bool key);
    bool failed(const char* what, int code);

    std::unique_ptr<AVFormatContext, FormatFree> format_;
    CodecContextPtr textEncoder_;
    std::optional<SoundTranscoder> transcoder_;  // for MP4's AAC
    int videoStream_ = -1, soundStream_ = -1, textStream_ = -1;
    std::string error_;
};

}  // namespace vq
