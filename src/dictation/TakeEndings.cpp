// How a take ends once it no longer is the live one: finished beside the next take, failed there,
// or secured at a sleep or a quit before its final transcript came. Each step holds the take itself
// and reaches the controller only through the ports it uses, held weakly: a step that resumes after
// the controller has gone tells nobody and stops.
#include "dictation/Take.h"

#include <cmath>
#include <cstdio>

#include "base/async/TaskHandle.h"
#include "dictation/RecoveryAudioQueue.h"
#include "dictation/TakeReach.h"
#include "model/ModelCatalog.h"

namespace tolvane {

std::string Take::fallbackSentence() const {
    if (!fallbackCause || actualSpeechModelID == request.speechModelID)
        return {};
    const auto* served = catalog::speechModel(actualSpeechModelID);
    const std::string name = served ? served->displayName : actualSpeechModelID;
    return name + " wrote this dictation because " + *fallbackCause + ".";
}

QCoro::Task<void> Take::endFinishing(TakeReach<TakeNoticePort, TakeInsertionPort, TakeToolsPort> host) {
    std::shared_ptr<Take> take = shared_from_this();
    take->insertionTurn.resolve();
    {
        // Let go before the wait below: a host held across it would outlive its controller.
        const auto told = host.lock();
        if (told && !take->fallbackTold) {
            if (const std::string fallback = take->fallbackSentence(); !fallback.empty()) {
                take->fallbackTold = true;
                told->notice().noteFinishingTakeEnding(fallback, true);
            }
        }
        take->advance(TakeEvent::land);
        take->audio.reset();
        if (told) {
            if (!take->preservesReceiptForPostprocessing && !take->preservesReceiptForUltraOffer)
                told->insertion().releaseInsertionReceipt(take->sessionID());
            take->logFinishingOutcome(told->tools().clock->now());
        }
    }
    if (std::shared_ptr<StreamingProviderSession> pipeline = take->pipeline)
        co_await pipeline->close();
    if (const auto told = host.lock())
        told->insertion().letFinishingTakeGo(take->sessionID());
}

QCoro::Task<void> Take::failFinishing(
    TakeReach<TakeHistoryPort, TakeRecoveryPort, TakeNoticePort, TakeInsertionPort, TakeToolsPort> host,
    std::string description) {
    std::shared_ptr<Take> take = shared_from_this();
    take->advance(TakeEvent::keepForRecovery);
    take->insertionTurn.resolve();
    if (const auto told = host.lock()) {
        // Whatever of it stands in the field stays; the recording keeps the rest for recovery
        // into History. A live take keeps the pill (the menu says what became of this one);
        // with none, the pill says it.
        take->keepRecordingForRecovery(*told);
        told->notice().noteFinishingTakeEnding(description, take->initialInsertionOutcome &&
                                                                reachedField(*take->initialInsertionOutcome));
        told->insertion().releaseInsertionReceipt(take->sessionID());
        take->logFinishingOutcome(told->tools().clock->now());
    }
    if (std::shared_ptr<StreamingProviderSession> pipeline = take->pipeline)
        co_await pipeline->cancel();
    if (const auto told = host.lock())
        told->insertion().letFinishingTakeGo(take->sessionID());
}

void Take::keepRecordingForRecovery(TakeRowPorts ports) {
    if (audio && hasRecordedAudio(*audio)) {
        const bool saved = ports.recovery.saveRecoveryAudio(*audio, actualSpeechModelID);
        writeInterruptionRow(ports, saved ? RecoverabilityState::audioEncryptedForRetry
                                         : RecoverabilityState::textSaved);
    }
    audio.reset();
}

void Take::stopForSecuring() {
    stopFinalization();
    advance(TakeEvent::keepForRecovery);
}

QCoro::Task<bool>
Take::secureFinishing(TakeReach<TakeHistoryPort, TakeRecoveryPort, TakeNoticePort, TakeInsertionPort> host,
                      std::shared_ptr<SleepSource> sleeps) {
    std::shared_ptr<Take> take = shared_from_this();
    if (sleeps)
        co_await take->awaitLanding(sleeps);
    const auto told = host.lock();
    if (!told)
        co_return false;
    take->insertionTurn.resolve();
    take->keepRecordingForRecovery(*told);
    told->insertion().releaseInsertionReceipt(take->sessionID());
    if (std::shared_ptr<StreamingProviderSession> pipeline = take->pipeline)
        TaskHandle::start([pipeline](std::stop_token) { return pipeline->cancel(); },
                          "finishing take's engine");
    co_return true;
}

std::string Take::fallbackToTell(const std::string& said) {
    if (fallbackTold)
        return {};
    std::string fallback = fallbackSentence();
    if (fallback.empty() || fallback == said)
        return {};
    fallbackTold = true;
    return fallback;
}

bool Take::keepInterruptedRecording(TakeRowPorts ports, CapturedAudioSession recording) {
    audio = std::move(recording);
    // The privacy checks passed when its record was armed: its audio is always kept.
    const bool saved = ports.recovery.saveRecoveryAudio(*audio, actualSpeechModelID);
    writeInterruptionRow(ports, saved ? RecoverabilityState::audioEncryptedForRetry
                                     : RecoverabilityState::textSaved);
    return saved;
}

std::string Take::leaveToJournal(const std::string& which) {
    const double seconds = audio ? audio->capturedDurationSeconds() : display().elapsedSeconds;
    const TakeJournal* journal = onDisk ? &onDisk->journal() : nullptr;
    if (onDisk) {
        // Whatever the process does on its way out, this journal stays for the next start.
        onDisk->audioEnded();
        TakeOnDisk::heldInMemory(sessionID());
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

void Take::dropFinishing() {
    stopFinalization();
    insertionTurn.resolve();
    audio.reset();
}

void Take::discardRecording(LocalStore& store) {
    TakeOnDisk::discard(store, sessionID());
    audio.reset();
}

} // namespace tolvane
