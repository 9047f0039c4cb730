#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "context/InsertionRecords.h"
#include "model/CleanupLevel.h"
#include "model/DictationResult.h"
#include "model/StageTimings.h"

namespace tolvane::backgroundPolishRules {

bool swapped(const std::optional<DeferredSwapResult>& swap);

// The swap that tells what the field shows after a polish swap and the faithful swap raced:
// the polish swap when it applied; else the faithful swap when that one applied; else the
// polish swap's refusal.
DeferredSwapResult chosenSwap(const DeferredSwapResult& polishSwap, const std::optional<DeferredSwapResult>& faithfulSwap);

// The text the field shows at the end of a background polish: what the last swap applied,
// else the early text when it reached the field, else the faithful text.
std::string textInField(const std::optional<DeferredSwapResult>& swap, const std::optional<std::string>& initialText,
                        std::optional<InsertionOutcome> initialOutcome, const std::string& faithfulText);

// The text History keeps at the end of a background polish: what the field shows, unless the
// field still shows the early text because no swap could replace it; then the faithful text,
// so the row holds every word of the final transcript.
std::string textForHistory(const std::optional<DeferredSwapResult>& swap, const std::optional<std::string>& initialText,
                           std::optional<InsertionOutcome> initialOutcome, const std::string& faithfulText);

// How long the faithful swap waits: until 75 ms before the 1,200 ms window closes.
std::chrono::milliseconds faithfulSwapDelay(std::optional<double> millisecondsSinceInsertion);

// The text to watch for the user's corrections after a background polish; none when the
// insertion cannot be read back reliably or is a voice edit.
std::optional<std::string> observedText(bool isVoiceEdit, std::optional<InsertionOutcome> initialOutcome,
                                        const std::optional<DeferredSwapResult>& swap,
                                        std::optional<bool> usedVolatileInsert, const std::string& faithfulText);

// The notice of a finished background polish; none when nothing needs saying.
std::optional<std::string> outcomeNotice(const StageTimings& timings, CleanupOutcome cleanupOutcome,
                                         CleanupLevel level, bool polishDiffers, bool offerPending);

inline constexpr const char* ultraApplied = "Ultra polish applied.";
inline constexpr const char* ultraOfferStale =
    "The original text changed before Ultra could replace it. The polished version remains in History.";
inline constexpr const char* finalTextOnlyInHistory =
    "Editing went on before the full text could replace the words typed at release, so the full text is in History.";
inline constexpr const char* historyNotUpdated = "The background polish finished, but History could not be updated.";

} // namespace tolvane::backgroundPolishRules
