#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/describe/class.hpp>

#include "model/CleanupRequest.h"
#include "model/WritingCraftPlaybook.h"
#include "polish/WritingCraftRule.h"

namespace tolvane {

// The playbook in force for one polish request and the craft operations worth asking for
// under it: at most three, never one identifier twice.
struct CraftRuleSelection {
    WritingCraftPlaybook playbook = WritingCraftPlaybook::clearNatural;
    std::vector<WritingCraftRule> rules;

    bool operator==(const CraftRuleSelection&) const = default;
};
BOOST_DESCRIBE_STRUCT(CraftRuleSelection, (), (playbook, rules))

// Nothing below Refine (medium counts as high): Raw and Clean have no craft playbook.
// Otherwise the playbook of the request's profile (or the default for its style) and the
// triggered rules of `rules` by score, with the stop rule "WCE-002" always among them when
// it is eligible. Pure; never fails.
std::optional<CraftRuleSelection> selectCraftRules(const CleanupRequest& request,
                                                   const std::vector<WritingCraftRule>& rules);

// Whether `rule` is worth asking for in `lowercasedText` under `playbook`, and how strongly;
// none when it is not triggered or the identifier is not one of the catalogue's.
std::optional<std::int64_t> detectCraftTriggers(const WritingCraftRule& rule, std::string_view lowercasedText,
                                                WritingCraftPlaybook playbook);

// The craft-operations block of the full on-device prompt.
std::string renderCraftPlaybook(WritingCraftPlaybook playbook, const std::vector<WritingCraftRule>& rules);

} // namespace tolvane
