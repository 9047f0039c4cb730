/*
 * Captures the selected passage with its range, target and context, or throws the reason why it
 * cannot be edited by voice. captureSelectedText first gathers the field's answers and then tests
 * them in a fixed order, so the first failing test decides the error that is thrown.
 */
#include "context/SelectedTextSnapshot.h"

#include "base/Text.h"
#include "context/AccessibilityContextReader.h"
#include "context/TextArithmetic.h"
#include "model/WendralError.h"

namespace tolvane {

VoiceEditEligibilityError::VoiceEditEligibilityError(Case kind) : Error(messageFor(kind)), kind_(kind) {}

std::string VoiceEditEligibilityError::messageFor(Case kind) {
    switch (kind) {
    case Case::noSelection:
        return "Select some text before using Edit selection.";
    case Case::selectionTooLong:
        return "Edit selection supports up to 8,000 characters at a time.";
    case Case::unsupportedEditor:
        return "This editor cannot safely replace a selected passage. Your text was not changed.";
    }
    return {};
}

QCoro::Task<SelectedTextSnapshot> AccessibilityContextReader::captureSelectedText(FocusedTargetRef target,
                                                                                 DictationContext context) {
    const auto range = co_await accessibility_->selectedTextRange(target->element);
    auto selected = co_await accessibility_->stringAttribute(target->element, StringAttribute::selectedText);
    // If the field gives a range but no selected text, the passage is cut out of the whole value.
    if (!selected && range) {
        const auto value = co_await accessibility_->stringAttribute(target->element, StringAttribute::value);
        if (value)
            selected = fieldtext::textInRange(*value, range->location, range->length);
    }
    const auto settable = co_await accessibility_->isSelectedTextSettable(target->element);

    using E = VoiceEditEligibilityError;
    if (target->isSecure())
        throw WendralError::secureField();
    if (target->kind == FocusedTargetKind::opaqueEditorWindow || !settable.value_or(false))
        throw E(E::Case::unsupportedEditor);
    // White space alone counts as no selection, but a passage that is accepted keeps its outer
    // spaces.
    if (!selected || text::trimmed(*selected).empty())
        throw E(E::Case::noSelection);
    if (text::graphemeCount(*selected) > 8000)
        throw E(E::Case::selectionTooLong);
    // Text and range come from separate reads and must agree. A range of 5 with a text of 4 units
    // is refused, since replaceSelection relies on both describing the same passage.
    if (!range || fieldtext::utf16Length(*selected) != range->length)
        throw E(E::Case::unsupportedEditor);
    co_return SelectedTextSnapshot{*selected, *range, target, std::move(context), clock_->now()};
}

} // namespace tolvane
