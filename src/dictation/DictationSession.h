#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/Uuid.h"
#include "dictation/Take.h"
#include "model/CleanupLevel.h"
#include "model/DictionaryRule.h"
#include "model/LearnedCorrectionRule.h"
#include "model/SnippetRule.h"

namespace tolvane {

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
