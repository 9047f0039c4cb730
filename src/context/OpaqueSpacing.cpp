#include "context/OpaqueSpacing.h"

#include "context/TextArithmetic.h"

namespace tolvane {

using keymonitor::KeyEffect;

namespace {
// Stand-ins: no key's character is kept, only what it did to the line's end.
const std::string kAfterWord = "a";
const std::string kAfterOpening = "(";
const std::string kAfterSpace = " ";
} // namespace

std::optional<std::string> textBeforeCaretAfterKeys(KeyEffect last, KeyEffect beforeLast, const std::string& ourText) {
    switch (last) {
    case KeyEffect::none:
        // Nothing typed since: our text still ends the line (a click back or a window switch
        // leaves a terminal's cursor, and most fields' caret, where it was).
        return ourText;
    case KeyEffect::printable:
    case KeyEffect::closingMark:
        return kAfterWord;
    case KeyEffect::openingMark:
        return kAfterOpening;
    case KeyEffect::space:
        return kAfterSpace;
    case KeyEffect::straightQuote: {
        // It closes what the line had before it when a word ended there, and opens otherwise (after
        // a space, at the line's start, where the caret's place was not known).
        const auto before = textBeforeCaretAfterKeys(beforeLast, KeyEffect::none, ourText);
        const bool closes = before && fieldtext::applyBoundarySpacing(kAfterWord, *before, std::nullopt) != kAfterWord;
        return closes ? kAfterWord : kAfterOpening;
    }
    case KeyEffect::caretToEnd:
        // The caret back after the line's last text: what the key before left there, where that
        // was typed at the end, else most likely a word.
        switch (beforeLast) {
        case KeyEffect::otherKey:
        case KeyEffect::paste:
        case KeyEffect::caretToEnd:
            return kAfterWord;
        default:
            return textBeforeCaretAfterKeys(beforeLast, KeyEffect::none, ourText);
        }
    case KeyEffect::erasesLine:
    case KeyEffect::paste:
    case KeyEffect::otherKey:
        // The line ended or lost text, ends in the user's own paste, or the caret moved to a place
        // nobody knows: no space.
        return std::nullopt;
    }
    return std::nullopt;
}

} // namespace tolvane
