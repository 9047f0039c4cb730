#include "dictation/DictationController.h"

namespace tolvane {

namespace {
// The sentences a take left on the clipboard ends with, whichever key they name or none.
bool isOnClipboardNotice(const std::optional<std::string>& notice) {
    return notice == "Couldn’t type here. The text is on your clipboard." ||
           notice == "Your text may already be there. It is also in History.";
}
} // namespace

// The user was sent to the clipboard for a text that its target has now pasted: the row and
// the sentence say where it went, so that nobody pastes it a second time.
void DictationController::noteLatePaste(Uuid sessionID, InsertionOutcome outcome) {
    if (!lastResult_ || lastResult_->id != sessionID ||
        lastResult_->insertionOutcome != InsertionOutcome::copiedForManualInsertion)
        return;
    DictationResult revised = *lastResult_;
    revised.insertionOutcome = outcome;
    replaceRecordIfUnchanged(revised, revised.finalText);
    setLastResult(revised);
    notifyHistoryChanged();
    // A newer sentence (a take since, a dismissal) is left alone.
    if (isOnClipboardNotice(lastNotice_))
        showInsertionOutcomeNotice(InsertionOutcome::pasteboardPasteUnverified);
}

} // namespace tolvane
