// The record button pressed again after the camera could not be had, on a real
// device: make test-camera runs this in its guest while another program streams
// from vivid. The dialog is vqrecord's own, driven as a user would.
//
// usage: record_button_probe DEVICE FOLDER GO_FILE
// Prints "first connection failed: STATUS" once the dialog has given up on the busy
// camera, waits for GO_FILE to appear (the other program has let go), presses
// record, records two seconds into FOLDER and presses exit. Exits 0 only when the
// first connection failed and the second recorded.
#include <QApplication>
#include <QTimer>

#include <cstdio>
#include <filesystem>
#include <string>

extern "C" {
#include <libavutil/log.h>
}

#include "common/clock.h"
#include "platform/camera_driver.h"
#include "recorder/recorder_dialog.h"

namespace {

constexpr int kPollMs = 50;
constexpr int kRecordMs = 2000;
constexpr int kGiveUpMs = 60'000;

enum class Phase { FirstConnect, WaitForGo, SecondConnect, Recording, Failed };

void say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

std::string statusOf(const vq::RecorderState& state) {
    std::string text = state.statusText.get();
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fputs("usage: record_button_probe DEVICE FOLDER GO_FILE\n", stderr);
        return 2;
    }
    av_log_set_level(AV_LOG_ERROR);  // as vqrecord: the encoder's statistics are no news
    QApplication app(argc, argv);
    vq::RecorderState state;
    vq::SystemClock clock;
    const std::string device = argv[1];
    const std::filesystem::path goFile = argv[3];
    vq::RecorderDialog dialog(
        state, [device] { return vq::makeCameraDriver(device); }, clock);
    dialog.useFolder(argv[2]);

    Phase phase = Phase::FirstConnect;
    const auto fail = [&](const std::string& why) {
        say(why);
        phase = Phase::Failed;
        dialog.command(vq::kIdExit);
    };
    // The dialog's record button is enabled once the camera is connected, and again
    // when the capture thread has given up on it; only the thread tells the two apart.
    const auto connected = [&] {
        return dialog.button(vq::kIdRecord)->isEnabled() &&
               state.captureThread.load(std::memory_order_acquire) != 0;
    };
    const auto gaveUp = [&] {
        return dialog.button(vq::kIdRecord)->isEnabled() &&
               state.captureThread.load(std::memory_order_acquire) == 0;
    };
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        switch (phase) {
            case Phase::FirstConnect:
                if (connected())
                    fail("the busy camera connected");
                else if (gaveUp()) {
                    say("first connection failed: " + statusOf(state));
                    phase = Phase::WaitForGo;
                }
                break;
            case Phase::WaitForGo:
                if (std::filesystem::exists(goFile)) {
                    dialog.command(vq::kIdRecord);
                    phase = Phase::SecondConnect;
                }
                break;
            case Phase::SecondConnect:
                if (state.recordingFileOpen.load(std::memory_order_acquire)) {
                    say("recording");
                    phase = Phase::Recording;
                    QTimer::singleShot(kRecordMs, &dialog, [&] { dialog.command(vq::kIdExit); });
                } else if (gaveUp()) {
                    fail("second connection failed: " + statusOf(state));
                }
                break;
            case Phase::Recording:
            case Phase::Failed:
                break;
        }
    });
    QTimer::singleShot(kGiveUpMs, &dialog, [&] {
        if (phase != Phase::Recording)
            fail("gave up waiting");
    });

    dialog.initialise();
    poll.start(kPollMs);
    // Ends when the capture thread has closed the recording, or at once when no capture
    // thread runs.
    dialog.exec();
    return phase == Phase::Recording ? 0 : 1;
}
