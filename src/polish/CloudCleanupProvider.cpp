/*
 * Forwards a cleanup request to the broker together with the model identifier and the craft rules
 * selected for it.
 */
#include "polish/CloudCleanupProvider.h"

#include "polish/CraftRuleSelection.h"

namespace tolvane {

CloudCleanupProvider::CloudCleanupProvider(CleanupModelDescriptor model, std::shared_ptr<BrokerClient> broker)
    : model_(std::move(model)), broker_(std::move(broker)) {}

std::optional<CleanupCraftChoice> CloudCleanupProvider::craftChoice(const CleanupRequest& request) {
    auto selection = selectCraftRules(request, WritingCraftRule::promptCatalog());
    if (!selection)
        return std::nullopt;
    CleanupCraftChoice choice;
    choice.playbook = selection->playbook;
    // Copies only the identifiers, in selection order; the list may be empty while the playbook is
    // still set.
    for (const auto& rule : selection->rules)
        choice.ruleIDs.push_back(rule.id);
    return choice;
}

QCoro::Task<CleanupResult> CloudCleanupProvider::cleanup(CleanupRequest request) {
    // Must run before `request` is moved into the broker call below.
    auto craft = craftChoice(request);
    // The broker client outlives this call even if the caller drops the provider meanwhile.
    std::shared_ptr<BrokerClient> broker = broker_;
    // Copied into the coroutine, so model_ is not needed after suspension.
    std::string modelID = model_.id;
    co_return co_await broker->requestCleanup(std::move(request), std::move(modelID), std::move(craft));
}

} // namespace tolvane
