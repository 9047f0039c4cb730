#pragma once

#include <array>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/describe/class.hpp>
#include <boost/describe/enum.hpp>

#include "base/Enum.h"
#include "model/CleanupLevel.h"
#include "model/WritingCraftPlaybook.h"

namespace tolvane {

// How well the editorial literature supports an operation. The raw values are capitals.
enum class WritingCraftEvidenceGrade { a, b, c, d };
BOOST_DESCRIBE_ENUM(WritingCraftEvidenceGrade, a, b, c, d)

template <> struct EnumRawValues<WritingCraftEvidenceGrade> {
    static constexpr std::array<std::pair<WritingCraftEvidenceGrade, std::string_view>, 4> values{{
        {WritingCraftEvidenceGrade::a, "A"},
        {WritingCraftEvidenceGrade::b, "B"},
        {WritingCraftEvidenceGrade::c, "C"},
        {WritingCraftEvidenceGrade::d, "D"},
    }};
};

// How freely a language model may apply an operation without the user having asked for it.
enum class WritingCraftAutonomy { automatic, profileAuthorized, clarificationRequired };
BOOST_DESCRIBE_ENUM(WritingCraftAutonomy, automatic, profileAuthorized, clarificationRequired)

// One editorial operation a language model may be asked to perform at Refine and Ultra.
// The identifiers travel in cloud polish requests, so they never change meaning.
struct WritingCraftRule {
    std::string id;
    std::string name;
    std::string goal;
    WritingCraftEvidenceGrade evidenceGrade = WritingCraftEvidenceGrade::c;
    WritingCraftAutonomy autonomy = WritingCraftAutonomy::profileAuthorized;
    bool meaningPreserving = true;
    bool requiresInvention = false;
    std::set<CleanupLevel> eligibleLevels;
    std::set<WritingCraftPlaybook> playbooks;
    std::string applyWhen;
    // Rendered into prompts after " Skip when ".
    std::string suppressWhen;
    // Rendered into prompts as the operation itself.
    std::string instruction;
    std::string overuseRisk;
    std::vector<std::string> researchIDs;
    // Breaks ties between equal trigger scores; higher wins.
    std::int64_t priority = 0;

    // The twelve operations "WCE-001" to "WCE-012" in identifier order, built once and then
    // only read, from any thread.
    static const std::vector<WritingCraftRule>& promptCatalog();

    bool operator==(const WritingCraftRule&) const = default;
};
BOOST_DESCRIBE_STRUCT(WritingCraftRule, (),
                      (id, name, goal, evidenceGrade, autonomy, meaningPreserving, requiresInvention,
                       eligibleLevels, playbooks, applyWhen, suppressWhen, instruction, overuseRisk,
                       researchIDs, priority))

} // namespace tolvane
