#include "platform/linux/UnavailableSystemLanguageModel.h"

#include "base/Error.h"

namespace tolvane {

SystemLanguageModel::Availability UnavailableSystemLanguageModel::availability() {
    return Availability::unavailable(UnavailableReason::other, reason);
}

std::unique_ptr<SystemLanguageModelSession> UnavailableSystemLanguageModel::makeSession(std::string) {
    throw Error(reason);
}

} // namespace tolvane
