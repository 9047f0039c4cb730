/*
 * Decides what a finished background polish left behind: which of two competing swaps counts,
 * which text the field shows, which text History keeps, which text to watch and which notice to
 * give. The functions keep no state and work only from the outcomes passed in. They share one
 * notion of success, and textForHistory starts from the answer of textInField, so a change to the
 * field rule also moves the stored text.
 */
#include "dictation/BackgroundPolishRules.h"

#include <algorithm>
#include <cmath>

namespace tolvane::backgroundPolishRules {

namespace {

constexpr double swapWindowMilliseconds = 1200;
constexpr double faithfulSwapLeadMilliseconds = 75;

// notNeeded ranks with applied: neither one makes chosenSwap turn to the faithful swap, and
// neither one raises the history-only notice in outcomeNotice.
bool appliedOutcome(DeferredSwapOutcome outcome) {
    return outcome == DeferredSwapOutcome::applied || outcome == DeferredSwapOutcome::notNeeded;
}

} // namespace

bool swapped(const std::optional<DeferredSwapResult>& swap) {
    return swap && appliedOutcome(swap->outcome);
}

DeferredSwapResult chosenSwap(const DeferredSwapResult& polishSwap,
                              const std::optional<DeferredSwapResult>& faithfulSwap) {
    if (appliedOutcome(polishSwap.outcome))
        return polishSwap;
    // The faithful swap spent or renewed the receipt; whatever the polish swap then says
    // (receiptMissing, deadlineMissed), the field shows what the faithful swap wrote.
    if (faithfulSwap && appliedOutcome(faithfulSwap->outcome))
        return *faithfulSwap;
    return polishSwap;
}

std::string textForHistory(const std::optional<DeferredSwapResult>& swap, const std::optional<std::string>& initialText,
                           std::optional<InsertionOutcome> initialOutcome, const std::string& faithfulText) {
    const std::string inField = textInField(swap, initialText, initialOutcome, faithfulText);
    // The words typed at release are only what had been heard by then: when the final text
    // could not replace them, the row keeps the final one.
    if (!swapped(swap) && initialText && inField == *initialText)
        return faithfulText;
    return inField;
}

std::string textInField(const std::optional<DeferredSwapResult>& swap, const std::optional<std::string>& initialText,
                        std::optional<InsertionOutcome> initialOutcome, const std::string& faithfulText) {
    // A successful swap may carry no appliedText; the early text is then tried before the faithful
    // one.
    if (swapped(swap) && swap->appliedText)
        return *swap->appliedText;
    if (initialText && initialOutcome && tolvane::reachedField(*initialOutcome))
        return *initialText;
    return faithfulText;
}

std::chrono::milliseconds faithfulSwapDelay(std::optional<double> millisecondsSinceInsertion) {
    if (!millisecondsSinceInsertion || !std::isfinite(*millisecondsSinceInsertion))
        return std::chrono::milliseconds(0);
    // At 300 ms after insertion 900 ms remain, so the wait is 825 ms. At 1,150 ms the remaining 50
    // ms are less than the lead, the result is -25 and the swap starts at once.
    const double delay =
        std::max(0.0, swapWindowMilliseconds - *millisecondsSinceInsertion) - faithfulSwapLeadMilliseconds;
    if (delay <= 0)
        return std::chrono::milliseconds(0);
    // Rounding down keeps the fraction from pushing the swap into its lead time.
    return std::chrono::milliseconds(static_cast<std::int64_t>(std::floor(delay)));
}

std::optional<std::string> observedText(bool isVoiceEdit, std::optional<InsertionOutcome> initialOutcome,
                                        const std::optional<DeferredSwapResult>& swap,
                                        std::optional<bool> usedVolatileInsert, const std::string& faithfulText) {
    // An empty initialOutcome also differs from accessibilityReplacement, so an unknown insertion
    // gives nothing to watch.
    if (isVoiceEdit || initialOutcome != InsertionOutcome::accessibilityReplacement)
        return std::nullopt;
    if (swapped(swap) && swap->appliedText)
        return swap->appliedText;
    // An empty flag does not equal false, so the faithful text is returned only when the insert is
    // known not to have been volatile.
    if (usedVolatileInsert == false)
        return faithfulText;
    return std::nullopt;
}

std::optional<std::string> outcomeNotice(const StageTimings& timings, CleanupOutcome cleanupOutcome,
                                         CleanupLevel level, bool polishDiffers, bool offerPending) {
    // The checks run in order of priority and the first match wins. An empty flag does not equal
    // true, so an unknown difference passes on to the later checks.
    if (timings.finalTranscriptDifferedFromInitial == true && timings.deferredSwapOutcome &&
        !appliedOutcome(*timings.deferredSwapOutcome))
        return finalTextOnlyInHistory;
    if (cleanupOutcome == CleanupOutcome::acceptedNotInserted)
        return "Polish finished, but this editor could not verify a safe replacement, so the faithful inserted "
               "text was kept.";
    if (level == CleanupLevel::ultra && polishDiffers)
        return offerPending ? "Ultra polish is ready. Apply it from the tray menu or review it in History."
                            : "Ultra polish is ready in History for you to review.";
    return std::nullopt;
}

} // namespace tolvane::backgroundPolishRules
