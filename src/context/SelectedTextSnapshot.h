#pragma once

#include <string>

#include <boost/describe/enum.hpp>

#include "base/Clock.h"
#include "base/Error.h"
#include "context/FocusedTarget.h"
#include "model/DictationContext.h"
#include "platform/AccessibilityPort.h"

namespace tolvane {

// The passage selected for Edit selection when the key went down.
struct SelectedTextSnapshot {
    std::string text; // exactly as the field reported it
    TextRange range;
    FocusedTargetRef target;
    DictationContext context;
    Date capturedAt{};
};

// Why a selection cannot be edited by voice. Carries only its case.
class VoiceEditEligibilityError : public Error {
public:
    enum class Case { noSelection, selectionTooLong, unsupportedEditor };
    BOOST_DESCRIBE_NESTED_ENUM(Case, noSelection, selectionTooLong, unsupportedEditor)

    explicit VoiceEditEligibilityError(Case kind);
    Case kind() const { return kind_; }
    static std::string messageFor(Case kind);
    bool operator==(const VoiceEditEligibilityError& other) const { return kind_ == other.kind_; }

private:
    Case kind_;
};

} // namespace tolvane
