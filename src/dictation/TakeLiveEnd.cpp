// How the live take ends by its own steps: let go of when cancelled, discarded or ended with
// nothing said; landed once its text and row are done; failed after its release. Each step holds
// the take itself and reaches the controller only through the ports it uses, held weakly and never
// across a wait: a step that resumes after the controller has gone tells nobody and stops.
#include "dictation/Take.h"

#include <utility>

#include "base/async/Cancellation.h"
#include "dictation/RecoveryAudioQueue.h"
#include "dictation/TakeReach.h"
#include "model/WendralError.h"

namespace tolvane {

namespace {

constexpr std::string_view savedSuffix =
    " Encrypted recovery audio was saved on this computer and expires in 24 hours.";

} // namespace

void Take::dropOnCancel() {
    insertionTurn.resolve();
    pendingReleaseInstant.reset();
    audio.reset();
}

void Take::dropOnDiscard() {
    advance(TakeEvent::cancel);
    audio.reset();
}

void Take::stopDisplayTasks() const {
    for (const auto* task : {&partialTask, &elapsedTask})
        if (*task)
            (*task)->cancel();
}

QCoro::Task<void> Take::cancelEngine() {
    // Its own hold on the engine: the take may be let go of while the engine cancels.
    std::shared_ptr<StreamingProviderSession> engine = pipeline;
    if (engine)
        co_await engine->cancel();
}

std::optional<CapturedAudioSession> Take::takeRecordingBack() {
    return std::exchange(audio, std::nullopt);
}

QCoro::Task<void> Take::letGo(TakeReach<TakeInsertionPort, TakeToolsPort> host) {
    std::shared_ptr<Take> take = shared_from_this();
    std::shared_ptr<TakeMicrophone> capture;
    if (const auto told = host.lock()) {
        told->insertion().releaseInsertionReceipt(take->sessionID());
        capture = told->tools().audioCapture;
    }
    if (capture)
        co_await capture->discardCapture();
    if (take->pipeline) {
        std::shared_ptr<StreamingProviderSession> pipeline = take->pipeline;
        co_await pipeline->cancel();
    }
}

QCoro::Task<void>
Take::finish(TakeReach<TakeNoticePort, TakeInsertionPort, TakeLivePort, TakeToolsPort> host) {
    std::shared_ptr<Take> take = shared_from_this();
    const Uuid sessionID = take->sessionID();
    if (take->handedOver()) {
        std::optional<QCoro::Task<void>> ending;
        if (const auto told = host.lock(); told && told->live().ownsTake(*take))
            ending = take->endFinishing(host);
        if (ending)
            co_await std::move(*ending);
        co_return;
    }
    std::shared_ptr<TakeMicrophone> capture;
    {
        const auto told = host.lock();
        if (!told || !told->live().isCurrentSession(*take))
            co_return;
        // A take another engine wrote says so every time, not only when something else is told.
        if (!take->fallbackTold) {
            if (const std::string fallback = take->fallbackSentence(); !fallback.empty()) {
                const bool inField = take->initialInsertionOutcome &&
                                     reachedField(*take->initialInsertionOutcome) && !take->withholdsInsertion;
                told->notice().noteTakeEnding(fallback, inField);
                take->fallbackTold = true;
            }
        }
        take->advance(TakeEvent::land);
        take->insertionTurn.resolve();
        take->audio.reset();
        if (!take->preservesReceiptForPostprocessing && !take->preservesReceiptForUltraOffer)
            told->insertion().releaseInsertionReceipt(sessionID);
        capture = told->tools().audioCapture;
    }
    co_await capture->discardCapture();
    // Only the engine is let go from here, which a local engine may take a while over: a press
    // meanwhile hands this take over rather than wait for it.
    take->advance(TakeEvent::closeEngine);
    if (take->pipeline) {
        std::shared_ptr<StreamingProviderSession> pipeline = take->pipeline;
        co_await pipeline->close();
    }
    const auto told = host.lock();
    if (!told)
        co_return;
    if (take->handedOver()) {
        take->logFinishingOutcome(told->tools().clock->now());
        told->insertion().letFinishingTakeGo(sessionID);
        co_return;
    }
    told->live().liveTakeLanded(sessionID);
}

QCoro::Task<void> Take::failLive(TakeReach<TakeHistoryPort, TakeRecoveryPort, TakeNoticePort,
                                           TakeInsertionPort, TakeLivePort, TakeToolsPort>
                                     host,
                                 std::exception_ptr error, std::optional<CapturedAudioSession> recording) {
    std::shared_ptr<Take> take = shared_from_this();
    if (recording)
        take->audio = std::move(recording);
    const Uuid sessionID = take->sessionID();
    const std::string description = takeErrorText(error);
    std::shared_ptr<TakeMicrophone> capture;
    {
        const auto told = host.lock();
        if (!told || !told->live().isCurrentSession(*take))
            co_return;
        take->advance(TakeEvent::fail);
        take->insertionTurn.resolve();
        take->abortSpeculativeCleanup(SpeculationOutcome::aborted);

        // A take in which nothing was said is nothing to keep: an engine that found no words in
        // it was right, and a retry would only find none again.
        const bool nothingSaid = isEmptyTranscript(error) && take->audio && !holdsSpeech(*take->audio);
        // An engine cut short by its deadline still says what it heard by then; the row keeps
        // that beside the audio that recovery will transcribe whole.
        std::string heard;
        try {
            std::rethrow_exception(error);
        } catch (const TranscriptCutShortError& cut) {
            heard = cut.partialText();
        } catch (...) {
        }
        // A recording without a single sample is no audio: there is nothing to keep or retry.
        if (take->audio && hasRecordedAudio(*take->audio) && !nothingSaid) {
            const bool saved = told->recovery().saveRecoveryAudio(*take->audio, take->actualSpeechModelID);
            take->writeInterruptionRow(*told,
                                       saved ? RecoverabilityState::audioEncryptedForRetry
                                             : RecoverabilityState::textSaved,
                                       heard);
            told->notice().setLastNotice(description +
                                         std::string(saved ? savedSuffix : heldRecordingSuffix));
        } else {
            told->notice().setLastNotice(description);
        }
        take->audio.reset();
        told->insertion().releaseInsertionReceipt(sessionID);
        capture = told->tools().audioCapture;
    }
    if (std::shared_ptr<StreamingProviderSession> pipeline = take->pipeline)
        co_await pipeline->cancel();
    if (host.expired())
        co_return;
    co_await capture->discardCapture();
    std::optional<QCoro::Task<void>> showing;
    if (const auto told = host.lock())
        showing = told->live().showFailureThenTearDown(description, sessionID);
    if (showing)
        co_await std::move(*showing);
}

} // namespace tolvane
