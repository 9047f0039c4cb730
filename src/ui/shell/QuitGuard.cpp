#include "ui/shell/QuitGuard.h"

#include "base/Log.h"
#include "base/async/TaskHandle.h"
#include "dictation/DictationController.h"

namespace tolvane::ui {

namespace {
const Logger& quitLog() {
    static const Logger logger("quit");
    return logger;
}
} // namespace

QuitGuard::Recovery QuitGuard::Recovery::of(DictationController& controller) {
    QPointer<DictationController> held(&controller);
    Recovery recovery;
    recovery.needed = [held] { return held && held->needsTerminationRecovery(); };
    recovery.secure = [held]() -> QCoro::Task<bool> {
        // Not a coroutine itself: the controller's own frame outlives this lambda.
        if (!held)
            return []() -> QCoro::Task<bool> { co_return true; }();
        return held->handleTerminationRequest();
    };
    recovery.discard = [held]() -> QCoro::Task<void> {
        if (!held)
            return []() -> QCoro::Task<void> { co_return; }();
        return held->discardUnsavedRecoveryAudio();
    };
    return recovery;
}

QuitGuard::QuitGuard(Hooks hooks, QObject* parent) : QObject(parent), hooks_(std::move(hooks)) {}

void QuitGuard::setRecovery(Recovery recovery) {
    recovery_ = std::move(recovery);
}

QuitGuard::Answer QuitGuard::request(Reply reply) {
    if (!recovery_ || !recovery_->needed())
        return Answer::now;
    if (reply)
        waiting_.push_back(std::move(reply));
    if (inProgress_)
        return Answer::later;
    inProgress_ = true;
    quitLog().info("a quit waits until the unfinished dictation's audio is safe");
    TaskHandle::start([guard = QPointer<QuitGuard>(this),
                       recovery = *recovery_](std::stop_token) { return recover(guard, recovery); },
                      "quit guard");
    return Answer::later;
}

QCoro::Task<void> QuitGuard::recover(QPointer<QuitGuard> guard, Recovery recovery) {
    if (co_await recovery.secure()) {
        if (guard)
            guard->finish(true);
        co_return;
    }
    if (guard && guard->hooks_.presentDashboard)
        guard->hooks_.presentDashboard();
    // Without the guard nobody is left to ask, and quitting would lose the audio.
    const bool discard = guard && guard->hooks_.confirmDiscard && guard->hooks_.confirmDiscard();
    if (!guard)
        co_return;
    if (discard) {
        co_await recovery.discard();
        quitLog().info("the user discarded audio that could not be saved, and quits");
    } else {
        quitLog().info("the quit was cancelled so the audio can still be saved");
    }
    if (guard)
        guard->finish(discard);
}

void QuitGuard::finish(bool mayQuit) {
    auto replies = std::exchange(waiting_, {});
    inProgress_ = false;
    for (const auto& reply : replies)
        reply(mayQuit);
}

} // namespace tolvane::ui
