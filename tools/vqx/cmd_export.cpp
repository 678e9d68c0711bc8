// vqx export: recordings into MP4, Matroska or 3GP files others can play. The
// work is common/export's; this file reads the words, shows progress and maps
// outcomes to exit codes.
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <set>
#include <system_error>

#include "common/export/exporter.h"
#include "tools/vqx/args.h"
#include "tools/vqx/commands.h"

namespace vq::vqx {
namespace {

namespace fs = std::filesystem;

// Turns the command's words into a list of ExportRequest values and runs them one after another
// through exportRecording. The options fill one base request, which is copied for each input, and
// the whole list is built before the first export, so a refused word stops the command with
// nothing exported. During the run the hooks link the exporter to two things here: gInterrupted,
// which the signal handler raises, and ProgressLine, which draws on stderr. A failed input does
// not stop those after it, but an interrupt does.
constexpr const char* kHelp =
    R"(usage: vqx export IN.vqx OUT.mp4|OUT.mkv|OUT.3gp [options]
       vqx export IN.vqx... --to-dir FOLDER [--format mp4|mkv|3gp] [options]
       vqx export FOLDER OUT.mp4|OUT.mkv|OUT.3gp [--from WHEN] [--to WHEN] [options]

Copies the pictures and sound of a recording into a file other players open,
without decoding them, with the recording's date and time as the file's creation
time and as a subtitle track. OUT's extension chooses the container: H.264
recordings go to .mp4, .mkv or .3gp, H.263 recordings (with or without AMR-NB
sound) to .3gp or .mkv. The AMR-NB sound is copied into .3gp and .mkv, and made
AAC-LC for .mp4. With --to-dir each input is written as FOLDER/NAME.EXT, EXT
from --format or else .mp4 for H.264, .mkv for H.264 with sound, .3gp for H.263.

options:
  --from WHEN   start at the key picture at or before WHEN (the first one
                after it when there is none)
  --to WHEN     end before WHEN: the last picture is the last one shown
                before it (--from 10 --to 40 is 30 s)
                WHEN: "2026-12-16 07:54:10" (the recording's clock), "07:54:10"
                (that time on the day the recording begins, or on the next
                day when earlier than its start) or seconds after the first
                picture ("12.5")
                For a FOLDER of recordings (a day of them), its recordings
                between --from and --to are joined into one file, each
                placed by its time: files of one run of the recorder follow
                on, a pause between runs stays a pause. WHEN is then a time:
                "2026-12-16 07:54:10", or "07:54:10" on the day the folder's
                first recording begins (--to: on the day of --from; each on
                the next day when earlier). Without --from, from the first
                recording; without --to, to the last. The recordings joined
                must be alike (codec, size, sound or not): one that differs
                is refused, naming it.
  --format F    mp4, mkv or 3gp, whatever the output is called
  --force       replace an output that exists
  --quiet       no progress line, no summary

Exit status: 0 all exported; 1 an input is damaged (what could be read before
the damage is exported, and the damage named) or an export failed; 2 refused
(bad words, an output that exists, a container that cannot take a recording).
)";

// Raised by SIGINT or SIGTERM; the export then stops and leaves nothing behind.
std::atomic<bool> gInterrupted{false};

// Does nothing but store to an atomic, because a signal handler may interrupt the program at any
// point and must not allocate, lock or print. Nothing lowers the flag again, so one signal ends
// the whole list of inputs.
extern "C" void onInterrupt(int) {
    gInterrupted.store(true, std::memory_order_release);
}

void catchInterrupts() {
    // The empty braces zero sa_flags, so SA_RESTART is not set and a blocking system call may
    // return early with EINTR when a signal comes.
    struct sigaction action {};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

// One line on a terminal, rewritten in place; only for long recordings (about
// a minute and a half at the recorder's rate), so short ones do not flicker.
constexpr uint64_t kLongInputBytes = 4 << 20;

// Owns the one stderr line while an export runs. For each input the order is start(), any number
// of show() calls, then clear() before anything else is printed; the destructor clears a line
// still standing.
class ProgressLine {
public:
    explicit ProgressLine(bool on) : on_(on) {}
    ~ProgressLine() { clear(); }
    void start(const fs::path& input) {
        input_ = input.filename().string();
        // No key is negative, so -1 makes the first show() of this input draw even when the input
        // before it ended on the same phase and percentage.
        percent_ = -1;
    }
    void show(ExportPhase phase, uint64_t done, uint64_t total) {
        if (!on_ || total < kLongInputBytes)
            return;
        const int percent = total ? int(done * 100 / total) : 0;
        // Phase and percentage are packed into one number, so that a change of either redraws: 42
        // % gives 42 in phase 0 and 1042 in phase 1. Calls that would draw the same text again
        // return here, however often the exporter reports.
        const int key = percent + 1000 * int(phase);
        if (key == percent_)
            return;
        percent_ = key;
        // Indexed by the numeric value of ExportPhase, so the words must stay in the enum's order,
        // and a new phase needs its word here.
        static constexpr const char* kPhases[] = {"reading", "writing", "finishing"};
        // The carriage return goes back to the first column and the escape sequence erases to the
        // end of the line, so a shorter text leaves no tail of a longer one.
        std::fprintf(stderr, "\r\033[Kvqx export: %s: %s %d%%", input_.c_str(), kPhases[int(phase)],
                     percent);
        shown_ = true;
    }
    void clear() {
        // Erases only what show() drew; with progress off, or for a short input, no escape
        // sequence reaches stderr.
        if (shown_)
            std::fputs("\r\033[K", stderr);
        shown_ = false;
    }

private:
    bool on_;
    bool shown_ = false;
    std::string input_;
    int percent_ = -1;
};

}  // namespace

int runExport(int argc, char** argv) {
    Args args(argc, argv, {"force", "quiet"});
    if (args.helpAsked())
        return std::fputs(kHelp, stdout), 0;
    if (!args.only({"from", "to", "to-dir", "format", "force", "quiet"}))
        return fail("export", args.error(), 2);
    ExportRequest base;
    base.replace = args.has("force");
    // Both cut points go through the same parser, and the option's name picks the field to fill.
    // An option not given leaves its field as ExportRequest made it.
    for (const char* name : {"from", "to"})
        if (const auto text = args.value(name)) {
            const auto point = parseCutPoint(*text);
            if (!point)
                return fail("export",
                            std::string("--") + name +
                                " takes \"YYYY-MM-DD hh:mm:ss\", \"hh:mm:ss\" or seconds",
                            2);
            (std::string(name) == "from" ? base.from : base.to) = point;
        }
    if (const auto format = args.value("format")) {
        base.container = containerNamed(*format);
        if (!base.container)
            return fail("export", "--format must be mp4, mkv or 3gp", 2);
    }
    const auto& words = args.positional();
    std::vector<ExportRequest> requests;
    if (const auto folder = args.value("to-dir")) {
        if (words.empty())
            return fail("export", "no recording to export (try --help)", 2);
        std::error_code ec;
        fs::create_directories(*folder, ec);
        // This test decides, not the result of create_directories: a folder that was there already
        // is as good as a new one, and a plain file of that name is refused. The error_code
        // overloads keep either call from throwing.
        if (!fs::is_directory(*folder, ec))
            return fail("export", *folder + ": cannot make that folder", 2);
        // Outputs are named after the input's stem, so a/x.vqx and b/x.vqx would both become x in
        // the folder. The second insert of "x" fails, and the command is refused before either is
        // written.
        std::set<std::string> names;
        for (const auto& word : words) {
            // A word that does not exist also gives false here and is passed on; judgeRecording
            // deals with it in the loop below, so the other inputs are still exported.
            std::error_code notFolder;
            if (fs::is_directory(word, notFolder))
                return fail("export", word + ": a folder is exported into one file (try --help)",
                            2);
            if (!names.insert(fs::path(word).stem().string()).second)
                return fail("export",
                            "two inputs are called " + fs::path(word).stem().string() +
                                ": export them to different folders",
                            2);
            ExportRequest r = base;
            r.input = word;
            r.folder = *folder;
            requests.push_back(r);
        }
    } else {
        if (words.size() != 2)
            return fail("export",
                        "expects IN.vqx OUT, FOLDER OUT, or inputs and --to-dir (try --help)", 2);
        ExportRequest r = base;
        r.input = words[0];
        r.output = words[1];
        requests.push_back(r);
    }

    // Installed only once the words are accepted; until then a signal ends the program in the
    // default way, with no export to undo.
    catchInterrupts();
    const bool quiet = args.has("quiet");
    // Escape sequences are of use only on a terminal, so a stderr redirected to a file or pipe
    // gets no progress line.
    ProgressLine progress(!quiet && isatty(STDERR_FILENO));
    ExportHooks hooks;
    hooks.cancel = &gInterrupted;
    // Captures progress by reference, so progress must outlive the last exportRecording call that
    // uses these hooks.
    hooks.progress = [&](ExportPhase phase, uint64_t done, uint64_t total) {
        progress.show(phase, done, total);
    };
    // The highest exit code so far: inputs that end with 0, 2 and 1 make the command return 2,
    // whatever their order.
    int worst = 0;
    for (const auto& request : requests) {
        // The file's verdict is every command's; what is wrong with an export, its own.
        std::error_code ec;
        // A folder of recordings is itself no recording, so it skips judgeRecording and goes to
        // exportRecording as it is.
        const bool folder = fs::is_directory(request.input, ec);
        if (!folder && !judgeRecording(request.input.string())) {
            worst = std::max(worst, 1);
            continue;
        }
        progress.start(request.input);
        const ExportResult result = exportRecording(request, hooks);
        // Must come before the messages below, which would otherwise be written onto the end of
        // the progress line.
        progress.clear();
        // Messages about the file itself may name it already.
        const std::string name = request.input.string() + ": ";
        if (!result.message.empty())
            fail("export",
                 result.message.rfind(name, 0) == 0 ? result.message : name + result.message,
                 result.exitCode);
        // Does not look at the exit code: a damaged input can have a message and a written file,
        // and then both are printed.
        if (!quiet && !result.written.empty())
            std::printf("%s: %llu pictures, %.3f s\n", result.written.c_str(),
                        (unsigned long long)result.pictures, double(result.durationMs) / 1000.0);
        worst = std::max(worst, result.exitCode);
        // Looked at after the result is reported and counted, so the interrupted export still has
        // its say before the remaining inputs are left out.
        if (gInterrupted.load(std::memory_order_acquire))
            break;
    }
    return worst;
}

}  // namespace vq::vqx
