#include "player/ui/command_line.h"

#include <string_view>

namespace vq {

const char* const kPlayerHelp = R"(usage: vqplay [--audio NAME] [--layout NAME] [FILE]

Plays .vqx recordings in a skinned, always-on-top window. FILE, when given, is
opened at start; otherwise click the folder button.

  --audio NAME   sound output: sdl (default), file:PATH (a WAV file of what
                 was played) or none
  --layout NAME  the layout at start: phone (default), framed or fullscreen
  --help         show this text
  --version      show the version

In the window: click the bar to seek, F2 swaps the skin, a double click on the
picture toggles full screen, Esc leaves full screen or closes the player.
)";

PlayerOptions parsePlayerOptions(std::span<char* const> args) {
    PlayerOptions o;
    bool optionsEnd = false;
    for (size_t i = 1; i < args.size() && o.error.empty(); ++i) {
        const std::string_view a = args[i];
        if (!optionsEnd && a == "--") {
            optionsEnd = true;
        } else if (!optionsEnd && (a == "--help" || a == "-h")) {
            o.help = true;
        } else if (!optionsEnd && a == "--version") {
            o.version = true;
        } else if (!optionsEnd && a == "--audio") {
            if (i + 1 < args.size())
                o.audio = args[++i];
            else
                o.error = "--audio needs a name";
        } else if (!optionsEnd && a.starts_with("--audio=")) {
            o.audio = a.substr(8);
        } else if (!optionsEnd && (a == "--layout" || a.starts_with("--layout="))) {
            if (a == "--layout" && i + 1 >= args.size())
                o.error = "--layout needs a name";
            else
                o.layout = a == "--layout" ? std::string(args[++i]) : std::string(a.substr(9));
            if (o.error.empty() && o.layout != "phone" && o.layout != "framed" &&
                o.layout != "fullscreen")
                o.error = "unknown layout \"" + o.layout + "\" (use phone, framed or fullscreen)";
        } else if (!optionsEnd && a.starts_with("-") && a.size() > 1) {
            o.error = "unknown option " + std::string(a);
        } else if (o.file.empty()) {
            o.file = a;
        } else {
            o.error = "only one file can be played";
        }
    }
    return o;
}

}  // namespace vq
