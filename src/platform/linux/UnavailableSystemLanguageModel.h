#pragma once

#include "platform/SystemLanguageModel.h"

namespace tolvane {

// Linux has no system language model, so this backend only ever says so and the on-device
// cleanup engine is never chosen.
class UnavailableSystemLanguageModel final : public SystemLanguageModel {
public:
    static constexpr const char* reason = "No on-device language model is available on Linux.";

    Availability availability() override;
    std::unique_ptr<SystemLanguageModelSession> makeSession(std::string instructions) override;
};

} // namespace tolvane
