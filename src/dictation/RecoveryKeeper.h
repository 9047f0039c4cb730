#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include <QObject>
#include <QPointer>
#include <qcoro/qcorotask.h>

#include "base/Clock.h"
#include "base/Observed.h"
#include "base/Uuid.h"
#include "base/async/Sleep.h"
#include "base/async/TaskHandle.h"
#include "dictation/DictationPreferences.h"
#include "dictation/ProviderSources.h"
#include "model/CapturedAudio.h"

namespace tolvane {

class LocalStore;
class PersistedRecoveryCoordinator;
class RecoveryAudioQueue;

// What dictations left that the store could not take yet, and the work that gets it there:
// the recordings and rows held in memory (RecoveryAudioQueue), the loop that retries them, and
// the recovery coordinator that transcribes saved audio into History between dictations.
// Owned by the controller, which tells it when dictations begin and end. Main thread only.
class RecoveryKeeper final : public QObject {
public:
    // What the keeper changes that the controller's observers follow.
    enum class Change { retryTask, retryGeneration, sessionIDsAwaitingReset };
    // What it reaches of the program around it.
    struct Ties {
        std::function<void(Change)> changed;
        std::function<void(std::string)> setLastNotice;
        std::function<void()> notifyHistoryChanged;
        std::function<void(bool)> setHistoryPaused;
        // A dictation is live or still finishing: the local engine serves one at a time.
        std::function<bool()> dictationActive;
        // The live take's id, and its teardown once what it left is safely stored.
        std::function<std::optional<Uuid>()> liveSessionID;
        std::function<void(Uuid)> tearDownLiveTake;
    };
    struct Services {
        std::shared_ptr<LocalStore> store;
        std::shared_ptr<DictationPreferences> preferences;
        std::shared_ptr<SpeechProviderSource> speechFactory;
        std::shared_ptr<ContinuousClockSource> clock;
        std::shared_ptr<SleepSource> sleeps;
    };

    RecoveryKeeper(Services services, Ties ties);
    ~RecoveryKeeper() override;

    // True when sealed into the store; false when the audio is now held in memory for retries.
    bool saveRecoveryAudio(const CapturedAudioSession& audio, const std::string& modelID);
    bool hasPendingRecoveryAudio() const;
    bool holdsUnsavedRecording() const;
    // True when nothing is held only in memory any more.
    bool retryPendingRecoveryAudio();
    // `immediately`: the first attempt comes at once instead of after the first pause; a loop
    // already running is restarted so.
    void startRecoveryRetryLoop(bool immediately = false);
    void clearRecoveryRetry();
    // Follows the rows the database refused: History is paused while any waits.
    void updateHistoryPaused();
    // Sign-out: recordings go, rows that wait for their key stay (they are History).
    void dropRecordings();
    // What the user discards at a quit: nothing held in memory stays, and no journal brings it
    // back at the next start.
    void discardUnsaved();
    // What is held only in memory, by count ("2 dictations"); empty when nothing is.
    std::string waitingSummary() const;
    // The speech model the user chose, or the first production one.
    std::string selectedSpeechModelID() const;

    RecoveryAudioQueue& recoveryAudioQueue();
    std::shared_ptr<PersistedRecoveryCoordinator> persistedRecoveryCoordinator();
    void resumeAfterDictation();
    // Key down: empties the coordinator's pending triggers and cancels its pass, not waiting.
    void interruptForDictation();
    // Arming: waits until no recovery pass runs.
    QCoro::Task<void> stopForDictation();

    const std::optional<TaskHandle>& retryTask() const { return retryTask_; }
    const std::optional<Uuid>& retryGeneration() const { return retryGeneration_; }
    const std::set<Uuid>& sessionIDsAwaitingReset() const { return sessionIDsAwaitingReset_; }
    void setSessionIDsAwaitingReset(std::set<Uuid> ids);

private:
    static QCoro::Task<void> runRetryLoop(QPointer<RecoveryKeeper> self, Uuid generation, bool immediately,
                                          std::stop_token token);
    template <class T, class U> void assign(Change change, T& slot, U&& value) {
        assignObserved(slot, std::forward<U>(value), [&] { ties_.changed(change); });
    }

    const Services services_;
    const Ties ties_;
    std::shared_ptr<RecoveryAudioQueue> queue_;
    std::shared_ptr<PersistedRecoveryCoordinator> coordinator_;
    std::optional<TaskHandle> retryTask_;
    std::optional<Uuid> retryGeneration_;
    std::set<Uuid> sessionIDsAwaitingReset_;
};

} // namespace tolvane
