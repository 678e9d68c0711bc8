// What the language tests expect: ctest runs each of them four times, with
// VQ_TEST_LOCALE set to "LANG|language": zh_CN.UTF-8, nothing, en_US.UTF-8 and
// de_DE.UTF-8, and the language each must give. The Chinese texts must be the ones
// the programs have always shown, byte for byte; the English ones must leave no
// Chinese character behind.
#pragma once

#include <QString>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "common/ui_language.h"

namespace vq::testing_support {

inline std::string testLocale() {
    const char* locale = std::getenv("VQ_TEST_LOCALE");
    return locale ? locale : "";
}

// Sets LANG as VQ_TEST_LOCALE says, and no other locale variable, whatever the
// caller's were; then installs the language that gives, as the programs do.
class LanguageEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        const std::string locale = testLocale();
        ASSERT_NE(locale.find('|'), std::string::npos) << "VQ_TEST_LOCALE=LANG|language";
        const std::string lang = locale.substr(0, locale.find('|'));
        for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"})
            ::unsetenv(name);
        if (!lang.empty())
            ::setenv("LANG", lang.c_str(), 1);
        ASSERT_TRUE(installUiLanguage(chooseUiLanguage()));
    }
};

inline bool expectEnglish() {
    const std::string locale = testLocale();
    return locale.substr(locale.find('|') + 1) == "english";
}

struct Text {
    QString chinese;
    QString english;
    QString expected() const { return expectEnglish() ? english : chinese; }
};

inline Text text(const char* chinese, const char* english) {
    return Text{QString::fromUtf8(chinese), QString::fromUtf8(english)};
}

inline bool hasChinese(const QString& s) {
    for (const QChar c : s)
        if (c.unicode() >= 0x3000)  // CJK punctuation, ideographs, full-width forms
            return true;
    return false;
}

inline void expectText(const QString& shown, const Text& t) {
    EXPECT_EQ(shown.toStdString(), t.expected().toStdString());
    if (expectEnglish()) {
        EXPECT_FALSE(hasChinese(shown)) << shown.toStdString();
    }
}

}  // namespace vq::testing_support
