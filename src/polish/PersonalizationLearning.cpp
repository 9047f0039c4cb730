// Learning corrections from the user's edits of inserted text.

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "base/Text.h"
#include "polish/PersonalizationEngine.h"
#include "polish/PersonalizationSuggestion.h"

namespace tolvane {

namespace {

// This limit and the next apply to the source and the replacement separately; they decide what is
// learned, and are tighter than the correction limits below.
constexpr std::size_t maximumLearnableWords = 2;
constexpr std::size_t maximumLearnableCharacters = 48;
// Compares the whole inserted text with the whole edited text, not the two sides of the
// correction.
constexpr std::size_t maximumLengthDifference = 12; // UTF-16 code units
// Counts words as split at whitespace, before normalising, so fewer tokens may be stored.
constexpr std::size_t contextTokensPerSide = 2;
constexpr std::size_t maximumCorrectionCharacters = 300;
constexpr std::size_t maximumCorrectionLines = 3;

bool equalWords(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const std::string& x, const std::string& y) {
        return text::canonicallyEqual(x, y);
    });
}

// Takes the words from `begin` up to but not including `end`; equal bounds give an empty string.
// The original spacing between words becomes one space.
std::string joinedWords(const std::vector<std::string>& words, std::size_t begin, std::size_t end) {
    std::string joined;
    for (std::size_t i = begin; i < end; ++i) {
        if (i > begin)
            joined += ' ';
        joined += words[i];
    }
    return joined;
}

// Words that fold to nothing are left out, matching the way contextMatches passes over them in the
// text. A stored empty token could not equal any word found there.
std::vector<std::string> contextTokens(const std::vector<std::string>& words, std::size_t begin,
                                       std::size_t end) {
    std::vector<std::string> tokens;
    for (std::size_t i = begin; i < end; ++i)
        if (std::string token = PersonalizationEngine::normalizedContextToken(words[i]); !token.empty())
            tokens.push_back(std::move(token));
    return tokens;
}

// Lines as a reader counts them: a carriage return followed by a line feed ends one line.
std::size_t lineCount(std::string_view text) {
    // Text without a break, even empty text, is one line.
    std::size_t lines = 1;
    for (std::size_t at = 0; at < text.size(); ++at) {
        const auto byte = static_cast<unsigned char>(text[at]);
        // `byte` still holds the carriage return after the skip, so the pair adds one line, not
        // two.
        if (byte == '\r' && at + 1 < text.size() && text[at + 1] == '\n')
            ++at;
        if (byte == '\n' || byte == '\r' || byte == 0x0B || byte == 0x0C)
            ++lines;
        // U+0085 (C2 85), U+2028 and U+2029 (E2 80 A8/A9)
        else if (byte == 0xC2 && at + 1 < text.size() && static_cast<unsigned char>(text[at + 1]) == 0x85)
            ++lines;
        else if (byte == 0xE2 && at + 2 < text.size() && static_cast<unsigned char>(text[at + 1]) == 0x80 &&
                 (static_cast<unsigned char>(text[at + 2]) == 0xA8 ||
                  static_cast<unsigned char>(text[at + 2]) == 0xA9))
            ++lines;
    }
    return lines;
}

// A plain substring test: a single "@" anywhere is enough.
bool looksLikeAddressOrLink(std::string_view text) {
    return text.find('@') != std::string_view::npos || text.find("://") != std::string_view::npos;
}

} // namespace

// Compares canonically, so composed and decomposed accents are equal. The presence test must come
// before the token lists, because it ensures that `other.context` holds a value whenever `context`
// does.
bool PersonalizationSuggestion::operator==(const PersonalizationSuggestion& other) const {
    return text::canonicallyEqual(source, other.source) &&
           text::canonicallyEqual(replacement, other.replacement) &&
           context.has_value() == other.context.has_value() &&
           (!context || (equalWords(context->leftTokens, other.context->leftTokens) &&
                         equalWords(context->rightTokens, other.context->rightTokens)));
}

std::optional<PersonalizationSuggestion> PersonalizationEngine::deriveSuggestions(std::string_view inserted,
                                                                                  std::string_view edited) {
    const std::vector<std::string> original = text::splitOnWhitespace(inserted);
    const std::vector<std::string> revised = text::splitOnWhitespace(edited);
    if (original.empty() || revised.empty() || equalWords(original, revised))
        return std::nullopt;
    const std::size_t e = original.size();
    const std::size_t f = revised.size();

    std::size_t prefix = 0;
    while (prefix < std::min(e, f) && text::canonicallyEqual(original[prefix], revised[prefix]))
        ++prefix;
    std::size_t suffix = 0;
    // The suffix may use only words the prefix left over, or a repeated word would count twice.
    // For "no no" cut to "no", prefix is 1 and suffix stays 0, leaving "no" against nothing.
    while (suffix < std::min(e - prefix, f - prefix) &&
           text::canonicallyEqual(original[e - 1 - suffix], revised[f - 1 - suffix]))
        ++suffix;

    PersonalizationSuggestion suggestion;
    suggestion.source = joinedWords(original, prefix, e - suffix);
    suggestion.replacement = joinedWords(revised, prefix, f - suffix);
    // Pure insertions and deletions end here, since one side is then empty.
    if (correctionValidationMessage(suggestion.source, suggestion.replacement))
        return std::nullopt;

    LearnedCorrectionContext context;
    // Taking the smaller of the two keeps the unsigned subtraction from wrapping: with prefix 1,
    // the range is 0 to 1.
    context.leftTokens = contextTokens(original, prefix - std::min(prefix, contextTokensPerSide), prefix);
    context.rightTokens = contextTokens(revised, f - suffix, std::min(f - suffix + contextTokensPerSide, f));
    // When neither side has a usable word the context stays unset, and isLearnableCorrection
    // refuses such a suggestion.
    if (!context.leftTokens.empty() || !context.rightTokens.empty())
        suggestion.context = std::move(context);
    return suggestion;
}

// Checks run in order and the first failure supplies the message, so two blank sides are reported
// as a missing source.
std::optional<std::string> PersonalizationEngine::correctionValidationMessage(std::string_view source,
                                                                              std::string_view replacement) {
    const std::string from = text::trimmed(source);
    const std::string to = text::trimmed(replacement);
    if (from.empty())
        return "Enter the words Tolvane got wrong.";
    if (to.empty())
        return "Enter what Tolvane should write instead.";
    // A change of case alone passes here; only isLearnableCorrection, through learningKey, turns
    // it down.
    if (text::canonicallyEqual(from, to))
        return "The correction must be different from the original text.";
    if (text::graphemeCount(from) > maximumCorrectionCharacters ||
        text::graphemeCount(to) > maximumCorrectionCharacters)
        return "Keep each side of the correction under " + std::to_string(maximumCorrectionCharacters) +
               " characters.";
    if (lineCount(from) > maximumCorrectionLines || lineCount(to) > maximumCorrectionLines)
        return "Teach a short phrase rather than an entire passage.";
    return std::nullopt;
}

bool PersonalizationEngine::isLearnableCorrection(const PersonalizationSuggestion& suggestion,
                                                  std::string_view inserted, std::string_view edited) {
    // Both sides must hold one or two words, so a side of whitespace alone fails as well.
    for (const std::string& side : {suggestion.source, suggestion.replacement}) {
        const std::size_t words = text::splitOnWhitespace(side).size();
        if (words < 1 || words > maximumLearnableWords)
            return false;
    }
    if (text::graphemeCount(suggestion.source) > maximumLearnableCharacters ||
        text::graphemeCount(suggestion.replacement) > maximumLearnableCharacters)
        return false;
    if (!suggestion.context ||
        (suggestion.context->leftTokens.empty() && suggestion.context->rightTokens.empty()))
        return false;
    // The lengths are unsigned, so the smaller is taken from the larger. Texts of 40 and 52 units
    // pass with a difference of 12; 40 and 53 do not.
    const std::size_t insertedLength = text::utf16Count(inserted);
    const std::size_t editedLength = text::utf16Count(edited);
    const std::size_t difference =
        insertedLength > editedLength ? insertedLength - editedLength : editedLength - insertedLength;
    if (difference > maximumLengthDifference)
        return false;
    // Refuses edits that differ only in case, accents or punctuation: "Jon's" and "jons" share the
    // key "jons".
    if (text::canonicallyEqual(learningKey(suggestion.source), learningKey(suggestion.replacement)))
        return false;
    return !looksLikeAddressOrLink(suggestion.source) && !looksLikeAddressOrLink(suggestion.replacement);
}

} // namespace tolvane
