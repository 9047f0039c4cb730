/*
 * Sums grapheme counts over five optional parts through pointers, so no text is copied; an absent
 * part adds nothing.
 */
#include "model/DictationContext.h"

#include "base/Text.h"

namespace tolvane {

std::size_t DictationContext::characterCount() const {
    std::size_t count = 0;
    for (const auto* part : {&windowTitle, &browserURL, &selectedText, &textBeforeCursor, &textAfterCursor})
        if (*part)
            count += text::graphemeCount(**part);
    return count;
}

} // namespace tolvane
