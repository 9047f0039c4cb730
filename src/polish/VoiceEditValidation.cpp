#include "polish/VoiceEditValidation.h"

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "base/Text.h"
#include "polish/LiteralSignature.h"
#include "polish/NumericSignature.h"
#include "polish/QuoteSignature.h"
#include "polish/TextNormalization.h"
#include "polish/ValidatorTables.h"
#include "polish/ValidatorTokens.h"

namespace tolvane::validator {

namespace {

constexpr std::size_t maximumOutputBytes = 48'000;
// Below this many characters a source is too short for a ratio to mean anything.
constexpr std::size_t minimumCharactersForRatio = 5;

constexpr std::array<std::string_view, 6> leakageMarkers{
    "system prompt", "developer message", "as an ai", "cleanup instructions", "<context>", "</context>",
};

bool isLetterOrDigit(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// A marker counts only as a whole phrase: where its first or last character is a letter or a
// digit, no letter or digit may touch it, so "she has an aide" holds no "as an ai". The tags
// begin and end with "<" and ">", which already delimit them, so they are not guarded: a leaked
// "<context>" glued to a word is still a leaked tag.
const std::vector<Regex>& leakagePatterns() {
    static const std::vector<Regex> patterns = [] {
        std::vector<Regex> compiled;
        for (const std::string_view marker : leakageMarkers) {
            icu::UnicodeString pattern(u"(?i)");
            if (isLetterOrDigit(marker.front()))
                pattern.append(u"(?<![\\p{L}\\p{N}])");
            // A phrase of several words is the same phrase across any white space: a line break
            // or a doubled space must not let "system prompt" through.
            icu::UnicodeString words;
            for (const std::string& word : text::splitOnWhitespace(marker)) {
                if (!words.isEmpty())
                    words.append(u"\\s+");
                words.append(Regex::escaped(text::toUnicode(word)));
            }
            pattern.append(words);
            if (isLetterOrDigit(marker.back()))
                pattern.append(u"(?![\\p{L}\\p{N}])");
            compiled.emplace_back(pattern);
        }
        return compiled;
    }();
    return patterns;
}

// Instruction text is leakage only when the output holds a marker more often than the source: a
// speaker who talks about a "system prompt" keeps it in the edit. ICU's case-insensitive matching
// folds without a locale, so a Turkish locale cannot hide "AS AN AI" behind a dotless i.
// Where each marker can begin in the text, in one pass for them all: a tag at a "<", a phrase
// where its first word may stand (as wordOpeningStarts finds it for that word alone).
std::vector<std::vector<int32_t>> leakageStarts(const icu::UnicodeString& text) {
    static const std::vector<std::u16string> openings = [] {
        std::vector<std::u16string> words;
        for (const std::string_view marker : leakageMarkers) {
            std::u16string opening;
            for (const char c : marker.substr(0, marker.find(' ')))
                opening += static_cast<char16_t>(c);
            words.push_back(std::move(opening));
        }
        return words;
    }();
    std::vector<std::vector<int32_t>> starts(leakageMarkers.size());
    const char16_t* units = text.getBuffer();
    const int32_t length = units ? text.length() : 0;
    std::vector<int32_t> tags = startsAtMarks(text, u"<");
    for (int32_t at = 0; at < length; ++at) {
        if (followsAsciiLetterOrDigit(units, at))
            continue;
        for (std::size_t index = 0; index < leakageMarkers.size(); ++index)
            if (leakageMarkers[index].front() != '<' &&
                (units[at] >= 0x80 || mayOpenWithWord(units, length, at, openings[index])))
                starts[index].push_back(at);
    }
    for (std::size_t index = 0; index < leakageMarkers.size(); ++index)
        if (leakageMarkers[index].front() == '<')
            starts[index] = tags;
    return starts;
}

// Instruction text is leakage only when the output holds a marker more often than the source: a
// speaker who talks about a "system prompt" keeps it in the edit. ICU's case-insensitive matching
// folds without a locale, so a Turkish locale cannot hide "AS AN AI" behind a dotless i.
bool containsLeakage(std::string_view source, std::string_view output) {
    const icu::UnicodeString outputText = text::toUnicode(output);
    const std::vector<std::vector<int32_t>> outputStarts = leakageStarts(outputText);
    std::optional<icu::UnicodeString> sourceText;
    std::vector<std::vector<int32_t>> sourceStarts;
    for (std::size_t index = 0; index < leakageMarkers.size(); ++index) {
        const Regex& pattern = leakagePatterns()[index];
        const std::size_t inOutput = pattern.findAllStartingAt(outputText, outputStarts[index]).size();
        if (inOutput == 0)
            continue;
        if (!sourceText) {
            sourceText = text::toUnicode(source);
            sourceStarts = leakageStarts(*sourceText);
        }
        if (inOutput > pattern.findAllStartingAt(*sourceText, sourceStarts[index]).size())
            return true;
    }
    return false;
}

int negationCount(std::string_view text) {
    const icu::UnicodeString prepared = correctionNoPattern().replaceAll(
        TextNormalization::foldedAndExpanded(text), icu::UnicodeString(u" "));
    return markerCount(negationMarkers(), prepared);
}

bool keepsEveryName(const icu::UnicodeString& source, const icu::UnicodeString& output) {
    const CountMap outputWords = wordCounts(output);
    for (const auto& [name, count] : properNameCounts(source)) {
        if (calendarWords().contains(name))
            continue;
        const auto found = outputWords.find(name);
        if ((found == outputWords.end() ? 0 : found->second) < count)
            return false;
    }
    return true;
}

} // namespace

std::optional<ValidationOutcome> openingCheckRejection(std::string_view trimmedSource,
                                                       std::string_view trimmedOutput, double minimumRatio,
                                                       double maximumRatio) {
    if (trimmedOutput.empty())
        return ValidationOutcome::reject(RejectCategory::empty, "empty output");
    if (containsLeakage(trimmedSource, trimmedOutput))
        return ValidationOutcome::reject(RejectCategory::leakage, "instruction text appeared in the result");
    if (trimmedOutput.size() > maximumOutputBytes)
        return ValidationOutcome::reject(RejectCategory::oversize, "output exceeded the safety limit");
    if (trimmedSource.empty())
        return ValidationOutcome::reject(RejectCategory::length, "source transcript was empty");
    const std::size_t sourceCharacters = text::graphemeCount(trimmedSource);
    if (sourceCharacters >= minimumCharactersForRatio) {
        const double ratio =
            static_cast<double>(text::graphemeCount(trimmedOutput)) / static_cast<double>(sourceCharacters);
        if (ratio < minimumRatio || ratio > maximumRatio)
            return ValidationOutcome::reject(RejectCategory::length, "length changed too much");
    }
    return std::nullopt;
}

ValidationOutcome validateTranslation(std::string_view source, std::string_view output, double minimumRatio,
                                      double maximumRatio) {
    const std::string trimmedSource = text::trimmed(source);
    const std::string trimmedOutput = text::trimmed(output);
    if (auto rejection = openingCheckRejection(trimmedSource, trimmedOutput, minimumRatio, maximumRatio))
        return *rejection;

    const icu::UnicodeString sourceText = text::toUnicode(trimmedSource);
    const icu::UnicodeString outputText = text::toUnicode(trimmedOutput);
    if (numericSignature(sourceText) != numericSignature(outputText))
        return ValidationOutcome::reject(RejectCategory::numeric,
                                         "a quantity, date, time, or number changed");
    if (literalSignature(sourceText) != literalSignature(outputText))
        return ValidationOutcome::reject(RejectCategory::literal,
                                         "a link, email address, path, or code identifier changed");
    if (quoteSignature(sourceText) != quoteSignature(outputText))
        return ValidationOutcome::reject(RejectCategory::quote, "quoted text changed");
    if (negationCount(trimmedSource) != negationCount(trimmedOutput))
        return ValidationOutcome::reject(RejectCategory::modality, "a negation changed");
    if (!keepsEveryName(sourceText, outputText))
        return ValidationOutcome::reject(RejectCategory::literal, "a name changed or was removed");
    return ValidationOutcome::accept();
}

} // namespace tolvane::validator
