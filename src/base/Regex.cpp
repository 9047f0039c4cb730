#include "base/Regex.h"

#include "base/Text.h"

#include <algorithm>
#include <cstdio>

#include <unicode/parseerr.h>
#include <unicode/uchar.h>

namespace tolvane {

namespace {

std::shared_ptr<const icu::RegexPattern> compile(const icu::UnicodeString& source) {
    UParseError parseError{};
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexPattern> pattern(icu::RegexPattern::compile(source, 0, parseError, status));
    if (U_FAILURE(status))
        return nullptr;
    return std::shared_ptr<const icu::RegexPattern>(std::move(pattern));
}

RegexMatch currentMatch(const icu::RegexMatcher& matcher) {
    RegexMatch match;
    const int32_t groupCount = matcher.groupCount();
    match.groups.reserve(static_cast<std::size_t>(groupCount) + 1);
    for (int32_t group = 0; group <= groupCount; ++group) {
        UErrorCode status = U_ZERO_ERROR;
        const int32_t start = matcher.start(group, status);
        const int32_t end = matcher.end(group, status);
        if (U_FAILURE(status) || start < 0 || end < start)
            match.groups.emplace_back(std::nullopt);
        else
            match.groups.emplace_back(Utf16Range{start, end - start});
    }
    return match;
}

bool isAsciiPunctuationOrSpace(UChar32 c) {
    return c < 0x80 && !u_isalnum(c);
}

} // namespace

Regex::Regex(std::string_view utf8Pattern) : Regex(text::toUnicode(utf8Pattern)) {}

Regex::Regex(const icu::UnicodeString& pattern) : source_(pattern), pattern_(compile(pattern)) {}

std::unique_ptr<icu::RegexMatcher> Regex::matcher(const icu::UnicodeString& text) const {
    if (!pattern_)
        return nullptr;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> result(pattern_->matcher(text, status));
    if (U_FAILURE(status))
        return nullptr;
    return result;
}

icu::UnicodeString Regex::replaceAll(const icu::UnicodeString& text,
                                     const icu::UnicodeString& replacement) const {
    const auto m = matcher(text);
    if (!m)
        return text;
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString result = m->replaceAll(replacement, status);
    if (U_FAILURE(status))
        return text;
    return result;
}

std::string Regex::replaceAll(std::string_view text, std::string_view replacement) const {
    if (!pattern_)
        return text::toUtf8(text::toUnicode(text));
    return text::toUtf8(replaceAll(text::toUnicode(text), text::toUnicode(replacement)));
}

icu::UnicodeString Regex::replaceAllStartingAt(const icu::UnicodeString& text,
                                               const std::vector<int32_t>& starts,
                                               const icu::UnicodeString& replacement) const {
    const auto m = matcher(text);
    if (!m)
        return text;
    icu::UnicodeString result;
    int32_t copied = 0;
    bool replaced = false;
    for (const int32_t start : starts) {
        if (start < copied || start > text.length())
            continue;
        UErrorCode status = U_ZERO_ERROR;
        if (!m->lookingAt(start, status) || U_FAILURE(status) || m->start(status) != start)
            continue;
        const int32_t end = m->end(status);
        // The matcher writes the text before the match and the expanded template; only the
        // expansion is wanted, so ICU's own template rules apply unchanged.
        icu::UnicodeString expansion;
        m->appendReplacement(expansion, replacement, status);
        if (U_FAILURE(status))
            return text;
        result.append(text, copied, start - copied).append(expansion, start, expansion.length() - start);
        copied = end;
        replaced = true;
    }
    if (!replaced)
        return text;
    return result.append(text, copied, text.length() - copied);
}

std::vector<RegexMatch> Regex::findAllStartingAt(const icu::UnicodeString& text,
                                                 const std::vector<int32_t>& starts) const {
    std::vector<RegexMatch> result;
    const auto m = matcher(text);
    if (!m)
        return result;
    int32_t searched = 0;
    for (const int32_t start : starts) {
        if (start < searched || start > text.length())
            continue;
        UErrorCode status = U_ZERO_ERROR;
        if (!m->lookingAt(start, status) || U_FAILURE(status) || m->start(status) != start)
            continue;
        result.push_back(currentMatch(*m));
        // An empty match ends nothing, so the next start may be the same position's successor.
        searched = std::max(result.back().range().end(), start + 1);
    }
    return result;
}

std::optional<RegexMatch> Regex::matchAt(const icu::UnicodeString& text, int32_t at) const {
    if (at < 0 || at > text.length())
        return std::nullopt;
    const auto m = matcher(text);
    if (!m)
        return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    if (!m->lookingAt(at, status) || U_FAILURE(status) || m->start(status) != at)
        return std::nullopt;
    return currentMatch(*m);
}

bool Regex::matches(const icu::UnicodeString& text) const {
    const auto m = matcher(text);
    if (!m)
        return false;
    UErrorCode status = U_ZERO_ERROR;
    const bool result = m->matches(status);
    return U_SUCCESS(status) && result;
}

bool Regex::matches(std::string_view text) const {
    return pattern_ && matches(text::toUnicode(text));
}

std::optional<RegexMatch> Regex::find(const icu::UnicodeString& text, int32_t from) const {
    if (from < 0 || from > text.length())
        return std::nullopt;
    const auto m = matcher(text);
    if (!m)
        return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    if (!m->find(from, status) || U_FAILURE(status))
        return std::nullopt;
    return currentMatch(*m);
}

std::optional<RegexMatch> Regex::find(std::string_view text) const {
    if (!pattern_)
        return std::nullopt;
    return find(text::toUnicode(text));
}

std::vector<RegexMatch> Regex::findAll(const icu::UnicodeString& text) const {
    std::vector<RegexMatch> result;
    const auto m = matcher(text);
    if (!m)
        return result;
    // ICU steps past an empty match by itself, so this loop always ends.
    while (true) {
        UErrorCode status = U_ZERO_ERROR;
        if (!m->find(status) || U_FAILURE(status))
            break;
        result.push_back(currentMatch(*m));
    }
    return result;
}

std::vector<RegexMatch> Regex::findAll(std::string_view text) const {
    if (!pattern_)
        return {};
    return findAll(text::toUnicode(text));
}

icu::UnicodeString Regex::escaped(const icu::UnicodeString& literal) {
    icu::UnicodeString result;
    for (int32_t i = 0; i < literal.length();) {
        const UChar32 c = literal.char32At(i);
        if (u_isUWhiteSpace(c)) {
            // A hex escape stays literal even under "(?x)", where a quoted space would not.
            char hex[16];
            std::snprintf(hex, sizeof hex, "\\x{%X}", static_cast<unsigned>(c));
            result.append(icu::UnicodeString(hex, -1, icu::UnicodeString::kInvariant));
        } else {
            if (isAsciiPunctuationOrSpace(c))
                result.append(u'\\');
            result.append(c);
        }
        i += U16_LENGTH(c);
    }
    return result;
}

icu::UnicodeString Regex::escapedTemplate(const icu::UnicodeString& literal) {
    icu::UnicodeString result;
    for (int32_t i = 0; i < literal.length(); ++i) {
        const char16_t unit = literal.charAt(i);
        if (unit == u'$' || unit == u'\\')
            result.append(u'\\');
        result.append(unit);
    }
    return result;
}

} // namespace tolvane
