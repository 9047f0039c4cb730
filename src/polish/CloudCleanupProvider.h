#pragma once

#include <memory>

#include "cloud/BrokerClient.h"
#include "model/CleanupProvider.h"

namespace tolvane {

// The cleanup provider of every cloud language model: the broker does the editing. The craft
// playbook and rules are chosen here, where the craft catalogue lives, and sent as identifiers.
// Keeps nothing; the broker client is shared, not owned.
class CloudCleanupProvider final : public CleanupProvider {
public:
    CloudCleanupProvider(CleanupModelDescriptor model, std::shared_ptr<BrokerClient> broker);

    const CleanupModelDescriptor& model() const override { return model_; }
    // The broker's answer unchanged (its model identifier may differ from ours); every
    // failure reaches the caller as it came.
    QCoro::Task<CleanupResult> cleanup(CleanupRequest request) override;

    // The craft choice sent with `request`: none below Refine.
    static std::optional<CleanupCraftChoice> craftChoice(const CleanupRequest& request);

private:
    CleanupModelDescriptor model_;
    std::shared_ptr<BrokerClient> broker_;
};

} // namespace tolvane
