#include "polish/OutputValidator.h"

#include <set>
#include <string>
#include <vector>

#include <unicode/unistr.h>

#include "base/Log.h"
#include "base/Regex.h"
#include "base/Text.h"
#include "polish/HedgeSignature.h"
#include "polish/LiteralSignature.h"
#include "polish/NameBinding.h"
#include "polish/NegationSignature.h"
#include "polish/NumericSignature.h"
#include "polish/QuoteSignature.h"
#include "polish/RelationshipCounts.h"
#include "polish/SharedReadings.h"
#include "polish/TextNormalization.h"
#include "polish/ValidationDetail.h"
#include "polish/ValidatorTables.h"
#include "polish/ValidatorTokens.h"
#include "polish/VoiceEditValidation.h"
#include "polish/WordingDrift.h"

namespace tolvane {

using namespace validator;

namespace {

using Rejection = std::optional<ValidationOutcome>;

// Beyond this many negations in a text only their number is compared, not what each governs.
constexpr int maximumNegationsForScopes = 5;

std::string counts(int source, int output) {
    return std::to_string(source) + "\u2192" + std::to_string(output);
}

bool countsAgree(int source, int output, bool presenceOnly) {
    return presenceOnly ? (source > 0) == (output > 0) : source == output;
}

int totalCount(const CountMap& map) {
    int total = 0;
    for (const auto& [key, count] : map)
        total += count;
    return total;
}

int countOf(const CountMap& map, const std::string& key) {
    const auto found = map.find(key);
    return found == map.end() ? 0 : found->second;
}

std::vector<std::string> keysOf(const CountMap& map) {
    std::vector<std::string> keys;
    for (const auto& [key, count] : map)
        keys.push_back(key);
    return keys;
}

// What may stand right before a self-correcting "no,".
constexpr std::u16string_view noInterjectionMarks = u",;:.!?\u2014\u2013-";

// A negation the speaker took back at once ("not the blue one, just the red one"), a stated
// uncertainty ("I'm not sure") and a self-correcting "no," negate nothing.
icu::UnicodeString negationText(const icu::UnicodeString& normalised) {
    // A restart needs its "just" or "only", a stated doubt its "sure", "know", "maybe" or the
    // like, the self-correction its "no" and comma: the probes spare the full patterns where
    // those are missing, as they mostly are.
    static const Regex restartTarget("(?i)just|only");
    static const Regex noWithComma("(?i)no\\s*,");
    icu::UnicodeString result = probeFinds(restartTarget, normalised, {u"just", u"only"})
                                    ? correctionRestartPattern().replaceAllStartingAt(
                                          normalised, wordOpeningStarts(normalised, {u"no"}), icu::UnicodeString())
                                    : normalised;
    static const Regex doubtWord("(?i)sure|certain|convinced|confident|know|maybe");
    if (probeFinds(doubtWord, result, {u"sure", u"certain", u"convinced", u"confident", u"know", u"maybe"}))
        result = uncertaintyPhrasePattern().replaceAllStartingAt(
            result, wordOpeningStarts(result, {u"i", u"we", u"not", u"maybe"}), icu::UnicodeString(u"uncertain"));
    return probeFinds(noWithComma, result, {u"no"})
               ? correctionNoPattern().replaceAllStartingAt(result, startsAfterMarks(result, noInterjectionMarks),
                                                            icu::UnicodeString(u" "))
               : result;
}

// Framing such as "needless to say," or "what I'm trying to say" is not an attribution.
icu::UnicodeString attributionText(const icu::UnicodeString& normalised) {
    return *sharedWithoutSpeechFraming(normalised);
}

Rejection numericRejection(const icu::UnicodeString& source, const icu::UnicodeString& output,
                           bool presenceOnly) {
    NumericSignatures sourceSignatures = numericSignatures(source);
    NumericSignatures outputSignatures = numericSignatures(output);
    const CountMap& sourceNumbers = sourceSignatures.numbers;
    const CountMap& outputNumbers = outputSignatures.numbers;
    if (sourceNumbers != outputNumbers)
        return ValidationOutcome::reject(RejectCategory::numeric, "a quantity, date, time, or number changed",
                                         "numeric " + differenceDetail(sourceNumbers, outputNumbers));
    CountMap& sourceBindings = sourceSignatures.bindings;
    CountMap& outputBindings = outputSignatures.bindings;
    // With a single quantity on each side, a rewrite may attach it to other words freely.
    if (presenceOnly && totalCount(sourceBindings) == 1 && totalCount(outputBindings) == 1) {
        sourceBindings = stripBindings(sourceBindings);
        outputBindings = stripBindings(outputBindings);
    }
    if (sourceBindings != outputBindings)
        return ValidationOutcome::reject(
            RejectCategory::numeric, "a quantity was attached to different subject matter",
            "numeric-binding " + differenceDetail(sourceBindings, outputBindings));
    return std::nullopt;
}

constexpr const char* literalChanged = "a name, link, email address, path, or code identifier changed";
constexpr const char* literalAdded = "a name, link, email address, path, or code identifier was added";

Rejection literalRejection(const icu::UnicodeString& source, const icu::UnicodeString& output) {
    const CountMap sourceLiterals = literalSignature(source);
    const CountMap outputLiterals = literalSignature(output);
    for (const auto& [key, count] : sourceLiterals)
        if (countOf(outputLiterals, key) < count)
            return ValidationOutcome::reject(RejectCategory::literal, literalChanged);
    for (const auto& [key, count] : outputLiterals)
        if (countOf(sourceLiterals, key) < count)
            return ValidationOutcome::reject(RejectCategory::literal, literalAdded);
    return std::nullopt;
}

// Names are counted as words of the folded text, so a name the output merely lower-cases or
// moves still counts.
Rejection properNameRejection(const icu::UnicodeString& source, const icu::UnicodeString& output,
                              const icu::UnicodeString& foldedSource, const icu::UnicodeString& foldedOutput,
                              bool presenceOnly) {
    std::set<std::string> names;
    for (const auto& [name, count] : properNameCounts(source))
        names.insert(name);
    for (const auto& [name, count] : properNameCounts(output))
        names.insert(name);
    if (names.empty())
        return std::nullopt;
    const CountMap sourceWords = wordCountsInFold(foldedSource, names);
    const CountMap outputWords = wordCountsInFold(foldedOutput, names);
    for (const std::string& name : names) {
        const int inSource = countOf(sourceWords, name);
        const int inOutput = countOf(outputWords, name);
        if (!countsAgree(inSource, inOutput, presenceOnly))
            return ValidationOutcome::reject(RejectCategory::properName,
                                             inOutput < inSource ? literalChanged : literalAdded);
    }
    return std::nullopt;
}

Rejection negationRejection(const icu::UnicodeString& source, const icu::UnicodeString& output,
                            int scopeWords) {
    const icu::UnicodeString sourceNegations = negationText(source);
    const icu::UnicodeString outputNegations = negationText(output);
    const int sourceCount = markerCount(negationPhrases(), sourceNegations);
    const int outputCount = markerCount(negationPhrases(), outputNegations);
    if (sourceCount != outputCount)
        return ValidationOutcome::reject(RejectCategory::modality, "a negation changed",
                                         "negation " + counts(sourceCount, outputCount));
    if (sourceCount > maximumNegationsForScopes)
        return std::nullopt;
    const CountMap sourceScopes = negationScopeSignature(sourceNegations, scopeWords);
    const CountMap outputScopes = negationScopeSignature(outputNegations, scopeWords);
    if (sourceScopes != outputScopes)
        return ValidationOutcome::reject(RejectCategory::modality,
                                         "a negation moved to a different action or subject",
                                         "negation-scope " + quotedList(keysOf(sourceScopes)) + "\u2192" +
                                             quotedList(keysOf(outputScopes)));
    return std::nullopt;
}

Rejection attributionRejection(const icu::UnicodeString& source, const icu::UnicodeString& output,
                               bool presenceOnly) {
    const icu::UnicodeString sourceText = attributionText(source);
    const icu::UnicodeString outputText = attributionText(output);
    const auto sourceRuns = sharedWordRunIndex(sourceText);
    const auto outputRuns = sharedWordRunIndex(outputText);
    for (const PhraseList& family : attributionFamilies()) {
        const int sourceCount = markerCount(family, sourceText, *sourceRuns);
        const int outputCount = markerCount(family, outputText, *outputRuns);
        if (!countsAgree(sourceCount, outputCount, presenceOnly))
            return ValidationOutcome::reject(
                RejectCategory::attribution, "attribution or evidential framing changed",
                "attribution:" + (family.empty() ? std::string("?") : family.front()) + " " +
                    counts(sourceCount, outputCount));
    }
    return std::nullopt;
}

} // namespace

ValidationPolicy OutputValidator::policy(CleanupLevel level) {
    using Limits = ValidationPolicy::WordingLimits;
    switch (level) {
    case CleanupLevel::none:
        return {true, true, true, false, 2, Limits{0.75, 0.15}, 0.75, 1.5};
    case CleanupLevel::light:
        return {true, true, true, false, 2, Limits{0.75, 0.15}, 0.6, 1.6};
    case CleanupLevel::medium:
    case CleanupLevel::high:
        return {true, true, true, false, 2, Limits{0.45, 0.4}, 0.3, 2.25};
    case CleanupLevel::ultra:
        return {true, true, true, true, 1, std::nullopt, 0.15, 3.25};
    }
    return {true, true, true, false, 2, Limits{0.75, 0.15}, 0.75, 1.5};
}

ValidationPolicy OutputValidator::policy(VoiceEditIntent intent) {
    switch (intent) {
    case VoiceEditIntent::tone:
        return {false, true, true, false, 2, std::nullopt, 0.2, 3.25};
    case VoiceEditIntent::shorten:
        return {false, true, false, true, 1, std::nullopt, 0.08, 1.1};
    case VoiceEditIntent::expand:
        return {true, true, true, false, 2, std::nullopt, 0.75, 6.0};
    case VoiceEditIntent::restructure:
        return {false, true, false, true, 1, std::nullopt, 0.15, 4.0};
    case VoiceEditIntent::rephrase:
        return {false, true, false, true, 1, std::nullopt, 0.2, 3.25};
    case VoiceEditIntent::translate:
        // Only the ratios apply: a translation has its own validation.
        return {false, false, false, false, 0, std::nullopt, 0.15, 4.0};
    case VoiceEditIntent::refine:
        break;
    }
    return {true, true, true, false, 2, std::nullopt, 0.2, 3.25};
}

namespace {

// A check whose pattern ran out of time has not read the whole text, so its verdict means
// nothing: the edit is rejected and the speaker keeps the faithful text.
template <typename Validation> ValidationOutcome withinTimeLimit(Validation validation) {
    const RegexTimeLimitWatch watch;
    ValidationOutcome outcome = validation();
    if (!watch.exceeded())
        return outcome;
    static const Logger logger("validator");
    logger.error("A pattern ran out of time; the edit was rejected.");
    return ValidationOutcome::reject(RejectCategory::oversize, "output exceeded the safety limit",
                                     "time limit");
}

} // namespace

ValidationOutcome OutputValidator::validateCleanup(std::string_view source, std::string_view output,
                                                   CleanupLevel level) {
    return withinTimeLimit([&] { return validate(source, output, policy(level)); });
}

ValidationOutcome OutputValidator::validateVoiceEdit(std::string_view source, std::string_view output,
                                                     VoiceEditIntent intent) {
    return withinTimeLimit([&] {
        if (intent == VoiceEditIntent::translate) {
            const ValidationPolicy ratios = policy(intent);
            return validateTranslation(source, output, ratios.minLengthRatio, ratios.maxLengthRatio);
        }
        return validate(source, output, policy(intent));
    });
}

ValidationOutcome OutputValidator::validate(std::string_view source, std::string_view output,
                                            const ValidationPolicy& policy) {
    const bool presenceOnly = policy.comparesPresenceOnly;
    // Every check below reads its texts' words from one split of each.
    const SharedReadings readings;
    const std::string trimmedSource = text::trimmed(source);
    const std::string trimmedOutput = text::trimmed(output);
    // Empty output, leaked instructions, the size limit, an empty source, the length ratio: the
    // cheap checks, and the size limit before anything expensive runs.
    if (Rejection r =
            openingCheckRejection(trimmedSource, trimmedOutput, policy.minLengthRatio, policy.maxLengthRatio))
        return *r;

    // Numbers, literals, names and quotations are compared on the trimmed texts as written.
    const icu::UnicodeString sourceText = text::toUnicode(trimmedSource);
    const icu::UnicodeString outputText = text::toUnicode(trimmedOutput);
    if (Rejection r = numericRejection(sourceText, outputText, presenceOnly))
        return *r;
    if (Rejection r = literalRejection(sourceText, outputText))
        return *r;
    // The folded texts serve the name counts here and the normalised texts below.
    const icu::UnicodeString foldedSource = TextNormalization::comparisonFold(sourceText);
    const icu::UnicodeString foldedOutput = TextNormalization::comparisonFold(outputText);
    if (Rejection r = properNameRejection(sourceText, outputText, foldedSource, foldedOutput, presenceOnly))
        return *r;
    if (quoteSignature(sourceText) != quoteSignature(outputText))
        return ValidationOutcome::reject(RejectCategory::quote, "quoted text changed");

    // From here on the checks read folded, contraction-expanded texts.
    const icu::UnicodeString normalisedSource = TextNormalization::expandedFromFolded(foldedSource);
    const icu::UnicodeString normalisedOutput = TextNormalization::expandedFromFolded(foldedOutput);
    if (Rejection r = negationRejection(normalisedSource, normalisedOutput, policy.negationScopeWords))
        return *r;

    // The hedge texts in the validation's mode, read by the modality and relationship checks.
    icu::UnicodeString hedgedSource;
    icu::UnicodeString hedgedOutput;
    if (policy.checksModality || policy.checksRelationships) {
        hedgedSource = hedgeComparisonText(normalisedSource, presenceOnly);
        hedgedOutput = hedgeComparisonText(normalisedOutput, presenceOnly);
    }
    if (policy.checksModality) {
        // The qualifier binding always reads the texts normalised without presence-only mode.
        const icu::UnicodeString strictSource =
            presenceOnly ? hedgeComparisonText(normalisedSource, false) : hedgedSource;
        const icu::UnicodeString strictOutput =
            presenceOnly ? hedgeComparisonText(normalisedOutput, false) : hedgedOutput;
        if (Rejection r = hedgeAndModalityRejection(hedgedSource, hedgedOutput, strictSource, strictOutput,
                                                    presenceOnly))
            return *r;
    }
    if (policy.checksAttribution)
        if (Rejection r = attributionRejection(normalisedSource, normalisedOutput, presenceOnly))
            return *r;
    if (policy.checksRelationships) {
        if (Rejection r = relationshipCountRejection(hedgedSource, hedgedOutput, presenceOnly))
            return *r;
        if (Rejection r = relationshipReversalRejection(hedgedSource, hedgedOutput))
            return *r;
    }

    // Who did what is read from the trimmed texts, where names still have their capitals.
    if (Rejection r = nameBindingRejection(sourceText, outputText, presenceOnly))
        return *r;
    if (policy.wordingLimits)
        if (Rejection r = wordingDriftRejection(normalisedSource, normalisedOutput, *policy.wordingLimits))
            return *r;
    return ValidationOutcome::accept();
}

} // namespace tolvane
