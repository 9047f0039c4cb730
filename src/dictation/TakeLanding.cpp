// How a take's text reaches the field: written in its turn, after the takes said before it. Each
// step holds the take itself and reaches the controller only through its host, held weakly and
// never across a wait: a step that resumes after the controller has gone asks nothing of it.
#include "dictation/ActiveSession.h"

#include "context/TextInsertionService.h"
#include "dictation/TakeHost.h"
#include "dictation/TakeOrder.h"

namespace tolvane {

QCoro::Task<void> ActiveSession::insertLate(std::shared_ptr<ActiveSession> take, std::weak_ptr<TakeHost> host,
                                            std::string text) {
    std::shared_ptr<ContinuousClockSource> clock;
    std::shared_ptr<TextInsertionService> insertion;
    std::vector<std::shared_ptr<ActiveSession>> earlier;
    if (const std::shared_ptr<TakeHost> told = host.lock()) {
        clock = told->clock();
        insertion = told->insertion();
        earlier = told->takesBefore(*take);
    }
    if (!clock || !insertion)
        co_return;
    co_await TakeOrder::turnToWrite(std::move(earlier), take);
    const ContinuousInstant start = clock->now();
    take->landing = Resolution<>();
    if (take->onDisk)
        take->onDisk->textOnItsWay(text, text, TakeJournal::Road::lateText,
                                   take->request.context.targetBundleIdentifier);
    InsertionResult result =
        co_await insertion->insert(text, take->sessionID(), false, take->target, take->releaseAnchor);
    if (take->onDisk)
        take->onDisk->landed(result.outcome);
    take->initialInsertedText = text;
    take->initialInsertionOutcome = result.outcome;
    take->clipboardAdvice = result.advice;
    take->insertionReceipt = result.receipt;
    take->landing->resolve();
    take->insertionTurn.resolve();
    const ContinuousInstant end = clock->now();
    take->timings.usedVolatileInsert = false;
    take->timings.insertionMilliseconds = millisecondsBetween(start, end);
    if (take->releaseInstant)
        take->timings.releaseToInsertionMilliseconds = millisecondsBetween(*take->releaseInstant, end);
    take->timings.releaseToStayingTextMilliseconds = take->timings.releaseToInsertionMilliseconds;
    take->timings.finalTranscriptDifferedFromInitial = false;
}

} // namespace tolvane
