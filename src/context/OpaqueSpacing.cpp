#include "context/OpaqueSpacing.h"

#include "context/TextArithmetic.h"

namespace tolvane {

using keymonitor::KeyEffect;

namespace {
// Stand-ins: no key's character is kept, only what it did to the line's end.
const std::string kAfterWord = "a";
const std::string kAfterOpening = "(";
const std::string kAfterSpace = " ";
const std::string kStraightQuote = "\"";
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
        // The quote after what the line held before it, read as a quote in a field whose text is
        // read: it opens after a space, at the line's start, or where the caret's place was not
        // known, and closes after a word.
        const auto before = textBeforeCaretAfterKeys(beforeLast, KeyEffect::none, ourText);
        return before.value_or(std::string()) + kStraightQuote;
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
