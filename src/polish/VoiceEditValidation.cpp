#include "polish/VoiceEditValidation.h"

#include <array>
#include <string>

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

bool containsLeakage(std::string_view output) {
    // Root-locale folding, so a Turkish locale cannot hide "AS AN AI" behind a dotless i.
    const std::string folded = text::caseFolded(output);
    for (const std::string_view marker : leakageMarkers)
        if (folded.find(marker) != std::string::npos)
            return true;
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
    if (containsLeakage(trimmedOutput))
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
