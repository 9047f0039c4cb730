#include "base/Regex.h"

#include "base/Text.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include <unicode/parseerr.h>
#include <unicode/uchar.h>
#include <unicode/utf16.h>

namespace tolvane {

namespace {

thread_local std::uint64_t timeLimitHits = 0;

// ICU counts its limit in steps of its matching loop, about a millisecond each on patterns that
// backtrack; an ordinary pass over the largest text a dictation may hold takes a few.
int32_t timeLimitFor(const icu::UnicodeString& text) {
    return 32 + text.length() / 512;
}

// Whether ICU failed; a run that reached its time limit is counted for RegexTimeLimitWatch.
bool failed(UErrorCode status) {
    if (status == U_REGEX_TIME_OUT)
        ++timeLimitHits;
    return U_FAILURE(status);
}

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

// Trying a match at a given place costs a matcher reset, many times a step of a scan; where the
// places are that many, one scan of the whole text finds the same matches for less.
bool startsAreDense(const icu::UnicodeString& text, const std::vector<int32_t>& starts) {
    return starts.size() > 64 && starts.size() * 16 > static_cast<std::size_t>(text.length());
}

bool isAsciiPunctuationOrSpace(UChar32 c) {
    return c < 0x80 && !u_isalnum(c);
}

// A piece of a replacement template: literal text, or the text of a group when `group` is set.
struct TemplatePiece {
    icu::UnicodeString literal;
    std::optional<int32_t> group;
};

enum class TemplateReading { read, rejected, leftToIcu };

// Takes a replacement template apart by ICU's own rules, so that expanding it costs a match only
// its own length: "\" quotes the next character (a "\" at the end is dropped), and "$" with
// digits names a group, taking each further digit only while the number stays a group of the
// pattern. A template ICU rejects (a "$" without a group it has) is `rejected`; the rare "\u"
// escapes and "${name}" groups are left to ICU.
TemplateReading readTemplate(const icu::UnicodeString& replacement, int32_t groupCount,
                             std::vector<TemplatePiece>& pieces) {
    icu::UnicodeString literal;
    for (int32_t at = 0; at < replacement.length();) {
        const UChar32 c = replacement.char32At(at);
        at += U16_LENGTH(c);
        if (c == u'\\') {
            if (at >= replacement.length())
                break;
            const UChar32 quoted = replacement.char32At(at);
            if (quoted == u'u' || quoted == u'U')
                return TemplateReading::leftToIcu;
            literal.append(quoted);
            at += U16_LENGTH(quoted);
        } else if (c == u'$') {
            const UChar32 next = at < replacement.length() ? replacement.char32At(at) : U_SENTINEL;
            if (next == u'{')
                return TemplateReading::leftToIcu;
            if (next == U_SENTINEL || !u_isdigit(next))
                return TemplateReading::rejected;
            int32_t group = 0;
            for (bool first = true; at < replacement.length(); first = false) {
                const UChar32 digit = replacement.char32At(at);
                if (!u_isdigit(digit))
                    break;
                const int32_t value = u_charDigitValue(digit);
                if (group * 10 + value > groupCount) {
                    if (first)
                        return TemplateReading::rejected;
                    break;
                }
                group = group * 10 + value;
                at += U16_LENGTH(digit);
            }
            if (!literal.isEmpty())
                pieces.push_back({std::exchange(literal, icu::UnicodeString()), std::nullopt});
            pieces.push_back({{}, group});
        } else {
            literal.append(c);
        }
    }
    if (!literal.isEmpty())
        pieces.push_back({std::move(literal), std::nullopt});
    return TemplateReading::read;
}

// Appends the template's expansion for the matcher's current match; a group that took no part
// inserts nothing.
void appendExpansion(icu::UnicodeString& out, const std::vector<TemplatePiece>& pieces,
                     const icu::UnicodeString& text, const icu::RegexMatcher& matcher) {
    for (const auto& piece : pieces) {
        if (!piece.group) {
            out.append(piece.literal);
            continue;
        }
        UErrorCode status = U_ZERO_ERROR;
        const int32_t start = matcher.start(*piece.group, status);
        const int32_t end = matcher.end(*piece.group, status);
        if (U_SUCCESS(status) && start >= 0 && end >= start)
            out.append(text, start, end - start);
    }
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
    result->setTimeLimit(timeLimitFor(text), status);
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
    if (failed(status))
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
    if (startsAreDense(text, starts))
        return replaceAll(text, replacement);
    const auto m = matcher(text);
    if (!m)
        return text;
    std::vector<TemplatePiece> pieces;
    const TemplateReading reading = readTemplate(replacement, m->groupCount(), pieces);
    if (reading == TemplateReading::rejected)
        return text;
    icu::UnicodeString result;
    int32_t copied = 0;
    bool replaced = false;
    for (const int32_t start : starts) {
        if (start < copied || start > text.length())
            continue;
        UErrorCode status = U_ZERO_ERROR;
        const bool found = m->lookingAt(start, status);
        if (failed(status) && status == U_REGEX_TIME_OUT)
            return text;
        if (!found || U_FAILURE(status) || m->start(status) != start)
            continue;
        const int32_t end = m->end(status);
        result.append(text, copied, start - copied);
        if (reading == TemplateReading::read) {
            appendExpansion(result, pieces, text, *m);
        } else {
            // ICU writes the text before the match and then the expansion, of which only the
            // expansion is wanted; lookingAt has reset where ICU would start copying, so this
            // copies the text up to the match every time, which only these rare templates pay.
            icu::UnicodeString expansion;
            m->appendReplacement(expansion, replacement, status);
            if (U_FAILURE(status))
                return text;
            result.append(expansion, start, expansion.length() - start);
        }
        copied = end;
        replaced = true;
    }
    if (!replaced)
        return text;
    return result.append(text, copied, text.length() - copied);
}

std::vector<RegexMatch> Regex::findAllStartingAt(const icu::UnicodeString& text,
                                                 const std::vector<int32_t>& starts) const {
    if (startsAreDense(text, starts))
        return findAll(text);
    std::vector<RegexMatch> result;
    const auto m = matcher(text);
    if (!m)
        return result;
    // At most one match per start: a dense text has thousands, and each move of a grown list
    // moves every match's groups.
    result.reserve(starts.size());
    int32_t searched = 0;
    for (const int32_t start : starts) {
        if (start < searched || start > text.length())
            continue;
        UErrorCode status = U_ZERO_ERROR;
        const bool found = m->lookingAt(start, status);
        if (failed(status) && status == U_REGEX_TIME_OUT)
            break;
        if (!found || U_FAILURE(status) || m->start(status) != start)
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
    return RegexAnchoredMatcher(*this, text).matchAt(at);
}

bool Regex::matches(const icu::UnicodeString& text) const {
    const auto m = matcher(text);
    if (!m)
        return false;
    UErrorCode status = U_ZERO_ERROR;
    const bool result = m->matches(status);
    return !failed(status) && result;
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
    const bool found = m->find(from, status);
    if (failed(status) || !found)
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
        const bool found = m->find(status);
        if (failed(status) || !found)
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

RegexAnchoredMatcher::RegexAnchoredMatcher(const Regex& regex, const icu::UnicodeString& text)
    : text_(text), matcher_(regex.matcher(text)) {}

RegexAnchoredMatcher::~RegexAnchoredMatcher() = default;

std::optional<RegexMatch> RegexAnchoredMatcher::matchAt(int32_t at) {
    if (!matcher_ || at < 0 || at > text_.length())
        return std::nullopt;
    // lookingAt resets the matcher, its time limit included, before it tries the place.
    UErrorCode status = U_ZERO_ERROR;
    const bool found = matcher_->lookingAt(at, status);
    if (failed(status) || !found || matcher_->start(status) != at)
        return std::nullopt;
    return currentMatch(*matcher_);
}

RegexTimeLimitWatch::RegexTimeLimitWatch() : startCount_(timeLimitHits) {}

bool RegexTimeLimitWatch::exceeded() const {
    return timeLimitHits != startCount_;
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
