#include "dictation/DictationController.h"

#include "base/Text.h"
#include "base/async/Cancellation.h"
#include "dictation/RecoveryAudioQueue.h"
#include "dictation/WholeEarlyText.h"
#include "model/ModelCatalog.h"
#include "model/WendralError.h"
#include "speech/FinishAllowance.h"
#include "speech/SpeechOperationDeadline.h"

namespace tolvane {

namespace {

// Built outside the coroutine, as GCC 12 mishandles lambda temporaries in co_await expressions.
SpeechOperationDeadline::Operation<std::string> finishOperation(std::shared_ptr<StreamingProviderSession> pipeline) {
    return [pipeline](std::stop_token t) { return pipeline->finish(t); };
}

std::shared_ptr<FinishAllowance> allowanceFor(std::chrono::milliseconds finalizeTimeout,
                                              std::shared_ptr<StreamingProviderSession> pipeline) {
    return std::make_shared<FinishAllowance>(finalizeTimeout,
                                             [pipeline] { return pipeline->decodingBacklog(); });
}

} // namespace

// Once the fallback engine holds the take, the user's words are being transcribed again: the
// pill says so, rather than naming the engine as if it were still recording.
void DictationController::ensureFinalizing(const QPointer<DictationController>& self,
                                           const std::shared_ptr<ActiveSession>& session,
                                           std::stop_token token) {
    if (!self || token.stop_requested() || !self->ownsTake(*session))
        throw CancellationError();
    if (!session->finishing && self->state_.kind() != DictationState::Case::finalizing)
        self->transition(DictationState::finalizing());
}

void DictationController::finishCapture() {
    const ContinuousInstant release = services_.clock->now();
    // The key is up: a finishing take's paste may go now, before this take's own text.
    letKeyGo();
    if (pressAwaitingStop_) {
        // Its key went up before it could begin: it begins and ends at once, and is told.
        pressAwaitingStop_->released = true;
        return;
    }
    if (std::shared_ptr<ActiveSession> session = activeSession()) {
        if (currentSessionID() != session->sessionID() || session->releaseInstant)
            return;
        if (session->elapsedTask)
            session->elapsedTask->cancel();
        session->releaseInstant = release;
        session->volatileTranscriptAtRelease = session->partialText;
        if (session->latestPartial && session->latestPartial->text == session->partialText)
            session->partialAtRelease = session->latestPartial;
        if (session->captureReady)
            startFinalization(session);
        else
            session->pendingReleaseInstant = release;
        return;
    }
    // Key down may still wait (secure input, the privacy check) before the take has an
    // identity; the release is kept for arming, which ends the take with it.
    if (liveTake_ && (currentSessionID() || keyDownRunning()))
        liveTake_->pendingReleaseInstant = release;
}

void DictationController::startFinalization(std::shared_ptr<ActiveSession> session) {
    if (session->finalization || currentSessionID() != session->sessionID())
        return;
    QPointer<DictationController> self(this);
    auto task = TaskHandle::start(
        [self, session](std::stop_token token) { return runFinalization(self, session, token); }, "finalization");
    if (self && !task.isFinished())
        session->finalization = task;
}

QCoro::Task<void> DictationController::runFinalization(QPointer<DictationController> self,
                                                       std::shared_ptr<ActiveSession> session,
                                                       std::stop_token token) {
    std::exception_ptr failure;
    try {
        co_await self->finalizeSession(session, token);
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    if (isCancellation(failure) || !self || !self->ownsTake(*session))
        co_return;
    if (session->finishing) {
        co_await ActiveSession::failFinishing(session, self->takeHost_, errorText(failure));
        co_return;
    }
    co_await self->handleSessionFailure(session, failure);
}

QCoro::Task<void> DictationController::finalizeSession(std::shared_ptr<ActiveSession> session, std::stop_token token) {
    QPointer<DictationController> self(this);
    std::shared_ptr<ContinuousClockSource> clock = services_.clock;
    const auto ensure = [&self, &token, &session] {
        if (!self || token.stop_requested() || !self->ownsTake(*session))
            throw CancellationError();
    };
    ensure();
    const auto kind = self->state_.kind();
    if (kind != DictationState::Case::arming && kind != DictationState::Case::listening &&
        kind != DictationState::Case::fallback)
        throw CancellationError();
    // Released before its engine was ready (it may wait for a take still finishing): the
    // recording stops now all the same, so the next press can start its own at once, and the
    // engine gets every frame once it is there.
    std::optional<TaskHandle> connecting;
    if (kind == DictationState::Case::arming)
        connecting = session->connectionTask;
    // The release waits for the connection from here, the recording's stop running meanwhile.
    const ContinuousInstant waitStart = clock->now();
    self->transition(DictationState::finalizing());

    const std::string earlySource = session->volatileTranscriptAtRelease.value_or(session->partialText);
    session->timings.speculationOutcome = SpeculationOutcome::notStarted;

    const ContinuousInstant stopStart = clock->now();
    // Eager: the stop begins here, and the caret is read beside it.
    std::shared_ptr<AudioCaptureService> capture = self->services_.audioCapture;
    QCoro::Task<std::optional<CapturedAudioSession>> stopping = capture->stopCapture();
    const bool writes = !session->voiceEditSelection && !session->withholdsInsertion;
    std::shared_ptr<TextInsertionService> insertion = self->services_.insertion;
    // An earlier take's text still on its way moves the caret when it lands: this text then
    // follows it wherever the caret is at its turn, not where it stood now.
    const bool earlierOwed = writes && self->finishingTakes_.earlierInsertionOwed(*session);
    FocusedTargetRef target = session->target;
    std::optional<QCoro::Task<std::optional<InsertionAnchor>>> anchoring;
    if (writes)
        anchoring = insertion->anchorAt(target);
    // The recording is off the microphone before the caret's reads (a slow application answers
    // each in up to a second) are awaited: a press waiting for it records from its first word.
    std::optional<CapturedAudioSession> audio = co_await std::move(stopping);
    if (!self)
        throw CancellationError();
    // Kept on the record at once: a take handed over from here is secured from it.
    if (audio && !audio->frames.empty())
        session->audio = std::move(audio);
    session->captureStopped = true;
    if (session->onDisk)
        session->onDisk->audioEnded();
    if (self->pressAwaitingStop_)
        self->startPressAwaitingStop();
    if (anchoring) {
        std::optional<InsertionAnchor> anchor = co_await std::move(*anchoring);
        if (!self)
            throw CancellationError();
        if (!earlierOwed && !self->finishingTakes_.earlierInsertionOwed(*session))
            session->releaseAnchor = std::move(anchor);
    }

    // The partial goes in at once only when it heard the whole take: a text cut short would
    // stand in the field until the final replaced it, or for good once the user typed on.
    // Otherwise the final is written when it comes, where the caret stood now.
    if (writes && session->audio && session->partialAtRelease &&
        WholeEarlyText::holdsTheTake(*session->audio, *session->partialAtRelease)) {
        const bool verifiable = co_await insertion->canVerifyReplacement(session->target);
        if (self && self->services_.preferences->deferredPolishEnabled() && verifiable &&
            session->request.cleanupLevel != CleanupLevel::ultra) {
            const std::string early = text::trimmed(text::repairedUtf8(earlySource));
            if (!early.empty()) {
                std::string passed = rulePrePass(early, session->request.cleanupLevel, session->speculationRules,
                                               session->speculationSnippets, session->speculationLearnedRules,
                                               session->request.context.targetBundleIdentifier)
                                       .first;
                if (!passed.empty())
                    co_await ActiveSession::insertEarlyText(session, self->takeHost_, passed);
            }
        }
    }

    if (!self)
        throw CancellationError();
    if (session->withholdsInsertion && !session->audio) {
        // Ended by another key or a click before anything was recorded: nothing to keep or say.
        ensure();
        co_await ActiveSession::endUnspokenTake(session, self->takeHost_);
        co_return;
    }
    // A take ended by another key or a click is judged as a released one is: the engine's words
    // decide, and the recording's level only where it heard none. A quiet voice the level alone
    // would miss is kept.
    const bool chordOverQuiet = session->withholdsInsertion && !holdsSpeech(*session->audio);
    if (!session->audio)
        throw WendralError::emptyTranscript();
    session->audioDurationSeconds = session->audio->capturedDurationSeconds();
    session->timings.audioStopMilliseconds = millisecondsBetween(stopStart, clock->now());
    if (connecting) {
        try {
            co_await connecting->wait(token);
        } catch (const std::exception&) {
            // Its outcome is the session's, read below.
        }
        if (self)
            session->timings.releaseWaitForConnectionMilliseconds = millisecondsBetween(waitStart, clock->now());
        // A connection that failed has ended the take already, its recording secured.
        if (!self || session->isTerminating)
            throw CancellationError();
    }
    ensure();
    session->timings.captureMilliseconds = *session->audioDurationSeconds * 1000.0;

    std::string transcript;
    std::exception_ptr failure;
    try {
        transcript = co_await self->finalizeTranscript(session, token);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && (!chordOverQuiet || !isEmptyTranscript(failure)))
        std::rethrow_exception(failure);
    if (chordOverQuiet && (failure || text::trimmed(transcript).empty())) {
        // Nothing said, and the user was busy with a shortcut: nothing to keep, nothing to say.
        ensure();
        co_await ActiveSession::endUnspokenTake(session, self->takeHost_);
        co_return;
    }
    ensure();
    if (session->releaseInstant)
        session->timings.releaseToSpeechFinalMeasuredMilliseconds =
            millisecondsBetween(*session->releaseInstant, clock->now());
    if (session->voiceEditSelection && !session->withholdsInsertion) {
        session->audio.reset();
        SelectedTextSnapshot selection = *session->voiceEditSelection;
        co_await self->voiceEdit(transcript, selection, session->speculationRules, session, token);
        co_return;
    }
    co_await ActiveSession::continueWithTranscript(session, self->takeHost_, transcript, token);
}

QCoro::Task<std::string> DictationController::raceFinish(std::shared_ptr<ActiveSession> session,
                                                         std::string labelWithoutModel) {
    std::shared_ptr<StreamingProviderSession> pipeline = session->pipeline;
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
    std::shared_ptr<SleepSource> sleeps = services_.sleeps;
    std::string transcript =
        co_await SpeechOperationDeadline::run<std::string>(finish, deadline, label, sleeps, extension);
    co_return transcript;
}

QCoro::Task<std::string> DictationController::finalizeTranscript(std::shared_ptr<ActiveSession> session,
                                                                 std::stop_token token) {
    QPointer<DictationController> self(this);
    std::shared_ptr<ContinuousClockSource> clock = services_.clock;
    const ContinuousInstant t0 = clock->now();
    // What a finish that came back in time leaves behind, whichever engine gave it.
    const auto settle = [&self, &token, &session, &clock, t0]() -> bool {
        if (!self || token.stop_requested() || !self->ownsTake(*session) || session->isTerminating)
            throw CancellationError();
        session->timings.asrFinalizeMilliseconds = millisecondsBetween(t0, clock->now());
        session->timings.frameDrainMilliseconds = session->pipeline->lastFrameDrainMilliseconds();
        session->timings.providerFinalizeMilliseconds = session->pipeline->lastProviderFinalizeMilliseconds();
        return true;
    };
    std::exception_ptr failure;
    try {
        std::string transcript = co_await raceFinish(session, "Speech provider");
        settle();
        if (session->attachedProvider) {
            std::shared_ptr<SpeechProvider> provider = session->attachedProvider;
            session->speechCostUSD = co_await provider->reportedCostUSD();
        }
        co_return transcript;
    } catch (...) {
        failure = std::current_exception();
    }
    if (isCancellation(failure) || !self)
        throw CancellationError();
    std::set<std::string> failed;
    std::string failedName = "The speech engine";
    if (const auto active = session->pipeline->activeModel()) {
        failed.insert(active->id);
        failedName = active->displayName;
    }
    co_await self->connectFallbackProvider(session, failure, fallbackCause(failedName, failure, false), failed,
                                           token);
    ensureFinalizing(self, session, token);
    std::string transcript = co_await self->raceFinish(session, "Fallback speech provider");
    settle();
    if (session->attachedProvider) {
        std::shared_ptr<SpeechProvider> provider = session->attachedProvider;
        session->speechCostUSD = co_await provider->reportedCostUSD();
    }
    ensureFinalizing(self, session, token);
    co_return transcript;
}

} // namespace tolvane
