/*
 * Settles the dark, contrast and motion settings from up to three sources. Environment variables
 * come through a lookup the caller supplies, are trimmed and lowercased, then matched against
 * fixed spellings to give true, false or no answer. Resolving takes the first answer for each
 * setting separately, so one source may decide the colour scheme and another the contrast. Nothing
 * is kept between calls.
 */
#include "platform/DesktopAppearance.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace tolvane {

namespace {

std::string normalised(std::string_view raw) {
    // Blank-only text finds no first character and becomes empty, which `readChoice` takes as
    // unset.
    auto begin = raw.find_first_not_of(" \t\r\n");
    auto end = raw.find_last_not_of(" \t\r\n");
    std::string text = begin == std::string_view::npos ? std::string() : std::string(raw.substr(begin, end - begin + 1));
    // Taking unsigned char matters: std::tolower is undefined for the negative values a plain char
    // may hold.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// `whenTrue` and `whenFalse` are the two spellings the variable accepts.
std::optional<bool> readChoice(const EnvironmentLookup& lookup, std::string_view name,
                               std::initializer_list<std::string_view> whenTrue,
                               std::initializer_list<std::string_view> whenFalse,
                               std::vector<std::string>* rejected) {
    const auto raw = lookup(name);
    if (!raw)
        return std::nullopt;
    const std::string value = normalised(*raw);
    if (value.empty())
        return std::nullopt;
    if (std::find(whenTrue.begin(), whenTrue.end(), value) != whenTrue.end())
        return true;
    if (std::find(whenFalse.begin(), whenFalse.end(), value) != whenFalse.end())
        return false;
    // Keeps the raw spelling: " Drak" is reported with its blank and capital.
    if (rejected)
        rejected->push_back(std::string(name) + "=" + *raw);
    return std::nullopt;
}

} // namespace

AppearanceOverrides readAppearanceOverrides(const EnvironmentLookup& lookup, std::vector<std::string>* rejected) {
    AppearanceOverrides overrides;
    overrides.dark = readChoice(lookup, "TOLVANE_COLOR_SCHEME", {"dark"}, {"light"}, rejected);
    overrides.highContrast = readChoice(lookup, "TOLVANE_CONTRAST", {"high"}, {"normal"}, rejected);
    overrides.reduceMotion = readChoice(lookup, "TOLVANE_REDUCE_MOTION", {"1", "true", "yes", "on"},
                                        {"0", "false", "no", "off"}, rejected);
    return overrides;
}

std::optional<std::string> processEnvironment(std::string_view name) {
    const char* value = std::getenv(std::string(name).c_str());
    // Building a string from null is undefined; a variable set to nothing still yields an empty
    // string.
    if (!value)
        return std::nullopt;
    return std::string(value);
}

AppearanceSettings AppearanceSources::resolve() const {
    // Only an empty optional falls through, so an override of false beats a portal's true.
    const auto pick = [](std::optional<bool> first, std::optional<bool> second, std::optional<bool> third,
                         bool fallback) { return first.value_or(second.value_or(third.value_or(fallback))); };
    AppearanceSettings settings;
    settings.dark = pick(overrides.dark, portal.dark, gnome.dark, false);
    settings.highContrast = pick(overrides.highContrast, portal.highContrast, gnome.highContrast, false);
    settings.reduceMotion = pick(overrides.reduceMotion, portal.reduceMotion, gnome.reduceMotion, false);
    return settings;
}

} // namespace tolvane
