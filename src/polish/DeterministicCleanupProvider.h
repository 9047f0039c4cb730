#pragma once

#include "model/CleanupProvider.h"

namespace tolvane {

// The cleanup provider that polishes with the rule engine alone ("deterministic.local"): no
// network, no language model, and the provider of the default cleanup model. Every level
// above none gives the same text; none applies only spoken commands and the dictionary.
// It never fails and holds no state beyond its descriptor, so separate providers may polish
// in parallel.
class DeterministicCleanupProvider final : public CleanupProvider {
public:
    // `model` is the catalogue's descriptor of "deterministic.local".
    explicit DeterministicCleanupProvider(CleanupModelDescriptor model);

    const CleanupModelDescriptor& model() const override { return model_; }

    // The rule pre-pass with the request's dictionary and no snippets: snippets are the
    // dictation controller's to expand, never this provider's.
    QCoro::Task<CleanupResult> cleanup(CleanupRequest request) override;

private:
    CleanupModelDescriptor model_;
};

} // namespace tolvane
