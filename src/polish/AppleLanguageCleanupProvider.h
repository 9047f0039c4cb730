#pragma once

#include <memory>
#include <optional>
#include <string>

#include <qcoro/qcorotask.h>

#include "model/CleanupProvider.h"
#include "platform/SystemLanguageModel.h"

namespace tolvane {

// The cleanup provider of "apple.system-language-model": polishes, repairs or voice-edits
// with the system's on-device language model, so nothing leaves the machine. Each cleanup
// makes its own session and drops it when done, so consecutive cleanups share no history.
class AppleLanguageCleanupProvider final : public CleanupProvider {
public:
    // `model` is the catalogue's descriptor of "apple.system-language-model".
    AppleLanguageCleanupProvider(CleanupModelDescriptor model,
                                 std::shared_ptr<SystemLanguageModel> systemModel);

    const CleanupModelDescriptor& model() const override { return model_; }

    // Nothing when the system model can be used, else the short reason shown beside the
    // engine. Never fails.
    QCoro::Task<std::optional<std::string>> cleanupAvailabilityMessage();

    // Fails with providerUnavailable("Apple System Language Model") when the system model
    // cannot be used; a failure of the model's reply reaches the caller unchanged. The reply
    // is only trimmed: judging it is the output validator's job.
    QCoro::Task<CleanupResult> cleanup(CleanupRequest request) override;

    // The reason shown for an unavailable system model.
    static std::string availabilityMessage(SystemLanguageModel::UnavailableReason reason);

private:
    CleanupModelDescriptor model_;
    std::shared_ptr<SystemLanguageModel> systemModel_;
};

} // namespace tolvane
