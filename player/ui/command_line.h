// vqplay's command line: vqplay [--audio NAME] [--layout NAME] [FILE], --help,
// --version.
#pragma once

#include <span>
#include <string>

namespace vq {

struct PlayerOptions {
    bool help = false;
    bool version = false;
    std::string audio = "sdl";
    std::string layout = "phone";  // phone, framed or fullscreen: the layout at start
    std::string file;              // opened at start when given
    std::string error;             // set when the line cannot be used
};

PlayerOptions parsePlayerOptions(std::span<char* const> args);

extern const char* const kPlayerHelp;

}  // namespace vq
