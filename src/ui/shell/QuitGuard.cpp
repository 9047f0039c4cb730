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
    recovery.summary = [held] { return held ? held->terminationAudioSummary() : std::string(); };
    return recovery;
}

QuitGuard::QuitGuard(Hooks hooks, QObject* parent) : QObject(parent), hooks_(std::move(hooks)) {}

void QuitGuard::setRecovery(Recovery recovery) {
    recovery_ = std::move(recovery);
}

QuitGuard::Answer QuitGuard::request(Reply reply) {
    if (!recovery_) {
        quitLog().info("Quit before Tolvane was running: it quits now, holding no dictation");
        return Answer::now;
    }
    if (!recovery_->needed()) {
        quitLog().info("Quit with no dictation unfinished and no audio held in memory: Tolvane quits now");
        return Answer::now;
    }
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

std::string QuitGuard::summaryOf(const Recovery& recovery) {
    const std::string summary = recovery.summary ? recovery.summary() : std::string();
    return summary.empty() ? std::string() : ": " + summary;
}

QCoro::Task<void> QuitGuard::recover(QPointer<QuitGuard> guard, Recovery recovery) {
    if (co_await recovery.secure()) {
        quitLog().info("Quit after the dictation was made safe" + summaryOf(recovery) + "; Tolvane quits");
        if (guard)
            guard->finish(true);
        co_return;
    }
    if (guard && guard->hooks_.presentDashboard)
        guard->hooks_.presentDashboard();
    // Without the guard nobody is left to ask, and quitting would lose the audio.
    const bool discard = guard && guard->hooks_.confirmDiscard && guard->hooks_.confirmDiscard();
    if (!guard) {
        // Tolvane is closing by another road, which takes the memory with it.
        quitLog().info("Quit left unanswered as Tolvane closed" + summaryOf(recovery) +
                       "; audio held only in memory was not kept");
        co_return;
    }
    if (discard) {
        co_await recovery.discard();
        quitLog().info("Quit after \"Discard audio and quit\"" + summaryOf(recovery) +
                       "; the audio held only in memory was discarded, not kept");
    } else {
        quitLog().info("Quit canceled by \"Keep Tolvane open\"" + summaryOf(recovery) +
                       "; audio held in memory stays there and saving retries");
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
