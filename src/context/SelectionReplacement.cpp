/*
 * Replaces a captured selection by new text and can put the original back. replaceSelection checks
 * that focus, range and text still match the snapshot, writes, and reads the result back; only a
 * verified write yields a receipt. undoSelectionEdit takes that receipt and acts only if there was
 * no input since and the replacement still stands in place.
 */
#include "context/TextInsertionService.h"

#include "context/TextArithmetic.h"

namespace tolvane {

QCoro::Task<SelectionEditResult> TextInsertionService::replaceSelection(SelectedTextSnapshot snapshot,
                                                                        std::string replacement) {
    const auto self = shared_from_this();
    const auto& target = snapshot.target;
    // An empty replacement would delete the passage, so it is refused.
    if (replacement.empty())
        co_return SelectionEditResult{SelectionEditOutcome::failed, {}};
    if (target->kind != FocusedTargetKind::editableElement || target->isSecure())
        co_return SelectionEditResult{SelectionEditOutcome::focusChanged, {}};
    if (!co_await ports_.reader->isTargetStillFocused(target))
        co_return SelectionEditResult{SelectionEditOutcome::focusChanged, {}};
    const auto range = co_await ports_.accessibility->selectedTextRange(target->element);
    const auto selected = co_await textInRange(target->element, snapshot.range.location, snapshot.range.length);
    // Both the selection and the text at its place must be as captured; the same range over
    // changed text is not enough.
    if (!range || *range != snapshot.range || !selected || *selected != snapshot.text)
        co_return SelectionEditResult{SelectionEditOutcome::selectionChanged, {}};

    const auto epoch = inputEpochs_->epoch(target->processIdentifier);
    // The job carries the expected old text and an epoch guard, to cover the time between the
    // checks above and the write itself.
    TextWrite job1{target->element, snapshot.range, snapshot.text, replacement, epochGuard(target->processIdentifier, epoch)};
    const auto written = co_await ports_.accessibility->write(job1);
    if (written == TextWriteResult::textMismatch)
        co_return SelectionEditResult{SelectionEditOutcome::selectionChanged, {}};
    if (written != TextWriteResult::written)
        co_return SelectionEditResult{SelectionEditOutcome::failed, {}};

    // The start stays and the length follows the new text: replacing {10, 4} by "longer" leaves
    // {10, 6}.
    const TextRange replaced{snapshot.range.location, fieldtext::utf16Length(replacement)};
    const auto readBack = co_await textInRange(target->element, replaced.location, replaced.length);
    // The write was reported as done but cannot be confirmed, so no receipt is given and there is
    // nothing to undo with.
    if (!readBack || *readBack != replacement)
        co_return SelectionEditResult{SelectionEditOutcome::unverified, {}};
    // The epoch is read again after the write, as the baseline for undoSelectionEdit.
    SelectionEditReceipt receipt{target, snapshot.text, replacement, replaced,
                                 inputEpochs_->epoch(target->processIdentifier)};
    co_return SelectionEditResult{SelectionEditOutcome::applied, receipt};
}

QCoro::Task<bool> TextInsertionService::undoSelectionEdit(SelectionEditReceipt receipt) {
    const auto self = shared_from_this();
    const auto& target = receipt.target;
    // Equal epochs prove the user left the application alone only while a monitor counts.
    if (!inputEpochs_->isMonitoring())
        co_return false;
    if (inputEpochs_->epoch(target->processIdentifier) != receipt.inputEpochAfterWrite)
        co_return false;
    if (!co_await ports_.reader->isTargetStillFocused(target))
        co_return false;
    const auto current =
        co_await textInRange(target->element, receipt.replacementRange.location, receipt.replacementRange.length);
    if (!current || *current != receipt.replacementText)
        co_return false;
    // The write job checks the epoch and our text again right before it touches the field,
    // so typing that arrives meanwhile is never removed.
    TextWrite job2{target->element, receipt.replacementRange, receipt.replacementText, receipt.originalText,
                  epochGuard(target->processIdentifier, receipt.inputEpochAfterWrite)};
    const auto written = co_await ports_.accessibility->write(job2);
    co_return written == TextWriteResult::written;
}

} // namespace tolvane
