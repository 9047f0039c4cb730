/*
 * Fits the rule engine to the provider interface: cleanup runs the pre-pass without awaiting
 * anything, then labels the text from the stored descriptor.
 */
#include "polish/DeterministicCleanupProvider.h"

#include "polish/DeterministicCleanupEngine.h"

namespace tolvane {

DeterministicCleanupProvider::DeterministicCleanupProvider(CleanupModelDescriptor model)
    : model_(std::move(model)) {}

// Taken by value, so the coroutine owns its request whatever the caller does.
QCoro::Task<CleanupResult> DeterministicCleanupProvider::cleanup(CleanupRequest request) {
    CleanupResult result;
    result.text = DeterministicCleanupEngine::rulePrePass(request.transcript, request.level,
                                                          request.dictionaryRules, {});
    result.provider = model_.provider;
    result.modelID = model_.id;
    result.measuredCostUSD = Decimal(0); // the rules cost nothing, which is not the same as unknown
    co_return result;
}

} // namespace tolvane
