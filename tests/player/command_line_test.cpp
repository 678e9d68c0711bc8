#include "player/ui/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vq {
namespace {

PlayerOptions parse(std::vector<std::string> words) {
    words.insert(words.begin(), "vqplay");
    std::vector<char*> argv;
    for (auto& w : words)
        argv.push_back(w.data());
    return parsePlayerOptions(argv);
}

TEST(PlayerOptions, ReadsFileAudioAndLayout) {
    const auto o = parse({"--audio", "none", "--layout=framed", "a.vqx"});
    EXPECT_EQ(o.error, "");
    EXPECT_EQ(o.audio, "none");
    EXPECT_EQ(o.layout, "framed");
    EXPECT_EQ(o.file, "a.vqx");
    const auto defaults = parse({});
    EXPECT_EQ(defaults.audio, "sdl");
    EXPECT_EQ(defaults.layout, "phone");
    EXPECT_EQ(defaults.file, "");
    EXPECT_EQ(parse({"--audio=file:/tmp/x.wav"}).audio, "file:/tmp/x.wav");
    EXPECT_EQ(parse({"--", "-odd name.vqx"}).file, "-odd name.vqx");
    EXPECT_TRUE(parse({"--help"}).help);
    EXPECT_TRUE(parse({"--version"}).version);
}

TEST(PlayerOptions, RefusesWhatItCannotUse) {
    for (const auto& words : std::vector<std::vector<std::string>>{
             {"--audio"}, {"--layout"}, {"--layout", "tiny"}, {"--bogus"}, {"a.vqx", "b.vqx"}})
        EXPECT_NE(parse(words).error, "") << words.front();
}

}  // namespace
}  // namespace vq
