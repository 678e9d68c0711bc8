#include "recorder/recorder_dialog.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QPainter>
#include <QScreen>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <system_error>
#include <utility>

#include "common/recordings_folder.h"
#include "common/ui_language.h"

namespace vq {
namespace {

constexpr int kUnattendedPollMs = 20;
// Ours, beside the three the capture thread knows: a new picture is in the display.
constexpr uint32_t kUmPreviewReady = 1155;

// One private message with its two arguments, as a queued event of the same number.
class RecorderEvent final : public QEvent {
public:
    RecorderEvent(uint32_t message, int32_t wParam, int32_t lParam)
        : QEvent(QEvent::Type(message)), wParam(wParam), lParam(lParam) {}
    const int32_t wParam;
    const int32_t lParam;
};

bool isRecorderMessage(QEvent::Type type) {
    return type == QEvent::Type(kUmClose) || type == QEvent::Type(kUmShowStatus) ||
           type == QEvent::Type(kUmEnableControl) || type == QEvent::Type(kUmPreviewReady);
}

QString label(const char* text) {
    return QCoreApplication::translate("vqrecord", text);
}

const char* const kStartLabel = QT_TRANSLATE_NOOP("vqrecord", "开始记录");
const char* const kStopLabel = QT_TRANSLATE_NOOP("vqrecord", "停止记录");
const char* const kLargeLabel = QT_TRANSLATE_NOOP("vqrecord", "高清显示");
const char* const kSmallLabel = QT_TRANSLATE_NOOP("vqrecord", "普清显示");

}  // namespace

QRect buttonGeometry(int index, int displayWidth, int displayHeight) {
    const int w = int(displayWidth / 4.6);
    const int x = int(w * 1.12 * index + w * 0.12);
    return QRect(x, displayHeight + 4, w, 28);
}

QPoint dialogPosition(const QRect& workArea, QSize windowSize) {
    const int right = workArea.x() + workArea.width();
    const int bottom = workArea.y() + workArea.height();
    return QPoint((right - windowSize.width()) / 2, (bottom - windowSize.height()) / 2);
}

RecorderDialog::RecorderDialog(RecorderState& state, CameraFactory makeCamera, Clock& clock,
                               QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      state_(state),
      capture_(state, *this, std::move(makeCamera), clock) {
    setWindowTitle(QStringLiteral("Quorvel"));
    setFixedSize(kDisplayWidth, kDisplayHeight + kButtonStripHeight);
    setUpButtons();
    unattendedTimer_.setInterval(kUnattendedPollMs);
    connect(&unattendedTimer_, &QTimer::timeout, this, [this] { watchUnattended(); });
    statusOverPicture_.setSingleShot(true);
    statusOverPicture_.setInterval(kStatusOverPictureMs);
    connect(&statusOverPicture_, &QTimer::timeout, this, [this] { update(); });
}

RecorderDialog::~RecorderDialog() {
    // No event may be posted to a dialog that is going away.
    state_.askExit();
    capture_.join();
}

void RecorderDialog::setUpButtons() {
    const std::array<std::pair<QPushButton*, int>, 4> order{{{&recordButton_, kIdRecord},
                                                             {&sizeButton_, kIdSize},
                                                             {&folderButton_, kIdFolder},
                                                             {&exitButton_, kIdExit}}};
    recordButton_.setText(QCoreApplication::translate("vqrecord", "开始录制"));
    sizeButton_.setText(label(kLargeLabel));
    folderButton_.setText(QCoreApplication::translate("vqrecord", "查看文件"));
    exitButton_.setText(QCoreApplication::translate("vqrecord", "退出程序"));
    for (int i = 0; i < int(order.size()); ++i) {
        auto [button, id] = order[size_t(i)];
        button->setGeometry(buttonGeometry(i));
        // Enter must not press a button: in this dialog it does nothing.
        button->setAutoDefault(false);
        button->setDefault(false);
        connect(button, &QPushButton::clicked, this, [this, id = id] { command(id); });
    }
    // Tab follows the control ids (record, size, exit, folder), not the places on screen.
    setTabOrder(&recordButton_, &sizeButton_);
    setTabOrder(&sizeButton_, &exitButton_);
    setTabOrder(&exitButton_, &folderButton_);
}

void RecorderDialog::useSize(FrameSize size) {
    state_.askSize(size);
    sizeButton_.setText(label(size.width == 320 ? kLargeLabel : kSmallLabel));
}

QPushButton* RecorderDialog::button(int id) {
    switch (id) {
        case kIdRecord:
            return &recordButton_;
        case kIdSize:
            return &sizeButton_;
        case kIdFolder:
            return &folderButton_;
        case kIdExit:
            return &exitButton_;
        default:
            return nullptr;
    }
}

void RecorderDialog::initialise() {
    recordButton_.setEnabled(false);
    sizeButton_.setEnabled(false);

    state_.recordingsFolder = recordingsFolderOr(folderOverride_);
    makeWritableFolder(state_.recordingsFolder);

    centre();

    if (recordSeconds_ > 0) {
        state_.recording.store(1, std::memory_order_release);
        recordButton_.setText(label(kStopLabel));
        unattendedTimer_.start();
    }
    capture_.startCaptureThread();
}

void RecorderDialog::command(int id) {
    switch (id) {
        case kIdRecord: {
            const int32_t on = state_.recording.load(std::memory_order_acquire) ? 0 : 1;
            state_.recording.store(on, std::memory_order_release);
            state_.captureWake.raise();
            if (!state_.captureThread.load(std::memory_order_acquire))
                capture_.startCaptureThread();
            recordButton_.setText(label(on ? kStopLabel : kStartLabel));
            sizeButton_.setEnabled(!on);
            break;
        }
        case kIdSize: {
            // From any size but the small one, the button goes back to the small one.
            const bool large = state_.captureWidth.load(std::memory_order_acquire) != 320;
            useSize(large ? FrameSize{320, 240} : FrameSize{640, 480});
            state_.captureWake.raise();
            break;
        }
        case kIdExit:
            if (state_.captureThread.load(std::memory_order_acquire)) {
                state_.askExit();
            } else {
                done(0);
            }
            break;
        case kIdFolder:
            openFolder();
            break;
        default:
            break;
    }
}

// Centred by the whole window, frame included. The window manager frames the window
// only once it is shown, so until then the frame counts as nothing and moveEvent
// centres again as soon as it is known.
void RecorderDialog::centre() {
    placed_ = true;
    placedWithFrame_ = frameGeometry().size() != size();
    if (const QScreen* s = screen())
        move(dialogPosition(s->availableGeometry(), frameGeometry().size()));
}

void RecorderDialog::moveEvent(QMoveEvent* event) {
    QDialog::moveEvent(event);
    if (placed_ && !placedWithFrame_ && frameGeometry().size() != size())
        centre();
}

void RecorderDialog::openFolder() {
    const std::filesystem::path& folder = state_.recordingsFolder;
    std::error_code error;
    auto program = std::filesystem::is_directory(folder, error)
                       ? std::make_unique<StartedProgram>(
                             std::vector<std::string>{folderOpener_, folder.string()})
                       : nullptr;
    // Known at once when there is no folder, no program, or it has ended already.
    if (const std::optional<bool> ended = program ? program->exitedWell() : false) {
        if (!*ended)
            showStatus(state_, *this, kFolderFailedText);
        return;
    }
    // The opener may take long (a file browser that stays in the foreground):
    // its end is watched here, never waited for.
    auto opening = folderOpenings_.insert(folderOpenings_.end(), FolderOpening{});
    opening->ended = std::make_unique<QSocketNotifier>(program->endedFd(), QSocketNotifier::Read);
    opening->program = std::move(program);
    connect(opening->ended.get(), &QSocketNotifier::activated, this,
            [this, opening] { folderOpenerEnded(opening); });
}

void RecorderDialog::folderOpenerEnded(std::list<FolderOpening>::iterator opening) {
    opening->ended->setEnabled(false);
    if (!opening->program->exitedWell().value_or(false))
        showStatus(state_, *this, kFolderFailedText);
    // Not inside the notifier's own signal: it goes once that has returned.
    QTimer::singleShot(0, this, [this, opening] { folderOpenings_.erase(opening); });
}

void RecorderDialog::postMessage(uint32_t message, int32_t wParam, int32_t lParam) {
    // Qt takes the event over and frees it once it has been delivered.
    QCoreApplication::postEvent(this,
                                std::make_unique<RecorderEvent>(message, wParam, lParam).release());
}

void RecorderDialog::report(std::string_view line) {
    std::fprintf(stderr, "vqrecord: %.*s\n", int(line.size()), line.data());
}

void RecorderDialog::displayChanged() {
    postMessage(kUmPreviewReady, 0, 0);
}

bool RecorderDialog::event(QEvent* event) {
    if (!isRecorderMessage(event->type()))
        return QDialog::event(event);
    const auto& message = static_cast<const RecorderEvent&>(*event);
    switch (uint32_t(event->type())) {
        case kUmClose:
            done(0);
            break;
        case kUmShowStatus:
            // The status is painted on the background, which the next picture covers;
            // one that arrives over a picture stays on top of the pictures a while.
            if (previewShown_)
                statusOverPicture_.start();
            previewShown_ = false;
            update();
            break;
        case kUmEnableControl:
            if (QPushButton* b = button(message.wParam))
                b->setEnabled(message.lParam != 0);
            // A failed connection clears recording: the button offers to start again.
            if (message.wParam == kIdRecord && !state_.recording.load(std::memory_order_acquire) &&
                recordButton_.text() == label(kStopLabel))
                recordButton_.setText(label(kStartLabel));
            break;
        case kUmPreviewReady:
            previewShown_ = true;
            update(0, 0, kDisplayWidth, kDisplayHeight);
            break;
    }
    return true;
}

void RecorderDialog::paintBackground() {
    if (background_.width() != width() || background_.height() != height())
        background_ = Surface(width(), height());
    background_.fillRect(background_.bounds(), 0x000000);
    if (previewShown_) {
        auto hold = display_.lock();
        background_.copyFrom(display_, 0, 0, kDisplayWidth, kDisplayHeight, 0, 0);
    }
    if (previewShown_ && !statusOverPicture_.isActive())
        return;
    TextStyle style;
    style.colour = 0xFFFFFF;
    style.background = TextBackground::Transparent;
    style.font = FontSpec{"宋体", 24, 400};
    const Rect textRect{0, 0, width(), height() - kButtonStripHeight};
    background_.drawText(shownStatus().toStdString(), textRect,
                         TextFlags::Center | TextFlags::VCenter | TextFlags::SingleLine, style);
}

QString RecorderDialog::shownStatus() const {
    return translatedText("vqrecord", state_.statusText.get());
}

void RecorderDialog::paintEvent(QPaintEvent*) {
    paintBackground();
    QPainter painter(this);
    painter.drawImage(0, 0, background_.constImage());
}

void RecorderDialog::closeEvent(QCloseEvent* event) {
    // No close box and no close key: only the exit button and UM_CLOSE end the dialog.
    event->ignore();
}

// The time runs from the camera's connection, not from its first frame: a camera
// that never delivers must not keep an unattended recorder waiting. Watched until
// the first file is made, as one that cannot be created ends the recording at once.
void RecorderDialog::watchUnattended() {
    if (!cameraSeen_ && state_.cameraConnected.load(std::memory_order_acquire)) {
        cameraSeen_ = true;
        // Precise: a coarse timer may end a long recording a few percent early.
        QTimer::singleShot(recordSeconds_ * 1000, Qt::PreciseTimer, this,
                           [this] { command(kIdExit); });
    }
    if (cameraSeen_) {
        if (state_.recordingFileOpen.load(std::memory_order_acquire)) {
            unattendedTimer_.stop();
        } else if (state_.recordingFailed.load(std::memory_order_acquire)) {
            // The file could not be created; the caller reports it.
            unattendedTimer_.stop();
            command(kIdExit);
        }
        return;
    }
    if (!state_.captureThread.load(std::memory_order_acquire)) {
        // The camera did not connect: nobody is there to press the record button again.
        unattendedTimer_.stop();
        std::string why = shownStatus().toStdString();
        while (!why.empty() && why.back() == '\n')
            why.pop_back();
        std::fprintf(stderr, "vqrecord: %s (%s)\n", why.c_str(), kNoCameraHint);
        done(1);
    }
}

}  // namespace vq
