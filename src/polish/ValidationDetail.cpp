#include "polish/ValidationDetail.h"

#include <vector>

#include "base/Enum.h"

namespace tolvane {

OutcomeTag outcomeTag(bool accepted, std::optional<RejectCategory> category, bool learnedCorrectionsKept) {
    if (!accepted) {
        // A rejection always names its category; without one the tag still says "rejected".
        std::string tag = category ? "rejected:" + rawString(*category) : std::string("rejected");
        return OutcomeTag{false, std::move(tag), category};
    }
    if (!learnedCorrectionsKept)
        return OutcomeTag{false, "rejected:learnedCorrection", RejectCategory::learnedCorrection};
    return OutcomeTag{true, "accepted", std::nullopt};
}

namespace validator {

namespace {

int countIn(const CountMap& map, const std::string& key) {
    const auto found = map.find(key);
    return found == map.end() ? 0 : found->second;
}

} // namespace

std::string differenceDetail(const CountMap& first, const CountMap& second) {
    constexpr std::size_t maximumItems = 6;
    // The maps are ordered by UTF-8 bytes, which is code-point order, so each group comes out
    // sorted as it is collected.
    std::vector<std::string> items;
    for (const auto& [key, count] : first)
        if (count > countIn(second, key))
            items.push_back("-" + key);
    for (const auto& [key, count] : second)
        if (count > countIn(first, key))
            items.push_back("+" + key);
    if (items.size() > maximumItems)
        items.resize(maximumItems);
    std::string detail;
    for (const std::string& item : items) {
        if (!detail.empty())
            detail += ' ';
        detail += item;
    }
    return detail;
}

} // namespace validator

} // namespace tolvane
