// What the language tests expect: ctest runs each of them under zh_CN.UTF-8, no
// locale, en_US.UTF-8 and de_DE.UTF-8, and says in VQ_EXPECT_LANGUAGE which language
// that must give. The Chinese texts must be the ones the programs have always
// shown, byte for byte; the English ones must leave no Chinese character behind.
#pragma once

#include <QString>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "common/ui_language.h"

namespace vq::testing_support {

// Installs the language the environment asks for, once the application exists.
class LanguageEnvironment : public ::testing::Environment {
public:
    void SetUp() override { ASSERT_TRUE(installUiLanguage(chooseUiLanguage())); }
};

inline bool expectEnglish() {
    const char* expected = std::getenv("VQ_EXPECT_LANGUAGE");
    return expected && std::string(expected) == "english";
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
