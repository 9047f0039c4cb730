#include "dictation/DictationController.h"

#include <algorithm>

#include "model/Keyterms.h"
#include "model/ModelCatalog.h"
#include "platform/SecretStore.h"
#include "storage/DatabaseError.h"
#include "storage/LocalStore.h"

namespace tolvane {

namespace {

QCoro::Task<void> showHeldBack(QPointer<DictationController> self, CleanupLevel level) {
    if (self)
        co_await self->showPolishHeldBack(level);
}

Decimal decimalOf(double value) {
    return Decimal::fromDouble(value).value_or(Decimal(0));
}

} // namespace

DictationResult DictationController::makeDictationResult(const ActiveSession& session, std::string rawText,
                                                         std::string finalText, InsertionOutcome outcome,
                                                         RecoverabilityState recoverability) const {
    DictationResult result;
    result.id = session.request.sessionID;
    result.createdAt = session.request.startedAt;
    result.targetBundleIdentifier = session.request.context.targetBundleIdentifier;
    result.providerTrace = session.traces;
    result.timings = session.timings;
    result.timings.recordWordCounts(rawText, finalText);
    result.rawText = std::move(rawText);
    result.finalText = std::move(finalText);
    result.insertionOutcome = outcome;
    result.recoverabilityState = recoverability;
    if (session.audioDurationSeconds)
        result.audioDurationSeconds = *session.audioDurationSeconds;
    else if (session.audio)
        result.audioDurationSeconds = session.audio->capturedDurationSeconds();
    result.speechModelID = session.actualSpeechModelID;
    result.cleanupModelID = session.actualCleanupModelID;
    result.cleanupLevel = session.request.cleanupLevel;
    result.cleanupOutcome = session.cleanupOutcome;
    if (session.request.writingProfile)
        result.writingProfileID = session.request.writingProfile->id;
    result.operation = session.voiceEditSelection ? DictationOperation::voiceEdit : DictationOperation::dictation;

    const Decimal cleanupCost = session.cleanupCostUSD.value_or(Decimal(0));
    Decimal speechCost(0);
    if (session.speechCostUSD) {
        speechCost = *session.speechCostUSD;
    } else if (const auto* model = catalog::speechModel(session.actualSpeechModelID);
               model && model->pricePerAudioHourUSD) {
        const double finalizeSeconds = session.timings.asrFinalizeMilliseconds.value_or(0) / 1000.0;
        const double audioSeconds = result.audioDurationSeconds;
        const Decimal price = *model->pricePerAudioHourUSD;
        if (model->provider == "AssemblyAI") {
            const Decimal surcharge = sanitizedKeyterms(speechKeyterms(session)).empty()
                                          ? Decimal(0)
                                          : *Decimal::parse("0.04");
            const Decimal seconds = decimalOf(std::max(audioSeconds + finalizeSeconds, 0.0));
            speechCost = (price + surcharge) * seconds / Decimal(3600);
        } else {
            double billed = model->billingBasis == BillingBasis::sessionHour ? audioSeconds + finalizeSeconds
                                                                              : audioSeconds;
            billed = std::max(billed, 0.0);
            speechCost = price * decimalOf(billed / 3600.0);
        }
    }
    result.estimatedCostUSD = speechCost + cleanupCost;
    return result;
}

bool DictationController::storeFirstRecord(const DictationResult& record, const ActiveSession& session) {
    auto& history = services_.store->history();
    std::optional<EncodedDictation> encoded;
    try {
        encoded = history.encodeDictation(record);
        history.insertDictation(record, *encoded);
    } catch (const KeychainError& refusal) {
        // The text is in the field already; its row must not wait on the event loop for the
        // keyring, nor be lost because the keyring is not open yet.
        holdHistoryRow(record, session, refusal);
        return false;
    } catch (const DatabaseError& failure) {
        // A full disk, a file someone else holds or a damaged one says nothing about the
        // words, which are where they went: the row waits for the database, and no later
        // press waits for it. Any other refusal fails the take, which keeps its recording.
        if (failure.kind() == DatabaseError::Kind::failed || !encoded)
            throw;
        holdRowRefusedByDatabase(record, session, failure, *encoded);
        return false;
    }
    TakeOnDisk::decided(record.id);
    // The database takes rows again: those that waited for it go in now, not at the retry
    // loop's next turn, which may be a minute away.
    if (hasPendingRecoveryAudio() && !holdsUnsavedRecording())
        retryPendingRecoveryAudio();
    return true;
}

QCoro::Task<void> DictationController::finishSession(Uuid sessionID) {
    if (std::shared_ptr<ActiveSession> finishing = finishingTakes_.find(sessionID)) {
        co_await ActiveSession::endFinishing(finishing, takeHost_);
        co_return;
    }
    if (currentSessionID() != sessionID || !activeSession())
        co_return;
    QPointer<DictationController> self(this);
    std::shared_ptr<ActiveSession> session = activeSession();
    // A take another engine wrote says so every time, not only when something else is told.
    if (!session->fallbackTold) {
        if (const std::string fallback = session->fallbackSentence(); !fallback.empty()) {
            const bool inField = session->initialInsertionOutcome && reachedField(*session->initialInsertionOutcome) &&
                                 !session->withholdsInsertion;
            noteTakeEnding(fallback, inField);
            session->fallbackTold = true;
        }
    }
    session->isTerminating = true;
    session->insertionTurn.resolve();
    session->audio.reset();
    if (!session->preservesReceiptForPostprocessing && !session->preservesReceiptForUltraOffer)
        releaseInsertionReceipt(sessionID);
    std::shared_ptr<AudioCaptureService> capture = services_.audioCapture;
    co_await capture->discardCapture();
    // Only the engine is let go from here, which a local engine may take a while over: a press
    // meanwhile hands this take over rather than wait for it.
    session->closingEngine = true;
    if (session->pipeline) {
        std::shared_ptr<StreamingProviderSession> pipeline = session->pipeline;
        co_await pipeline->close();
    }
    if (self && session->finishing) {
        self->logSessionOutcome(session.get());
        self->finishingTakes_.drop(sessionID);
        co_return;
    }
    if (!self || self->currentSessionID() != sessionID)
        co_return;
    self->resetSessionFields(false);
    self->tryTransition(DictationState::idle());
    if (auto refusal = self->pendingRefusalNotice_) {
        self->setPendingRefusalNotice(std::nullopt);
        // Shown at once, so a refusal never waits for the next dictation to surface.
        const CleanupLevel level = refusal->level;
        self->startDetached("polish held back", [self, level](std::stop_token) { return showHeldBack(self, level); });
    }
}

} // namespace tolvane
