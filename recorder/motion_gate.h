// Recording on movement: while nothing moves, the encoder's records go into the
// pre-roll queue instead of a file; when a picture moves, a file opens holding
// the queued seconds before it, named after the first of them, and recording goes
// on until nothing has moved for the seconds after; then the file is finished and
// the records go back into the queue, which starts again at a key picture. The
// capture thread asks, picture by picture, whether to open or finish a file, and
// does so itself, so that retention, segments and the status line treat a file
// of movement as any other.
//
// Everything here runs on the capture thread.
#pragma once

#include <QtGlobal>

#include <cstdint>
#include <string_view>
#include <vector>

#include "recorder/frame_encoder.h"
#include "recorder/motion.h"
#include "recorder/pre_roll.h"

namespace vq {

// Status texts are kept as written; the dialog shows them translated.
inline constexpr std::string_view kWaitingForMovementText =
    QT_TRANSLATE_NOOP("vqrecord", "等待移动...");
inline constexpr std::string_view kRecordingMovementText =
    QT_TRANSLATE_NOOP("vqrecord", "检测到移动,正在录像");

inline constexpr int kDefaultSecondsBefore = 5;
inline constexpr int kDefaultSecondsAfter = 10;
inline constexpr int kMaxMotionSeconds = 3600;

struct MotionSettings {
    int sensitivity = kDefaultMotionSensitivity;
    int secondsBefore = kDefaultSecondsBefore;  // 0 to kMaxMotionSeconds
    int secondsAfter = kDefaultSecondsAfter;    // 0 to kMaxMotionSeconds
};

// What the capture thread is to do before the picture just seen is encoded.
enum class MotionStep { None, OpenFile, FinishFile };

class MotionGate final : public RecordSink {
public:
    MotionGate(MotionSettings settings, FrameEncoder& encoder);
    MotionGate(const MotionGate&) = delete;
    MotionGate& operator=(const MotionGate&) = delete;
    ~MotionGate() override;

    // Records go into the queue until the next OpenFile; the detector starts afresh.
    void arm();
    // Recording ends: the queue is emptied and the encoder keeps nothing.
    void disarm();
    bool armed() const { return armed_; }
    // A file of movement is being recorded (OpenFile was the last step given).
    bool recording() const { return recording_; }

    // Picture taken at `tick`, in `format`: movement is looked for in it.
    MotionStep see(const VideoHeader& frame, const BitmapInfoHeader& format, uint32_t tick);
    // Opens the encoder's file with the queued records, or, with none queued, as
    // setRecordingFile(true) does.
    void openFile();

    const PreRoll& queue() const { return queue_; }
    const MotionSettings& settings() const { return settings_; }

    // RecordSink: a record of the encoder while no file is open.
    void take(std::span<const uint8_t> record, const CaptureStamp& stamp, bool key) override;

private:
    MotionSettings settings_;
    FrameEncoder& encoder_;
    MotionDetector detector_;
    PreRoll queue_;
    FrameSize queuedSize_{};  // the encoded size of the records queued
    std::vector<uint8_t> grey_;
    bool armed_ = false;
    bool recording_ = false;
    uint32_t lastMovementTick_ = 0;
};

}  // namespace vq
