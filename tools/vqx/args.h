// Command-line arguments of one vqx command: positional words and --name value
// options, with each error as one line for the user.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace vq::vqx {

class Args {
public:
    // `flags` are options without a value; every other --name takes one.
    Args(int argc, char** argv, std::set<std::string> flags = {});

    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }
    bool helpAsked() const { return has("help"); }
    const std::vector<std::string>& positional() const { return positional_; }
    bool has(const std::string& name) const { return options_.count(name) != 0; }
    std::optional<std::string> value(const std::string& name) const;
    // Rejects options not in `known`, before any other error; returns false with
    // error() set.
    bool only(const std::set<std::string>& known);

private:
    std::vector<std::string> positional_;
    std::map<std::string, std::string> options_;
    std::string error_;
};

std::optional<long> parseInteger(const std::string& text, long min, long max);
// "640x480" -> {640, 480}
std::optional<std::pair<int, int>> parseSize(const std::string& text);

}  // namespace vq::vqx
