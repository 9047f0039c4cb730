// Securing the audio of a dictation that cannot finish: the recovery audio queue's saves and
// its retry loop, and the recovery coordinator the controller owns.
#include "dictation/RecoveryKeeper.h"

#include <algorithm>

#include "base/Log.h"
#include "base/async/Cancellation.h"
#include "dictation/PersistedRecoveryCoordinator.h"
#include "dictation/RecoveryAudioQueue.h"
#include "dictation/TakeOnDisk.h"
#include "model/ModelCatalog.h"
#include "storage/CryptoVault.h"
#include "storage/LocalStore.h"

namespace tolvane {

namespace {

constexpr std::string_view safelyStoredNotice = "Encrypted recovery audio is safely stored on this computer.";

} // namespace

RecoveryKeeper::RecoveryKeeper(Services services, Ties ties)
    : services_(std::move(services)), ties_(std::move(ties)) {}

RecoveryKeeper::~RecoveryKeeper() {
    if (retryTask_)
        retryTask_->cancel();
    // A recovery pass holds its coordinator while it runs: it stops when its owner goes.
    if (coordinator_)
        coordinator_->yieldToDictation();
}

RecoveryAudioQueue& RecoveryKeeper::recoveryAudioQueue() {
    if (!queue_) {
        std::shared_ptr<LocalStore> store = services_.store;
        queue_ = std::make_shared<RecoveryAudioQueue>(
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
            RowSealing{[store](const DictationResult& row) { return store->history().encodeDictation(row); },
                       [store](const Bytes& sealedText) {
                           return store->vault().openText(sealedText, CryptoVault::KeyPurpose::transcript);
                       },
                       [store](const DictationResult& row, const EncodedDictation& sealed) {
                           store->history().insertDictation(row, sealed);
                       }});
    }
    return *queue_;
}

void RecoveryKeeper::updateHistoryPaused() {
    ties_.setHistoryPaused(queue_ && queue_->sealedRowCount() > 0);
}

std::string RecoveryKeeper::selectedSpeechModelID() const {
    const auto* selected = catalog::speechModel(services_.preferences->speechModelID());
    return selected ? selected->id : catalog::productionSpeechModels().front().id;
}

void RecoveryKeeper::setSessionIDsAwaitingReset(std::set<Uuid> ids) {
    assign(Change::sessionIDsAwaitingReset, sessionIDsAwaitingReset_, std::move(ids));
}

bool RecoveryKeeper::saveRecoveryAudio(const CapturedAudioSession& audio, const std::string& modelID) {
    const bool saved = recoveryAudioQueue().save(audio, modelID);
    auto awaiting = sessionIDsAwaitingReset_;
    if (saved) {
        awaiting.erase(audio.id);
        setSessionIDsAwaitingReset(std::move(awaiting));
    } else {
        awaiting.insert(audio.id);
        setSessionIDsAwaitingReset(std::move(awaiting));
        startRecoveryRetryLoop();
    }
    return saved;
}

bool RecoveryKeeper::hasPendingRecoveryAudio() const {
    return queue_ && !queue_->pending.empty();
}

bool RecoveryKeeper::holdsUnsavedRecording() const {
    return queue_ && queue_->holdsRecordings();
}

bool RecoveryKeeper::retryPendingRecoveryAudio() {
    RecoveryAudioQueue& queue = recoveryAudioQueue();
    const std::size_t before = queue.pending.size();
    const bool empty = queue.retryPending();
    // Stored entries are rows in History now (a sealed recording's own, or a held one).
    if (queue.pending.size() < before)
        ties_.notifyHistoryChanged();
    updateHistoryPaused();
    return empty;
}

void RecoveryKeeper::dropRecordings() {
    if (queue_)
        queue_->dropRecordings();
}

void RecoveryKeeper::discardUnsaved() {
    clearRecoveryRetry();
    if (queue_) {
        // Said without a word of them: how many dictations History never got.
        if (const std::size_t rows = queue_->sealedRowCount(); rows > 0)
            Logger("dictation")
                .error(std::to_string(rows) +
                       " dictations held in memory for the database were not kept in History");
        // What the user discards stays discarded: no journal brings it back at the next start.
        for (const auto& entry : queue_->pending)
            TakeOnDisk::discard(*services_.store, entry.first);
        queue_->pending.clear();
    }
    updateHistoryPaused();
    setSessionIDsAwaitingReset({});
}

std::string RecoveryKeeper::waitingSummary() const {
    if (!queue_)
        return {};
    return queue_->describeWaiting([](const Uuid& id) { return TakeOnDisk::keptOnDisk(id); });
}

// ---- The retry loop ----

void RecoveryKeeper::startRecoveryRetryLoop(bool immediately) {
    if (!hasPendingRecoveryAudio())
        return;
    if (retryTask_) {
        if (!immediately)
            return;
        clearRecoveryRetry();
    }
    const Uuid generation = Uuid::random();
    assign(Change::retryGeneration, retryGeneration_, generation);
    QPointer<RecoveryKeeper> self(this);
    auto task = TaskHandle::start(
        [self, generation, immediately](std::stop_token token) {
            return runRetryLoop(self, generation, immediately, token);
        },
        "recovery retry");
    if (!task.isFinished())
        assign(Change::retryTask, retryTask_, task);
}

void RecoveryKeeper::clearRecoveryRetry() {
    if (retryTask_)
        retryTask_->cancel();
    assign(Change::retryTask, retryTask_, std::nullopt);
    assign(Change::retryGeneration, retryGeneration_, std::nullopt);
}

QCoro::Task<void> RecoveryKeeper::runRetryLoop(QPointer<RecoveryKeeper> self, Uuid generation,
                                               bool immediately, std::stop_token token) {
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
            if (!self || self->retryGeneration_ != generation)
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
                if (!self || self->retryGeneration_ != generation || token.stop_requested())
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
    if (token.stop_requested() || !self || self->retryGeneration_ != generation)
        co_return;
    const bool everythingStored = stored.value_or(false) || !self->hasPendingRecoveryAudio();
    self->assign(Change::retryTask, self->retryTask_, std::nullopt);
    self->assign(Change::retryGeneration, self->retryGeneration_, std::nullopt);
    if (!everythingStored)
        co_return;
    self->ties_.setLastNotice(std::string(safelyStoredNotice));
    const std::optional<Uuid> current = self->ties_.liveSessionID();
    if (current && self->sessionIDsAwaitingReset_.count(*current))
        self->ties_.tearDownLiveTake(*current);
    if (self)
        self->setSessionIDsAwaitingReset({});
}

// ---- The recovery coordinator ----

std::shared_ptr<PersistedRecoveryCoordinator> RecoveryKeeper::persistedRecoveryCoordinator() {
    if (coordinator_)
        return coordinator_;
    QPointer<RecoveryKeeper> self(this);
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
    services.liveDictationIsActive = [self] { return self && self->ties_.dictationActive(); };
    services.clock = services_.clock;

    coordinator_ = PersistedRecoveryCoordinator::make(std::move(services));
    coordinator_->onHistoryChanged = [self] {
        if (self)
            self->ties_.notifyHistoryChanged();
    };
    coordinator_->onNotice = [self](const std::string& notice) {
        if (self)
            self->ties_.setLastNotice(notice);
    };
    return coordinator_;
}

void RecoveryKeeper::resumeAfterDictation() {
    if (coordinator_)
        coordinator_->dictationEnded();
}

void RecoveryKeeper::interruptForDictation() {
    if (coordinator_)
        coordinator_->yieldToDictation();
}

QCoro::Task<void> RecoveryKeeper::stopForDictation() {
    if (!coordinator_)
        co_return;
    std::shared_ptr<PersistedRecoveryCoordinator> coordinator = coordinator_;
    co_await coordinator->stop();
}

} // namespace tolvane
