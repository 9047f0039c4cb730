#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/describe.hpp>
#include <unicode/regex.h>
#include <unicode/unistr.h>

namespace tolvane {

// A span of a text in UTF-16 code units, the unit ICU matches in.
struct Utf16Range {
    int32_t location = 0;
    int32_t length = 0;

    int32_t end() const { return location + length; }
    bool operator==(const Utf16Range&) const = default;
};
BOOST_DESCRIBE_STRUCT(Utf16Range, (), (location, length))

// One match: groups[0] is the whole match, groups[n] the n-th capture group, absent
// when that group took no part in the match.
struct RegexMatch {
    std::vector<std::optional<Utf16Range>> groups;

    Utf16Range range() const { return groups.empty() || !groups[0] ? Utf16Range{} : *groups[0]; }
    bool operator==(const RegexMatch&) const = default;
};
BOOST_DESCRIBE_STRUCT(RegexMatch, (), (groups))

// An ICU regular expression compiled once. Patterns use ICU syntax with no options;
// a pattern that needs a mode says so inline ("(?i)", "(?x)").
//
// A pattern that fails to compile is not an error here: the object is invalid, finds
// nothing and leaves every text unchanged, because text rules must degrade to "no change"
// rather than break a dictation. Callers that care ask isValid().
//
// Safe for concurrent use: every operation makes its own matcher from the shared pattern.
//
// Every run has a time limit that grows with the text, a last guard against a pattern that
// backtracks without bound on text nobody controls. A run that reaches it ends as if it found
// nothing more: the replacements leave the text unchanged, and the finds return what they found
// so far. Callers that must know watch for it with RegexTimeLimitWatch.
class Regex {
public:
    explicit Regex(std::string_view utf8Pattern);
    explicit Regex(const char* utf8Pattern) : Regex(std::string_view(utf8Pattern)) {}
    explicit Regex(const icu::UnicodeString& pattern);

    bool isValid() const { return pattern_ != nullptr; }
    const icu::UnicodeString& pattern() const { return source_; }

    // UTF-8 text in, UTF-8 text out (invalid input is repaired first); ranges are UTF-16 offsets
    // of that text. (The `const char*` forms only settle which of the two a string literal means.)
    //
    // Every non-overlapping match, left to right, replaced in one step. In the template
    // "$1" stands for a group and "\" quotes the next character; a group that took no
    // part inserts nothing. A template that refers to a missing group leaves the text unchanged.
    icu::UnicodeString replaceAll(const icu::UnicodeString& text,
                                  const icu::UnicodeString& replacement) const;
    std::string replaceAll(std::string_view text, std::string_view replacement) const;
    std::string replaceAll(const char* text, std::string_view replacement) const {
        return replaceAll(std::string_view(text), replacement);
    }

    // replaceAll for callers that know every position where a match can begin: only matches
    // beginning exactly at one of `starts` (ascending UTF-16 offsets) are replaced, left to right,
    // skipping a start inside an earlier match. Equals replaceAll when no match can begin
    // elsewhere, and spares a scan of the whole text.
    icu::UnicodeString replaceAllStartingAt(const icu::UnicodeString& text,
                                            const std::vector<int32_t>& starts,
                                            const icu::UnicodeString& replacement) const;

    // findAll for callers that know every position where a match can begin, on the same terms
    // as replaceAllStartingAt.
    std::vector<RegexMatch> findAllStartingAt(const icu::UnicodeString& text,
                                              const std::vector<int32_t>& starts) const;

    // The match that begins exactly at `at`, if any; look-behind still sees the text before it.
    std::optional<RegexMatch> matchAt(const icu::UnicodeString& text, int32_t at) const;

    // True when the whole text matches.
    bool matches(const icu::UnicodeString& text) const;
    bool matches(std::string_view text) const;
    bool matches(const char* text) const { return matches(std::string_view(text)); }

    // The first match starting at or after `from` (a UTF-16 offset).
    std::optional<RegexMatch> find(const icu::UnicodeString& text, int32_t from = 0) const;
    std::optional<RegexMatch> find(std::string_view text) const;
    std::optional<RegexMatch> find(const char* text) const { return find(std::string_view(text)); }

    std::vector<RegexMatch> findAll(const icu::UnicodeString& text) const;
    std::vector<RegexMatch> findAll(std::string_view text) const;
    std::vector<RegexMatch> findAll(const char* text) const { return findAll(std::string_view(text)); }

    // The pattern text that matches `literal` exactly: ASCII punctuation is quoted with a
    // backslash, white space becomes a hex escape (literal even under "(?x)"), and letters,
    // digits and other characters stand for themselves.
    static icu::UnicodeString escaped(const icu::UnicodeString& literal);

    // A replacement template that inserts `literal` as it is ("$" and "\" quoted).
    static icu::UnicodeString escapedTemplate(const icu::UnicodeString& literal);

private:
    friend class RegexAnchoredMatcher;
    std::unique_ptr<icu::RegexMatcher> matcher(const icu::UnicodeString& text) const;

    icu::UnicodeString source_;
    std::shared_ptr<const icu::RegexPattern> pattern_;
};

// Regex::matchAt at many places of one text, with one matcher for them all: making a matcher
// costs more than most matches, and a dense text can ask at thousands of places. Each place has
// the time limit a single matchAt has. `text` must outlive this object.
class RegexAnchoredMatcher {
public:
    RegexAnchoredMatcher(const Regex& regex, const icu::UnicodeString& text);
    ~RegexAnchoredMatcher();
    RegexAnchoredMatcher(const RegexAnchoredMatcher&) = delete;
    RegexAnchoredMatcher& operator=(const RegexAnchoredMatcher&) = delete;

    std::optional<RegexMatch> matchAt(int32_t at);

private:
    const icu::UnicodeString& text_;
    std::unique_ptr<icu::RegexMatcher> matcher_;
};

// Tells whether any Regex run on this thread reached its time limit while the watch lived.
class RegexTimeLimitWatch {
public:
    RegexTimeLimitWatch();
    bool exceeded() const;

private:
    std::uint64_t startCount_;
};

namespace regex_detail {
template <std::size_t N> struct PatternLiteral {
    char text[N]{};
    constexpr PatternLiteral(const char (&literal)[N]) { std::copy_n(literal, N, text); }
    constexpr std::string_view view() const { return {text, N - 1}; }
};
} // namespace regex_detail

// A process-wide constant pattern, compiled on first use (thread-safe) and kept:
//     constantRegex<"[ \t]+">().replaceAll(text, u" ")
// Patterns assembled at run time use a function-local `static const Regex` in the same way.
template <regex_detail::PatternLiteral Pattern> const Regex& constantRegex() {
    static const Regex compiled(Pattern.view());
    return compiled;
}

} // namespace tolvane
