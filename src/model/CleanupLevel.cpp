/*
 * Maps each polish level to the texts the user reads; medium and high share both, so neither text
 * can be turned back into a level.
 */
#include "model/CleanupLevel.h"

namespace tolvane {

std::string_view displayName(CleanupLevel level) {
    switch (level) {
    case CleanupLevel::none:
        return "Raw";
    case CleanupLevel::light:
        return "Clean";
    case CleanupLevel::medium:
    case CleanupLevel::high:
        return "Refine";
    case CleanupLevel::ultra:
        return "Ultra";
    }
    // With no default label above, a compiler can warn when a new level lacks its case; a value
    // outside the enum gets an empty view.
    return {};
}

std::string_view summary(CleanupLevel level) {
    switch (level) {
    case CleanupLevel::none:
        return "Exact transcript plus your dictionary and snippets.";
    case CleanupLevel::light:
        return "Instant filler removal, punctuation, casing, and grammar repair.";
    case CleanupLevel::medium:
    case CleanupLevel::high:
        return "Faithful AI editing for clarity, structure, and natural flow.";
    case CleanupLevel::ultra:
        return "Award-caliber editorial polish that preserves facts and intent.";
    }
    return {};
}

} // namespace tolvane
