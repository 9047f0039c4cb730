#pragma once

#include <string>

#include <boost/describe/enum.hpp>

namespace tolvane {

// Where the one dictation in flight stands. Three states carry a text that their status
// line shows; the interface reads only `displayText`, never the case name.
class DictationState {
public:
    enum class Case {
        idle,
        arming,
        listening,
        finalizing,
        cleaning,
        inserting,
        fallback,
        failed,
        polishHeldBack,
        canceled
    };
    BOOST_DESCRIBE_NESTED_ENUM(Case, idle, arming, listening, finalizing, cleaning, inserting, fallback,
                               failed, polishHeldBack, canceled)

    DictationState() = default; // idle

    static DictationState idle() { return DictationState(Case::idle); }
    static DictationState arming() { return DictationState(Case::arming); }
    static DictationState listening() { return DictationState(Case::listening); }
    static DictationState finalizing() { return DictationState(Case::finalizing); }
    static DictationState cleaning() { return DictationState(Case::cleaning); }
    static DictationState inserting() { return DictationState(Case::inserting); }
    // `modelName`: the fallback speech model now in use.
    static DictationState fallback(std::string modelName) {
        return DictationState(Case::fallback, std::move(modelName));
    }
    // `message`: the user-facing failure message, shown as is.
    static DictationState failed(std::string message) {
        return DictationState(Case::failed, std::move(message));
    }
    // `level`: the display name of the polish level that was held back ("Refine").
    static DictationState polishHeldBack(std::string level) {
        return DictationState(Case::polishHeldBack, std::move(level));
    }
    static DictationState canceled() { return DictationState(Case::canceled); }

    Case kind() const { return kind_; }
    // The model name, failure message or level text; empty for the cases without one.
    const std::string& payload() const { return payload_; }

    // The short status text of the pill, the menu item and the history instrument.
    std::string displayText() const;

    bool operator==(const DictationState&) const = default;

private:
    explicit DictationState(Case kind, std::string payload = {})
        : kind_(kind), payload_(std::move(payload)) {}

    Case kind_ = Case::idle;
    std::string payload_;
};

} // namespace tolvane
