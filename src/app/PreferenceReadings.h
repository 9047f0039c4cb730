#pragma once

#include <QSettings>

#include <optional>
#include <string>
#include <vector>

#include "base/Clock.h"

namespace tolvane::preferencereadings {

// Longer texts and lists are not something this program wrote; they read as absent.
inline constexpr int maxTextBytes = 2048;
inline constexpr int maxListEntries = 64;

// Each reading gives no value for an absent key, and for a value of the wrong type or size,
// which it logs by key (never the value, which may be private).

// Text, or a number's decimal text.
std::optional<std::string> text(const QSettings& store, const char* key);
// A list whose every element is text.
std::optional<std::vector<std::string>> textList(const QSettings& store, const char* key);
// A boolean, or a number 0 or 1; the text "true" is not one.
std::optional<bool> boolean(const QSettings& store, const char* key);
std::optional<Date> date(const QSettings& store, const char* key);
// Lenient readings: numbers and numeric or yes/no text convert; anything else gives
// false or 0, as does an integer beyond the int range.
bool lenientBoolean(const QSettings& store, const char* key);
int lenientInteger(const QSettings& store, const char* key);

// For values whose type was right but whose content this version does not accept.
void logUnrecognised(const char* key);

} // namespace tolvane::preferencereadings
