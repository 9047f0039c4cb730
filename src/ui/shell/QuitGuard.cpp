#include "ui/shell/QuitGuard.h"

#include "base/Log.h"
#include "base/async/Cancellation.h"
#include "base/async/Sleep.h"
#include "dictation/DictationController.h"

namespace tolvane::ui {

namespace {
const Logger& quitLog() {
    static const Logger logger("quit");
    return logger;
}

// An open question looks this often whether what it asks about is safe by now.
constexpr auto kCauseCheckInterval = std::chrono::seconds(1);

const char* nameOf(QuitRoad road) {
    switch (road) {
    case QuitRoad::menu:
        return "the menu";
    case QuitRoad::signal:
        return "a quit signal";
    case QuitRoad::sessionEnd:
        return "the session's end";
    case QuitRoad::anotherCopy:
        return "another copy";
    }
    return "a quit";
}
} // namespace

QuitGuard::Recovery QuitGuard::Recovery::of(DictationController& controller) {
    QPointer<DictationController> held(&controller);
    Recovery recovery;
    recovery.needed = [held] { return held && held->interruptions().needsTerminationRecovery(); };
    recovery.secure = [held]() -> QCoro::Task<bool> {
        // Not a coroutine itself: the controller's own frame outlives this lambda.
        if (!held)
            return []() -> QCoro::Task<bool> { co_return true; }();
        return held->interruptions().handleTerminationRequest();
    };
    recovery.discard = [held]() -> QCoro::Task<void> {
        if (!held)
            return []() -> QCoro::Task<void> { co_return; }();
        return held->interruptions().discardUnsavedRecoveryAudio();
    };
    recovery.summary = [held] { return held ? held->interruptions().terminationAudioSummary() : std::string(); };
    recovery.waiting = [held] { return held ? held->interruptions().terminationWaitingSummary() : std::string(); };
    recovery.unsealed = [held] { return held ? held->interruptions().leaveUnsealedAtQuit() : std::string(); };
    return recovery;
}

QuitGuard::QuitGuard(Hooks hooks, QObject* parent) : QObject(parent), hooks_(std::move(hooks)) {
    if (!hooks_.sleeps)
        hooks_.sleeps = SleepSource::system();
}

QuitGuard::~QuitGuard() {
    // A question still open is answered by our going: the held quit's task sees the guard gone.
    if (decision_)
        decision_->resolve(Decision::keepOpen);
    if (deadline_)
        deadline_->cancel();
}

void QuitGuard::setRecovery(Recovery recovery) {
    recovery_ = std::move(recovery);
}

QuitGuard::Answer QuitGuard::request(QuitRoad road, Reply reply) {
    if (!recovery_) {
        quitLog().info("Quit before Tolvane was running: it quits now, holding no dictation");
        return Answer::now;
    }
    if (!inProgress_ && !recovery_->needed()) {
        quitLog().info("Quit with no dictation unfinished and no audio held in memory: Tolvane quits now");
        return Answer::now;
    }
    if (reply)
        waiting_.push_back(std::move(reply));
    if (road != QuitRoad::menu) {
        if (inProgress_ && systemAsked_) {
            // Asked twice by the system: whatever securing has not done by now is left to the
            // journal; the user's copy still goes back on the way out.
            quitLog().info(std::string("Quit asked again by ") + nameOf(road) +
                           ": Tolvane quits at once, without waiting for the unfinished dictation");
            finish(true);
            return Answer::later;
        }
        systemAsked_ = true;
        systemRoad_ = road;
        // A question already open is not answered by anyone now.
        if (decision_)
            decision_->resolve(Decision::systemQuit);
    }
    const bool started = !inProgress_;
    if (started) {
        inProgress_ = true;
        ++round_;
        quitLog().info(std::string("a quit by ") + nameOf(road) +
                       " waits until the unfinished dictation is safe");
    }
    // From the first request nobody can answer, the whole wind-down has one limit, whatever
    // it waits on (an engine, the sound server, a question a user may still have open).
    if (road != QuitRoad::menu && !deadline_)
        deadline_ = TaskHandle::start(
            [guard = QPointer<QuitGuard>(this), recovery = *recovery_, sleeps = hooks_.sleeps,
             round = round_](std::stop_token stop) {
                return keepDeadline(guard, recovery, sleeps, round, stop);
            },
            "quit's wind-down limit");
    if (started)
        TaskHandle::start([guard = QPointer<QuitGuard>(this), recovery = *recovery_,
                           round = round_](std::stop_token) { return recover(guard, recovery, round); },
                          "quit guard");
    return Answer::later;
}

std::string QuitGuard::summaryOf(const Recovery& recovery) {
    const std::string summary = recovery.summary ? recovery.summary() : std::string();
    return summary.empty() ? std::string() : ": " + summary;
}

QCoro::Task<void> QuitGuard::keepDeadline(QPointer<QuitGuard> guard, Recovery recovery,
                                          std::shared_ptr<SleepSource> sleeps, std::uint64_t round,
                                          std::stop_token stop) {
    try {
        co_await sleeps->sleepFor(windDownLimit, stop);
    } catch (const CancellationError&) {
        co_return; // the quit ended in time
    }
    if (!guard || !guard->inProgress_ || guard->round_ != round)
        co_return;
    // What securing has not sealed by now is left where it is: in its take's journal when it
    // has one, otherwise it goes with the process. Said by seconds and counts, never words.
    const std::string unsealed = recovery.unsealed ? recovery.unsealed() : std::string();
    quitLog().error(std::string("Quit by ") + nameOf(guard->systemRoad_) + " could not wait longer than " +
                    std::to_string(windDownLimit.count()) + " ms for the unfinished dictation" +
                    summaryOf(recovery) +
                    (unsealed.empty() ? std::string() : "; not sealed in time: " + unsealed));
    guard->finish(true);
}

QCoro::Task<void> QuitGuard::recover(QPointer<QuitGuard> guard, Recovery recovery, std::uint64_t round) {
    const bool safe = co_await recovery.secure();
    if (!guard) {
        // Tolvane is closing by another road, which takes the memory with it.
        quitLog().info("Quit left unanswered as Tolvane closed" + summaryOf(recovery));
        co_return;
    }
    if (!guard->inProgress_ || guard->round_ != round)
        co_return; // a second request from the system, or the limit, ended it meanwhile
    if (safe) {
        quitLog().info("Quit after the dictation was made safe" + summaryOf(recovery) + "; Tolvane quits");
        guard->finish(true);
        co_return;
    }
    const std::string waiting = recovery.waiting ? recovery.waiting() : std::string();
    if (guard->systemAsked_ || !guard->hooks_.ask) {
        // Nobody at the menu to ask: the session ends promptly, and what it takes is said by
        // count, never by its words.
        quitLog().error("Quit without waiting" + summaryOf(recovery) +
                        (waiting.empty() ? std::string() : "; not kept: " + waiting));
        guard->finish(true);
        co_return;
    }

    Resolution<Decision> decision;
    guard->decision_ = decision;
    if (guard->hooks_.presentDashboard)
        guard->hooks_.presentDashboard();
    const auto close = guard->hooks_.ask(waiting, [decision](bool discard) mutable {
        decision.resolve(discard ? Decision::discard : Decision::keepOpen);
    });
    std::optional<TaskHandle> watch;
    if (guard->hooks_.sleeps)
        watch = TaskHandle::start(
            [guard, recovery, sleeps = guard->hooks_.sleeps, decision](std::stop_token stop) {
                return watchCause(guard, recovery, sleeps, decision, std::move(stop));
            },
            "quit question's cause");
    const Decision decided = co_await decision.value();
    if (watch)
        watch->cancel();
    if (close)
        close();
    if (!guard) {
        quitLog().info("Quit left unanswered as Tolvane closed" + summaryOf(recovery));
        co_return;
    }
    if (!guard->inProgress_ || guard->round_ != round)
        co_return;
    guard->decision_.reset();
    switch (decided) {
    case Decision::discard:
        co_await recovery.discard();
        if (!guard || guard->round_ != round || !guard->inProgress_)
            co_return; // the system's limit ended the quit while the audio went
        quitLog().info("Quit after \"Discard audio and quit\"" + summaryOf(recovery) +
                       "; what was held only in memory was discarded, not kept" +
                       (waiting.empty() ? std::string() : " (" + waiting + ")"));
        break;
    case Decision::keepOpen:
        quitLog().info("Quit canceled by \"Keep Tolvane open\"" + summaryOf(recovery) +
                       "; what is held in memory stays there and saving retries");
        break;
    case Decision::causeGone:
        quitLog().info("Quit goes on: what the question waited for is safe now" + summaryOf(recovery));
        break;
    case Decision::systemQuit:
        quitLog().error("Quit by the system while the question was open" + summaryOf(recovery) +
                        (waiting.empty() ? std::string() : "; not kept: " + waiting));
        break;
    }
    if (guard)
        guard->finish(decided != Decision::keepOpen);
}

QCoro::Task<void> QuitGuard::watchCause(QPointer<QuitGuard> guard, Recovery recovery,
                                        std::shared_ptr<SleepSource> sleeps, Resolution<Decision> decision,
                                        std::stop_token stop) {
    try {
        while (guard && !stop.stop_requested()) {
            co_await sleeps->sleepFor(kCauseCheckInterval, stop);
            if (!recovery.needed()) {
                decision.resolve(Decision::causeGone);
                co_return;
            }
        }
    } catch (const CancellationError&) {
    }
}

void QuitGuard::finish(bool mayQuit) {
    auto replies = std::exchange(waiting_, {});
    inProgress_ = false;
    systemAsked_ = false;
    if (deadline_)
        std::exchange(deadline_, std::nullopt)->cancel();
    if (decision_)
        decision_->resolve(Decision::systemQuit);
    decision_.reset();
    for (const auto& reply : replies)
        reply(mayQuit);
}

} // namespace tolvane::ui
