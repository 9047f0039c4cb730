// How a take ends once it no longer is the live one: finished beside the next take, failed there,
// or secured at a sleep or a quit before its final transcript came. Each step holds the take itself
// and reaches the controller only through the ports it uses, held weakly: a step that resumes after
// the controller has gone tells nobody and stops.
#include "dictation/TakeEnding.h"

#include "dictation/Take.h"

#include <cmath>
#include <cstdio>

#include "base/Error.h"
#include "base/async/Cancellation.h"
#include "base/async/TaskHandle.h"
#include "dictation/RecoveryAudioQueue.h"
#include "dictation/TakeReach.h"
#include "model/ModelCatalog.h"
#include "model/WendralError.h"

namespace tolvane {

std::string takeErrorText(const std::exception_ptr& error) {
    if (!error)
        return {};
    try {
        std::rethrow_exception(error);
    } catch (const CancellationError&) {
        return {};
    } catch (const std::exception& e) {
        return userMessageOf(e);
    } catch (...) {
        return WendralError::providerUnavailable().userMessage();
    }
}

QCoro::Task<void>
TakeEnding::endFinishing(TakeReach<TakeNoticePort, TakeInsertionPort, TakeToolsPort> host) const {
    std::shared_ptr<Take> take = take_.shared_from_this();
    TakeRecord& noted = take->record({});
    noted.insertionTurn.resolve();
    {
        // Let go before the wait below: a host held across it would outlive its controller.
        const auto told = host.lock();
        if (told && !noted.fallbackTold) {
            if (const std::string fallback = noted.fallbackSentence(); !fallback.empty()) {
                noted.fallbackTold = true;
                told->notice().noteFinishingTakeEnding(fallback, true);
            }
        }
        noted.advance(TakeEvent::land);
        noted.audio.reset();
        if (told) {
            if (!noted.preservesReceiptForPostprocessing && !noted.preservesReceiptForUltraOffer)
                told->insertion().releaseInsertionReceipt(take->sessionID());
            take->logFinishingOutcome(told->tools().clock->now());
        }
    }
    if (std::shared_ptr<StreamingProviderSession> pipeline = noted.pipeline)
        co_await pipeline->close();
    if (const auto told = host.lock())
        told->insertion().letFinishingTakeGo(take->sessionID());
}

QCoro::Task<void> TakeEnding::failFinishing(
    TakeReach<TakeHistoryPort, TakeRecoveryPort, TakeNoticePort, TakeInsertionPort, TakeToolsPort> host,
    std::string description) const {
    std::shared_ptr<Take> take = take_.shared_from_this();
    TakeRecord& noted = take->record({});
    noted.advance(TakeEvent::keepForRecovery);
    noted.insertionTurn.resolve();
    if (const auto told = host.lock()) {
        // Whatever of it stands in the field stays; the recording keeps the rest for recovery
        // into History. A live take keeps the pill (the menu says what became of this one);
        // with none, the pill says it.
        TakeEnding(*take).keepRecordingForRecovery(*told);
        told->notice().noteFinishingTakeEnding(description, noted.initialInsertionOutcome &&
                                                                reachedField(*noted.initialInsertionOutcome));
        told->insertion().releaseInsertionReceipt(take->sessionID());
        take->logFinishingOutcome(told->tools().clock->now());
    }
    if (std::shared_ptr<StreamingProviderSession> pipeline = noted.pipeline)
        co_await pipeline->cancel();
    if (const auto told = host.lock())
        told->insertion().letFinishingTakeGo(take->sessionID());
}

void TakeEnding::keepRecordingForRecovery(TakeRowPorts ports) const {
    TakeRecord& noted = take_.record({});
    if (noted.audio && hasRecordedAudio(*noted.audio)) {
        const bool saved = ports.recovery.saveRecoveryAudio(*noted.audio, noted.actualSpeechModelID);
        noted.writeInterruptionRow(ports, saved ? RecoverabilityState::audioEncryptedForRetry
                                                : RecoverabilityState::textSaved);
    }
    noted.audio.reset();
}

void TakeEnding::stopForSecuring() const {
    TakeRecord& noted = take_.record({});
    take_.stopFinalization();
    noted.advance(TakeEvent::keepForRecovery);
}

QCoro::Task<bool> TakeEnding::secureFinishing(
    TakeReach<TakeHistoryPort, TakeRecoveryPort, TakeNoticePort, TakeInsertionPort> host,
    std::shared_ptr<SleepSource> sleeps) const {
    std::shared_ptr<Take> take = take_.shared_from_this();
    TakeRecord& noted = take->record({});
    if (sleeps)
        co_await take->awaitLanding(sleeps);
    const auto told = host.lock();
    if (!told)
        co_return false;
    noted.insertionTurn.resolve();
    TakeEnding(*take).keepRecordingForRecovery(*told);
    told->insertion().releaseInsertionReceipt(take->sessionID());
    if (std::shared_ptr<StreamingProviderSession> pipeline = noted.pipeline)
        TaskHandle::start([pipeline](std::stop_token) { return pipeline->cancel(); },
                          "finishing take's engine");
    co_return true;
}

std::string TakeEnding::fallbackToTell(const std::string& said) const {
    TakeRecord& noted = take_.record({});
    if (noted.fallbackTold)
        return {};
    std::string fallback = noted.fallbackSentence();
    if (fallback.empty() || fallback == said)
        return {};
    noted.fallbackTold = true;
    return fallback;
}

bool TakeEnding::keepInterruptedRecording(TakeRowPorts ports, CapturedAudioSession recording) const {
    TakeRecord& noted = take_.record({});
    noted.audio = std::move(recording);
    // The privacy checks passed when its record was armed: its audio is always kept.
    const bool saved = ports.recovery.saveRecoveryAudio(*noted.audio, noted.actualSpeechModelID);
    noted.writeInterruptionRow(ports, saved ? RecoverabilityState::audioEncryptedForRetry
                                            : RecoverabilityState::textSaved);
    return saved;
}

std::string TakeEnding::leaveToJournal(const std::string& which) const {
    TakeRecord& noted = take_.record({});
    const double seconds =
        noted.audio ? noted.audio->capturedDurationSeconds() : take_.display().elapsedSeconds;
    const TakeJournal* journal = noted.onDisk ? &noted.onDisk->journal() : nullptr;
    if (noted.onDisk) {
        // Whatever the process does on its way out, this journal stays for the next start.
        noted.onDisk->audioEnded();
        TakeOnDisk::heldInMemory(take_.sessionID());
    }
    char shown[32];
    std::snprintf(shown, sizeof shown, "%.1f", std::round(seconds * 10) / 10);
    if (journal && !journal->holdsWholeTake() && journal->audioSecondsWritten() > 0) {
        char kept[32];
        std::snprintf(kept, sizeof kept, "%.1f", std::round(journal->audioSecondsWritten() * 10) / 10);
        return which + "'s journal stopped short: " + kept + " s of its " + shown +
               " s of audio wait in it for the next start, the rest is lost";
    }
    const bool journaled = journal && journal->holdsWholeTake();
    return which + "'s " + shown + " s of audio " +
           (journaled ? "wait in its journal for the next start" : "were held only in memory and are lost");
}

void TakeEnding::dropFinishing() const {
    TakeRecord& noted = take_.record({});
    take_.stopFinalization();
    noted.insertionTurn.resolve();
    noted.audio.reset();
}

void TakeEnding::discardRecording(LocalStore& store) const {
    TakeRecord& noted = take_.record({});
    TakeOnDisk::discard(store, take_.sessionID());
    noted.audio.reset();
}

} // namespace tolvane
