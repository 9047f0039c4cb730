/*
 * Runs a cleanup on the system's language model. Each call reads the model's availability afresh,
 * opens a session with the instructions built from the request, sends the prompt built from the
 * same request and wraps the trimmed reply in a result.
 */
#include "polish/AppleLanguageCleanupProvider.h"

#include "base/Text.h"
#include "model/WendralError.h"
#include "polish/CleanupPromptBuilder.h"

namespace tolvane {

AppleLanguageCleanupProvider::AppleLanguageCleanupProvider(CleanupModelDescriptor model,
                                                           std::shared_ptr<SystemLanguageModel> systemModel)
    : model_(std::move(model)), systemModel_(std::move(systemModel)) {}

std::string AppleLanguageCleanupProvider::availabilityMessage(SystemLanguageModel::UnavailableReason reason) {
    using R = SystemLanguageModel::UnavailableReason;
    switch (reason) {
    case R::deviceNotEligible:
        return "This computer is not eligible";
    case R::appleIntelligenceNotEnabled:
        return "Apple Intelligence is off";
    case R::modelNotReady:
        return "Apple model is not ready";
    case R::other:
        break;
    }
    // Reached for `other` and for a value outside the enum. With no default label, the compiler
    // can warn when a new reason is not handled above.
    return "Apple model is unavailable";
}

QCoro::Task<std::optional<std::string>> AppleLanguageCleanupProvider::cleanupAvailabilityMessage() {
    const auto state = systemModel_->availability();
    if (state.isAvailable())
        co_return std::nullopt;
    // Relies on the state carrying a reason whenever it is not available.
    co_return availabilityMessage(*state.unavailableReason);
}

QCoro::Task<CleanupResult> AppleLanguageCleanupProvider::cleanup(CleanupRequest request) {
    // Asked again here because the model may have become unavailable since
    // cleanupAvailabilityMessage was called, or that may never have been called.
    if (!systemModel_->availability().isAvailable())
        throw WendralError::providerUnavailable("Apple System Language Model");

    const auto session = systemModel_->makeSession(CleanupPromptBuilder::cleanupInstructions(request));
    session->prewarm();
    const auto reply = co_await session->respond(CleanupPromptBuilder::cleanupPrompt(request));

    CleanupResult result;
    result.text = text::trimmed(reply);
    result.provider = "Apple";
    result.modelID = model_.id;
    result.measuredCostUSD = Decimal(0); // on-device: free, which is not the same as unknown
    co_return result;
}

} // namespace tolvane
