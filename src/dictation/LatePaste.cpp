#include "dictation/DictationController.h"

namespace tolvane {

namespace {
constexpr const char* kOnClipboardNotice = "Couldn’t type here. The text is on your clipboard.";
} // namespace

// The user was sent to the clipboard for a text that its target has now pasted: the row and
// the sentence say where it went, so that nobody pastes it a second time.
void DictationController::noteLatePaste(Uuid sessionID, InsertionOutcome outcome) {
    if (!lastResult_ || lastResult_->id != sessionID ||
        lastResult_->insertionOutcome != InsertionOutcome::copiedForManualInsertion)
        return;
    DictationResult revised = *lastResult_;
    revised.insertionOutcome = outcome;
    polish_.replaceRecordIfUnchanged(revised, revised.finalText);
    setLastResult(revised);
    notifyHistoryChanged();
    // A newer sentence (a take since, a dismissal) is left alone.
    if (notices_.lastNotice() == std::optional<std::string>(kOnClipboardNotice))
        notices_.showInsertionOutcomeNotice(InsertionOutcome::pasteboardPasteUnverified);
}

} // namespace tolvane
