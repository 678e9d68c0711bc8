// vqplay's command line: vqplay [--audio NAME] [--layout NAME] [--verbose] [FILE],
// vqplay --at TIME FOLDER, --help, --version; and whether FILE can be played at all.
#pragma once

#include <span>
#include <string>

#include "common/recording_format.h"

namespace vq {

struct PlayerOptions {
    bool help = false;
    bool version = false;
    bool verbose = false;  // FFmpeg's and the sound libraries' own logs on stderr
    std::string audio = "sdl";
    std::string layout = "phone";  // phone, framed or fullscreen: the layout at start
    std::string file;              // opened at start when given
    RecordTime at;                 // --at: the moment to start at, FILE its folder; year 0 none
    std::string error;             // set when the line cannot be used
};

PlayerOptions parsePlayerOptions(std::span<char* const> args);

struct RecordingPath {
    std::string absolute;  // the path the engine is given, free of the working folder
    std::string problem;   // why FILE cannot be played; empty when it can be tried
    // The same in a few words for the window, marked for translation in the "vqplay"
    // context; null when FILE can be tried.
    const char* notice = nullptr;
};

// Looks at FILE as the engine will: it must be a regular file this process may read,
// whose absolute path the engine can keep whole.
RecordingPath checkRecordingPath(const std::string& file);

// The recording of `folder` (or of a file's folder) that holds `moment`, and where a
// seek starts to reach it; as checkRecordingPath, a problem and a notice when none does.
struct RecordingAt {
    std::string absolute;
    int32_t percent = 0;
    std::string problem;
    const char* notice = nullptr;
};
RecordingAt findRecordingAt(const std::string& folder, const RecordTime& moment);

extern const char* const kPlayerHelp;

}  // namespace vq
