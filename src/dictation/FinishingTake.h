#pragma once

#include <memory>
#include <optional>
#include <stop_token>

#include <qcoro/qcorotask.h>

#include "base/Uuid.h"
#include "base/async/TaskHandle.h"
#include "dictation/DictationSession.h"

namespace tolvane {

// A released take that finishes beside the next one: its capture has stopped, while its final
// transcript, its text and its row may still be owed. The controller keeps these in the order
// they were said; each holds its own record and the finalization that ends it.
class FinishingTake {
public:
    FinishingTake(std::shared_ptr<ActiveSession> session, std::optional<TaskHandle> finalization);

    const std::shared_ptr<ActiveSession>& session() const { return session_; }
    const Uuid& sessionID() const { return session_->sessionID(); }
    // Ends once its finalization has ended, however it ended: a local engine is free then.
    QCoro::Task<void> finished(std::stop_token token) const;
    // Ends once its text has landed, failed or been left on the clipboard, or once the take
    // ended without writing one: a later take's text may go in then.
    QCoro::Task<void> insertionEnded(std::stop_token token) const;
    bool insertionOwed() const { return !session_->insertionTurn.isResolved(); }
    // Sleep, quit or sign-out: its finalization stops where it is.
    void stop() const;

private:
    std::shared_ptr<ActiveSession> session_;
    std::optional<TaskHandle> finalization_;
};

} // namespace tolvane
