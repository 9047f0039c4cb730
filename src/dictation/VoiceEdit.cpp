#include "dictation/DictationController.h"

namespace tolvane {

void DictationController::setVoiceEditReceipt(std::optional<SelectionEditReceipt> receipt) {
    const bool undoable = receipt.has_value();
    assignAlways(Field::lastVoiceEditReceipt, lastVoiceEditReceipt_, std::move(receipt));
    setCanUndoVoiceEdit(undoable);
}

QCoro::Task<void> DictationController::undoLastSelectionEdit() {
    if (!lastVoiceEditReceipt_)
        co_return;
    QPointer<DictationController> self(this);
    const SelectionEditReceipt receipt = *lastVoiceEditReceipt_;
    std::shared_ptr<TextInsertionService> insertion = services_.insertion;
    const bool undone = co_await insertion->undoSelectionEdit(receipt);
    if (!self)
        co_return;
    if (undone) {
        self->assignAlways(Field::lastVoiceEditReceipt, self->lastVoiceEditReceipt_, std::nullopt);
        self->setCanUndoVoiceEdit(false);
        self->setLastNotice("Selection edit undone.");
    } else {
        self->setLastNotice("Undo is no longer safe because the text or focus changed.");
    }
}

} // namespace tolvane
