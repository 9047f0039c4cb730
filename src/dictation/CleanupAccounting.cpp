/*
 * Keeps the books of cleanup calls: which model answered, how many tokens and how much money went
 * into it, and how the pass ended. The functions write through a CleanupLedger, whose fields are
 * references into the caller's session, so passing it by value still updates that session.
 * Reported results add to the running totals, while a call that gave no answer is booked through
 * an estimate and flagged as such. Tokens and costs accumulate over calls, so booking the same
 * result twice counts it twice.
 */
#include "dictation/CleanupAccounting.h"

#include <algorithm>
#include <limits>

#include "base/Text.h"
#include "model/ModelCatalog.h"

namespace tolvane::cleanupAccounting {

namespace {

// A token count or a sum that never saw a value.
std::optional<int> addPresent(std::optional<int> sum, std::optional<int> value) {
    // A missing value leaves the sum as it was, so a total stays empty until a first count
    // arrives: none, 5, none, 7 gives 12, while none, none stays none rather than 0.
    if (!value)
        return sum;
    return sum.value_or(0) + *value;
}

} // namespace

std::string effectiveCleanupModel(const std::string& requestedModelID, bool localOnly) {
    if (localOnly) {
        const auto* descriptor = catalog::cleanupModel(requestedModelID);
        if (descriptor && descriptor->locality == Locality::cloud)
            return std::string(rulesOnlyModelID);
    }
    return requestedModelID;
}

bool runsProvider(CleanupLevel level, const std::string& effectiveModelID) {
    if (level == CleanupLevel::none || level == CleanupLevel::light)
        return false;
    return effectiveModelID != rulesOnlyModelID;
}

void recordRulesOnly(CleanupLedger ledger, CleanupLevel level) {
    ledger.actualCleanupModelID = std::string(rulesOnlyModelID);
    // Level none means no cleanup was asked for; any other level lands here with the rules as its
    // whole cleanup.
    if (level == CleanupLevel::none) {
        ledger.cleanupOutcome = CleanupOutcome::notRequested;
        ledger.timings.validationOutcome = "notRequested";
    } else {
        ledger.cleanupOutcome = CleanupOutcome::deterministicOnly;
        ledger.timings.validationOutcome = "deterministicOnly";
    }
}

void recordCleanupUsage(CleanupLedger ledger, const std::vector<CleanupResult>& results) {
    // Without this return, back() below would be called on an empty vector, which is undefined.
    // The ledger keeps its earlier model and totals.
    if (results.empty())
        return;
    // The last call names the model, even when the sums below cover calls to several models.
    ledger.actualCleanupModelID = results.back().modelID;

    // The token sums start from what the ledger already holds: 100 booked input tokens and results
    // of 40 and 25 give 165. Server times and cost start empty and cover just this batch; the cost
    // is added to the ledger's total at the end.
    std::optional<int> input = ledger.cleanupUsage ? ledger.cleanupUsage->first : std::nullopt;
    std::optional<int> output = ledger.cleanupUsage ? ledger.cleanupUsage->second : std::nullopt;
    std::optional<double> edge;
    std::optional<double> upstream;
    std::optional<Decimal> cost;
    for (const auto& result : results) {
        input = addPresent(input, result.inputTokens);
        output = addPresent(output, result.outputTokens);
        if (result.serverEdgeMilliseconds)
            edge = edge.value_or(0) + *result.serverEdgeMilliseconds;
        if (result.serverUpstreamMilliseconds)
            upstream = upstream.value_or(0) + *result.serverUpstreamMilliseconds;
        // The engine's own figure wins over our price list.
        std::optional<Decimal> item = result.measuredCostUSD
                                          ? result.measuredCostUSD
                                          : catalog::estimatedCleanupCost(result.modelID, result.inputTokens, result.outputTokens);
        // A result with neither a measured nor an estimated cost adds nothing, so the total then
        // covers only the results that have a price.
        if (item)
            cost = cost.value_or(Decimal(0)) + *item;
    }
    // The pair is stored even if both counts are empty, so a present cleanupUsage does not prove
    // that tokens were reported.
    ledger.cleanupUsage = CleanupTokenUsage{input, output};
    ledger.timings.cleanupInputTokens = input;
    ledger.timings.cleanupOutputTokens = output;
    // Each call's server times replace the previous call's; they are not a running sum.
    if (edge)
        ledger.timings.cleanupServerEdgeMilliseconds = edge;
    if (upstream)
        ledger.timings.cleanupServerUpstreamMilliseconds = upstream;
    if (cost)
        ledger.cleanupCostUSD = ledger.cleanupCostUSD.value_or(Decimal(0)) + *cost;
}

UnreportedCleanupEstimate estimateUnreportedCleanup(const std::string& modelID, std::string_view text,
                                                    std::int64_t extraCharacters) {
    const auto characters = static_cast<std::int64_t>(text::graphemeCount(text));
    // Four characters count as one token, and the odd 3 in each base makes the integer division
    // round up. With 400 characters and no extra ones, the input is 2003 / 4 = 500 tokens.
    const std::int64_t inputBase = characters + extraCharacters + 1603;
    // Output is taken as twice the text: 100 characters give 203 / 4 = 50 tokens. At 62 characters
    // the base is 127, which would give 31, so the minimum of 32 applies.
    const std::int64_t outputBase = 2 * characters + 3;
    // Counts beyond int would mean a text of gigabytes; the cap keeps the sums defined.
    const auto capped = [](std::int64_t value) {
        return static_cast<int>(std::min<std::int64_t>(value, std::numeric_limits<int>::max() / 4));
    };
    UnreportedCleanupEstimate estimate;
    estimate.inputTokens = inputBase > 255 ? capped(inputBase / 4) : 64;
    estimate.outputTokens = outputBase > 127 ? capped(outputBase / 4) : 32;
    estimate.costUSD = catalog::estimatedCleanupCost(modelID, estimate.inputTokens, estimate.outputTokens);
    return estimate;
}

void addUnreportedEstimate(CleanupLedger ledger, std::optional<int> inputTokens, std::optional<int> outputTokens,
                           std::optional<Decimal> costUSD) {
    // Tokens are booked as a pair: if either count is missing, both are left out and the flag
    // stays unset. The cost is handled separately and can be booked without them.
    if (inputTokens && outputTokens) {
        const int input = (ledger.cleanupUsage ? ledger.cleanupUsage->first : std::nullopt).value_or(0) + *inputTokens;
        const int output =
            (ledger.cleanupUsage ? ledger.cleanupUsage->second : std::nullopt).value_or(0) + *outputTokens;
        ledger.cleanupUsage = CleanupTokenUsage{input, output};
        ledger.timings.cleanupInputTokens = input;
        ledger.timings.cleanupOutputTokens = output;
        ledger.timings.cleanupTokensIncludeUnreportedEstimate = true;
    }
    if (costUSD) {
        ledger.cleanupCostUSD = ledger.cleanupCostUSD.value_or(Decimal(0)) + *costUSD;
        ledger.timings.cleanupCostIncludesUnreportedEstimate = true;
    }
}

void recordUnreportedCleanupEstimate(CleanupLedger ledger, const std::string& modelID, std::string_view text,
                                     std::int64_t extraCharacters) {
    const auto estimate = estimateUnreportedCleanup(modelID, text, extraCharacters);
    addUnreportedEstimate(ledger, estimate.inputTokens, estimate.outputTokens, estimate.costUSD);
    // The estimate alone does not touch the model field, so the silent call's model is named here.
    ledger.actualCleanupModelID = modelID;
}

void recordProviderFallback(CleanupLedger ledger, const std::string& effectiveModelID, std::string_view sourceText,
                            std::int64_t contextCharacters, double elapsedMilliseconds) {
    recordUnreportedCleanupEstimate(ledger, effectiveModelID, sourceText, contextCharacters);
    ledger.cleanupOutcome = CleanupOutcome::providerFallback;
    ledger.timings.cleanupMilliseconds = elapsedMilliseconds;
    // One failed call is the whole cleanup here, so the total, the first pass and its provider
    // share get the same elapsed time.
    ledger.timings.cleanupFirstPassMilliseconds = elapsedMilliseconds;
    ledger.timings.cleanupFirstPassProviderMilliseconds = elapsedMilliseconds;
    ledger.timings.cleanupPassCount = 1;
    ledger.timings.validationOutcome = "providerFallback";
}

CleanupRequest polishRequest(const std::string& faithfulText, CleanupLevel level, WritingStyle style,
                             const std::optional<WritingProfile>& profile, const DictationContext& context,
                             const std::vector<DictionaryRule>& dictionaryRules) {
    CleanupRequest request;
    request.transcript = faithfulText;
    request.level = level;
    request.style = style;
    request.writingProfile = profile;
    request.context = context;
    request.dictionaryRules = dictionaryRules;
    request.operation = CleanupOperation::polish();
    return request;
}

} // namespace tolvane::cleanupAccounting
