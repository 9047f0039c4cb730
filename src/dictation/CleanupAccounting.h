#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/Decimal.h"
#include "model/CleanupLevel.h"
#include "model/CleanupRequest.h"
#include "model/DictationResult.h"
#include "model/StageTimings.h"

namespace tolvane {

// (input tokens, output tokens) summed over every cleanup call of one dictation.
using CleanupTokenUsage = std::pair<std::optional<int>, std::optional<int>>;

// The session's cleanup bookkeeping, borrowed for one update. Nothing here outlives the call.
struct CleanupLedger {
    std::string& actualCleanupModelID;
    CleanupOutcome& cleanupOutcome;
    std::optional<CleanupTokenUsage>& cleanupUsage;
    std::optional<Decimal>& cleanupCostUSD;
    StageTimings& timings;
};

// What a call that answered nothing probably consumed, so a billed but silent call still
// shows up in the usage report.
struct UnreportedCleanupEstimate {
    int inputTokens = 0;
    int outputTokens = 0;
    std::optional<Decimal> costUSD;

    bool operator==(const UnreportedCleanupEstimate&) const = default;
};

namespace cleanupAccounting {

inline constexpr std::string_view rulesOnlyModelID = "deterministic.local";

// The requested model, or the rule engine when Local-only mode rules out a catalogued cloud
// model. An identifier the catalogue does not know is kept: its factory call decides.
std::string effectiveCleanupModel(const std::string& requestedModelID, bool localOnly);

// No provider runs at Raw and Clean, nor with the rule engine as the model.
bool runsProvider(CleanupLevel level, const std::string& effectiveModelID);

// The bookkeeping of a pass that ran no provider.
void recordRulesOnly(CleanupLedger ledger, CleanupLevel level);

// Model, token sums, server times and cost of the given results, in call order.
void recordCleanupUsage(CleanupLedger ledger, const std::vector<CleanupResult>& results);

// Estimated from the text's user-perceived characters and `extraCharacters` of context.
UnreportedCleanupEstimate estimateUnreportedCleanup(const std::string& modelID, std::string_view text,
                                                    std::int64_t extraCharacters);

// Adds an estimate's tokens and cost to the ledger (the flags say they are estimates).
void addUnreportedEstimate(CleanupLedger ledger, std::optional<int> inputTokens, std::optional<int> outputTokens,
                           std::optional<Decimal> costUSD);

// Estimates a silent call of `modelID` and books it under that model.
void recordUnreportedCleanupEstimate(CleanupLedger ledger, const std::string& modelID, std::string_view text,
                                     std::int64_t extraCharacters);

// The bookkeeping of a provider that could not be made or failed after `elapsedMilliseconds`.
void recordProviderFallback(CleanupLedger ledger, const std::string& effectiveModelID, std::string_view sourceText,
                            std::int64_t contextCharacters, double elapsedMilliseconds);

// The request a provider pass sends.
CleanupRequest polishRequest(const std::string& faithfulText, CleanupLevel level, WritingStyle style,
                             const std::optional<WritingProfile>& profile, const DictationContext& context,
                             const std::vector<DictionaryRule>& dictionaryRules);

} // namespace cleanupAccounting
} // namespace tolvane
