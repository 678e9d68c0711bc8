// Camera frames to H.264 records. Converts each frame to planar YUV 4:2:0, encodes
// it with libx264 and appends one record per packet to the recording file.
// Everything here runs on the capture thread.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "common/av_handles.h"
#include "common/clock.h"
#include "platform/camera_driver.h"
#include "recorder/recorder_state.h"
#include "recorder/recording_writer.h"

namespace vq {

// Pictures up to 640 x 480 are encoded at 400 kbit/s; larger ones at a rate that
// grows with their pixel count (1.2 Mbit/s at 1280 x 720, 2.7 Mbit/s at 1920 x 1080),
// so that each pixel gets the bits it gets at 640 x 480.
int64_t bitRateFor(int32_t width, int32_t height);

// The planar 4:2:0 picture the converter writes into: never less than 480,000
// bytes, as at 640 x 480 and below, else the picture itself.
size_t pictureBufferSize(int32_t width, int32_t height);

// libx264's preset for pictures of this size: its own default ("medium") up to
// 640 x 480; above, "superfast", the one that keeps up with a busy 1080p picture
// on one thread with room to spare (docs/architecture.md has the figures).
const char* presetFor(int32_t width, int32_t height);

struct EncoderSettings {
    int64_t bitRate = 0;  // 0: bitRateFor the encoded size
    AVRational timeBase{1, 15};
    int gopSize = 10;
    int maxBFrames = 1;
    // The one extra integer setting of value 1: a single encoding thread. See
    // docs/architecture.md for what it costs and buys.
    int threadCount = 1;
    // libx264's preset; empty: presetFor the encoded size.
    std::string preset;
};

// Capture moment of a picture, carried through the encoder to its record.
struct CaptureStamp {
    RecordTime time;
    uint32_t tick = 0;
    int64_t monotonicNs = 0;  // the same moment on the clock sound blocks are stamped by
};

// The sound a record carries: what was captured up to the moment of its picture
// (CaptureStamp::monotonicNs), as whole AMR-NB frames.
using RecordSound = std::function<std::vector<uint8_t>(int64_t pictureNs)>;

// The moment a picture is taken, as its record will carry it.
CaptureStamp captureMoment(Clock& clock);

// Where whole records go while no file is open, when one is given.
class RecordSink {
public:
    virtual ~RecordSink() = default;
    virtual void take(std::span<const uint8_t> record, const CaptureStamp& stamp, bool key) = 0;
};

class FrameEncoder {
public:
    // The largest picture the encoder takes, in pixels.
    static constexpr int64_t kMaxPixels = 1920 * 1080;

    FrameEncoder(RecorderState& state, Clock& clock, EncoderSettings settings = {});
    ~FrameEncoder();
    FrameEncoder(const FrameEncoder&) = delete;
    FrameEncoder& operator=(const FrameEncoder&) = delete;

    // Opens encoder and converter for the format in captureFormat, at the size
    // encodeSizeFor gives for it; on any failure leaves both closed.
    bool openEncoder();
    // Drains what the encoder still holds into the open file, then frees it.
    void closeEncoder();
    // On: create the file unless one is open. Off: drain, restart the encoder so the
    // next file begins with a key picture, and close the file. A file that got no
    // picture is a failed recording (recordingFailed), whatever the reason.
    void setRecordingFile(bool on);
    // Ends the open file as setRecordingFile(false) does and goes on in a new one
    // named after `start`, the moment of the picture that will be its first. The
    // recording's elapsed time runs on. Nothing without an open file. A failure of
    // the file ended is kept in failedBeforeCut.
    void continueInNewFile(const RecordTime& start);
    // Records go to `sink` while no file is open (null: nowhere, and pictures are
    // not encoded then).
    void holdRecordsIn(RecordSink* sink) { sink_ = sink; }
    // A new file, as setRecordingFile(true), named after `first`, the moment of the
    // held record that will begin it; then appendHeldRecord for each of them.
    void startFileFrom(const CaptureStamp& first);
    void appendHeldRecord(std::span<const uint8_t> record);
    void encodeFrame(const VideoHeader& frame);
    // Each record written from now on asks `sound` for its audio part; empty: none.
    void takeSoundFrom(RecordSound sound) { sound_ = std::move(sound); }
    // The picture taken at `stamp`, which its record carries.
    void encodeFrame(const VideoHeader& frame, const CaptureStamp& stamp);

    bool encoderOpen() const { return encoderContext_ != nullptr; }
    // The size pictures are encoded at, and that a new file's header gives.
    FrameSize encodedSize() const { return encodedSize_; }
    // Pictures sent to the encoder that have not come out as records yet.
    uint64_t picturesHeldBack() const { return stampsIn_ - stampsOut_; }
    // The largest unit a record takes at the encoded size; larger ones are left out.
    size_t maxUnitSize() const { return recordBuffer_.size() - kRecorderPrefixSize; }
    bool fileOpen() const { return writer_.isOpen(); }
    const std::filesystem::path& filePath() const { return writer_.path(); }

private:
    bool convert(const VideoHeader& frame);
    void receivePackets();
    void writeRecord(const AVPacket& packet, const CaptureStamp& stamp);
    size_t soundFitting(size_t room) const;
    void freeEncoder();
    void finishFile();
    void startFile(const RecordTime& start);
    FrameSize plannedSize() const;

    RecorderState& state_;
    Clock& clock_;
    EncoderSettings settings_;

    const AVCodec* encoderCodec_ = nullptr;
    CodecContextPtr encoderContext_;
    SwsPtr converter_;
    FramePtr picture_;  // the fixed planar picture buffer, allocated at open
    PacketPtr packet_;
    BitmapInfoHeader format_{};  // the format the encoder was opened for
    FrameSize encodedSize_{};    // what the converter makes of it
    int64_t nextPts_ = 0;

    // Stamps of pictures inside the encoder, oldest first. Packets leave in decode
    // order, so the n-th record takes the n-th stamp and ticks stay ascending.
    std::array<CaptureStamp, 512> stamps_{};
    uint64_t stampsIn_ = 0;
    uint64_t stampsOut_ = 0;

    RecordingWriter writer_;
    RecordSink* sink_ = nullptr;
    uint64_t recordsWritten_ = 0;        // into the open file
    std::vector<uint8_t> recordBuffer_;  // sized at open for the encoded size
    RecordSound sound_;
    // Sound taken for a record it did not fit in (or that was left out): it goes
    // with the next one, so none is lost within a file or at a cut.
    std::vector<uint8_t> soundWaiting_;
};

}  // namespace vq
