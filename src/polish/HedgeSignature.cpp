/*
 * Rewrites the many wordings of doubt and politeness into a few fixed ones, then compares a source
 * text with an edited output to see whether the strength of its claims survived. The callers'
 * texts first pass through the normalising functions, and the rejection function then counts
 * marker phrases in the results. It also pairs each qualifier with the content word it governs, so
 * a qualifier that changed places is caught even where the counts agree. The first check that
 * fails decides the outcome.
 */
#include "polish/HedgeSignature.h"

#include <algorithm>

#include "polish/SharedReadings.h"
#include "polish/ValidatorTables.h"

namespace tolvane::validator {

namespace {

icu::UnicodeString templateText(const char16_t* text) {
    return icu::UnicodeString(text);
}

std::string counts(int source, int output) {
    return std::to_string(source) + "\u2192" + std::to_string(output);
}

// Presence-only mode accepts 1 against 3, since both are non-zero, but not 0 against 1. Otherwise
// the two counts must be equal.
bool countsAgree(int source, int output, bool presenceOnly) {
    return presenceOnly ? (source == 0) == (output == 0) : source == output;
}

// A set iterates in ascending order, so the same words always give the same detail text.
std::vector<std::string> sortedList(const std::set<std::string>& words) {
    return {words.begin(), words.end()};
}

} // namespace

icu::UnicodeString normalizeHedges(const icu::UnicodeString& text, bool presenceOnly) {
    // Copied out of the shared reading, because the steps below rewrite it in place.
    icu::UnicodeString result = *sharedWithoutSpeechFraming(text);
    static const Regex doubtWord("(?i)sure|certain|convinced|confident");
    // The probe gates the whole rewrite: a wording of notSurePattern() that held none of these
    // four words would be left as it is, so the pattern and the probe have to change together.
    if (probeFinds(doubtWord, result, {u"sure", u"certain", u"convinced", u"confident"}))
        result = notSurePattern().replaceAllStartingAt(result, wordOpeningStarts(result, {u"i", u"we", u"not"}),
                                                       templateText(u"might"));
    // The next three all need a "probably", which none of them adds.
    static const Regex probably("(?i)probably");
    if (probeFinds(probably, result, {u"probably"})) {
        result = probablyShouldPattern().replaceAllStartingAt(
            result, wordOpeningStarts(result, {u"probably", u"should"}), templateText(u"should probably"));
        // Each step works out its starts from the current result, as the replacement before it may
        // have shifted every later position.
        result = retractedProbablyPattern().replaceAllStartingAt(
            result, wordOpeningStarts(result, {u"probably"}), templateText(u""));
        result = notProbablyPattern().replaceAllStartingAt(result, wordOpeningStarts(result, {u"not"}),
                                                           templateText(u"not"));
    }
    // Runs last, so it also reads any "not" that the rewrites above leave behind.
    if (presenceOnly)
        result = uncertaintyPattern().replaceAllStartingAt(
            result, wordOpeningStarts(result, {u"not", u"maybe", u"uncertain", u"unsure"}), templateText(u"might"));
    return result;
}

icu::UnicodeString hedgeComparisonText(const icu::UnicodeString& foldedText, bool presenceOnly) {
    icu::UnicodeString result = normalizeHedges(foldedText, presenceOnly);
    static const Regex would("(?i)would");
    if (probeFinds(would, result, {u"would"}))
        result = politeWishPattern().replaceAllStartingAt(result, wordOpeningStarts(result, {u"it", u"would"}),
                                                          templateText(u""));
    // "could you" and "will you" both need a "you".
    static const Regex you("(?i)you");
    if (!probeFinds(you, result, {u"you"}))
        return result;
    // The template puts back the pattern's first group and a "you", so the request keeps its
    // subject when the wrapper is cut.
    return politeRequestPattern().replaceAllStartingAt(result, startsAtMarks(result, u".!?;,:\n"),
                                                       templateText(u"$1you "));
}

// Only the first content word after a match, within its clause, is kept. A qualifier with none
// adds no entry, so a family can occur in the text and still be absent from the map; repeats on
// one word collapse in the set.
QualifierActions qualifierActions(const icu::UnicodeString& text) {
    QualifierActions actions;
    const auto tokens = sharedWordTokens(text);
    // One index for all the qualifiers: a run of them with no content word after ("may I, may I,
    // …") made each walk read to the clause's end.
    ContentWordIndex contentWords(text, *tokens);
    for (const MarkerMatch& match : markerMatches(qualifierFamilies(), text)) {
        const auto words = contentWords.afterInClause(match.range, 1);
        if (!words.empty())
            actions[match.setIndex].insert(words.front());
    }
    return actions;
}

// If the source has families 2 {send} and 5 {call}, and the output 2 {call} and 5 {send}, both are
// shared and family 2 is returned as ({send}, {call}). Families found on one side alone are
// ignored here.
std::optional<QualifierBindingMismatch> qualifierBindingMismatch(const icu::UnicodeString& source,
                                                                 const icu::UnicodeString& output) {
    const QualifierActions sourceActions = qualifierActions(source);
    const QualifierActions outputActions = qualifierActions(output);
    std::vector<int> shared;
    for (const auto& [family, words] : sourceActions)
        if (outputActions.contains(family))
            shared.push_back(family);
    if (shared.size() < 2)
        return std::nullopt;
    // The map keeps the families in ascending index order already.
    for (const int family : shared) {
        const std::set<std::string>& sourceWords = sourceActions.at(family);
        const std::set<std::string>& outputWords = outputActions.at(family);
        if (sourceWords != outputWords)
            return QualifierBindingMismatch{sourceWords, outputWords};
    }
    return std::nullopt;
}

std::optional<ValidationOutcome> hedgeAndModalityRejection(const icu::UnicodeString& source,
                                                           const icu::UnicodeString& output,
                                                           const icu::UnicodeString& strictSource,
                                                           const icu::UnicodeString& strictOutput,
                                                           bool presenceOnly) {
    // These pointers are held to the end of the function, which keeps the indexes behind the two
    // references alive for every count below.
    const auto sharedSourceRuns = sharedWordRunIndex(source);
    const auto sharedOutputRuns = sharedWordRunIndex(output);
    const WordRunIndex& sourceRuns = *sharedSourceRuns;
    const WordRunIndex& outputRuns = *sharedOutputRuns;
    const int sourceHedges = markerCount(hedgeMarkers(), source, sourceRuns);
    const int outputHedges = markerCount(hedgeMarkers(), output, outputRuns);
    // Only presence is compared, in either mode: 1 against 3 passes, while 2 against 0 and 0
    // against 1 are rejected.
    if ((sourceHedges == 0) != (outputHedges == 0))
        return ValidationOutcome::reject(
            RejectCategory::modality,
            outputHedges == 0 ? "the speaker's uncertainty was dropped, turning a guess into a statement"
                              : "the output hedges a claim the speaker made plainly",
            "hedge:family " + counts(sourceHedges, outputHedges));

    const PhraseList& hedges = hedgeMarkers();
    // The first phrase alone decides whether a family counts as a hedge, so the order within a
    // family matters. The empty test has to come first, because front() needs an element.
    for (const PhraseList& family : qualifierFamilies()) {
        // The families of "may" and "likely" are hedges, which the presence check above covers.
        if (family.empty() || std::find(hedges.begin(), hedges.end(), family.front()) != hedges.end())
            continue;
        const int sourceCount = markerCount(family, source, sourceRuns);
        const int outputCount = markerCount(family, output, outputRuns);
        if (!countsAgree(sourceCount, outputCount, presenceOnly))
            return ValidationOutcome::reject(
                RejectCategory::modality, "a meaning-critical qualifier, requirement, or commitment changed",
                "modality:" + family.front() + " " + counts(sourceCount, outputCount));
    }

    if (const auto mismatch = qualifierBindingMismatch(strictSource, strictOutput))
        return ValidationOutcome::reject(RejectCategory::modality,
                                         "a meaning-critical qualifier moved to a different action",
                                         "modality-binding " + quotedList(sortedList(mismatch->first)) +
                                             "\u2192" + quotedList(sortedList(mismatch->second)));

    // One-sided on purpose of the comparison: losing a stance, 1 to 0, passes, but any rise, 0 to
    // 1 or 1 to 2, is rejected even in presence-only mode.
    if (markerCount(evaluativeMarkers(), output, outputRuns) >
        markerCount(evaluativeMarkers(), source, sourceRuns))
        return ValidationOutcome::reject(RejectCategory::modality,
                                         "an unsupported evaluative stance was added");
    return std::nullopt;
}

} // namespace tolvane::validator
