// How the live take ends by its own steps: let go of when cancelled, discarded or ended with
// nothing said; landed once its text and row are done; failed after its release. Each step holds
// the take itself and reaches the controller only through the ports it uses, held weakly and never
// across a wait: a step that resumes after the controller has gone tells nobody and stops.
#include "dictation/TakeEnding.h"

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

void TakeEnding::dropOnCancel() const {
    TakeRecord& noted = take_.record({});
    noted.insertionTurn.resolve();
    noted.pendingReleaseInstant.reset();
    noted.audio.reset();
}

void TakeEnding::dropOnDiscard() const {
    TakeRecord& noted = take_.record({});
    noted.advance(TakeEvent::cancel);
    noted.audio.reset();
}

void TakeEnding::stopDisplayTasks() const {
    TakeRecord& noted = take_.record({});
    for (const auto* task : {&noted.partialTask, &noted.elapsedTask})
        if (*task)
            (*task)->cancel();
}

QCoro::Task<void> TakeEnding::cancelEngine() const {
    TakeRecord& noted = take_.record({});
    // Its own hold on the engine: the take may be let go of while the engine cancels.
    std::shared_ptr<StreamingProviderSession> engine = noted.pipeline;
    if (engine)
        co_await engine->cancel();
}

void TakeEnding::passInsertionTurn() const {
    take_.record({}).insertionTurn.resolve();
}

void TakeEnding::dropRecording() const {
    take_.record({}).audio.reset();
}

std::optional<CapturedAudioSession> TakeEnding::takeRecordingBack() const {
    TakeRecord& noted = take_.record({});
    return std::exchange(noted.audio, std::nullopt);
}

QCoro::Task<void> TakeEnding::letGo(TakeReach<TakeInsertionPort, TakeToolsPort> host) const {
    std::shared_ptr<Take> take = take_.shared_from_this();
    TakeRecord& noted = take->record({});
    std::shared_ptr<TakeMicrophone> capture;
    if (const auto told = host.lock()) {
        told->insertion().releaseInsertionReceipt(take->sessionID());
        capture = told->tools().audioCapture;
    }
    if (capture)
        co_await capture->discardCapture();
    if (noted.pipeline) {
        std::shared_ptr<StreamingProviderSession> pipeline = noted.pipeline;
        co_await pipeline->cancel();
    }
}

QCoro::Task<void>
TakeEnding::finish(TakeReach<TakeNoticePort, TakeInsertionPort, TakeLivePort, TakeToolsPort> host) const {
    std::shared_ptr<Take> take = take_.shared_from_this();
    TakeRecord& noted = take->record({});
    const Uuid sessionID = take->sessionID();
    if (take->handedOver()) {
        std::optional<QCoro::Task<void>> ending;
        if (const auto told = host.lock(); told && told->live().ownsTake(*take))
            ending = TakeEnding(*take).endFinishing(host);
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
        if (!noted.fallbackTold) {
            if (const std::string fallback = noted.fallbackSentence(); !fallback.empty()) {
                const bool inField = noted.initialInsertionOutcome &&
                                     reachedField(*noted.initialInsertionOutcome) &&
                                     !noted.withholdsInsertion;
                told->notice().noteTakeEnding(fallback, inField);
                noted.fallbackTold = true;
            }
        }
        noted.advance(TakeEvent::land);
        noted.insertionTurn.resolve();
        noted.audio.reset();
        if (!noted.preservesReceiptForPostprocessing && !noted.preservesReceiptForUltraOffer)
            told->insertion().releaseInsertionReceipt(sessionID);
        capture = told->tools().audioCapture;
    }
    co_await capture->discardCapture();
    // Only the engine is let go from here, which a local engine may take a while over: a press
    // meanwhile hands this take over rather than wait for it.
    noted.advance(TakeEvent::closeEngine);
    if (noted.pipeline) {
        std::shared_ptr<StreamingProviderSession> pipeline = noted.pipeline;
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

QCoro::Task<void> TakeEnding::failLive(TakeReach<TakeHistoryPort, TakeRecoveryPort, TakeNoticePort,
                                                 TakeInsertionPort, TakeLivePort, TakeToolsPort>
                                           host,
                                       std::exception_ptr error,
                                       std::optional<CapturedAudioSession> recording) const {
    std::shared_ptr<Take> take = take_.shared_from_this();
    TakeRecord& noted = take->record({});
    if (recording)
        noted.audio = std::move(recording);
    const Uuid sessionID = take->sessionID();
    const std::string description = takeErrorText(error);
    std::shared_ptr<TakeMicrophone> capture;
    {
        const auto told = host.lock();
        if (!told || !told->live().isCurrentSession(*take))
            co_return;
        noted.advance(TakeEvent::fail);
        noted.insertionTurn.resolve();

        // A take in which nothing was said is nothing to keep: an engine that found no words in
        // it was right, and a retry would only find none again.
        const bool nothingSaid = isEmptyTranscript(error) && noted.audio && !holdsSpeech(*noted.audio);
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
        if (noted.audio && hasRecordedAudio(*noted.audio) && !nothingSaid) {
            const bool saved = told->recovery().saveRecoveryAudio(*noted.audio, noted.actualSpeechModelID);
            noted.writeInterruptionRow(
                *told, saved ? RecoverabilityState::audioEncryptedForRetry : RecoverabilityState::textSaved,
                heard);
            told->notice().setLastNotice(description +
                                         std::string(saved ? savedSuffix : TakeRecord::heldRecordingSuffix));
        } else {
            told->notice().setLastNotice(description);
        }
        noted.audio.reset();
        told->insertion().releaseInsertionReceipt(sessionID);
        capture = told->tools().audioCapture;
    }
    if (std::shared_ptr<StreamingProviderSession> pipeline = noted.pipeline)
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
