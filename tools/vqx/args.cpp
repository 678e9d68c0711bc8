/*
 * Sorts a command's words into positional words and named options, and turns number texts into
 * range-checked values. The constructor records an error instead of stopping; only() can then
 * replace it with an unknown-option error, so callers should run it before reporting error() or
 * trusting value().
 */
#include "tools/vqx/args.h"

#include <cerrno>
#include <cstdlib>

namespace vq::vqx {

Args::Args(int argc, char** argv, std::set<std::string> flags) {
    flags.insert("help");
    // Starts at 0, so argv must begin past the program name. An option that is not a flag takes
    // the next word whatever it is: "--out --help" stores "--help" under "out".
    for (int i = 0; i < argc; ++i) {
        const std::string word = argv[i];
        if (word == "-h")
            options_["help"] = "";
        else if (word.rfind("--", 0) != 0 || word.size() == 2)
            positional_.push_back(word);
        else if (const std::string name = word.substr(2); flags.count(name))
            options_[name] = "";
        else if (i + 1 < argc)
            options_[name] = argv[++i];
        else {
            // Kept, so that only() can tell an option it does not know.
            options_[name] = "";
            if (error_.empty())
                error_ = "option --" + name + " needs a value";
        }
    }
}

std::optional<std::string> Args::value(const std::string& name) const {
    const auto it = options_.find(name);
    if (it == options_.end())
        return std::nullopt;
    return it->second;
}

bool Args::only(const std::set<std::string>& known) {
    // An unknown option is the first thing wrong, whatever came after it.
    for (const auto& [name, v] : options_)
        if (name != "help" && !known.count(name)) {
            // The map is sorted, so this names the alphabetically first unknown option.
            error_ = "unknown option --" + name;
            break;
        }
    return ok();
}

std::optional<long> parseInteger(const std::string& text, long min, long max) {
    if (text.empty())
        return std::nullopt;
    char* end = nullptr;
    // strtol sets errno on overflow but never clears it, so a stale error would reject a good
    // number.
    errno = 0;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || v < min || v > max)
        return std::nullopt;
    return v;
}

std::optional<std::pair<int, int>> parseSize(const std::string& text) {
    const auto x = text.find('x');
    if (x == std::string::npos)
        return std::nullopt;
    const auto w = parseInteger(text.substr(0, x), 2, 8192);
    // Takes everything after the first 'x', so "640x480x2" fails on "480x2".
    const auto h = parseInteger(text.substr(x + 1), 2, 8192);
    if (!w || !h)
        return std::nullopt;
    return std::pair<int, int>{int(*w), int(*h)};
}

}  // namespace vq::vqx
