#include "recorder/windowless.h"

#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>

#include <cstdio>
#include <memory>
#include <mutex>
#include <utility>

#include "common/recordings_folder.h"
#include "common/ui_language.h"
#include "recorder/preview.h"

namespace vq {
namespace {

constexpr int kWatchMs = 20;

class RecorderEvent final : public QEvent {
public:
    explicit RecorderEvent(uint32_t message) : QEvent(QEvent::Type(message)) {}
};

void toStandardError(std::string_view line) {
    std::fprintf(stderr, "vqrecord: %.*s\n", int(line.size()), line.data());
}

std::string withoutTrailingNewlines(std::string text) {
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text;
}

}  // namespace

WindowlessRecorder::WindowlessRecorder(RecorderState& state, CameraFactory makeCamera, Clock& clock)
    : state_(state), tell_(toStandardError), capture_(state, *this, std::move(makeCamera), clock) {
    watch_.setInterval(kWatchMs);
    connect(&watch_, &QTimer::timeout, this, [this] { watch(); });
}

WindowlessRecorder::~WindowlessRecorder() {
    // No event may be posted to an object that is going away.
    state_.askExit();
    capture_.join();
}

void WindowlessRecorder::initialise() {
    state_.recordingsFolder = recordingsFolderOr(folderOverride_);
    makeWritableFolder(state_.recordingsFolder);
    state_.recording.store(1, std::memory_order_release);
    watch_.start();
    capture_.startCaptureThread();
}

void WindowlessRecorder::command(int id) {
    if (id != kIdExit)
        return;
    if (!state_.captureThread.load(std::memory_order_acquire)) {
        end(0);
        return;
    }
    state_.askExit();
}

int WindowlessRecorder::exec() {
    if (!result_) {
        QEventLoop loop;
        loop_ = &loop;
        loop.exec();  // until end() leaves it
        loop_ = nullptr;
    }
    // The thread ends right after its last message, or has ended already.
    capture_.join();
    return result_.value_or(1);
}

void WindowlessRecorder::end(int result) {
    watch_.stop();
    if (!result_)
        result_ = result;
    if (loop_)
        loop_->exit();
}

void WindowlessRecorder::postMessage(uint32_t message, int32_t, int32_t) {
    // Only the message counts here: there are no buttons to enable or disable.
    std::scoped_lock hold(handOver_);
    QCoreApplication::postEvent(this, std::make_unique<RecorderEvent>(message).release());
}

void WindowlessRecorder::report(std::string_view line) {
    tell_(line);
}

bool WindowlessRecorder::event(QEvent* event) {
    {
        // Taken once the posting thread has let go: the event was complete before.
        std::scoped_lock hold(handOver_);
    }
    switch (uint32_t(event->type())) {
        case kUmClose:
            end(failedItself_ ? 1 : 0);
            return true;
        case kUmShowStatus:
            tellStatus();
            return true;
        case kUmEnableControl:
            return true;
        default:
            return QObject::event(event);
    }
}

// Each status once, as the dialog would paint it. Before the camera's first
// connection a status is held back: a connection that fails is told in one line
// with a hint instead (watch), one that succeeds lets them through.
void WindowlessRecorder::tellStatus() {
    const std::string source = state_.statusText.get();
    // A refusal to stream is reported by the capture thread itself, in full.
    if (source.rfind(kCannotStreamText, 0) == 0)
        return;
    std::string line = withoutTrailingNewlines(translatedUtf8("vqrecord", source));
    if (line.empty() || line == lastTold_)
        return;
    lastTold_ = line;
    if (!cameraSeen_)
        pending_.push_back(std::move(line));
    else
        tell_(line);
    // Nobody can press record again: a recording that cannot be written ends the
    // program, and whoever restarts it starts a new file.
    if (recordSeconds_ == 0 && cameraSeen_ &&
        state_.recordingFailed.load(std::memory_order_acquire) != 0 &&
        !state_.exitRequested.load(std::memory_order_acquire)) {
        failedItself_ = true;
        command(kIdExit);
    }
}

// The time of --record runs from the camera's connection, not from its first frame:
// a camera that never delivers must not keep an unattended recorder waiting.
// Watched until the first file is made, as one that cannot be created ends the
// recording at once.
void WindowlessRecorder::watch() {
    if (!cameraSeen_ && state_.cameraConnected.load(std::memory_order_acquire)) {
        cameraSeen_ = true;
        for (const std::string& line : std::exchange(pending_, {}))
            tell_(line);
        if (recordSeconds_ > 0)
            QTimer::singleShot(recordSeconds_ * 1000, Qt::PreciseTimer, this,
                               [this] { command(kIdExit); });
    }
    if (cameraSeen_) {
        // Waiting for movement may last for ever: a file that cannot be made is then
        // told by the status line (tellStatus) rather than watched for.
        if (onMovement_ || state_.recordingFileOpen.load(std::memory_order_acquire)) {
            watch_.stop();
        } else if (state_.recordingFailed.load(std::memory_order_acquire)) {
            watch_.stop();
            failedItself_ = recordSeconds_ == 0;
            command(kIdExit);
        }
        return;
    }
    if (!state_.captureThread.load(std::memory_order_acquire)) {
        // The camera did not connect: nobody is there to try again.
        const std::string why =
            withoutTrailingNewlines(translatedUtf8("vqrecord", state_.statusText.get()));
        tell_(why + " (" + kNoCameraHint + ")");
        end(1);
    }
}

}  // namespace vq
