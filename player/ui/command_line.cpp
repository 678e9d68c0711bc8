/*
 * Turns the program's arguments into options, and a file or folder name into an absolute path the
 * engine can open. Parsing looks at the text alone; the disk is first touched by the two lookups,
 * one for a named file and one for a moment within a folder. Failures come back as values: an
 * English reason, and for the lookups also a notice marked for translation. An empty reason means
 * success, so callers test that before using the rest.
 */
#include "player/ui/command_line.h"

#include <QtGlobal>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string_view>

#include "common/record_scanner.h"
#include "common/record_time.h"
#include "common/recording_day.h"
#include "player/engine/player.h"

namespace vq {

// The layout names stand here, in the test in parsePlayerOptions and in its error message: a new
// one has to be added to all three.
const char* const kPlayerHelp = R"(usage: vqplay [--audio NAME] [--layout NAME] [--verbose] [FILE]
       vqplay [options] --at "YYYY-MM-DD hh:mm:ss" FOLDER

Plays .vqx recordings in a skinned, always-on-top window. FILE, when given, is
opened at start; otherwise click the folder button.

  --audio NAME   sound output: sdl (default; where no sound device opens, the
                 recording plays without sound and one line on standard error
                 says why), file:PATH (a WAV file of what was played) or none;
                 file:PATH,ppm=N plays N millionths fast (slow when N is below
                 0, from -100000 to 100000), as a sound card whose clock is off
  --layout NAME  the layout at start: phone (default), framed or fullscreen
  --at TIME      open the recording of FOLDER that holds TIME ("YYYY-MM-DD
                 hh:mm:ss", local time) and start at its first picture taken
                 at or after it; none holding it is said as a FILE that cannot
                 be played is
  --verbose      let FFmpeg and the sound libraries print their own messages
                 (the decoders' complaints of damaged pictures, for one)
  --help         show this text
  --version      show the version

When a recording ends and the next one of its folder (by name) starts within
2 s of its last picture, as the files of a recording cut into segments do,
playback goes on into it without a pause.

A FILE that cannot be played (missing, a folder, unreadable, a path too long)
is named on standard error and in the window, which still opens; once it is
closed, vqplay exits with status 2, as for a wrong option (which opens no window).

In the window: click the bar to seek, F2 swaps the skin, a double click on the
picture toggles full screen, Esc leaves full screen or closes the player.

Keys:
  Space          play, pause, or play again from the start (as the play button)
  Left, Right    seek 5 % back or forward
  PageDown       open the next recording of the folder
  PageUp         open the previous recording of the folder
  F11            full screen on or off (as a double click on the picture)
  F2             swap the skin (not in full screen)
  Esc            leave full screen, else close the player
)";

// Options and the file may come in either order. A repeated option replaces the earlier value,
// while a second file is an error. --help and --version only set a flag and parsing goes on, so a
// result can carry both a flag and an error.
PlayerOptions parsePlayerOptions(std::span<char* const> args) {
    PlayerOptions o;
    bool optionsEnd = false;
    // Starts at 1 because the first argument is the program's own name. The first error ends the
    // loop, so the message kept is that of the first wrong argument.
    for (size_t i = 1; i < args.size() && o.error.empty(); ++i) {
        const std::string_view a = args[i];
        if (!optionsEnd && a == "--") {
            optionsEnd = true;
        } else if (!optionsEnd && (a == "--help" || a == "-h")) {
            o.help = true;
        } else if (!optionsEnd && a == "--version") {
            o.version = true;
        } else if (!optionsEnd && a == "--verbose") {
            o.verbose = true;
        } else if (!optionsEnd && a == "--audio") {
            // The next argument is taken whatever it looks like: "--audio --verbose" gives a sound
            // output named "--verbose" and leaves verbose off.
            if (i + 1 < args.size())
                o.audio = args[++i];
            else
                o.error = "--audio needs a name";
        } else if (!optionsEnd && a.starts_with("--audio=")) {
            // 8 is the length of "--audio="; in the same way 9 and 5 below skip "--layout=" and
            // "--at=".
            o.audio = a.substr(8);
        } else if (!optionsEnd && (a == "--layout" || a.starts_with("--layout="))) {
            if (a == "--layout" && i + 1 >= args.size())
                o.error = "--layout needs a name";
            else
                o.layout = a == "--layout" ? std::string(args[++i]) : std::string(a.substr(9));
            // Both spellings meet here for the check. A missing name has set an error already, and
            // that message is kept.
            if (o.error.empty() && o.layout != "phone" && o.layout != "framed" &&
                o.layout != "fullscreen")
                o.error = "unknown layout \"" + o.layout + "\" (use phone, framed or fullscreen)";
        } else if (!optionsEnd && (a == "--at" || a.starts_with("--at="))) {
            if (a == "--at" && i + 1 >= args.size()) {
                o.error = "--at needs a time";
                // Goes to the loop's condition, which ends on the error, and so avoids reading an
                // argument past the last one.
                continue;
            }
            const std::string_view text = a == "--at" ? std::string_view(args[++i]) : a.substr(5);
            if (const auto moment = parseRecordTime(text))
                o.at = *moment;
            else
                o.error = "--at needs a time as \"YYYY-MM-DD hh:mm:ss\"";
        } else if (!optionsEnd && a.starts_with("-") && a.size() > 1) {
            // A lone "-" passes this test and counts as a file name, as does a name with a leading
            // dash once "--" has been seen.
            o.error = "unknown option " + std::string(a);
        } else if (o.file.empty()) {
            o.file = a;
        } else {
            o.error = "only one file can be played";
        }
    }
    // Checked after the loop because the folder may follow the time. A year of 0 means that no
    // --at was given.
    if (o.error.empty() && o.at.year != 0 && o.file.empty())
        o.error = "--at needs the folder of the recordings";
    return o;
}

namespace {

// The macro only marks the text for the translation tools and leaves the plain literal, so
// translation under the "vqplay" context is up to whoever shows it. Literals live as long as the
// program, so results can carry the bare pointers.
constexpr const char* kMissingNotice = QT_TRANSLATE_NOOP("vqplay", "文件不存在");
constexpr const char* kFolderNotice = QT_TRANSLATE_NOOP("vqplay", "这是一个文件夹");
constexpr const char* kIrregularNotice = QT_TRANSLATE_NOOP("vqplay", "这不是一个普通文件");
constexpr const char* kUnreadableNotice = QT_TRANSLATE_NOOP("vqplay", "没有读取权限");
constexpr const char* kTooLongNotice = QT_TRANSLATE_NOOP("vqplay", "文件路径太长");
constexpr const char* kUnopenableNotice = QT_TRANSLATE_NOOP("vqplay", "无法打开文件");
constexpr const char* kNoRecordingAtNotice = QT_TRANSLATE_NOOP("vqplay", "没有这个时间的录像");

// Makes the refusal for an errno value, with no path in it. ENOTDIR counts as missing: in
// "a.vqx/b" a file stands where a folder should be, so nothing can exist under that name.
RecordingPath refused(int error) {
    if (error == ENAMETOOLONG)
        return {{}, "the path is too long", kTooLongNotice};
    const char* notice = error == ENOENT || error == ENOTDIR ? kMissingNotice
                         : error == EACCES || error == EPERM ? kUnreadableNotice
                                                             : kUnopenableNotice;
    return {{}, fileErrorReason(error), notice};
}

}  // namespace

// The tests go from cheap to sure, and the first that fails decides the answer. Most refusals
// leave the path empty, but one that is too long is returned along with its problem, so test the
// problem and not the path.
RecordingPath checkRecordingPath(const std::string& file) {
    RecordingPath out;
    struct stat info {};
    // stat follows symbolic links: a link to a recording passes, and one whose target is gone is
    // reported as missing.
    if (::stat(file.c_str(), &info) != 0)
        return refused(errno);
    if (S_ISDIR(info.st_mode))
        return {{}, "it is a folder", kFolderNotice};
    // Comes before the open, so that a pipe or a device is turned away without being opened.
    if (!S_ISREG(info.st_mode))
        return {{}, "it is not a regular file", kIrregularNotice};
    // Opening is the one sure test of read permission. Non-blocking, so that a
    // file the kernel serves slowly cannot hold the start up here.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return refused(errno);
    ::close(fd);
    std::error_code error;
    // Joins a relative name to the current folder: "a.vqx" given in /rec becomes "/rec/a.vqx".
    // Links are not resolved. With the error code passed in, an unreadable current folder becomes
    // a refusal instead of an exception.
    out.absolute = std::filesystem::absolute(file, error).string();
    if (error)
        return {{}, error.message(), kUnopenableNotice};
    // The engine keeps a path of limited length: a longer one, cut short, could
    // name another file.
    if (out.absolute.size() > Player::kMaxPathLength) {
        // The length counts bytes, not characters: a Chinese character in a UTF-8 name usually
        // takes three. A path of exactly the limit is accepted.
        out.problem = "the path is too long (" + std::to_string(out.absolute.size()) +
                      " bytes, at most " + std::to_string(Player::kMaxPathLength) + ")";
        out.notice = kTooLongNotice;
    }
    return out;
}

RecordingAt findRecordingAt(const std::string& folder, const RecordTime& moment) {
    namespace fs = std::filesystem;
    std::error_code error;
    fs::path where = fs::absolute(folder, error);
    // A path that is not a folder, such as that of one recording, stands for the folder it lies
    // in.
    if (!error && !fs::is_directory(where, error))
        where = where.parent_path();
    const auto name = startedBy(listRecordings(where), moment);
    // The name found is only a candidate: percentHolding must also give a position in it. Without
    // a name the file is not looked at, and both cases end in the same notice.
    const auto percent = name ? percentHolding(where / *name, moment) : std::nullopt;
    if (!percent)
        return {
            {}, 0, "no recording in " + folder + " holds " + isoText(moment), kNoRecordingAtNotice};
    RecordingAt found{(where / *name).string(), *percent, {}, nullptr};
    // The file name is joined on by now, so a folder within the limit can still give a path beyond
    // it. As in checkRecordingPath, the path stays filled in beside the problem.
    if (found.absolute.size() > Player::kMaxPathLength) {
        found.problem = "the path is too long";
        found.notice = kTooLongNotice;
    }
    return found;
}

}  // namespace vq
