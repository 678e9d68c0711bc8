// vqx: make, inspect and check .vqx recordings from the command line.
#include <cstdio>
#include <cstring>
#include <string>

#include "common/ffmpeg_log.h"
#include "common/record_scanner.h"
#include "platform/audio_out.h"
#include "tools/vqx/commands.h"

namespace {

constexpr const char* kUsage = R"(usage: vqx [--verbose] COMMAND [ARGS]

commands:
  synth OUT.vqx --seconds N [--size WxH] [--format bgr24|yuyv]
  synth OUT.vqx --seconds N --codec h263 [--audio tone|speech|none]
                     record N seconds of the synthetic camera through the real
                     encoder, or CIF H.263 with AMR-NB sound
  info FILE          codec, size, record count, byte totals, times and how the file ends
  check FILE         exit 0 only if the header, every record and every picture are sound
  units FILE OUT     write the video units of an H.264 recording as a raw H.264 stream
  play FILE [--fast] [--size WxH] [--audio NAME]
                     play with the player engine off screen; prints what was drawn
  frame FILE --at PERCENT [--size WxH] OUT.bmp
                     the picture at PERCENT of FILE as a BMP
  thumbnail [-s|--size SIZE] IN OUT.png
                     the picture file managers show for IN, SIZE on its longer side
  export FILE OUT.mp4|OUT.mkv|OUT.3gp [--from WHEN] [--to WHEN] [--force] [--quiet]
  export FILE... --to-dir FOLDER [--format mp4|mkv|3gp] [--from WHEN] [--to WHEN]
  export FOLDER OUT.mp4|OUT.mkv|OUT.3gp [--from TIME] [--to TIME]
                     the recording (or a folder's, joined) as a file other players
                     open, the pictures not re-encoded
  avsync FILE        how far the sound stands from the pictures, in a recording
                     of a flash and a beep each second (--camera test:flash)

--verbose, anywhere on the line, lets FFmpeg and the sound libraries print their
own messages.

A file no reader takes (missing, a folder, unreadable, not a recording, a header
cut short, a picture size no recorder writes) gets the same one line from every
command, "vqx: FILE: REASON", and exit status 1. A recording without records is
empty, not damaged: info, check and units take it; play, frame, thumbnail and
export need a picture and exit 1 saying there is none.

Run 'vqx COMMAND --help' for a command's options, 'vqx --version' for the version.
)";

// Takes --verbose out of the words wherever it stands; true when it was there.
bool takeVerbose(int& argc, char** argv) {
    // Compacts the words in place. kept never passes i, so no word is overwritten before it has
    // been read: "vqx --verbose info a.vqx" becomes "vqx info a.vqx" and argc drops from 4 to 3.
    int kept = 1;
    bool verbose = false;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--verbose"))
            verbose = true;
        else
            argv[kept++] = argv[i];
    }
    argc = kept;
    // Keeps the rule that argv ends with a null pointer after the list has become shorter.
    argv[argc] = nullptr;
    return verbose;
}

}  // namespace

namespace vq::vqx {

int fail(const char* command, const std::string& message, int code) {
    std::fprintf(stderr, "vqx %s: %s\n", command, message.c_str());
    return code;
}

// Leaves out the command's name, unlike fail, so that the line reads the same whichever command
// met the file.
int refuseFile(const std::string& fileAndReason) {
    std::fprintf(stderr, "vqx: %s\n", fileAndReason.c_str());
    return 1;
}

std::optional<Recording> judgeRecording(const std::string& path) {
    RecordScanner scanner;
    if (!scanner.open(path)) {
        refuseFile(scanner.error());
        return std::nullopt;
    }
    // Braces evaluate from left to right, so the header is taken before next() moves the scanner
    // on. One call is enough: if it finds no record, the recording is empty. Later records are not
    // looked at here.
    return Recording{scanner.fileHeader(), !scanner.next()};
}

}  // namespace vq::vqx

int main(int argc, char** argv) {
    // Has to come before the tests on argv[1], otherwise a leading --verbose would be taken for
    // the command. The two calls after it pass the choice on before any command runs.
    const bool verbose = takeVerbose(argc, argv);
    vq::letFfmpegLog(verbose);
    vq::letSoundLibrariesLog(verbose);
    // argc is tested first because argv[1] is null when no word was given. That case is a usage
    // error, with the text on stderr and status 2; help that was asked for goes to stdout with
    // status 0.
    if (argc < 2 || !std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h") ||
        !std::strcmp(argv[1], "help")) {
        std::fputs(kUsage, argc < 2 ? stderr : stdout);
        return argc < 2 ? 2 : 0;
    }
    if (!std::strcmp(argv[1], "--version")) {
        std::printf("vqx %s\n", VQ_VERSION);
        return 0;
    }
    const std::string command = argv[1];
    using Runner = int (*)(int, char**);
    // A new command needs a row here besides its declaration in commands.h and its text in kUsage.
    // Names must match in full; abbreviations are not accepted.
    const struct {
        const char* name;
        Runner run;
    } commands[] = {{"synth", vq::vqx::runSynth},         {"info", vq::vqx::runInfo},
                    {"check", vq::vqx::runCheck},         {"units", vq::vqx::runUnits},
                    {"play", vq::vqx::runPlay},           {"frame", vq::vqx::runFrame},
                    {"thumbnail", vq::vqx::runThumbnail}, {"export", vq::vqx::runExport},
                    {"avsync", vq::vqx::runAvsync}};
    // The runner gets only the words after the command name: for "vqx info a.vqx" argc is 1 and
    // argv[0] is "a.vqx", not a program name.
    for (const auto& c : commands)
        if (command == c.name)
            return c.run(argc - 2, argv + 2);
    std::fprintf(stderr, "vqx: unknown command '%s' (try 'vqx --help')\n", command.c_str());
    return 2;
}
