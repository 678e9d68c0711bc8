/*
 * Runs chooseUiLanguage over a table of made-up environments and checks the language each one
 * gives. The function asks for its variables through a callback, so a map can stand in for the
 * environment and the process's own settings play no part.
 */
#include "common/ui_language.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace vq {
namespace {

struct EnvironmentCase {
    std::map<std::string, std::string> variables;
    UiLanguage expected;
};

TEST(UiLanguage, ChosenAsGettextReadsTheEnvironment) {
    const UiLanguage zh = UiLanguage::Chinese;
    const UiLanguage en = UiLanguage::English;
    const EnvironmentCase cases[] = {
        {{}, zh},
        {{{"LANG", "C"}}, zh},
        {{{"LANG", "POSIX"}}, zh},
        {{{"LANG", "C.UTF-8"}}, zh},
        {{{"LANG", "zh"}}, zh},
        {{{"LANG", "zh_CN"}}, zh},
        {{{"LANG", "zh_TW"}}, zh},
        {{{"LANG", "zh_CN.UTF-8"}}, zh},
        {{{"LANG", "zh_HK.Big5HKSCS@stroke"}}, zh},
        {{{"LANG", "en_US.UTF-8"}}, en},
        {{{"LANG", "de_DE.UTF-8"}}, en},
        {{{"LANG", "zhuang"}}, en},
        {{{"LANG", ""}}, zh},
        // The first that is set and not empty decides.
        {{{"LC_ALL", "de_DE.UTF-8"}, {"LANG", "zh_CN.UTF-8"}}, en},
        {{{"LC_ALL", ""}, {"LC_MESSAGES", "zh_CN.UTF-8"}, {"LANG", "en_US.UTF-8"}}, zh},
        {{{"LC_MESSAGES", "en_GB.UTF-8"}, {"LANG", "zh_CN.UTF-8"}}, en},
        {{{"LC_ALL", "C"}, {"LANG", "en_US.UTF-8"}}, zh},
        // LANGUAGE comes first, by its first entry.
        {{{"LANGUAGE", "zh_CN:en"}, {"LC_ALL", "en_US.UTF-8"}}, zh},
        {{{"LANGUAGE", "fr:zh_CN"}, {"LANG", "zh_CN.UTF-8"}}, en},
        {{{"LANGUAGE", ""}, {"LANG", "de_DE.UTF-8"}}, en},
        {{{"LANGUAGE", ":en"}, {"LANG", "zh_CN.UTF-8"}}, zh},
    };
    for (const auto& c : cases) {
        // Answers as getenv does: null for a name the map lacks, a pointer to "" for one set to
        // nothing. The pointer leads into the case's own map, which outlives the call.
        const auto lookup = [&](const char* name) -> const char* {
            const auto it = c.variables.find(name);
            return it == c.variables.end() ? nullptr : it->second.c_str();
        };
        // Names the failing case by its variables, as the table gives its rows no names; the first
        // row, with none, shows nothing.
        std::string shown;
        for (const auto& [name, value] : c.variables)
            shown += name + "=" + value + " ";
        EXPECT_EQ(chooseUiLanguage(lookup), c.expected) << shown;
    }
}

}  // namespace
}  // namespace vq
