// A take's finish from its release: its recording comes off the microphone, its early text may go
// in, and its engine (or a fallback engine) writes the final transcript that its text's road takes
// on. Each step holds the take and reaches the controller through the ports it uses, never across a
// wait, and re-checks after each one that the controller is still there and the take still its.
#include "dictation/TakeFinishing.h"

#include <set>

#include "base/Text.h"
#include "base/async/Cancellation.h"
#include "dictation/DictationPreferences.h"
#include "dictation/RecoveryAudioQueue.h"
#include "dictation/Take.h"
#include "dictation/TakeReach.h"
#include "dictation/WholeEarlyText.h"
#include "model/ModelCatalog.h"
#include "model/WendralError.h"
#include "speech/FinishAllowance.h"
#include "speech/SpeechOperationDeadline.h"

namespace tolvane {

namespace {

// Built outside the coroutine, as GCC 12 mishandles lambda temporaries in co_await expressions.
SpeechOperationDeadline::Operation<std::string>
finishOperation(std::shared_ptr<StreamingProviderSession> pipeline) {
    return [pipeline](std::stop_token t) { return pipeline->finish(t); };
}

std::shared_ptr<FinishAllowance> allowanceFor(std::chrono::milliseconds finalizeTimeout,
                                              std::shared_ptr<StreamingProviderSession> pipeline) {
    return std::make_shared<FinishAllowance>(finalizeTimeout,
                                             [pipeline] { return pipeline->decodingBacklog(); });
}

} // namespace

void TakeFinishing::start(const std::shared_ptr<Take>& session) const {
    TakeRecord& noted = session->record({});
    {
        const auto told = reach_.lock();
        if (!told || noted.finalization || told->live().currentSessionID() != session->sessionID())
            return;
    }
    auto task = TaskHandle::start(
        [self = *this, session](std::stop_token token) { return run(self, session, token); }, "finalization");
    if (!reach_.expired() && !task.isFinished())
        noted.finalization = task;
}

QCoro::Task<void> TakeFinishing::run(TakeFinishing self, std::shared_ptr<Take> session,
                                     std::stop_token token) {
    const Reach& host = self.reach_;
    std::exception_ptr failure;
    try {
        co_await finalize(self, session, token);
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    std::optional<QCoro::Task<void>> failing;
    {
        const auto told = host.lock();
        if (isCancellation(failure) || !told || !told->live().ownsTake(*session))
            co_return;
        if (session->handedOver())
            failing = session->ends().failFinishing(host, takeErrorText(failure));
        else
            failing = session->ends().failLive(host, failure);
    }
    co_await std::move(*failing);
}

// Once the fallback engine holds the take, the user's words are being transcribed again: the
// pill says so, rather than naming the engine as if it were still recording.
void TakeFinishing::ensureFinalizing(TakeReach<TakeLivePort> host, Take& session, std::stop_token token) {
    const auto told = host.lock();
    if (!told || token.stop_requested() || !told->live().ownsTake(session))
        throw CancellationError();
    if (!session.report(*told, TakeActivity::finishing))
        throw CancellationError();
}

QCoro::Task<void> TakeFinishing::finalize(TakeFinishing self, std::shared_ptr<Take> session,
                                          std::stop_token token) {
    TakeRecord& noted = session->record({});
    const Reach& host = self.reach_;
    const auto ensure = [&host, &token, &session] {
        const auto told = host.lock();
        if (!told || token.stop_requested() || !told->live().ownsTake(*session))
            throw CancellationError();
    };
    ensure();
    std::shared_ptr<ContinuousClockSource> clock;
    std::shared_ptr<TakeMicrophone> capture;
    std::shared_ptr<TakeField> insertion;
    std::optional<TaskHandle> connecting;
    ContinuousInstant waitStart{};
    ContinuousInstant stopStart{};
    std::string earlySource;
    bool writes = false;
    bool earlierOwed = false;
    std::optional<QCoro::Task<std::optional<CapturedAudioSession>>> stopping;
    std::optional<QCoro::Task<std::optional<InsertionAnchor>>> anchoring;
    {
        const auto told = host.lock();
        clock = told->tools().clock;
        // A finish already begun, or a take the pill no longer shows recording, is not finished
        // again.
        if (noted.finishReported())
            throw CancellationError();
        // Released before its engine was ready (it may wait for a take still finishing): the
        // recording stops now all the same, so the next press can start its own at once, and the
        // engine gets every frame once it is there.
        if (session->activity() == TakeActivity::arming)
            connecting = noted.connectionTask;
        if (!session->report(*told, TakeActivity::finishing))
            throw CancellationError();
        // The release waits for the connection from here, the recording's stop running meanwhile.
        waitStart = clock->now();

        earlySource = noted.volatileTranscriptAtRelease.value_or(session->display().partialText);
        noted.timings.speculationOutcome = SpeculationOutcome::notStarted;

        stopStart = clock->now();
        // Eager: the stop begins here, and the caret is read beside it.
        capture = told->tools().audioCapture;
        stopping = capture->stopCapture();
        writes = !noted.voiceEditSelection && !noted.withholdsInsertion;
        insertion = told->tools().insertion;
        // An earlier take's text still on its way moves the caret when it lands: this text then
        // follows it wherever the caret is at its turn, not where it stood now.
        earlierOwed = writes && told->insertion().earlierInsertionOwed(*session);
        FocusedTargetRef target = noted.target;
        if (writes)
            anchoring = insertion->anchorAt(target);
    }
    // The recording is off the microphone before the caret's reads (a slow application answers
    // each in up to a second) are awaited: a press waiting for it records from its first word.
    std::optional<CapturedAudioSession> audio = co_await std::move(*stopping);
    if (host.expired())
        throw CancellationError();
    // Kept on the record at once: a take handed over from here is secured from it.
    if (audio && !audio->frames.empty())
        noted.audio = std::move(audio);
    noted.advance(TakeEvent::stopCapture);
    if (noted.onDisk)
        noted.onDisk->audioEnded();
    if (const auto told = host.lock())
        told->insertion().startPressAwaitingStop();
    if (anchoring) {
        std::optional<InsertionAnchor> anchor = co_await std::move(*anchoring);
        const auto told = host.lock();
        if (!told)
            throw CancellationError();
        if (!earlierOwed && !told->insertion().earlierInsertionOwed(*session))
            noted.releaseAnchor = std::move(anchor);
    }

    // The partial goes in at once only when it heard the whole take: a text cut short would
    // stand in the field until the final replaced it, or for good once the user typed on.
    // Otherwise the final is written when it comes, where the caret stood now.
    if (writes && noted.audio && noted.partialAtRelease &&
        WholeEarlyText::holdsTheTake(*noted.audio, *noted.partialAtRelease)) {
        const bool verifiable = co_await insertion->canVerifyReplacement(noted.target);
        bool deferredPolish = false;
        if (const auto told = host.lock())
            deferredPolish = told->tools().preferences->deferredPolishEnabled();
        if (deferredPolish && verifiable && noted.request.cleanupLevel != CleanupLevel::ultra) {
            const std::string early = text::trimmed(text::repairedUtf8(earlySource));
            if (!early.empty()) {
                std::string passed =
                    TakeLanding::rulePrePass(early, noted.request.cleanupLevel, noted.speculationRules,
                                             noted.speculationSnippets, noted.speculationLearnedRules,
                                             noted.request.context.targetBundleIdentifier)
                        .first;
                if (!passed.empty())
                    co_await self.landing_.insertEarlyText(session, passed);
            }
        }
    }

    if (host.expired())
        throw CancellationError();
    if (noted.withholdsInsertion && !noted.audio) {
        // Ended by another key or a click before anything was recorded: nothing to keep or say.
        ensure();
        co_await self.landing_.endUnspokenTake(session);
        co_return;
    }
    // A take ended by another key or a click is judged as a released one is: the engine's words
    // decide, and the recording's level only where it heard none. A quiet voice the level alone
    // would miss is kept.
    const bool chordOverQuiet = noted.withholdsInsertion && !holdsSpeech(*noted.audio);
    if (!noted.audio)
        throw WendralError::emptyTranscript();
    noted.audioDurationSeconds = noted.audio->capturedDurationSeconds();
    noted.timings.audioStopMilliseconds = millisecondsBetween(stopStart, clock->now());
    if (connecting) {
        try {
            co_await connecting->wait(token);
        } catch (const std::exception&) {
            // Its outcome is the session's, read below.
        }
        if (!host.expired())
            noted.timings.releaseWaitForConnectionMilliseconds = millisecondsBetween(waitStart, clock->now());
        // A connection that failed has ended the take already, its recording secured.
        if (host.expired() || session->terminating())
            throw CancellationError();
    }
    ensure();
    noted.timings.captureMilliseconds = *noted.audioDurationSeconds * 1000.0;

    std::string transcript;
    std::exception_ptr failure;
    try {
        transcript = co_await finalizeTranscript(host, session, token);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && (!chordOverQuiet || !isEmptyTranscript(failure)))
        std::rethrow_exception(failure);
    if (chordOverQuiet && (failure || text::trimmed(transcript).empty())) {
        // Nothing said, and the user was busy with a shortcut: nothing to keep, nothing to say.
        ensure();
        co_await self.landing_.endUnspokenTake(session);
        co_return;
    }
    ensure();
    if (noted.releaseInstant)
        noted.timings.releaseToSpeechFinalMeasuredMilliseconds =
            millisecondsBetween(*noted.releaseInstant, clock->now());
    if (noted.voiceEditSelection && !noted.withholdsInsertion) {
        noted.audio.reset();
        SelectedTextSnapshot selection = *noted.voiceEditSelection;
        QCoro::Task<void> editing =
            self.landing_.voiceEdit(session, transcript, selection, noted.speculationRules, token);
        co_await std::move(editing);
        co_return;
    }
    co_await self.landing_.continueWithTranscript(session, transcript, token);
}

QCoro::Task<std::string> TakeFinishing::raceFinish(std::shared_ptr<Take> session,
                                                   std::shared_ptr<SleepSource> sleeps,
                                                   std::string labelWithoutModel) {
    std::shared_ptr<StreamingProviderSession> pipeline = session->record({}).pipeline;
    const std::optional<SpeechModelDescriptor> active = pipeline->activeModel();
    int finalizeTimeout = 3000;
    if (active)
        if (const auto* policy = catalog::connectionPolicy(active->id))
            finalizeTimeout = policy->finalizeTimeoutMilliseconds;
    const std::string label = active ? active->displayName : labelWithoutModel;
    SpeechOperationDeadline::Operation<std::string> finish = finishOperation(pipeline);
    // The engine's own rule, so the wait here never ends before the engine's: an engine that
    // decodes here is owed the audio it holds (the whole take, after a fallback's replay) at
    // the pace it runs now, and more while it keeps working through it.
    std::shared_ptr<FinishAllowance> allowance =
        allowanceFor(std::chrono::milliseconds(finalizeTimeout), pipeline);
    const auto deadline = allowance->first() + std::chrono::milliseconds(100);
    SpeechOperationDeadline::Extension extension = FinishAllowance::extensionOf(allowance);
    std::string transcript =
        co_await SpeechOperationDeadline::run<std::string>(finish, deadline, label, sleeps, extension);
    co_return transcript;
}

QCoro::Task<std::string> TakeFinishing::finalizeTranscript(
    TakeReach<TakeNoticePort, TakeInsertionPort, TakeLivePort, TakeToolsPort> host,
    std::shared_ptr<Take> session, std::stop_token token) {
    TakeRecord& noted = session->record({});
    std::shared_ptr<ContinuousClockSource> clock;
    std::shared_ptr<SleepSource> sleeps;
    if (const auto told = host.lock()) {
        clock = told->tools().clock;
        sleeps = told->tools().sleeps;
    }
    if (!clock)
        throw CancellationError();
    const ContinuousInstant t0 = clock->now();
    // What a finish that came back in time leaves behind, whichever engine gave it.
    const auto settle = [&host, &token, &session, &noted, &clock, t0]() -> bool {
        const auto told = host.lock();
        if (!told || token.stop_requested() || !told->live().ownsTake(*session) || session->terminating())
            throw CancellationError();
        noted.timings.asrFinalizeMilliseconds = millisecondsBetween(t0, clock->now());
        noted.timings.frameDrainMilliseconds = noted.pipeline->lastFrameDrainMilliseconds();
        noted.timings.providerFinalizeMilliseconds = noted.pipeline->lastProviderFinalizeMilliseconds();
        return true;
    };
    std::exception_ptr failure;
    try {
        std::string transcript = co_await raceFinish(session, sleeps, "Speech provider");
        settle();
        if (noted.attachedProvider) {
            std::shared_ptr<SpeechProvider> provider = noted.attachedProvider;
            noted.speechCostUSD = co_await provider->reportedCostUSD();
        }
        co_return transcript;
    } catch (...) {
        failure = std::current_exception();
    }
    if (isCancellation(failure) || host.expired())
        throw CancellationError();
    std::set<std::string> failed;
    std::string failedName = "The speech engine";
    if (const auto active = noted.pipeline->activeModel()) {
        failed.insert(active->id);
        failedName = active->displayName;
    }
    co_await session->recording().connectFallback(
        host, failure, takeFallbackCause(failedName, failure, false), failed, token);
    ensureFinalizing(host, *session, token);
    std::string transcript = co_await raceFinish(session, sleeps, "Fallback speech provider");
    settle();
    if (noted.attachedProvider) {
        std::shared_ptr<SpeechProvider> provider = noted.attachedProvider;
        noted.speechCostUSD = co_await provider->reportedCostUSD();
    }
    ensureFinalizing(host, *session, token);
    co_return transcript;
}

} // namespace tolvane
