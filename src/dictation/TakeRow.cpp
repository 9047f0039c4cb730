// What a take's History row says of it: its texts, engines, timings and cost, and the key terms
// its engine was given, which the cost of some engines depends on.
#include "dictation/TakeRecord.h"

#include <algorithm>
#include <unordered_set>

#include "base/Text.h"
#include "dictation/TakePorts.h"
#include "model/Keyterms.h"
#include "model/ModelCatalog.h"
#include "polish/PersonalizationEngine.h"

namespace tolvane {

namespace {

Decimal decimalOf(double value) {
    return Decimal::fromDouble(value).value_or(Decimal(0));
}

} // namespace

std::vector<std::string> TakeRecord::dedupedKeyterms(const std::vector<std::string>& terms) {
    std::vector<std::string> kept;
    std::unordered_set<std::string> seen;
    for (const auto& term : terms)
        if (seen.insert(text::diacriticFolded(text::caseFolded(term))).second)
            kept.push_back(term);
    return kept;
}

std::vector<std::string> TakeRecord::speechKeyterms() const {
    std::vector<std::string> terms = PersonalizationEngine::rulesForApplication(
        speculationLearnedRules, request.context.targetBundleIdentifier);
    for (const auto& rule : speculationRules)
        terms.push_back(rule.replacement);
    return dedupedKeyterms(terms);
}

DictationResult TakeRecord::historyRow(std::string rawText, std::string finalText, InsertionOutcome outcome,
                                       RecoverabilityState recoverability) const {
    DictationResult result;
    result.id = request.sessionID;
    result.createdAt = request.startedAt;
    result.targetBundleIdentifier = request.context.targetBundleIdentifier;
    result.providerTrace = traces;
    result.timings = timings;
    result.timings.recordWordCounts(rawText, finalText);
    result.rawText = std::move(rawText);
    result.finalText = std::move(finalText);
    result.insertionOutcome = outcome;
    result.recoverabilityState = recoverability;
    if (audioDurationSeconds)
        result.audioDurationSeconds = *audioDurationSeconds;
    else if (audio)
        result.audioDurationSeconds = audio->capturedDurationSeconds();
    result.speechModelID = actualSpeechModelID;
    result.cleanupModelID = actualCleanupModelID;
    result.cleanupLevel = request.cleanupLevel;
    result.cleanupOutcome = cleanupOutcome;
    if (request.writingProfile)
        result.writingProfileID = request.writingProfile->id;
    result.operation = voiceEditSelection ? DictationOperation::voiceEdit : DictationOperation::dictation;

    const Decimal cleanupCost = cleanupCostUSD.value_or(Decimal(0));
    Decimal speechCost(0);
    if (speechCostUSD) {
        speechCost = *speechCostUSD;
    } else if (const auto* model = catalog::speechModel(actualSpeechModelID);
               model && model->pricePerAudioHourUSD) {
        const double finalizeSeconds = timings.asrFinalizeMilliseconds.value_or(0) / 1000.0;
        const double audioSeconds = result.audioDurationSeconds;
        const Decimal price = *model->pricePerAudioHourUSD;
        if (model->provider == "AssemblyAI") {
            const Decimal surcharge =
                sanitizedKeyterms(speechKeyterms()).empty() ? Decimal(0) : *Decimal::parse("0.04");
            const Decimal seconds = decimalOf(std::max(audioSeconds + finalizeSeconds, 0.0));
            speechCost = (price + surcharge) * seconds / Decimal(3600);
        } else {
            double billed = model->billingBasis == BillingBasis::sessionHour ? audioSeconds + finalizeSeconds
                                                                             : audioSeconds;
            billed = std::max(billed, 0.0);
            speechCost = price * decimalOf(billed / 3600.0);
        }
    }
    result.estimatedCostUSD = speechCost + cleanupCost;
    return result;
}

void TakeRecord::keepLandedTextInHistory(TakeHistoryPort& history) const {
    // The words are in the field now, and the final transcript may be a while yet: History
    // holds them at once, so that nothing that ends the process before the finish leaves
    // text in a field that History never heard of. The finished row replaces this one; this
    // one never replaces a row already there.
    const std::string text = *initialInsertedText;
    history.keepRowIfAbsent(historyRow(text, text, *initialInsertionOutcome, RecoverabilityState::textSaved));
}

} // namespace tolvane
