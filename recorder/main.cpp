// vqrecord: shows the camera picture and records it to .vqx files.
#include <QApplication>
#include <QCoreApplication>
#include <QSocketNotifier>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/clock.h"
#include "common/ffmpeg_log.h"
#include "common/ui_language.h"
#include "platform/camera_driver.h"
#include "platform/camera_list.h"
#include "platform/display_probe.h"
#include "platform/sound_source.h"
#include "recorder/capture_size.h"
#include "recorder/motion_gate.h"
#include "recorder/recorder_dialog.h"
#include "recorder/retention.h"
#include "recorder/segments.h"
#include "recorder/windowless.h"

namespace {

// Printed with fputs, not as a printf format, so the percent signs in it are plain text. The
// ranges and defaults it names are enforced elsewhere, by parseOptions and the constants it uses,
// so a changed limit has to be changed here too.
constexpr const char* kHelp =
    R"(usage: vqrecord [--camera NAME] [--record SECONDS] [--folder DIR] [--size WxH]
                [--segment MINUTES] [--no-window] [--keep-free SIZE]
                [--keep-days N] [--sound [NAME]] [--motion [SENSITIVITY]]
                [--before SECONDS] [--after SECONDS] [--verbose]
       vqrecord --camera list | --sound list

Shows the camera picture and records it, H.264 in a .vqx file named after its
start time (YYYYMMDDhhmmss.vqx, or YYYYMMDDhhmmss-2.vqx and so on when a recording
of that second exists), into the folder 录像文件: beside the program when it runs
from a build or an unpacked folder; inside your videos folder (else your home
folder) when it is installed (in /usr/bin and the like) or the folder beside it
cannot be written. The path of each recording is printed on standard output when
it is finished.

  --camera NAME     v4l2 (the first camera, default), a device such as
                    /dev/video2 or one of its /dev/v4l/by-id/... links, a
                    camera's card name as --camera list shows it, or test (a
                    moving test picture, no camera needed), or test:motion=S,..
                    (a still test picture with movement from each second S)
  --camera list     list the cameras present, with their names and links
  --sound [NAME]    record sound with the pictures, AMR-NB in each record:
                    from the default microphone, or NAME as --sound list
                    shows it, test[:OPTIONS] (a simulated one: a tone) or
                    none (no sound, as without --sound)
  --sound list      list the microphones the sound server (PulseAudio, or
                    PipeWire's pulse server) offers: name and description
  --record SECONDS  record as soon as the camera is connected, stop after
                    SECONDS, close the file and exit (1 if no picture was
                    recorded, or if the camera or the microphone was lost for
                    part of the time)
  --folder DIR      put recordings into DIR instead
  --size WxH        the capture size at start: 320x240 (default), 640x480,
                    1280x720, 1920x1080 or any size with even sides and no
                    more pixels than 1920x1080; a camera that lacks it is set
                    to the closest size it offers
  --segment MINUTES while recording, go on in a new file at each whole multiple
                    of MINUTES (1 to 1440) of the local clock since midnight
                    (10: at :00, :10, :20 ...; the first file may be shorter)
                    and at midnight; each new file is named after its first
                    picture, and no picture is lost or repeated between them
  --no-window       record without a window or a display, from the moment the
                    camera delivers until --record's time is up or SIGINT or
                    SIGTERM comes (exit status 1 when a recording cannot be
                    written); what the window would say goes to standard error
  --keep-free SIZE  before each new recording file, and every second while one
                    is written, delete the oldest recordings in the folder
                    until SIZE is free on its file system: bytes, or with K,
                    M, G or T (powers of 1024), or a share such as 10%
  --keep-days N     delete the recordings started more than N days ago, at
                    the same moments
  --motion [SENSITIVITY]
                    while recording, make files only when the picture moves:
                    each holds the seconds before the movement (--before) and
                    goes on until nothing has moved for --after seconds.
                    SENSITIVITY 1 to 100 (default 50): the share of the
                    picture that must change, from 5% at 1 down to 0.05% at
                    100 (2.55% at 50); still camera noise records nothing.
                    The seconds before are kept in memory as encoded pictures:
                    at most three times what the bit rate gives in --before
                    plus one seconds (900 KB at 640x480, 400 kbit/s,
                    --before 5; 150 KB more for each second more)
  --before SECONDS  with --motion, the seconds kept before movement (0 to
                    3600, default 5)
  --after SECONDS   with --motion, the seconds recorded after the last
                    movement (0 to 3600, default 10)
  --verbose         let FFmpeg print its own messages (the encoder's statistics)
  --help            show this text
  --version         show the version

A camera that is unplugged or fails is let go, its recording finished, and
looked for again every two seconds (by its card name, for one chosen by card
name or the default one, as it may come back under another node); when it
delivers again, recording goes on in a new file. A camera that is there but
cannot stream (as when its USB bus lacks the bandwidth) is said so once and
asked again every two seconds. A recording file is made only once the camera
delivers. Each loss, refusal and return is reported on standard error.

Only files named as the recorder names recordings (YYYYMMDDhhmmss.vqx or
YYYYMMDDhhmmss-N.vqx) are ever deleted, oldest first by that name; never the one
being written, nothing in other folders, no symbolic link. Each is said on
standard output as "deleted PATH". When nothing may go, a full disk ends the
recording as it would without these options.

SIGINT and SIGTERM end the program like its exit button: the recording in
progress is finished and closed first.

Without a display to show the window on (no DISPLAY or WAYLAND_DISPLAY, or an X
server that refuses), --record records without a window as --no-window does, and
the window alone is refused with exit status 2. The systemd user service
vqrecord (systemctl --user enable --now vqrecord) runs vqrecord --no-window with
the options VQRECORD_OPTIONS= gives in ~/.config/vqrecord/service.conf.
)";

// What the command line asked for: filled by parseOptions, then read by main and runRecorder. The
// optional members tell "not given" from a value, and for the plain numbers 0 means not given,
// which works because their options refuse 0.
struct Options {
    std::string camera = "v4l2";
    std::string sound;  // empty: no sound
    int recordSeconds = 0;
    std::string folder;
    std::optional<vq::FrameSize> size;  // at start, else 320 x 240
    int segmentMinutes = 0;             // 0: one file per recording
    bool listCameras = false;
    bool listMicrophones = false;
    bool verbose = false;  // FFmpeg's own log on stderr
    bool noWindow = false;
    vq::RetentionRules retention;
    std::optional<vq::MotionSettings> motion;  // only on movement, with these
    // Kept apart from motion because --before and --after may stand ahead of --motion on the
    // command line; parseOptions joins them once all arguments are read.
    std::optional<int> secondsBefore, secondsAfter;
};

// Returns the exit status, so that parseOptions can report and leave in one statement.
int usageError(const std::string& why) {
    std::fprintf(stderr, "vqrecord: %s (try --help)\n", why.c_str());
    return 2;
}

// A whole number from `low` to `high`, the whole text.
std::optional<long> wholeNumber(const std::string& text, long low, long high) {
    char* end = nullptr;
    const long n = std::strtol(text.c_str(), &end, 10);
    // The first test catches text without digits, the second anything after the number: "10x"
    // stops at the x and is refused. A number too big for long comes back from strtol as the
    // nearest limit of long, which the range test then refuses, so errno need not be looked at.
    if (end == text.c_str() || *end != '\0' || n < low || n > high)
        return std::nullopt;
    return n;
}

// Returns -1 to go on, else the exit code.
int parseOptions(int argc, char** argv, Options& options) {
    // Arguments are taken left to right, and for most options a later one replaces an earlier one.
    // --help and --version end the program where they stand, before anything after them is
    // checked. Options with a value move i on themselves.
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--help") {
            std::fputs(kHelp, stdout);
            return 0;
        }
        if (arg == "--version") {
            std::printf("vqrecord %s\n", VQ_VERSION);
            return 0;
        }
        if (arg == "--verbose") {
            options.verbose = true;
            continue;
        }
        if (arg == "--no-window") {
            options.noWindow = true;
            continue;
        }
        // Alone, the default microphone.
        if (arg == "--sound" &&
            (i + 1 == argc || std::string_view(argv[i + 1]).starts_with("--"))) {
            // An argument that begins with "--" is taken for the next option, not for a
            // microphone's name. So "--sound --verbose" means the default microphone, while
            // "--sound test" falls through to the options with a value below.
            options.sound = "default";
            continue;
        }
        if (arg == "--motion") {
            options.motion.emplace();
            // The sensitivity is optional: a number right after, if there is one.
            if (i + 1 < argc && argv[i + 1][0] >= '0' && argv[i + 1][0] <= '9') {
                // Having begun with a digit, the argument is used up here and must be valid as a
                // whole: "--motion 50x" is an error. "--motion -5" does not get here; the -5 is
                // read as the next argument and refused as unknown.
                const std::optional<long> s =
                    wholeNumber(argv[++i], vq::kMinMotionSensitivity, vq::kMaxMotionSensitivity);
                if (!s)
                    return usageError("--motion takes a sensitivity of 1 to 100");
                options.motion->sensitivity = int(*s);
            }
            continue;
        }
        // Names are checked before the value is, so a misspelt last option is called unknown
        // rather than short of a value. An option added to this list needs its own branch below as
        // well, since the final else reads whatever is left as --record.
        if (arg != "--camera" && arg != "--record" && arg != "--folder" && arg != "--size" &&
            arg != "--segment" && arg != "--keep-free" && arg != "--keep-days" &&
            arg != "--sound" && arg != "--before" && arg != "--after")
            return usageError("unknown argument " + std::string(arg));
        if (i + 1 == argc)
            return usageError(std::string(arg) + " needs a value");
        const std::string value = argv[++i];
        if (arg == "--camera") {
            options.camera = value;
            // Assigned either way, so a later --camera NAME takes back an earlier "--camera list".
            options.listCameras = value == "list";
        } else if (arg == "--sound") {
            std::string error;
            // "list" is tested first so that it is not looked up as a microphone. The source made
            // here only proves that the name is usable and is dropped at once; main makes the ones
            // that record, from the stored name. "none" is stored as the empty string, which main
            // reads as no sound.
            if (value == "list")
                options.listMicrophones = true;
            else if (!vq::makeSoundSource(value, &error))
                return usageError(error + " (vqrecord --sound list shows the microphones)");
            else
                options.sound = value == "none" ? "" : value;
        } else if (arg == "--folder") {
            options.folder = value;
        } else if (arg == "--size") {
            int w = 0, h = 0, end = 0;
            // sscanf does not count %n, so 2 means both numbers were read. end then has to reach
            // the end of the text: "640x480p" stops at 7 of 8 characters and is refused. w and h
            // are looked at by encoderTakes only after both tests have passed.
            if (std::sscanf(value.c_str(), "%dx%d%n", &w, &h, &end) != 2 ||
                end != int(value.size()) || !vq::encoderTakes({w, h}))
                return usageError("--size takes WxH with even sides, up to 1920x1080 pixels");
            options.size = vq::FrameSize{w, h};
        } else if (arg == "--segment") {
            const std::optional<long> minutes =
                wholeNumber(value, vq::kMinSegmentMinutes, vq::kMaxSegmentMinutes);
            if (!minutes)
                return usageError("--segment takes 1 to 1440 minutes");
            options.segmentMinutes = int(*minutes);
        } else if (arg == "--keep-free") {
            options.retention.keepFree = vq::parseFreeReserve(value);
            if (!options.retention.keepFree)
                return usageError(
                    "--keep-free takes bytes, with K, M, G or T, or a share like 10%");
        } else if (arg == "--before" || arg == "--after") {
            // 0 is a valid answer here and differs from an option left out: "--before 0" keeps no
            // seconds before the movement, while no --before gives the default.
            const std::optional<long> seconds = wholeNumber(value, 0, vq::kMaxMotionSeconds);
            if (!seconds)
                return usageError(std::string(arg) + " takes 0 to 3600 seconds");
            (arg == "--before" ? options.secondsBefore : options.secondsAfter) = int(*seconds);
        } else if (arg == "--keep-days") {
            char* end = nullptr;
            const long days = std::strtol(value.c_str(), &end, 10);
            if (end == value.c_str() || *end != '\0' || days < 1 || days > 36'500)
                return usageError("--keep-days takes 1 to 36500 days");
            options.retention.keepDays = int(days);
        } else {
            // What is left is --record, up to one day: 24 x 3600 = 86,400 seconds.
            char* end = nullptr;
            const long seconds = std::strtol(value.c_str(), &end, 10);
            if (end == value.c_str() || *end != '\0' || seconds < 1 || seconds > 86'400)
                return usageError("--record takes 1 to 86400 seconds");
            options.recordSeconds = int(seconds);
        }
    }
    // Checked after the loop because the order of options is free: "--before 3 --motion" is as
    // good as "--motion --before 3".
    if ((options.secondsBefore || options.secondsAfter) && !options.motion)
        return usageError("--before and --after go with --motion");
    if (options.motion) {
        options.motion->secondsBefore = options.secondsBefore.value_or(vq::kDefaultSecondsBefore);
        options.motion->secondsAfter = options.secondsAfter.value_or(vq::kDefaultSecondsAfter);
    }
    // Looked up last, so that mistakes in the arguments are reported first, and not at all when
    // only a list was asked for, which must work with no camera present. The finder made here is a
    // temporary; main builds another for the connections.
    if (!options.listCameras && !options.listMicrophones &&
        !vq::CameraFinder(options.camera).next())
        return usageError("no camera called " + options.camera +
                          " (vqrecord --camera list shows the cameras present)");
    return -1;
}

// The list goes to standard output and the complaint to standard error, so a script can read the
// one without the other; finding no camera is exit status 1.
int listCameras() {
    const auto cameras = vq::listCameras();
    if (cameras.empty()) {
        std::fputs("vqrecord: no camera found\n", stderr);
        return 1;
    }
    std::fputs(vq::formatCameraList(cameras).c_str(), stdout);
    return 0;
}

int listMicrophones() {
    std::string error;
    const std::vector<vq::SoundSourceInfo> sources = vq::listSoundSources(&error);
    // The error is tested before the empty list, so that a failed query is not reported as a
    // server without microphones. Both end with status 1.
    if (!error.empty()) {
        std::fprintf(stderr, "vqrecord: %s\n", error.c_str());
        return 1;
    }
    if (sources.empty()) {
        std::fputs("vqrecord: the sound server offers no microphone\n", stderr);
        return 1;
    }
    for (const vq::SoundSourceInfo& s : sources)
        std::printf("%s\t%s\n", s.name.c_str(), s.description.c_str());
    return 0;
}

// SIGINT and SIGTERM become a byte on a pipe that the UI thread watches, so the
// program ends through its own exit path. The handler does nothing but write;
// the pipe is global only because a signal handler can reach nothing else.
int signalPipe[2] = {-1, -1};

// Runs in the middle of whatever the thread was doing, so it is limited to async-signal-safe calls
// such as write. errno is put back because the interrupted code may be about to read it. The
// result of write can be ignored: if the pipe is full, bytes are already waiting there to end the
// program.
void onExitSignal(int) {
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(signalPipe[1], &byte, 1);
    errno = saved;
}

bool watchExitSignals() {
    // The pipe comes before the handlers, so that no signal can find signalPipe still at -1.
    // O_NONBLOCK keeps the handler from hanging on a full pipe and lets the reading loop in
    // runRecorder end on an empty one; O_CLOEXEC keeps both ends out of programs started from this
    // one.
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    struct sigaction action {};
    action.sa_handler = onExitSignal;
    sigemptyset(&action.sa_mask);
    // Lets the system restart many of the calls a signal interrupts, which would otherwise fail
    // with EINTR in code that may not expect it.
    action.sa_flags = SA_RESTART;
    return ::sigaction(SIGINT, &action, nullptr) == 0 &&
           ::sigaction(SIGTERM, &action, nullptr) == 0;
}

// The dialog, or the recorder without a window: the same options, the same end.
template <typename Front>
int runRecorder(const Options& options, vq::RecorderState& state, vq::CameraFactory makeCamera,
                vq::Clock& clock) {
    // Front is bound at compile time, so both recorders must offer every member used below under
    // the same name, and must be a QObject to serve as the context of the connection. Options are
    // handed on only when given; otherwise the recorder keeps its own defaults.
    Front dialog(state, std::move(makeCamera), clock);
    if (!options.folder.empty())
        dialog.useFolder(options.folder);
    if (options.recordSeconds > 0)
        dialog.recordFor(options.recordSeconds);
    if (options.size)
        dialog.useSize(*options.size);  // before the camera starts
    if (options.segmentMinutes > 0)
        dialog.segmentEvery(options.segmentMinutes);
    if (options.motion)
        dialog.recordOnMovement(*options.motion);

    // Declared after dialog and so destroyed before it: the notifier cannot call into a recorder
    // that is already gone. It is optional because there may be no pipe to watch.
    std::optional<QSocketNotifier> exitSignals;
    if (watchExitSignals()) {
        exitSignals.emplace(signalPipe[0], QSocketNotifier::Read);
        QObject::connect(&*exitSignals, &QSocketNotifier::activated, &dialog, [&dialog] {
            char bytes[16];
            // Empties the pipe, as the notifier would fire again for bytes left in it. With 20
            // signals waiting, the reads give 16, 4 and then -1, and a single exit command
            // follows.
            while (::read(signalPipe[0], bytes, sizeof bytes) > 0) {
            }
            dialog.command(vq::kIdExit);
        });
    } else {
        // Not fatal: recording goes ahead, only without this way of ending on a signal.
        std::perror("vqrecord: signals");
    }

    // Comes after all settings and the signal watch, so the recorder starts with its options in
    // place, and a signal that arrives during the start waits in the pipe until the event loop
    // reads it.
    dialog.initialise();
    return dialog.exec();
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (const int code = parseOptions(argc, argv, options); code >= 0)
        return code;
    // Both lists are answered before any Qt application exists, so they need no display. If both
    // were asked for, only the cameras are listed.
    if (options.listCameras)
        return listCameras();
    if (options.listMicrophones)
        return listMicrophones();

    vq::letFfmpegLog(options.verbose);
    // Qt would abort without a display: unattended recording goes on without a window.
    const bool displayed = !options.noWindow && vq::displayReachable();
    // Only the window alone is refused. With --record 60 and no display, the program goes on and
    // takes the windowless branches below.
    if (!displayed && !options.noWindow && options.recordSeconds == 0) {
        std::fputs(
            "vqrecord: the window needs a display, and none answers (DISPLAY, "
            "WAYLAND_DISPLAY): record without one with --no-window\n",
            stderr);
        return 2;
    }
    // QCoreApplication connects to no display, which is what lets the windowless recorder run
    // without one. The same flag picks the recorder further down, and the two choices must agree:
    // widgets need a QApplication. The object must exist before runRecorder, whose socket notifier
    // and event loop depend on it.
    const std::unique_ptr<QCoreApplication> app =
        displayed ? std::make_unique<QApplication>(argc, argv)
                  : std::make_unique<QCoreApplication>(argc, argv);
    vq::installUiLanguage(vq::chooseUiLanguage());
    vq::RecorderState state;
    // The last recording finished; written on the capture thread, read once it is done.
    std::mutex lastRecordingLock;
    std::filesystem::path lastRecording;
    // Flushed at once because standard output is block-buffered when it goes to a pipe or file,
    // and a caller would otherwise see the paths late. The lock covers just the shared path, not
    // the printing. The function holds references to locals of main, which outlive the recorder
    // run by runRecorder.
    state.recordingClosed = [&](const std::filesystem::path& path) {
        std::printf("%s\n", path.c_str());
        std::fflush(stdout);
        std::scoped_lock hold(lastRecordingLock);
        lastRecording = path;
    };
    vq::SystemClock clock;
    if (!options.sound.empty())
        state.makeSound = [name = options.sound] { return vq::makeSoundSource(name); };
    // Stays empty when no rule was given, and state.retention is then left as it was. Deletions
    // are told on standard output beside the finished recordings, failures on standard error.
    std::optional<vq::Retention> retention;
    if (options.retention.any()) {
        retention.emplace(
            options.retention, clock,
            [](const std::filesystem::path& path) {
                std::printf("deleted %s\n", path.c_str());
                std::fflush(stdout);
            },
            [](const std::filesystem::path& path, const std::string& why) {
                std::fprintf(stderr, "vqrecord: cannot delete %s: %s\n", path.c_str(), why.c_str());
            });
        // A plain pointer into the optional, which must therefore stay filled and unmoved for as
        // long as the recorder runs; nothing below touches it.
        state.retention = &*retention;
    }
    // Found again at each connection: a camera that comes back from a re-plug may
    // have another node.
    auto makeCamera = [finder = vq::CameraFinder(options.camera)]() mutable {
        // The finder lives inside the lambda, so what it remembers lasts from one connection to
        // the next; mutable is what allows that. When it finds nothing, the factory returns null
        // instead of a driver.
        const std::optional<std::string> name = finder.next();
        return name ? vq::makeCameraDriver(*name) : nullptr;
    };
    // The recorder is a local of runRecorder, so it has been destroyed by the time the results in
    // state are read below.
    const int result =
        displayed
            ? runRecorder<vq::RecorderDialog>(options, state, std::move(makeCamera), clock)
            : runRecorder<vq::WindowlessRecorder>(options, state, std::move(makeCamera), clock);
    // Whether the file could not be created or a write failed (a full disk), what was
    // written stays; an unattended caller learns of it from the status and this line.
    int32_t failed = state.recordingFailed.load(std::memory_order_acquire);
    // With --segment, a recording runs over several files. A failure in one that was ended at a
    // cut is kept in failedBeforeCut, and is looked at here so that a last file that went well
    // does not hide it.
    if (failed == 0)
        failed = state.failedBeforeCut.load(std::memory_order_acquire);
    // This code stands for a file that got no picture, not for a failed write, and so has its own
    // message. An empty lastRecording means that recordingClosed never reported a file, so there
    // is no path to name.
    if (failed == vq::kRecordingWithoutPictures) {
        std::scoped_lock hold(lastRecordingLock);
        if (lastRecording.empty())
            std::fputs("vqrecord: no picture was recorded: the camera delivered none\n", stderr);
        else
            std::fprintf(stderr, "vqrecord: no picture was recorded into %s\n",
                         lastRecording.c_str());
    } else if (failed != 0) {
        std::fprintf(stderr, "vqrecord: writing a recording in %s failed\n",
                     state.recordingsFolder.c_str());
    }
    // Losses are reported, and count against the exit status, only with --record: there a fixed
    // length was asked for, and part of it is lacking. Otherwise the program says nothing more of
    // them here.
    const int32_t losses = state.cameraLosses.load(std::memory_order_acquire);
    if (options.recordSeconds > 0 && losses > 0)
        std::fprintf(stderr,
                     "vqrecord: the camera was lost %d time%s: part of the time is not recorded\n",
                     int(losses), losses == 1 ? "" : "s");
    const int32_t soundLosses = state.soundLosses.load(std::memory_order_acquire);
    if (options.recordSeconds > 0 && soundLosses > 0)
        std::fputs("vqrecord: the microphone failed: part of the sound is silence\n", stderr);
    // With --record, any shortfall becomes status 1, even after a normal end: result 0 with one
    // camera loss returns 1. Without it, the recorder's own result is passed on unchanged,
    // whatever was printed above.
    if (options.recordSeconds > 0 && (result != 0 || failed != 0 || losses > 0 || soundLosses > 0))
        return 1;
    return result;
}
