#include "app/AppModel.h"

#include <exception>

#include <QCoreApplication>
#include <QtConcurrent/QtConcurrentRun>

#include "storage/StoreWorkers.h"
#include <qcoro/qcorofuture.h>

#include "app/AppPreferences.h"
#include "app/ModifierShortcutMonitor.h"
#include "app/PermissionCenter.h"
#include "base/Enum.h"
#include "base/Log.h"
#include "base/audio/SpeechPresence.h"
#include "cloud/DeploymentConfiguration.h"
#include "dictation/DictationController.h"
#include "dictation/PersistedRecoveryCoordinator.h"
#include "dictation/TakeOnDiskSettler.h"
#include "platform/BundleInfo.h"
#include "platform/NetworkPathMonitor.h"
#include "platform/linux/instances/Relaunch.h"
#include "polish/Prewarm.h"
#include "speech/AppleSpeechProvider.h"
#include "speech/AudioCaptureService.h"
#include "storage/LocalStore.h"

namespace tolvane {

namespace {

const Logger& startLog() {
    static const Logger logger("app-start");
    return logger;
}

constexpr int prewarmAttempts = 3;

} // namespace

void AppModel::start() {
    if (started_)
        return;
    assign(Field::started, started_, true);

    if (const auto page = preferences().debugPage()) {
        if (const auto destination = enumFromRaw<DashboardDestination>(*page))
            setSelectedDestination(*destination);
    }

    permissions().refresh();
    if (permissions().microphone() == PermissionState::granted)
        audioCapture().prepare();
    if (services_.prepareCueSounds)
        services_.prepareCueSounds();

    // Warm-ups that the first dictation would otherwise wait for; none holds the model.
    startDetached("speech prewarm",
                  [self = QPointer(this)](std::stop_token) { return self->prewarmSpeechTranscriber(); });
    startDetached("store key warm-up", [self = QPointer(this), store = store_](std::stop_token) {
        return warmStoreKeys(self, store);
    });
    // Pure CPU work on process-wide tables; the pool thread outlives nothing of ours.
    (void)QtConcurrent::run([] { polish::prewarm(); });

    purgeExpiredRecoveryAudio();
    // An account deletion that could not remove its synced library finishes that first, off
    // the event loop: the key warm-up above is asking the secret store for the key it needs.
    refreshLocalData(0, true, preferences_->libraryUnlinkPending());
    refreshHistory(0);
    applyFirstStartShortcuts();
    configureShortcutMonitor();
    refreshAvailability();
    startDetached("account restore",
                  [self = QPointer(this)](std::stop_token) { return restoreAccountAtStart(self); });
    setUpSelectedSpeechModel();

    if (services_.network) {
        connect(services_.network.get(), &NetworkPathMonitor::pathUpdated, this,
                [this](NetworkPathStatus status) { handleRecoveryNetworkPath(status); });
        if (!services_.network->start())
            startLog().info("Saved dictations are not retried when the network returns: " +
                            services_.network->probe().reason);
    }
    installSleepHooks();
    startRecoveryWakeObserver();
    startMaintenanceLoop();
    startPermissionMonitor();

    // The body runs at once, while `self` is certainly alive.
    startDetached("launch recovery pass",
                  [self = QPointer(this)](std::stop_token) { return self->runLaunchRecoveryPass(); });
}

void AppModel::applyFirstStartShortcuts() {
    const ModifierShortcutMonitor& monitor = shortcutMonitor();
    AppPreferences::FirstStartKeyboard keyboard;
    keyboard.readable = monitor.keyboardAccess().available;
    keyboard.rightControlDeliverable = monitor.availability(ModifierShortcut::function).available;
    keyboard.rightAltIsAltGr = monitor.rightAltTypesCharacters();
    if (const std::optional<std::string> changed = preferences().applyFirstStartShortcuts(keyboard))
        startLog().info(*changed);
    else if (!keyboard.readable)
        startLog().info("No keyboard can be read yet, so the shortcuts keep their defaults until one can.");
}

QCoro::Task<void> AppModel::prewarmSpeechTranscriber() {
    // Copied before the first wait: nothing below touches the model, which may be gone by then.
    const std::shared_ptr<AppPreferences> preferences = preferences_;
    const std::shared_ptr<OnDeviceRecognizer> recognizer = services_.recognizer;
    const std::shared_ptr<SleepSource> sleeps = services_.sleeps;
    bool prewarmed = false;
    if (recognizer) {
        try {
            prewarmed = co_await AppleSpeechProvider::prewarm(recognizer, prewarmAttempts, sleeps);
        } catch (const std::exception& error) {
            startLog().error(std::string("The on-device speech prewarm failed: ") + error.what());
        }
    }
    if (prewarmed)
        startLog().info("On-device speech is ready: PocketSphinx's US English model is loaded.");
    preferences->recordSpeechPrewarmed(prewarmed);
}

QCoro::Task<void> AppModel::warmStoreKeys(QPointer<AppModel> self, std::shared_ptr<LocalStore> store) {
    // While the keyring is asked (its prompt may stay open for as long as the user leaves it),
    // History says so rather than look empty.
    const bool asks = !store->vault().isInMemory() && !store->vault().holdsEveryKey();
    if (self && asks)
        self->assign<Notify::always>(Field::history, self->keyringAsked_, true);
    try {
        co_await store->vault().warmUp();
        // A session on temporary memory still journals its takes, under the keyring's lasting
        // keys, so a later start that opens the database can read them.
        if (const std::optional<LocalStore::TakeHome> home = store->takeHome(); home && store->isInMemory())
            co_await home->vault.warmUp();
    } catch (const std::exception& error) {
        // The first seal reports it to the user; the log keeps the cause (never a key).
        startLog().error(std::string("The store's keys could not be loaded at start: ") + error.what());
    }
    if (self && asks)
        self->assign<Notify::always>(Field::history, self->keyringAsked_, false);
}

QCoro::Task<void> AppModel::restoreAccountAtStart(QPointer<AppModel> self) {
    if (!self)
        co_return;
    co_await self->restoreAccountSession();
}

int AppModel::purgeUnspokenRecoveries(LocalStore& store) {
    // An earlier build kept a recovery recording of every chord and tap (Ctrl+C made one):
    // short takes that never reached a field and hold no speech are nothing to retry. Later
    // builds keep none, so after the first launch this finds nothing.
    constexpr double shortTakeSeconds = 1.0;
    int purged = 0;
    for (const RecoveryAudioItem& item : store.history().recoveryAudioItems()) {
        if (item.durationSeconds >= shortTakeSeconds)
            continue;
        const std::optional<Bytes> audio = store.history().openRecoveryAudio(item.id);
        if (!audio)
            continue;
        SpeechPresence presence;
        presence.addBytes(*audio);
        if (presence.holdsSpeech())
            continue;
        // A take whose journal lost part of its recording (it ended early, or was damaged) is
        // short for that reason: its row says so and stays.
        const std::optional<DictationResult> row = store.history().dictation(item.sessionID);
        const std::string reason = row ? row->timings.failureReason.value_or("") : std::string();
        if (tellsRecordingLoss(reason) || reason == recordingCutShortReason)
            continue;
        if (store.history().discardUnspokenRecovery(item.id))
            ++purged;
    }
    return purged;
}

int AppModel::purgeUnspokenRecoveriesSafely(std::shared_ptr<LocalStore> store) {
    try {
        return purgeUnspokenRecoveries(*store);
    } catch (const std::exception& error) {
        startLog().error(std::string("Silent recovery recordings could not be removed: ") + error.what());
        return 0;
    }
}

QCoro::Task<void> AppModel::runLaunchRecoveryPass() {
    // Read before the wait; the shared coordinator outlives it.
    const std::shared_ptr<PersistedRecoveryCoordinator> coordinator =
        dictation().recovery().persistedRecoveryCoordinator();
    // Off the main thread: opening the audio may wait for the store's key.
    // The future is made in a statement of its own: GCC 12 destroys a lambda's captures twice
    // when the lambda is a temporary inside a co_await expression.
    const QPointer<AppModel> self(this);
    // Takes a process left on disk when it ended before them come first: a recording among them
    // is then purged, or recovered, like any other.
    QFuture<TakeOnDiskSettler::Settled> settling =
        QtConcurrent::run(storeWorkers(), [store = store_] { return TakeOnDiskSettler::settleAbandoned(*store); });
    const TakeOnDiskSettler::Settled settled = co_await settling;
    if (!self)
        co_return;
    if (settled.rowsWritten + settled.recordingsSaved + settled.alreadyKept + settled.recordingsLost +
            settled.heldNothing + settled.left >
        0) {
        std::string line = "Takes left on disk by an earlier run: " + std::to_string(settled.rowsWritten) +
                           " written to History, " + std::to_string(settled.recordingsSaved) +
                           " recordings kept for recovery, " + std::to_string(settled.alreadyKept) +
                           " already kept, ";
        // Never counted kept: a journal that lost its recording, or held none yet.
        if (settled.recordingsLost > 0)
            line += std::to_string(settled.recordingsLost) +
                    " whose recording could not be kept (History says so), ";
        if (settled.heldNothing > 0)
            line += std::to_string(settled.heldNothing) + " with nothing recorded yet, ";
        startLog().info(line + std::to_string(settled.left) + " left for the next start.");
    }
    QFuture<int> purging = QtConcurrent::run(storeWorkers(), purgeUnspokenRecoveriesSafely, store_);
    const int purged = co_await purging;
    if (!self)
        co_return;
    if (purged > 0)
        startLog().info("Removed " + std::to_string(purged) +
                        " recovery recordings of takes without speech.");
    co_await coordinator->trigger(PersistedRecoveryCoordinator::Trigger::startup);
}

std::string AppModel::versionLabel() const {
    const auto read = [this](std::string_view key) -> std::optional<std::string> {
        return services_.bundle ? services_.bundle->string(key) : std::nullopt;
    };
    return "v" + read(DeploymentConfiguration::shortVersionKey).value_or("development") + " \u00B7 build " +
           read(DeploymentConfiguration::buildVersionKey).value_or("local");
}

std::optional<QUrl> AppModel::authenticationProjectURL(const std::optional<QUrl>& brokerURL) {
    if (!brokerURL || !brokerURL->isValid())
        return std::nullopt;
    QUrl origin = *brokerURL;
    origin.setPath(QString());
    origin.setQuery(QString());
    origin.setFragment(QString());
    if (!origin.isValid() || origin.isEmpty())
        return std::nullopt;
    return origin;
}

void AppModel::relaunchApplication() {
    static constexpr std::string_view failurePrefix = "Tolvane could not restart itself: ";
    try {
        if (services_.spawnRelaunchedCopy)
            services_.spawnRelaunchedCopy();
        else
            spawnRelaunchedCopy();
    } catch (const std::exception& error) {
        // Quitting now would leave the user with no Tolvane at all.
        std::string reason = userMessageOf(error);
        if (!reason.starts_with(failurePrefix))
            reason = std::string(failurePrefix) + reason;
        Logger("relaunch").error(reason);
        setStartupIssue(std::move(reason));
        return;
    }
    if (services_.quitApplication) {
        services_.quitApplication();
        return;
    }
    // Queued, so the click that asked for the restart finishes first.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
}

} // namespace tolvane
