#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "platform/PasteRoutePolicy.h"

namespace tolvane::testing {

// How many of `lines` say that a copy of `offered` types was left alone for its budget, however
// many of its types were taken before the budget ran out.
inline long overBudgetLines(const std::vector<std::string>& lines, std::size_t offered) {
    return std::count_if(lines.begin(), lines.end(), [offered](const std::string& line) {
        for (std::size_t taken = 0; taken < offered; ++taken)
            if (line == PasteRoutePolicy::overBudgetLine(taken, offered))
                return true;
        return false;
    });
}

} // namespace tolvane::testing
