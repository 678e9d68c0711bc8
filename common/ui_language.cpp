/*
 * Chooses between Chinese and English from the environment, loads the English catalogue into the
 * application and looks texts up in it. The chosen value is handed to the install step, after
 * which Qt holds the translator and lookups go through it. Until then, or with Chinese chosen,
 * lookups find nothing here and give back the source text.
 */
#include "common/ui_language.h"

#include <QCoreApplication>
#include <QTranslator>

#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

namespace vq {
namespace {

// LANGUAGE lists several, "de:en"; the locale variables name one.
std::string_view firstEntry(std::string_view value) {
    return value.substr(0, value.find(':'));
}

// "zh_CN.UTF-8@stroke" speaks "zh"; "C.UTF-8" and "POSIX" speak the texts as written.
UiLanguage languageOf(std::string_view locale) {
    // The whole part before the first mark must match: "zh_TW.UTF-8" gives "zh", but "zh-TW" stays
    // whole and counts as English.
    const std::string_view name = locale.substr(0, locale.find_first_of("_.@"));
    if (name == "zh" || name == "C" || name == "POSIX")
        return UiLanguage::Chinese;
    return UiLanguage::English;
}

}  // namespace

UiLanguage chooseUiLanguage(const EnvironmentLookup& lookup) {
    for (const char* variable : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = lookup(variable);
        const std::string_view entry = value ? firstEntry(value) : std::string_view();
        // An unset variable or an empty first entry, as in ":en", passes the choice to the next
        // variable.
        if (!entry.empty())
            return languageOf(entry);
    }
    return UiLanguage::Chinese;
}

UiLanguage chooseUiLanguage() {
    return chooseUiLanguage([](const char* name) { return std::getenv(name); });
}

bool installUiLanguage(UiLanguage language) {
    if (language == UiLanguage::Chinese)
        return true;
    QCoreApplication* app = QCoreApplication::instance();
    auto translator = std::make_unique<QTranslator>(app);
    if (!app || !translator->load(QStringLiteral(":/translations/vq_en.qm")) ||
        !QCoreApplication::installTranslator(translator.get()))
        return false;
    translator.release();  // the application owns it now
    return true;
}

QString translatedText(const char* context, std::string_view source) {
    // The view need not end in a NUL, which translate() needs.
    const std::string text(source);
    return QCoreApplication::translate(context, text.c_str());
}

std::string translatedUtf8(const char* context, std::string_view source) {
    return translatedText(context, source).toStdString();
}

}  // namespace vq
