#include "app/AppModel.h"

#include "app/AppPreferences.h"
#include "app/ModifierShortcutMonitor.h"
#include "app/PermissionCenter.h"
#include "cloud/DeploymentConfiguration.h"
#include "context/InputInterruptionEpochStore.h"
#include "context/TextInsertionService.h"
#include "dictation/DictationController.h"
#include "dictation/DictationOutcomeLog.h"
#include "model/ModelCatalog.h"
#include "platform/SecureInputProbe.h"

namespace tolvane {

namespace {

// Why a lane that has a polish service behind it cannot serve this press.
enum class RefusalCause { localOnly, offline, ruleEngine };

// One row per lane and cause, each naming the one remedy that applies. A lane without a
// service listens to no key at all, so no refusal is ever needed for that.
struct LaneRefusal {
    ShortcutLane lane;
    RefusalCause cause;
    const char* text;
};
constexpr LaneRefusal laneRefusals[] = {
    {ShortcutLane::ultra, RefusalCause::localOnly,
     "Polish is unavailable right now. Turn off Local-only mode in Settings."},
    {ShortcutLane::ultra, RefusalCause::offline, "Polish is unavailable right now. Check your connection."},
    {ShortcutLane::voiceEdit, RefusalCause::localOnly,
     "Edit selection needs its cloud Cleanup model, which Local-only mode keeps off. Turn off Local-only mode "
     "in Settings."},
    {ShortcutLane::voiceEdit, RefusalCause::ruleEngine,
     "Edit selection needs an AI Cleanup model. Choose one under Cleanup in the Tolvane menu."},
};

constexpr const char* findRefusal(ShortcutLane lane, RefusalCause cause) {
    for (const LaneRefusal& row : laneRefusals)
        if (row.lane == lane && row.cause == cause)
            return row.text;
    return nullptr;
}

// Looked up while compiling, so a refusal without its row cannot build.
template <ShortcutLane lane, RefusalCause cause> constexpr const char* refusalText() {
    constexpr const char* text = findRefusal(lane, cause);
    static_assert(text != nullptr, "a lane refuses for a cause that has no row");
    return text;
}

// Short: Settings tells under Tolvane cloud, once, what this copy has not.
constexpr const char* laneOffWithoutService = "Off without Tolvane cloud, so this shortcut listens to no key.";
constexpr std::string_view ruleEngineID = "deterministic.local";

// Runs up to the probe's first wait before returning, so a probe that answers at once has
// answered by then. A probe that fails leaves the last answer.
QCoro::Task<void> askSecureInput(std::shared_ptr<SecureInputProbe> probe, std::shared_ptr<bool> answer) {
    try {
        const bool active = co_await probe->isSecureInputActive();
        *answer = active;
    } catch (const std::exception&) {
    }
}

} // namespace

void AppModel::configureShortcutMonitor() {
    // Stopping now would end a held lane with a release, cutting the user off mid-sentence
    // (and a lane dropped without one would run to its limit), so the change waits for the
    // lane to end and the dictation to settle.
    if (shortcutReconfigureMustWait()) {
        shortcutReconfigurePending_ = true;
        if (!controllerIdleWatch_) {
            controllerIdleWatch_ = connect(&dictation(), &DictationController::changed, this,
                                           [this](DictationController::Field field) {
                                               if (field == DictationController::Field::state)
                                                   scheduleDeferredShortcutReconfigure();
                                           });
        }
        return;
    }
    shortcutReconfigurePending_ = false;

    permissions().refresh();
    if (!permissions().requiredPermissionsGranted()) {
        stopShortcutMonitor();
        return;
    }
    installShortcutCallbacks();

    ModifierShortcutMonitor& monitor = shortcutMonitor();
    const ModifierShortcut everyday = listeningShortcut(ShortcutLane::everyday);
    const ModifierShortcut ultra = listeningShortcut(ShortcutLane::ultra);
    const ModifierShortcut voiceEdit = listeningShortcut(ShortcutLane::voiceEdit);
    // Most calls change no key (every availability refresh makes one). Watching again then
    // would only lose a press whose key went down a moment before: it would count as held
    // before watching began, and the press would do nothing and say nothing.
    if (!monitor.listensTo(everyday, ultra, voiceEdit)) {
        stopShortcutMonitor();
        try {
            monitor.start(everyday, ultra, voiceEdit);
        } catch (const Error& error) {
            stopShortcutMonitor();
            setStartupIssue(error.userMessage());
            return;
        }
        insertion().inputEpochs().setMonitoring(monitor.reportsTargetProcesses());
        insertion().inputEpochs().setSeesKeys(true);
    }

    // A lane on a key this session never delivers would simply never start; say why, once
    // for each new reason rather than at every reconfigure.
    std::optional<std::string> undeliverable;
    for (const ShortcutLane lane : {ShortcutLane::everyday, ShortcutLane::ultra, ShortcutLane::voiceEdit}) {
        if (const Capability capability = monitor.availability(listeningShortcut(lane));
            !capability.available) {
            undeliverable = capability.reason;
            break;
        }
    }
    if (undeliverable && undeliverable != postedShortcutAvailabilityNotice_)
        setStartupIssue(*undeliverable);
    postedShortcutAvailabilityNotice_ = undeliverable;
}

bool AppModel::shortcutReconfigureMustWait() const {
    return shortcutMonitor().activeLane().has_value() ||
           dictation().state().kind() != DictationState::Case::idle;
}

void AppModel::scheduleDeferredShortcutReconfigure() {
    if (!shortcutReconfigurePending_ || shortcutReconfigureScheduled_)
        return;
    shortcutReconfigureScheduled_ = true;
    // From the event loop, never from inside the monitor's own event handling.
    QMetaObject::invokeMethod(
        this,
        [this] {
            shortcutReconfigureScheduled_ = false;
            if (shortcutReconfigurePending_ && !shortcutReconfigureMustWait())
                configureShortcutMonitor();
        },
        Qt::QueuedConnection);
}

void AppModel::stopShortcutMonitor() {
    shortcutMonitor().stop();
    insertion().inputEpochs().setMonitoring(false);
    insertion().inputEpochs().setSeesKeys(false);
}

void AppModel::installShortcutCallbacks() {
    ModifierShortcutMonitor& monitor = shortcutMonitor();
    const QPointer<AppModel> self(this);
    monitor.onPressed = [self](ShortcutLane lane, ContinuousInstant instant) {
        if (self)
            self->beginLanePress(lane, instant);
    };
    // The controller knows which dictation the lane started; the lane is not passed on.
    monitor.onReleased = [self](ShortcutLane) {
        if (!self)
            return;
        self->endLanePress(LaneEnd::released);
        self->scheduleDeferredShortcutReconfigure();
    };
    monitor.onCancel = [self](ShortcutLane) {
        if (!self)
            return;
        self->endLanePress(LaneEnd::escape);
        self->scheduleDeferredShortcutReconfigure();
    };
    monitor.onChord = [self](ShortcutLane) {
        if (!self)
            return;
        self->endLanePress(LaneEnd::chord);
        self->scheduleDeferredShortcutReconfigure();
    };
    monitor.onSystemWillSleep = [self] {
        if (self)
            self->handleSystemWillSleep();
    };
    // The model's own wake observer sends the recovery trigger.
    monitor.onSystemDidWake = nullptr;
    monitor.onUnavailable = [self](const std::string& text) {
        if (self)
            self->setStartupIssue(text);
    };
    monitor.onUserInput = [self](std::optional<std::int32_t> processIdentifier, keymonitor::KeyEffect keyEffect,
                                 UserInput input) {
        if (self)
            self->handleUserInput(processIdentifier, keyEffect, input);
    };
}

void AppModel::beginLanePress(ShortcutLane lane, ContinuousInstant instant) {
    const std::uint64_t press = ++lanePress_;
    lanePressUnconfirmed_ = true;
    deferredLaneRefusal_ = nullptr;
    handleShortcutPressed(lane, instant);
    const QPointer<AppModel> self(this);
    if (pressConfirmationTask_)
        pressConfirmationTask_->cancel();
    pressConfirmationTask_ = TaskHandle::start(
        [self, press](std::stop_token token) { return runPressConfirmation(self, press, token); },
        "press confirmation");
    if (!laneWatchTask_ || laneWatchTask_->isFinished())
        laneWatchTask_ = TaskHandle::start(
            [self](std::stop_token token) { return runLaneWatch(self, token); }, "lane watch");
}

QCoro::Task<void> AppModel::runPressConfirmation(QPointer<AppModel> self, std::uint64_t press,
                                                 std::stop_token token) {
    if (!self)
        co_return;
    std::shared_ptr<SleepSource> sleeps = self->services_.sleeps;
    try {
        co_await sleeps->sleepFor(pressConfirmationTime, token);
    } catch (const std::exception&) {
        co_return;
    }
    if (self && !token.stop_requested())
        self->confirmLanePress(press);
}

void AppModel::confirmLanePress(std::uint64_t press) {
    if (press != lanePress_ || !lanePressUnconfirmed_ || !shortcutMonitor().activeLane())
        return;
    lanePressUnconfirmed_ = false;
    // A refused lane waits for its key to be let go alone.
    if (deferredLaneRefusal_)
        return;
    dictation().confirmPress();
}

void AppModel::endLanePress(LaneEnd how) {
    const bool unconfirmed = std::exchange(lanePressUnconfirmed_, false);
    const char* refusal = std::exchange(deferredLaneRefusal_, nullptr);
    if (pressConfirmationTask_)
        pressConfirmationTask_->cancel();
    // Only a deliberate press is refused: the key held alone past the confirmation time and
    // let go alone. A slow Ctrl+S, a Ctrl+click or AltGr typing is the user's shortcut.
    if (refusal) {
        if (!unconfirmed && how == LaneEnd::released)
            showShortcutRefusal(refusal);
        return;
    }
    // A tap, a chord (Ctrl+C, Ctrl+click, AltGr+letter) or Escape before anything showed:
    // the press was no dictation and leaves nothing behind.
    if (unconfirmed)
        dictation().discardDictation();
    else if (how == LaneEnd::escape)
        dictation().cancelDictation();
    else if (how == LaneEnd::chord)
        // The user was dictating and their hands went elsewhere: nothing is typed into a field
        // they may have left, and nothing said is lost.
        dictation().endTakeWithoutInserting();
    else
        dictation().finishCapture();
    // Whatever happened above, no take may go on recording with no key held.
    dictation().endTakeWithoutLane();
}

QCoro::Task<void> AppModel::runLaneWatch(QPointer<AppModel> self, std::stop_token token) {
    // Runs while a take lives: a release the monitor never saw (a lost event, a device gone)
    // must not leave the microphone recording.
    while (self && !token.stop_requested()) {
        std::shared_ptr<SleepSource> sleeps = self->services_.sleeps;
        try {
            co_await sleeps->sleepFor(laneWatchInterval, token);
        } catch (const std::exception&) {
            co_return;
        }
        if (!self)
            co_return;
        DictationController& dictation = self->dictation();
        if (!self->shortcutMonitor().activeLane())
            dictation.endTakeWithoutLane();
        if (dictation.state().kind() == DictationState::Case::idle && !dictation.currentSessionID() &&
            !dictation.isCapturing() && !self->shortcutMonitor().activeLane())
            co_return;
    }
}

void AppModel::handleShortcutPressed(ShortcutLane lane, ContinuousInstant instant) {
    const bool awaiting = lanePressUnconfirmed_;
    switch (lane) {
    case ShortcutLane::everyday:
        // The controller makes its own checks and reports through its own notice.
        dictation().beginDictation(DictationOperation::dictation, std::nullopt, std::nullopt, instant,
                                   awaiting);
        return;
    case ShortcutLane::ultra: {
        const std::optional<CleanupModelDescriptor> model = cleanupModelForLevel(CleanupLevel::ultra);
        if (model && !(preferences().localOnly() && model->locality == Locality::cloud)) {
            dictation().beginDictation(DictationOperation::dictation, CleanupLevel::ultra, model->id, instant,
                                       awaiting);
            return;
        }
        refuseShortcut(preferences().localOnly() ? refusalText<ShortcutLane::ultra, RefusalCause::localOnly>()
                                                 : refusalText<ShortcutLane::ultra, RefusalCause::offline>());
        return;
    }
    case ShortcutLane::voiceEdit: {
        const std::string chosenID = preferences().cleanupModelID();
        std::optional<CleanupModelDescriptor> model;
        if (const CleanupModelDescriptor* known = catalog::cleanupModel(chosenID))
            model = *known;
        else if (const auto production = catalog::productionCleanupModels(); !production.empty())
            model = production.front();
        // The rule engine cannot follow an instruction.
        if (!model || model->id == ruleEngineID) {
            refuseShortcut(refusalText<ShortcutLane::voiceEdit, RefusalCause::ruleEngine>());
            return;
        }
        if (preferences().localOnly() && model->locality == Locality::cloud) {
            refuseShortcut(refusalText<ShortcutLane::voiceEdit, RefusalCause::localOnly>());
            return;
        }
        dictation().beginDictation(DictationOperation::voiceEdit, CleanupLevel::high, chosenID, instant,
                                   awaiting);
        return;
    }
    }
}

void AppModel::refuseShortcut(const char* notice) {
    // A press from the monitor: the refusal waits to see whether it was deliberate.
    if (lanePressUnconfirmed_) {
        deferredLaneRefusal_ = notice;
        return;
    }
    showShortcutRefusal(notice);
}

void AppModel::showShortcutRefusal(const char* notice) {
    DictationOutcomeNote note;
    note.outcome = "refused";
    note.reason = notice;
    note.speechModelID = preferences().speechModelID();
    logDictationOutcome(note);
    setStartupIssue(std::string(notice));
    setSelectedDestination(DashboardDestination::settings);
    emit shortcutRefused(QString::fromUtf8(notice));
}

bool AppModel::polishServiceConfigured() const {
    return services_.bundle && DeploymentConfiguration::isBrokerConfigured(*services_.bundle);
}

std::optional<std::string> AppModel::laneOffReason(ShortcutLane lane) const {
    // Ultra and Edit selection need a polish model that can rewrite; on Linux only the cloud
    // service behind the broker offers one, so without it these lanes could only refuse.
    if (lane == ShortcutLane::everyday || polishServiceConfigured())
        return std::nullopt;
    return std::string(laneOffWithoutService);
}

ModifierShortcut AppModel::listeningShortcut(ShortcutLane lane) const {
    return laneOffReason(lane) ? ModifierShortcut::off : preferences().shortcut(lane);
}

void AppModel::handleUserInput(std::optional<std::int32_t> processIdentifier,
                               keymonitor::KeyEffect keyEffect, UserInput input) {
    // First and synchronously: an insertion checking the epochs must see this input before
    // anything else reacts to it, and a paste's route must end before the read this input may
    // lead to reaches the clipboard.
    if (!processIdentifier) {
        insertion().inputEpochs().recordUnattributedInput(keyEffect);
        insertion().endPastesAfterInput(std::nullopt, input);
        return;
    }
    insertion().inputEpochs().recordInput(*processIdentifier, keyEffect);
    dictation().polish().noteUserInput(*processIdentifier);
    insertion().invalidateReceipts(*processIdentifier, DeferredSwapOutcome::userTyped, input);
}

bool AppModel::isSetupComplete() const {
    if (!permissions().requiredPermissionsGranted())
        return false;
    if (!usesAppleSpeech())
        return true;
    return permissions().speechRecognition() == PermissionState::granted && appleSpeechIsAvailable();
}

bool AppModel::canStartDictation() const {
    if (!permissions().requiredPermissionsGranted())
        return false;
    if (usesAppleSpeech() &&
        (permissions().speechRecognition() != PermissionState::granted || !appleSpeechIsAvailable()))
        return false;
    if (secureInputActiveNow())
        return false;
    return dictation().state().kind() == DictationState::Case::idle;
}

Capability AppModel::shortcutAvailability(ModifierShortcut shortcut) const {
    return shortcutMonitor().availability(shortcut);
}

bool AppModel::secureInputActiveNow() const {
    if (!services_.secureInput)
        return false;
    // The probe may have to ask another thread. Its answer, whenever it comes, is kept for the
    // next question; until then the last answer stands.
    askSecureInput(services_.secureInput, lastSecureInputAnswer_);
    return *lastSecureInputAnswer_;
}

} // namespace tolvane
