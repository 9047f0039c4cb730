// How a take's text reaches the field: written in its turn, after the takes said before it. Each
// step holds the take itself and reaches the controller only through the ports it uses, held weakly
// and never across a wait: a step that resumes after the controller has gone asks nothing of it.
#include "dictation/Take.h"

#include <optional>

#include "dictation/TakeOrder.h"
#include "dictation/TakeReach.h"

namespace tolvane {

namespace {

// Longer than any finish the controller waits for (the engine's deadline, extended while an
// on-device engine still works through its audio): the final's swap, not the clock, decides.
constexpr double earlyTextWaitsForFinalMilliseconds = 120000.0;

// What a take writes its text with, taken from its host before the wait for its turn.
struct WritingTools {
    std::shared_ptr<ContinuousClockSource> clock;
    std::shared_ptr<TakeField> insertion;
};

// Ends at the take's turn to write, after the takes said before it; nothing when the controller
// has gone meanwhile (or was gone already), so a text is never written for a program that quit.
QCoro::Task<std::optional<WritingTools>> turnToWrite(std::shared_ptr<Take> take,
                                                     TakeReach<TakeInsertionPort, TakeToolsPort> host) {
    WritingTools tools;
    std::optional<QCoro::Task<void>> turn;
    if (const auto told = host.lock()) {
        tools.clock = told->tools().clock;
        tools.insertion = told->tools().insertion;
        turn = told->insertion().turnToWrite(take);
    }
    if (!tools.clock || !tools.insertion || !turn)
        co_return std::nullopt;
    co_await std::move(*turn);
    if (host.expired())
        co_return std::nullopt;
    co_return tools;
}

} // namespace

QCoro::Task<void> Take::insertEarlyText(TakeReach<TakeHistoryPort, TakeInsertionPort, TakeToolsPort> host,
                                        std::string text) {
    std::shared_ptr<Take> take = shared_from_this();
    const std::optional<WritingTools> tools = co_await turnToWrite(take, host);
    if (!tools)
        co_return;
    if (take->writesClosed_) {
        take->insertionTurn.resolve();
        co_return;
    }
    const std::shared_ptr<ContinuousClockSource> clock = tools->clock;
    const std::shared_ptr<TakeField> insertion = tools->insertion;
    const ContinuousInstant start = clock->now();
    take->landing = Resolution<>();
    if (take->onDisk)
        take->onDisk->textOnItsWay(take->volatileTranscriptAtRelease.value_or(text), text,
                                   TakeJournal::Road::earlyText,
                                   take->request.context.targetBundleIdentifier);
    InsertionResult result = co_await insertion->insert(text, take->sessionID(), true, take->target);
    if (take->onDisk)
        take->onDisk->landed(result.outcome);
    // The early text is only the partial heard by the release; the final may come later than
    // the usual swap window on a busy computer or a slow engine, and must still replace it.
    if (result.receipt)
        insertion->extendReceipt(take->sessionID(), earlyTextWaitsForFinalMilliseconds);
    take->noteWritten(text, result);
    take->landing->resolve();
    // Standing in the field, it holds the caret's place for the next take; one that did not
    // land leaves the turn to the final.
    if (reachedField(result.outcome))
        take->insertionTurn.resolve();
    const ContinuousInstant end = clock->now();
    take->timings.usedVolatileInsert = true;
    take->timings.insertionMilliseconds = millisecondsBetween(start, end);
    take->noteReleaseToInsertion(end);
    // It stays unless the final differs from it; a swap then moves this figure on.
    take->timings.releaseToStayingTextMilliseconds = take->timings.releaseToInsertionMilliseconds;
    // The controller may have gone while the text went in: the record above is all there is.
    if (reachedField(result.outcome) && !take->terminating())
        if (const auto told = host.lock())
            take->keepLandedTextInHistory(*told);
}

QCoro::Task<void> Take::insertLate(TakeReach<TakeInsertionPort, TakeToolsPort> host, std::string text) {
    std::shared_ptr<Take> take = shared_from_this();
    const std::optional<WritingTools> tools = co_await turnToWrite(take, host);
    if (!tools)
        co_return;
    if (take->writesClosed_) {
        take->insertionTurn.resolve();
        co_return;
    }
    take->landing = Resolution<>();
    co_await take->writeAtRelease(tools->insertion, tools->clock, text, text, TakeJournal::Road::lateText,
                                  false);
    take->landing->resolve();
}

QCoro::Task<InsertionResult> Take::writeAtRelease(std::shared_ptr<TakeField> insertion,
                                                  std::shared_ptr<ContinuousClockSource> clock,
                                                  std::string heard, std::string text, TakeJournal::Road road,
                                                  bool expectsSwap) {
    std::shared_ptr<Take> take = shared_from_this();
    const ContinuousInstant start = clock->now();
    if (take->onDisk)
        take->onDisk->textOnItsWay(heard, text, road, take->request.context.targetBundleIdentifier);
    InsertionResult result =
        co_await insertion->insert(text, take->sessionID(), expectsSwap, take->target, take->releaseAnchor);
    if (take->onDisk)
        take->onDisk->landed(result.outcome);
    take->insertionTurn.resolve();
    const ContinuousInstant end = clock->now();
    take->noteWritten(text, result);
    take->timings.usedVolatileInsert = false;
    take->timings.insertionMilliseconds = millisecondsBetween(start, end);
    take->noteReleaseToInsertion(end);
    take->timings.releaseToStayingTextMilliseconds = take->timings.releaseToInsertionMilliseconds;
    take->timings.finalTranscriptDifferedFromInitial = false;
    co_return result;
}

void Take::noteWritten(const std::string& text, const InsertionResult& result) {
    initialInsertedText = text;
    initialInsertionOutcome = result.outcome;
    clipboardAdvice = result.advice;
    insertionTyped = result.typed;
    insertionReceipt = result.receipt;
}

void Take::noteReleaseToInsertion(ContinuousInstant landedAt) {
    if (releaseInstant)
        timings.releaseToInsertionMilliseconds = millisecondsBetween(*releaseInstant, landedAt);
    else
        timings.releaseToInsertionMilliseconds.reset();
}

} // namespace tolvane
