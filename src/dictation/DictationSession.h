#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/Uuid.h"
#include "dictation/ActiveSession.h"
#include "model/CleanupLevel.h"
#include "model/DictionaryRule.h"
#include "model/LearnedCorrectionRule.h"
#include "model/SnippetRule.h"

namespace tolvane {

// Whether the audio of the recording in progress may be kept when the dictation cannot end
// normally: a privacy refusal marks it for discarding.
struct CapturePrivacyState {
    enum class Disposition { unknown, approved, discard };
    std::optional<Uuid> sessionID;
    Disposition disposition = Disposition::unknown;

    bool isApproved(const std::optional<Uuid>& id) const {
        return id && sessionID == id && disposition == Disposition::approved;
    }
    bool requiresDiscard(const std::optional<Uuid>& id) const {
        return id && sessionID == id && disposition == Disposition::discard;
    }
};

// The user's rules every dictation applies, loaded once and kept current by the model.
struct DictationRuleCache {
    std::vector<DictionaryRule> dictionaryRules;
    std::vector<SnippetRule> snippets;
    std::vector<LearnedCorrectionRule> personalizationRules;
};

// A polish the validator refused; the screens read it.
struct PolishRefusal {
    CleanupLevel level = CleanupLevel::none;
    std::string reason;
    bool operator==(const PolishRefusal&) const = default;
};

} // namespace tolvane
