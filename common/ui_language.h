// The language the windows speak. The texts are written in Chinese in the code and
// shown as written for a Chinese locale and for none at all (C, POSIX, nothing set);
// any other language gets the English catalogue, which is built into the programs.
#pragma once

#include <QString>

#include <functional>
#include <string>
#include <string_view>

namespace vq {

enum class UiLanguage { Chinese, English };

// Reads one environment variable; null when it is not set.
using EnvironmentLookup = std::function<const char*(const char*)>;

// As gettext chooses: the first entry of LANGUAGE, else the first of LC_ALL,
// LC_MESSAGES and LANG that is set and not empty.
UiLanguage chooseUiLanguage(const EnvironmentLookup& lookup);
UiLanguage chooseUiLanguage();

// Installs the catalogue for `language` into the running QCoreApplication; Chinese
// needs none. False when the catalogue could not be loaded.
bool installUiLanguage(UiLanguage language);

// A text marked with QT_TRANSLATE_NOOP(context, ...) in the language installed;
// as written when there is no translation. Any thread.
QString translatedText(const char* context, std::string_view source);
std::string translatedUtf8(const char* context, std::string_view source);

}  // namespace vq
