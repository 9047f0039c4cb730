/*
 * Feeds the live transcript on screen from a speech stream, ending once the stream finishes or
 * fails, the controller is gone, or another session has become current.
 */
#include "dictation/DictationController.h"

#include "base/Text.h"

namespace tolvane {

QCoro::Task<void> DictationController::consumePartialTranscripts(QPointer<DictationController> self,
                                                                 std::shared_ptr<AsyncStream<SpeechPartial>> stream,
                                                                 Uuid sessionID, std::stop_token token) {
    while (true) {
        std::optional<SpeechPartial> partial;
        try {
            partial = co_await stream->next(token);
        } catch (const std::exception&) {
            co_return; // a failed or cancelled stream just ends the display
        }
        // Checked again after every wait, since the controller may have been destroyed or moved to
        // another take while this coroutine was suspended.
        if (!partial || !self || self->currentSessionID() != sessionID)
            co_return;
        const auto& session = self->activeSession();
        partial->text = text::repairedUtf8(partial->text);
        if (session && session->sessionID() == sessionID)
            session->recording().notePartial(*partial);
        self->setPartialText(partial->text);
    }
}

} // namespace tolvane
