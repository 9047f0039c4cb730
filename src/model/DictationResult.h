#pragma once

#include <optional>
#include <string>
#include <vector>

#include <boost/describe/class.hpp>
#include <boost/describe/enum.hpp>

#include "base/Clock.h"
#include "base/Decimal.h"
#include "base/Uuid.h"
#include "model/CleanupLevel.h"
#include "model/ProviderTrace.h"
#include "model/StageTimings.h"

namespace tolvane {

// How the text reached (or did not reach) the target.
enum class InsertionOutcome {
    accessibilityReplacement,
    accessibilityReplacementUnverified,
    pasteboardPaste,
    copiedForManualInsertion,
    focusChanged,
    secureField,
    failed,
    notAttempted,
    // Pasted, and read by the target, but the field cannot show whether the text landed.
    pasteboardPasteUnverified,
};
BOOST_DESCRIBE_ENUM(InsertionOutcome, accessibilityReplacement, accessibilityReplacementUnverified,
                    pasteboardPaste, copiedForManualInsertion, focusChanged, secureField, failed,
                    notAttempted, pasteboardPasteUnverified)

// Whether the text reached the field: written, or pasted, verified or not (an unverified write
// or paste was delivered; only the field could not show it back). The one answer for what
// stands in the field, what a later polish may replace, and what counts as a successful
// insertion.
constexpr bool reachedField(InsertionOutcome outcome) {
    return outcome == InsertionOutcome::accessibilityReplacement ||
           outcome == InsertionOutcome::accessibilityReplacementUnverified ||
           outcome == InsertionOutcome::pasteboardPaste ||
           outcome == InsertionOutcome::pasteboardPasteUnverified;
}

enum class RecoverabilityState { notNeeded, textSaved, audioEncryptedForRetry, expired };
BOOST_DESCRIBE_ENUM(RecoverabilityState, notNeeded, textSaved, audioEncryptedForRetry, expired)

enum class CleanupOutcome {
    notRequested,
    deterministicOnly,
    processing,
    applied,
    acceptedNotInserted,
    rejected,
    providerFallback,
};
BOOST_DESCRIBE_ENUM(CleanupOutcome, notRequested, deterministicOnly, processing, applied, acceptedNotInserted,
                    rejected, providerFallback)

enum class DictationOperation { dictation, voiceEdit };
BOOST_DESCRIBE_ENUM(DictationOperation, dictation, voiceEdit)

// One history row: a finished dictation, or a failed one that was saved. Identified by `id`,
// the session identifier of the request that started it.
struct DictationResult {
    Uuid id{};
    Date createdAt{};
    std::optional<std::string> targetBundleIdentifier{};
    std::string rawText{};
    std::string finalText{};
    std::vector<ProviderTrace> providerTrace{};
    StageTimings timings{};
    Decimal estimatedCostUSD{};
    InsertionOutcome insertionOutcome = InsertionOutcome::notAttempted;
    RecoverabilityState recoverabilityState = RecoverabilityState::notNeeded;
    double audioDurationSeconds = 0;
    std::string speechModelID{};
    // "deterministic.local" when no polish model ran.
    std::string cleanupModelID{};
    std::optional<CleanupLevel> cleanupLevel{};
    std::optional<CleanupOutcome> cleanupOutcome{};
    std::optional<Uuid> writingProfileID{};
    DictationOperation operation = DictationOperation::dictation;

    bool operator==(const DictationResult&) const = default;
};
BOOST_DESCRIBE_STRUCT(DictationResult, (),
                      (id, createdAt, targetBundleIdentifier, rawText, finalText, providerTrace, timings,
                       estimatedCostUSD, insertionOutcome, recoverabilityState, audioDurationSeconds,
                       speechModelID, cleanupModelID, cleanupLevel, cleanupOutcome, writingProfileID,
                       operation))

} // namespace tolvane
