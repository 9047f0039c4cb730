#pragma once

#include <string>
#include <utility>

#include "model/DictionaryRule.h"
#include "model/SnippetRule.h"

namespace tolvane::testing {

// Rules with only the fields the polish passes read; identifiers and dates stay default.
inline DictionaryRule dictionaryRule(std::string trigger, std::string replacement) {
    DictionaryRule rule;
    rule.trigger = std::move(trigger);
    rule.replacement = std::move(replacement);
    return rule;
}

inline SnippetRule snippetRule(std::string trigger, std::string content) {
    SnippetRule rule;
    rule.trigger = std::move(trigger);
    rule.content = std::move(content);
    return rule;
}

} // namespace tolvane::testing
