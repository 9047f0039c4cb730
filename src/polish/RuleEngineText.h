#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "base/Regex.h"

// Text helpers shared by the rule engine's passes; not part of the engine's interface.
namespace tolvane::rule_engine {

// A UTF-8 literal of ours (patterns, tables) as ICU text.
icu::UnicodeString u(std::string_view utf8);

// A letter or number, the characters that make up words.
inline bool isWordCharacter(UChar32 c) {
    return (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_N_MASK)) != 0;
}
inline bool isCombiningMark(UChar32 c) {
    return (U_GET_GC_MASK(c) & U_GC_M_MASK) != 0;
}
// White space and line breaks, as trimming means them.
inline bool isWhiteSpace(UChar32 c) {
    return u_isUWhiteSpace(c);
}
// White space by any of ICU's tests: a superset of what "\s" matches, for narrowing a pattern's
// search without missing a match.
inline bool isAnyWhiteSpace(UChar32 c) {
    return u_isUWhiteSpace(c) || u_isspace(c) || (U_GET_GC_MASK(c) & U_GC_Z_MASK) != 0;
}

// A table word as ICU text.
inline icu::UnicodeString ustring(std::u16string_view word) {
    return icu::UnicodeString(word.data(), static_cast<int32_t>(word.size()));
}
// Whether `word` is one of `table`, exactly.
bool isIn(const icu::UnicodeString& word, std::span<const std::u16string_view> table);
// The words joined by "|" for a pattern; the tables are ASCII.
std::string alternation(std::span<const std::u16string_view> words);

icu::UnicodeString trimmed(const icu::UnicodeString& text);
// Lower-cased in the root locale, so the user's locale cannot change word tables.
icu::UnicodeString lowercased(const icu::UnicodeString& text);

// Replaces a match's range with plain text; false (and nothing changed) when the range does
// not fall on whole code points of the text.
bool replaceRange(icu::UnicodeString& text, Utf16Range range, const icu::UnicodeString& replacement);

// The first word of a phrase in lower case, as LiteralProbe looks for it: where a pattern of the
// phrase's words begins. Empty when the word holds a character outside ASCII.
std::u16string asciiFirstWord(std::string_view phrase);

// The matches of a pattern that cannot possibly match are not worth a regex scan. A pattern
// that needs a given ASCII word in any case can only match where that word occurs in any
// case; this check is exact for texts without characters that case-fold into ASCII (ſ, the
// Kelvin sign, ß, ligatures…), and for other texts it simply answers "maybe". Built once per
// pass: the passes only delete text or insert ASCII, so the answer stays valid for the pass.
//
// It also narrows where a match can begin, for Regex's *StartingAt operations; those answers
// are absent ("anywhere") when the text holds such characters.
class LiteralProbe {
public:
    explicit LiteralProbe(const icu::UnicodeString& text);
    // `lowercaseAscii` holds only lower-case ASCII letters, digits and punctuation.
    bool mayContain(const icu::UnicodeString& text, std::u16string_view lowercaseAscii) const;
    // Whether matching the text in any case is matching its ASCII letters in any case.
    bool isExact() const { return exact_; }

    // Every position where `lowercaseAscii` occurs in any case, ascending.
    std::optional<std::vector<int32_t>> occurrences(const icu::UnicodeString& text,
                                                    std::u16string_view lowercaseAscii) const;
    // Every position where a whole run of ASCII letters equals one of `words` (ASCII letters)
    // in any case, ascending. A pattern opening on "\b(" + these words + ")" and going
    // on with anything but a letter can begin nowhere else.
    std::optional<std::vector<int32_t>> wordStarts(const icu::UnicodeString& text,
                                                   std::span<const std::u16string_view> words) const;

private:
    bool exact_ = false;
};

// Where each run of ASCII letters and digits of a text begins, keyed by the run in lower case,
// built in one pass: a pattern that may not follow a letter or number and opens on a given ASCII
// word can begin only where a run equal to that word's leading letters and digits begins. So the
// dictionary's hundreds of triggers each cost a lookup rather than a scan of the text. Its answers
// hold, like LiteralProbe's, for texts that LiteralProbe calls exact; elsewhere a match may begin
// where an ASCII letter is spelt with another character, and the index must not be asked.
class AsciiWordIndex {
public:
    explicit AsciiWordIndex(const icu::UnicodeString& text);

    // Every position, ascending, where the phrase's words occur in any case, one after another
    // with white space between them, the first beginning a run of ASCII letters and digits exactly
    // as long as its own leading run: the only places where the phrase's exactPhraseRegex can
    // match. The first few words are compared, up to one that holds a character outside ASCII or
    // opens on a control character. None (meaning "anywhere") when the first word does not open
    // with an ASCII letter or digit.
    std::optional<std::vector<int32_t>> startsOf(const icu::UnicodeString& text,
                                                 std::string_view phrase) const;

private:
    // (key of the run in lower case, where it begins), sorted.
    std::vector<std::pair<std::uint64_t, int32_t>> runs_;
};

// Logs that a step of the pre-pass ran out of time and was left out.
void reportTimeLimit(std::string_view step);

// A step whose pattern ran out of time has read only part of its text, so the step is left out:
// its text goes on as it came, and one line says so.
template <typename Step>
icu::UnicodeString withinTimeLimit(std::string_view name, const icu::UnicodeString& text, Step step) {
    const RegexTimeLimitWatch watch;
    icu::UnicodeString result = step(text);
    if (!watch.exceeded())
        return result;
    reportTimeLimit(name);
    return text;
}

} // namespace tolvane::rule_engine
