// Securing the audio of a dictation that cannot finish: the failure path, the recovery audio
// queue's saves and its retry loop, and the recovery coordinator the controller owns.
#include "dictation/DictationController.h"

#include <algorithm>

#include "base/async/Cancellation.h"
#include "base/Enum.h"
#include "base/Log.h"
#include "dictation/PersistedRecoveryCoordinator.h"
#include "dictation/RecoveryAudioQueue.h"
#include "model/ModelCatalog.h"
#include "model/WendralError.h"
#include "platform/SecretStore.h"
#include "storage/CryptoVault.h"
#include "storage/DatabaseError.h"
#include "storage/LocalStore.h"

namespace tolvane {

namespace {

constexpr std::string_view safelyStoredNotice = "Encrypted recovery audio is safely stored on this computer.";

} // namespace

RecoveryAudioQueue& DictationController::recoveryAudioQueue() {
    if (!recoveryAudioQueue_) {
        std::shared_ptr<LocalStore> store = services_.store;
        recoveryAudioQueue_ = std::make_shared<RecoveryAudioQueue>(
            [store](const CapturedAudioSession& audio, const std::string& modelID) {
                store->history().saveRecoverableFailure(audio, modelID, [](const std::string& id) {
                    const auto* model = catalog::speechModel(id);
                    return model ? std::optional<SpeechModelDescriptor>(*model) : std::nullopt;
                });
            },
            [store](const DictationResult& row) {
                auto& history = store->history();
                const auto encoded = history.encodeDictation(row);
                history.insertDictation(row, encoded);
            },
            RowSealing{
                [store](const DictationResult& row) { return store->history().encodeDictation(row); },
                [store](const Bytes& sealedText) {
                    return store->vault().openText(sealedText, CryptoVault::KeyPurpose::transcript);
                },
                [store](const DictationResult& row, const EncodedDictation& sealed) {
                    store->history().insertDictation(row, sealed);
                }});
    }
    return *recoveryAudioQueue_;
}

void DictationController::updateHistoryPaused() {
    setHistoryPaused(recoveryAudioQueue_ && recoveryAudioQueue_->sealedRowCount() > 0);
}

std::string DictationController::selectedSpeechModelID() const {
    const auto* selected = catalog::speechModel(services_.preferences->speechModelID());
    return selected ? selected->id : catalog::productionSpeechModels().front().id;
}

void DictationController::setRecoverySessionIDsAwaitingReset(std::set<Uuid> ids) {
    assign(Field::recoverySessionIDsAwaitingReset, recoverySessionIDsAwaitingReset_, std::move(ids));
}

bool DictationController::saveRecoveryAudio(const CapturedAudioSession& audio, const std::string& modelID) {
    const bool saved = recoveryAudioQueue().save(audio, modelID);
    auto awaiting = recoverySessionIDsAwaitingReset_;
    if (saved) {
        awaiting.erase(audio.id);
        setRecoverySessionIDsAwaitingReset(std::move(awaiting));
    } else {
        awaiting.insert(audio.id);
        setRecoverySessionIDsAwaitingReset(std::move(awaiting));
        startRecoveryRetryLoop();
    }
    return saved;
}

bool DictationController::hasPendingRecoveryAudio() const {
    return recoveryAudioQueue_ && !recoveryAudioQueue_->pending.empty();
}

bool DictationController::holdsUnsavedRecording() const {
    return recoveryAudioQueue_ && recoveryAudioQueue_->holdsRecordings();
}

bool DictationController::retryPendingRecoveryAudio() {
    RecoveryAudioQueue& queue = recoveryAudioQueue();
    const std::size_t before = queue.pending.size();
    const bool empty = queue.retryPending();
    // Stored entries are rows in History now (a sealed recording's own, or a held one).
    if (queue.pending.size() < before)
        notifyHistoryChanged();
    updateHistoryPaused();
    return empty;
}

QCoro::Task<void> DictationController::handleSessionFailure(std::shared_ptr<Take> session,
                                                            std::exception_ptr error) {
    if (session)
        co_await session->ends().failLive(takeHost_, std::move(error));
}

// ---- The retry loop ----

void DictationController::clearRecoveryRetry() {
    if (recoveryRetryTask_)
        recoveryRetryTask_->cancel();
    assign(Field::recoveryRetryTask, recoveryRetryTask_, std::nullopt);
    assign(Field::recoveryRetryGeneration, recoveryRetryGeneration_, std::nullopt);
}

QCoro::Task<void> DictationController::runRecoveryRetryLoop(QPointer<DictationController> self,
                                                            Uuid generation, bool immediately,
                                                            std::stop_token token) {
    if (!self)
        co_return;
    std::shared_ptr<SleepSource> sleeps = self->services_.sleeps;
    std::optional<bool> stored;
    int attempts = 0;
    if (!token.stop_requested() && self->hasPendingRecoveryAudio()) {
        std::chrono::nanoseconds pause = immediately ? std::chrono::nanoseconds(0) : recoveryRetryPause(0);
        while (true) {
            try {
                co_await sleeps->sleepFor(pause, token);
            } catch (const CancellationError&) {
                co_return;
            }
            if (!self || self->recoveryRetryGeneration_ != generation)
                co_return;
            // Every turn asks the secret store again, off the event loop: a prompt dismissed
            // once is remembered so each row does not prompt anew, not for the rest of the run.
            // Once the keys are loaded the seal below never reaches the store.
            std::shared_ptr<LocalStore> store = self->services_.store;
            if (store && !store->vault().holdsEveryKey()) {
                try {
                    co_await store->vault().warmUp(true);
                } catch (const std::exception&) {
                    // The seal below meets the same refusal and the loop waits for its next turn.
                }
                if (!self || self->recoveryRetryGeneration_ != generation || token.stop_requested())
                    co_return;
            }
            stored = self->retryPendingRecoveryAudio();
            if (token.stop_requested())
                break;
            attempts = std::min(attempts, 4) + 1;
            if (!self->hasPendingRecoveryAudio() || *stored)
                break;
            pause = recoveryRetryPause(attempts);
        }
    }
    if (token.stop_requested() || !self || self->recoveryRetryGeneration_ != generation)
        co_return;
    const bool everythingStored = stored.value_or(false) || !self->hasPendingRecoveryAudio();
    self->assign(Field::recoveryRetryTask, self->recoveryRetryTask_, std::nullopt);
    self->assign(Field::recoveryRetryGeneration, self->recoveryRetryGeneration_, std::nullopt);
    if (!everythingStored)
        co_return;
    self->setLastNotice(std::string(safelyStoredNotice));
    const std::optional<Uuid> current = self->currentSessionID();
    if (current && self->recoverySessionIDsAwaitingReset_.count(*current))
        co_await self->tearDownSession(current);
    if (self)
        self->setRecoverySessionIDsAwaitingReset({});
}

// ---- The recovery coordinator ----

std::shared_ptr<PersistedRecoveryCoordinator> DictationController::persistedRecoveryCoordinator() {
    if (persistedRecoveryCoordinator_)
        return persistedRecoveryCoordinator_;
    QPointer<DictationController> self(this);
    std::shared_ptr<SpeechProviderSource> speech = services_.speechFactory;
    std::shared_ptr<DictationPreferences> preferences = services_.preferences;

    PersistedRecoveryCoordinator::Services services;
    services.store = services_.store;
    services.providerBuilder = [speech](const std::string& modelID) { return speech->makeProvider(modelID); };
    services.fallbackModelIDs = [preferences] {
        const auto* selected = catalog::speechModel(preferences->speechModelID());
        std::vector<std::string> ids{selected ? selected->id : catalog::productionSpeechModels().front().id};
        const auto order = preferences->fallbackOrder();
        ids.insert(ids.end(), order.begin(), order.end());
        return ids;
    };
    services.localOnly = [preferences] { return preferences->localOnly(); };
    // A finishing take may still be on the local engine, which serves one take at a time.
    services.liveDictationIsActive = [self] {
        return self && (self->isLive() || self->currentSessionID() || !self->finishingTakes_.empty());
    };
    services.clock = services_.clock;

    persistedRecoveryCoordinator_ = PersistedRecoveryCoordinator::make(std::move(services));
    persistedRecoveryCoordinator_->onHistoryChanged = [self] {
        if (self)
            self->notifyHistoryChanged();
    };
    persistedRecoveryCoordinator_->onNotice = [self](const std::string& notice) {
        if (self)
            self->setLastNotice(notice);
    };
    return persistedRecoveryCoordinator_;
}

void DictationController::resumeRecoveryAfterDictation() {
    if (persistedRecoveryCoordinator_)
        persistedRecoveryCoordinator_->dictationEnded();
}

void DictationController::interruptRecoveryForDictation() {
    if (persistedRecoveryCoordinator_)
        persistedRecoveryCoordinator_->yieldToDictation();
}

DictationController::RecoveryPassGuard::~RecoveryPassGuard() {
    if (*coordinator)
        (*coordinator)->yieldToDictation();
}

QCoro::Task<void> DictationController::stopRecoveryForDictation() {
    if (!persistedRecoveryCoordinator_)
        co_return;
    std::shared_ptr<PersistedRecoveryCoordinator> coordinator = persistedRecoveryCoordinator_;
    co_await coordinator->stop();
}

} // namespace tolvane
