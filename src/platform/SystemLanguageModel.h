#pragma once

#include <memory>
#include <optional>
#include <string>

#include <boost/describe/enum.hpp>
#include <qcoro/qcorotask.h>

#include "platform/Capability.h"

namespace tolvane {

// A conversation with the system's on-device language model. It keeps its instructions and
// its history for its own life only; a cleanup makes a new one every time.
class SystemLanguageModelSession {
public:
    virtual ~SystemLanguageModelSession() = default;

    // Lets the model load ahead of the first prompt (no prompt prefix is known in advance).
    // Only a hint: it never fails and need not have finished when respond() is called.
    virtual void prewarm() = 0;

    // The model's reply to `prompt` with the default generation options (no sampling mode,
    // temperature or token limit set). Throws when the model refuses or fails.
    virtual QCoro::Task<std::string> respond(std::string prompt) = 0;
};

// The operating system's on-device language model, used with the general use case and
// guardrails that permit transforming whatever content the user supplies.
class SystemLanguageModel {
public:
    // Why the default model cannot be used right now.
    enum class UnavailableReason { deviceNotEligible, appleIntelligenceNotEnabled, modelNotReady, other };
    BOOST_DESCRIBE_NESTED_ENUM(UnavailableReason, deviceNotEligible, appleIntelligenceNotEnabled,
                               modelNotReady, other)

    struct Availability {
        // Absent when the model can be used.
        std::optional<UnavailableReason> unavailableReason;
        // A sentence for the log and for bug reports; empty when available.
        std::string detail;

        bool isAvailable() const { return !unavailableReason; }
        static Availability available() { return {}; }
        static Availability unavailable(UnavailableReason reason, std::string detail) {
            return {reason, std::move(detail)};
        }
        bool operator==(const Availability&) const = default;
    };

    virtual ~SystemLanguageModel() = default;

    // Read afresh on every call: the user can switch the model on or off at any time.
    virtual Availability availability() = 0;

    // The capability probe the composition root logs.
    Capability probe() {
        const auto state = availability();
        return state.isAvailable() ? Capability::yes() : Capability::no(state.detail);
    }

    // A session with these instructions and no tools. Only meaningful while available;
    // throws an Error otherwise.
    virtual std::unique_ptr<SystemLanguageModelSession> makeSession(std::string instructions) = 0;
};

} // namespace tolvane
