// A text that arrives after the user has gone on typing: it goes where the caret stood when the
// key was released, before what they typed since, so their words keep their place after it.
#include "context/TextInsertionService.h"

#include "context/TextArithmetic.h"

namespace tolvane {

namespace {

// Enough of the field before the caret to tell an edit there from typing after it.
constexpr std::int64_t anchorTailUnits = 64;

} // namespace

QCoro::Task<std::optional<InsertionAnchor>> TextInsertionService::anchorAt(FocusedTargetRef target) {
    const auto self = shared_from_this();
    if (target->kind != FocusedTargetKind::editableElement || target->isSecure())
        co_return std::nullopt;
    // A web page only takes a paste, which lands at its caret: there is no place to keep.
    if (co_await ports_.accessibility->isWebContent(target->element))
        co_return std::nullopt;
    const auto value = co_await ports_.accessibility->stringAttribute(target->element, StringAttribute::value);
    if (!value)
        co_return std::nullopt;
    const auto caret = co_await ports_.accessibility->selectedTextRange(target->element);
    if (!caret)
        co_return std::nullopt;
    const auto windows = fieldtext::contextWindows(*value, *caret, anchorTailUnits);
    if (!windows)
        co_return std::nullopt;
    co_return InsertionAnchor{target->element, *caret, windows->before};
}

QCoro::Task<std::optional<InsertionResult>> TextInsertionService::insertAtAnchor(std::string text,
                                                                                 InsertionAnchor anchor) {
    const auto self = shared_from_this();
    const auto value = co_await ports_.accessibility->stringAttribute(anchor.element, StringAttribute::value);
    const auto caret = co_await ports_.accessibility->selectedTextRange(anchor.element);
    if (!value || !caret || *caret == anchor.caret || anchor.caret.length != 0)
        co_return std::nullopt;
    // The field must still hold, just before the anchor, what it held at the release: else the
    // user edited before it, and the caret where they are now is the only place we know.
    const auto before = fieldtext::contextWindows(*value, anchor.caret, anchorTailUnits);
    const auto boundary = fieldtext::insertionBoundary(*value, anchor.caret);
    if (!before || !boundary || before->before != anchor.textBefore)
        co_return std::nullopt;
    const std::string written =
        fieldtext::applyBoundarySpacing(text, boundary->textBeforeCursor, boundary->textAfterCursor);
    TextWrite job{anchor.element, anchor.caret, std::string(), written, nullptr, true};
    const auto result = co_await ports_.accessibility->write(job);
    // Refused, the field left as it was: the caret where the user is now is the place left.
    if (result != TextWriteResult::written && result != TextWriteResult::caretNotPlaced)
        co_return std::nullopt;
    const auto length = fieldtext::utf16Length(written);
    const auto readBack = co_await textInRange(anchor.element, anchor.caret.location, length);
    const bool verified = readBack && foldQuotes(*readBack) == foldQuotes(written);
    // No receipt: the caret is the user's, after their own words, so no later swap could prove
    // the field untouched.
    co_return InsertionResult{verified ? InsertionOutcome::accessibilityReplacement
                                       : InsertionOutcome::accessibilityReplacementUnverified,
                              {}};
}

} // namespace tolvane
