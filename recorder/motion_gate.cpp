/*
 * Turns movement into steps for the caller and keeps the encoder's records until a file wants
 * them. see() only decides; the file itself is opened by openFile(), which drains what take() has
 * queued. arm() must come first, as see() answers None until then.
 */
#include "recorder/motion_gate.h"

namespace vq {
namespace {

uint32_t msOf(int seconds) {
    return uint32_t(seconds) * 1000;
}

}  // namespace

MotionGate::MotionGate(MotionSettings settings, FrameEncoder& encoder)
    : settings_(settings),
      encoder_(encoder),
      detector_(settings.sensitivity),
      queue_(msOf(settings.secondsBefore), 0) {}

MotionGate::~MotionGate() {
    encoder_.holdRecordsIn(nullptr);
}

void MotionGate::arm() {
    armed_ = true;
    recording_ = false;
    detector_.reset();
    encoder_.holdRecordsIn(this);
}

void MotionGate::disarm() {
    armed_ = false;
    recording_ = false;
    encoder_.holdRecordsIn(nullptr);
    queue_.clear();
}

MotionStep MotionGate::see(const VideoHeader& frame, const BitmapInfoHeader& format,
                           uint32_t tick) {
    if (!armed_)
        return MotionStep::None;
    // A frame that gives no grey copy counts as one without movement, so the seconds after keep
    // running out.
    const bool moved = greyCopy(format, frame.data, grey_) && detector_.see(grey_);
    if (moved)
        lastMovementTick_ = tick;
    if (moved && !recording_) {
        recording_ = true;
        return MotionStep::OpenFile;
    }
    // Unsigned subtraction holds across a wrap of the tick: from 4294967290 to 4 is 10 ms.
    if (recording_ && tick - lastMovementTick_ >= msOf(settings_.secondsAfter)) {
        recording_ = false;
        return MotionStep::FinishFile;
    }
    return MotionStep::None;
}

void MotionGate::openFile() {
    if (queue_.empty()) {
        encoder_.setRecordingFile(true);
        return;
    }
    // The first stamp is needed before pour() empties the queue.
    encoder_.startFileFrom(queue_.first());
    queue_.pour([this](const PreRoll::Record& r) { encoder_.appendHeldRecord(r.bytes); });
}

void MotionGate::take(std::span<const uint8_t> record, const CaptureStamp& stamp, bool key) {
    // Records of another size cannot share a file with the ones that follow.
    const FrameSize size = encoder_.encodedSize();
    if (size.width != queuedSize_.width || size.height != queuedSize_.height) {
        // Also replaces the constructor's queue, whose bound of 0 bytes refuses every record that
        // has bytes.
        queue_ = PreRoll(
            msOf(settings_.secondsBefore),
            PreRoll::boundFor(bitRateFor(size.width, size.height), msOf(settings_.secondsBefore)));
        queuedSize_ = size;
    }
    queue_.push(record, stamp, key);
}

}  // namespace vq
