#include "dictation/TakeNotices.h"

#include <utility>

#include "model/WendralError.h"

namespace tolvane {

void TakeNotices::setLastNotice(std::optional<std::string> value) {
    if (lastNotice_ == value)
        return;
    lastNotice_ = std::move(value);
    ties_.changed(Change::lastNotice);
}

void TakeNotices::clearTakesNotSafe() {
    if (!takesNotSafe_)
        return;
    takesNotSafe_.reset();
    ties_.changed(Change::takesNotSafe);
}

void TakeNotices::showInsertionOutcomeNotice(InsertionOutcome outcome, bool besideLiveTake,
                                             ClipboardAdvice advice) {
    const auto note = [this, besideLiveTake](const std::string& sentence, bool textInField,
                                             const std::string& inPill = {}) {
        if (besideLiveTake)
            noteFinishingTakeEnding(sentence, textInField, inPill);
        else
            noteTakeEnding(sentence, textInField, inPill);
    };
    // Where the words went, whenever the field does not simply show them. The clipboard
    // sentence comes only with the outcome that says the clipboard holds the text.
    switch (outcome) {
    case InsertionOutcome::copiedForManualInsertion:
        // The pill, seen as the take ends, says what to do with it, with the key that pastes
        // where it was left, and never to paste a text that may be there already.
        switch (advice) {
        case ClipboardAdvice::pasteWithControlV:
            note(std::string(onClipboardNotice), false,
                 "Press Ctrl+V to paste. Your text is also in History.");
            break;
        case ClipboardAdvice::pasteWithControlShiftV:
            note(std::string(onClipboardNotice), false,
                 "Press Ctrl+Shift+V to paste. Your text is also in History.");
            break;
        case ClipboardAdvice::noPasteKey:
        case ClipboardAdvice::copyNotSetAside:
            // The clipboard is no help there: both places send the user to History alike.
            note(std::string(noPasteHereAdvice), false);
            break;
        case ClipboardAdvice::mayHaveLanded:
            note(std::string(onClipboardNotice), false,
                 "Your text may already be there. It is also in History.");
            break;
        }
        break;
    case InsertionOutcome::pasteboardPasteUnverified:
        note("Pasted. Your text is also in History.", true);
        break;
    case InsertionOutcome::focusChanged:
        note("Focus changed. Your text is saved in History.", false);
        break;
    case InsertionOutcome::secureField:
        // The field turned secure while the user spoke: it was refused, the row was kept.
        note(WendralError::secureField().userMessage() + " Your text is saved in History.", false);
        break;
    case InsertionOutcome::failed:
        // Pasting would have cost the user's copy, which stays theirs: the reason is worth a word.
        note(advice == ClipboardAdvice::copyNotSetAside ? std::string(copyNotSetAsideNotice)
                                                        : WendralError::insertionFailed().userMessage(),
             false);
        break;
    default:
        break;
    }
}

void TakeNotices::noteFinishingTakeEnding(const std::string& sentence, bool textInField,
                                          const std::string& inPill) {
    if (!ties_.takeLive())
        noteTakeEnding(sentence, textInField, inPill);
    else
        setLastNotice(sentence);
}

void TakeNotices::noteTakeEnding(const std::string& sentence, bool textInField, const std::string& inPill) {
    setLastNotice(sentence);
    std::string said = inPill.empty() ? sentence : inPill;
    // Which engine wrote the words goes with whatever else the pill says of the take.
    if (const std::string fallback = ties_.liveTakeFallback(said); !fallback.empty())
        said += " " + fallback;
    const QString message = QString::fromStdString(said);
    if (textInField)
        ties_.say(Said::insertionNoted, message);
    else
        ties_.say(Said::takeNotInserted, message);
}

void TakeNotices::noteWhereTakesWait(const TakeWait& wait) {
    if (std::optional<std::string> standing = wait.standing(); standing && standing != takesNotSafe_) {
        takesNotSafe_ = std::move(standing);
        ties_.changed(Change::takesNotSafe);
    }
    if (takeWaitsTold_.insert(wait.kind).second)
        ties_.say(Said::takesNotSafeNoted, QString::fromStdString(wait.told()));
}

void TakeNotices::noteHistoryDamaged(const std::string& refusal, bool textInField) {
    static constexpr std::string_view damagedRowNotice =
        "History could not keep this dictation: the local database is damaged.";
    if (std::exchange(damageTold_, true)) {
        noteTakeEnding(std::string(damagedRowNotice), textInField);
        return;
    }
    noteTakeEnding(refusal + " To keep History again, quit Tolvane and move “" +
                       ties_.databasePath().string() +
                       "” out of its folder; Tolvane starts a new one at its next start. Until then, "
                       "new dictations are held in memory, and quitting asks before they are dropped.",
                   textInField, std::string(damagedRowNotice));
}

} // namespace tolvane
