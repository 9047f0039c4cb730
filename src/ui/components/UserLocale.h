#pragma once

#include <cstring>

#include <QLocale>
#include <unicode/locid.h>

namespace tolvane::ui {

// The locale the user reads numbers, money and times in. A session without one (the POSIX "C"
// locale of a bare login or a service) would show a program's formats ("$ 0.1399",
// "09:32:27"); those read as English (United States) instead.
inline icu::Locale userIcuLocale() {
    icu::Locale locale = icu::Locale::getDefault();
    const char* language = locale.getLanguage();
    const char* variant = locale.getVariant();
    if (!language || !*language || std::strcmp(language, "c") == 0 || (variant && std::strcmp(variant, "POSIX") == 0))
        return icu::Locale("en", "US");
    return locale;
}

inline QLocale userQLocale() {
    const QLocale locale;
    if (locale.language() == QLocale::C)
        return QLocale(QLocale::English, QLocale::UnitedStates);
    return locale;
}

} // namespace tolvane::ui
