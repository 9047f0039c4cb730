/*
 * Decides which speech and cleanup engines can be used now and runs the set-up that makes
 * on-device ones usable. refreshAvailability starts a pass under a new generation number;
 * computeAvailability gathers answers into local maps and publishes them only while that number is
 * still current, so an overtaken pass leaves no trace. Publishing may also reconfigure the
 * shortcut monitor and wakes persisted recovery. Asset installs and runtime warm-ups feed back by
 * starting a new refresh. The coroutines hold the model through a QPointer, because it may be
 * destroyed while they are suspended.
 */
#include "app/AppModel.h"

#include <algorithm>
#include <coroutine>
#include <exception>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QMetaObject>

#include "app/AppPreferences.h"
#include "app/LocalRuntimeWarmup.h"
#include "app/PermissionActions.h"
#include "app/PermissionCenter.h"
#include "base/async/Cancellation.h"
#include "base/async/Resolution.h"
#include "cloud/DeploymentConfiguration.h"
#include "dictation/DictationController.h"
#include "dictation/PersistedRecoveryCoordinator.h"
#include "dictation/ProviderSources.h"
#include "model/ModelCatalog.h"
#include "model/WendralError.h"
#include "polish/AppleLanguageCleanupProvider.h"
#include "speech/AppleSpeechProvider.h"
#include "speech/MistralClient.h"
#include "speech/ParakeetSpeechProvider.h"
#include "speech/SpeechProviderFactory.h"

namespace tolvane {

namespace {

constexpr const char* onDeviceTranscriberID = "apple.speech-transcriber";
constexpr const char* ruleEngineID = "deterministic.local";
constexpr const char* systemLanguageModelID = "apple.system-language-model";
constexpr const char* directKeyEngineID = "mistral.voxtral-mini-realtime";

constexpr const char* installingStatus = "Downloading on-device speech English assets…";
constexpr const char* cancelingStatus = "Canceling download…";
constexpr const char* canceledStatus = "Download canceled. Install when you’re ready.";
constexpr const char* installFailedNotice = "On-device speech assets could not install: ";
constexpr const char* providerLoadFailure = "Provider could not load";
constexpr const char* speechPageOpenedSuffix = " Setup will continue automatically.";

// Resumes the task on a later turn of the event loop, so a task's body never runs inside the
// call that started it: the caller stores the task's handle before the body can clear it, and
// a second call in a row still finds the first task running and cancels it.
struct NextEventLoopTurn {
    bool await_ready() const noexcept { return false; }
    bool await_suspend(std::coroutine_handle<> handle) const {
        QCoreApplication* application = QCoreApplication::instance();
        // Returning false resumes the coroutine at once. Without an application object there is no
        // event loop to deliver the queued call, so staying suspended would mean waiting forever.
        if (!application)
            return false;
        // The connection has to be queued: a direct call on the same thread would resume the
        // coroutine from inside await_suspend, which is the nested run this type exists to
        // prevent.
        QMetaObject::invokeMethod(
            application, [handle] { handle.resume(); }, Qt::QueuedConnection);
        return true;
    }
    void await_resume() const noexcept {}
};

// A cancel can arrive in two forms: one that isCancellation recognises, or a WendralError whose
// kind is canceled. The error must not be null, since rethrowing a null exception_ptr is
// undefined; the caller here tests it first.
bool isCancellationLike(const std::exception_ptr& error) {
    if (isCancellation(error))
        return true;
    try {
        std::rethrow_exception(error);
    } catch (const WendralError& wendral) {
        return wendral.kind() == WendralError::Case::canceled;
    } catch (...) {
    }
    return false;
}

// Rethrowing is the way to get the type back out of an exception_ptr. Anything not derived from
// std::exception carries no readable text and gets the fixed answer. As in isCancellationLike, the
// error must not be null.
std::string messageOf(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& failure) {
        return userMessageOf(failure);
    } catch (...) {
    }
    return "Unknown error";
}

// Settles `outcome` with the install's end, so the install itself never fails unawaited.
QCoro::Task<void> installInto(std::shared_ptr<AppleSpeechProvider> provider, Resolution<void> outcome) {
    std::exception_ptr failure;
    try {
        co_await provider->installLanguageAssets();
    } catch (...) {
        failure = std::current_exception();
    }
    // Exactly one of the two branches runs, so a waiter is told of the end once, whether the
    // install returned or threw.
    if (failure)
        outcome.reject(failure);
    else
        outcome.resolve();
}

QCoro::Task<void> requestSpeechRecognitionAccess(QPointer<AppModel> self) {
    if (!self)
        co_return;
    co_await self->permissionActions().requestSpeechRecognitionAccess();
}

} // namespace

// ---- Availability ----

ProviderAvailability AppModel::cloudAccessState() const {
    // Configuration is tested before the account, so a signed-in user without a configured broker
    // is still told that configuration is needed, not that cloud access is ready.
    if (!services_.bundle || !DeploymentConfiguration::isBrokerConfigured(*services_.bundle))
        return ProviderAvailability::requiresConfiguration();
    if (accountState_.kind() == CustomerAccountState::Case::signedIn)
        return ProviderAvailability::available();
    return ProviderAvailability::unavailable("Sign in for cloud access");
}

// Retires the running pass in two ways: its token is stopped, and its generation goes out of date.
// With generation 4 running, a call makes it 5 and starts a new pass; pass 4 may still be waiting
// on an engine, but when it wakes, either check keeps it from publishing.
void AppModel::refreshAvailability() {
    const std::int64_t generation = availabilityRefreshGeneration_ + 1;
    assign(Field::availabilityRefreshGeneration, availabilityRefreshGeneration_, generation);
    if (availabilityRefreshTask_)
        availabilityRefreshTask_->cancel();
    QPointer<AppModel> self(this);
    // The lambda only calls the coroutine and is not one itself. Its arguments are passed by value
    // into the coroutine's frame, so nothing depends on the lambda's captures outliving the call.
    TaskHandle task = TaskHandle::start(
        [self, generation](std::stop_token token) { return computeAvailability(self, generation, token); },
        "availability refresh");
    assignTask(Field::availabilityRefreshTask, availabilityRefreshTask_, std::optional<TaskHandle>(task));
}

// Turns an engine's trouble into an unavailable answer with a reason, so one broken engine does
// not end the whole pass. A recorded load failure overrides only an available answer; an engine
// that already reports a problem keeps its own reason.
QCoro::Task<ProviderAvailability> AppModel::onDeviceAvailability(QPointer<AppModel> self,
                                                                 std::string modelID) {
    if (!self)
        co_return ProviderAvailability::unavailable(providerLoadFailure);
    std::shared_ptr<SpeechProvider> provider;
    try {
        // A speechSource_ takes precedence when set; otherwise the factory builds the provider. A
        // standard exception and a null result both end in the same load-failure answer below.
        provider = self->speechSource_ ? self->speechSource_->makeProvider(modelID)
                                       : self->speechFactory_->makeProvider(modelID);
    } catch (const std::exception&) {
        provider.reset();
    }
    if (!provider)
        co_return ProviderAvailability::unavailable(providerLoadFailure);
    std::exception_ptr failure;
    try {
        ProviderAvailability answer = co_await provider->availability();
        // The model may have gone while the provider was answering. Its failure table can't be
        // read then, so the answer goes back as it came.
        if (!self)
            co_return answer;
        // An environment that is there but cannot load its model is broken: it is not offered
        // as if it would serve.
        if (const auto broken = self->localRuntimeFailures_.find(modelID);
            broken != self->localRuntimeFailures_.end() && answer.kind() == ProviderAvailability::Case::available)
            answer = ProviderAvailability::unavailable(broken->second);
        co_return answer;
    } catch (...) {
        failure = std::current_exception();
    }
    // An engine whose own check fails cannot be used now; its reason is the most useful text.
    co_return ProviderAvailability::unavailable(messageOf(failure));
}

// The connection state settles the answer in three of the four cases. Only notConfigured leaves
// the switch and asks the client whether a key exists for this model.
QCoro::Task<ProviderAvailability> AppModel::directKeyAvailability(QPointer<AppModel> self,
                                                                  std::string modelID) {
    if (!self)
        co_return ProviderAvailability::unavailable(providerLoadFailure);
    switch (self->mistralConnection_) {
    // While the key is still being checked the engine is not offered; a later refresh has to pick
    // up the result.
    case MistralConnectionState::checking:
        co_return ProviderAvailability::requiresConfiguration();
    case MistralConnectionState::connected:
        co_return ProviderAvailability::available();
    case MistralConnectionState::failed:
        co_return ProviderAvailability::unavailable(self->mistralConnectionMessage_.value_or(std::string()));
    case MistralConnectionState::notConfigured:
        break;
    }
    // The local shared_ptr keeps the client alive across the await, even if the model drops or
    // replaces its own.
    const std::shared_ptr<MistralClient> client = self->mistral_;
    if (!client)
        co_return ProviderAvailability::unavailable(providerLoadFailure);
    ProviderAvailability answer = co_await client->isConfigured(modelID);
    co_return answer;
}

QCoro::Task<void> AppModel::computeAvailability(QPointer<AppModel> self, std::int64_t generation,
                                                std::stop_token token) {
    co_await NextEventLoopTurn{};
    // The model may have been destroyed, or this pass overtaken, during the turn just waited for.
    if (!self || token.stop_requested())
        co_return;
    // Read once, so the cloud entries for speech and cleanup agree within a pass even if the
    // account changes while an on-device engine is answering.
    const ProviderAvailability cloudAccess = self->cloudAccessState();

    std::map<std::string, ProviderAvailability> speech;
    const std::vector<SpeechModelDescriptor> speechModels = catalog::productionSpeechModels();
    for (const SpeechModelDescriptor& model : speechModels) {
        // Engines are asked one after another, so checking here saves an overtaken pass from
        // asking the remaining ones.
        if (token.stop_requested())
            co_return;
        std::optional<ProviderAvailability> entry;
        // The direct-key engine is matched by id before locality is looked at, so its answer comes
        // from the user's own key connection and not from the broker sign-in, whatever locality
        // the catalog gives it.
        if (model.id == directKeyEngineID)
            entry = co_await directKeyAvailability(self, model.id);
        else if (model.locality == Locality::cloud)
            entry = cloudAccess;
        else
            entry = co_await onDeviceAvailability(self, model.id);
        if (!self)
            co_return;
        speech.insert_or_assign(model.id, *entry);
    }
    // The check in the loop runs before an engine is asked, so a stop that came during the last
    // one is first noticed here.
    if (token.stop_requested())
        co_return;

    std::map<std::string, ProviderAvailability> cleanup;
    // The rule engine is entered without asking anything, so the cleanup map has at least one
    // usable engine.
    cleanup.insert_or_assign(ruleEngineID, ProviderAvailability::available());
    if (const CleanupModelDescriptor* systemModel = catalog::cleanupModel(systemLanguageModelID)) {
        std::optional<std::string> message;
        // With a port the provider is asked, and an empty message means it is available. Without
        // one the message is the text for the reason "other", so the model is listed as
        // unavailable and not left out.
        if (const std::shared_ptr<SystemLanguageModel> port = self->services_.systemLanguageModel) {
            auto provider = std::make_shared<AppleLanguageCleanupProvider>(*systemModel, port);
            message = co_await provider->cleanupAvailabilityMessage();
            if (!self)
                co_return;
        } else {
            message = AppleLanguageCleanupProvider::availabilityMessage(
                SystemLanguageModel::UnavailableReason::other);
        }
        cleanup.insert_or_assign(systemModel->id, message ? ProviderAvailability::unavailable(*message)
                                                          : ProviderAvailability::available());
    }
    for (const CleanupModelDescriptor& model : catalog::productionCleanupModels())
        if (model.locality == Locality::cloud)
            cleanup.insert_or_assign(model.id, cloudAccess);

    // Last gate before publishing. No await lies between this check and the two assigns, so
    // another task on this thread can't slip in before they start.
    if (token.stop_requested() || self->availabilityRefreshGeneration_ != generation)
        co_return;
    self->assign(Field::speechAvailability, self->speechAvailability_, std::move(speech));
    self->assign(Field::cleanupAvailability, self->cleanupAvailability_, std::move(cleanup));
    // Assigning the maps can run observers, and one of them may have destroyed the model.
    if (!self)
        co_return;
    self->withdrawSettledVoiceNotice();
    // An observer of the maps may have started a newer refresh: that one publishes and
    // triggers, and its task must stay in the property.
    if (!self || self->availabilityRefreshGeneration_ != generation)
        co_return;
    // Reached only while this pass is still the current one, so the handle being cleared is its
    // own.
    self->assignTask(Field::availabilityRefreshTask, self->availabilityRefreshTask_, std::nullopt);
    // The monitor is left alone unless dictation is idle, so a refresh that ends during a
    // recording doesn't change the shortcuts under it.
    if (self->dictation().state().kind() == DictationState::Case::idle)
        self->configureShortcutMonitor();
    if (!self)
        co_return;
    // Recovery is triggered last, when the new maps are already in place. The coordinator is held
    // by a local shared_ptr, and the model is not touched after the await.
    const std::shared_ptr<PersistedRecoveryCoordinator> coordinator =
        self->dictation().recovery().persistedRecoveryCoordinator();
    co_await coordinator->trigger(PersistedRecoveryCoordinator::Trigger::providerAvailabilityChanged);
}

std::optional<SpeechStandIn> AppModel::speechStandIn() const {
    const SpeechModelDescriptor chosen = resolvedSpeechModel();
    // A cloud engine's state (signed out, not configured) is told by readiness and the notices.
    if (chosen.locality != Locality::onDevice)
        return std::nullopt;
    const auto entry = speechAvailability_.find(chosen.id);
    if (entry == speechAvailability_.end() || entry->second.kind() != ProviderAvailability::Case::unavailable)
        return std::nullopt;
    SpeechStandIn standIn{chosen, entry->second.reason(), std::nullopt};
    if (standIn.reason.empty())
        standIn.reason = chosen.displayName + " is unavailable";
    const bool localOnly = preferences().localOnly();
    // The first usable fallback wins. With the chosen engine A and the order A, B, C, where B is
    // unavailable and C available, A is skipped as the chosen one, B fails the availability test
    // and C serves. If C is a cloud engine and localOnly is on, it is skipped too and serving
    // stays empty.
    for (const std::string& id : preferences().fallbackOrder()) {
        const SpeechModelDescriptor* model = catalog::speechModel(id);
        if (!model || model->id == chosen.id || model->isBenchmarkOnly ||
            (localOnly && model->locality != Locality::onDevice))
            continue;
        const auto other = speechAvailability_.find(id);
        if (other != speechAvailability_.end() && other->second.kind() == ProviderAvailability::Case::available) {
            standIn.serving = *model;
            break;
        }
    }
    return standIn;
}

// Uses the last dictation as evidence about engines. A result from the chosen engine disproves a
// recorded load failure; a result that came by fallback suggests the published state is out of
// date.
void AppModel::noteEngineThatServed() {
    const std::optional<DictationResult>& last = dictation().lastResult();
    if (!last || last->speechModelID.empty())
        return;
    const std::string chosen = resolvedSpeechModel().id;
    if (last->speechModelID == chosen) {
        // erase returns how many entries went, so a refresh follows only when there was a failure
        // to forget, not after every successful dictation.
        if (localRuntimeFailures_.erase(chosen) > 0)
            refreshAvailability();
        return;
    }
    if (!last->providerTrace.empty() && last->providerTrace.back().usedFallback)
        refreshAvailability();
}

bool AppModel::usesAppleSpeech() const {
    return resolvedSpeechModel().id == onDeviceTranscriberID;
}

// A missing entry counts as not available, which is the case until a refresh has published one.
bool AppModel::appleSpeechIsAvailable() const {
    const auto entry = speechAvailability_.find(onDeviceTranscriberID);
    return entry != speechAvailability_.end() &&
           entry->second.kind() == ProviderAvailability::Case::available;
}

// ---- On-device transcriber setup ----

void AppModel::setModelSetupStatus(const std::string& modelID, std::optional<std::string> text) {
    // Edits a copy and assigns it whole. An empty text removes the model's entry, which differs
    // from storing an empty string.
    std::map<std::string, std::string> statuses = modelSetupStatus_;
    if (text)
        statuses.insert_or_assign(modelID, std::move(*text));
    else
        statuses.erase(modelID);
    // Each step of a setup is news to the screen showing it, even when its text repeats.
    assign<Notify::always>(Field::modelSetupStatus, modelSetupStatus_, std::move(statuses));
}

// The factory's recogniser comes first, so an install works on the same one the factory holds; the
// services' recogniser is used when the factory has none.
std::shared_ptr<OnDeviceRecognizer> AppModel::onDeviceRecognizer() const {
    if (speechFactory_ && speechFactory_->recognizer)
        return speechFactory_->recognizer;
    return services_.recognizer;
}

// Runs two independent set-ups. Apple speech assets are installed when permission is granted and
// that engine is either the resolved choice or a fallback; then the stored model's local runtime
// is warmed up if it has a repository. Both can start in one call, for example with a Parakeet
// model chosen and Apple speech as fallback.
void AppModel::setUpSelectedSpeechModel() {
    const std::string stored = preferences().speechModelID();
    if (permissions().speechRecognition() == PermissionState::granted) {
        const std::vector<std::string> fallbackOrder = preferences().fallbackOrder();
        if (usesAppleSpeech() || std::find(fallbackOrder.begin(), fallbackOrder.end(),
                                           onDeviceTranscriberID) != fallbackOrder.end())
            installAppleSpeechAssets(true);
    }
    if (stored == onDeviceTranscriberID)
        return;
    // No repository means the stored model doesn't run on the local runtime, so there is nothing
    // to warm up.
    const std::optional<std::string> repository = ParakeetSpeechProvider::repositoryFor(stored);
    if (!repository)
        return;
    std::shared_ptr<ParakeetRuntime> runtime = speechFactory_ && speechFactory_->localRuntime
                                                   ? speechFactory_->localRuntime
                                                   : ParakeetRuntime::shared();
    QPointer<AppModel> self(this);
    // Stages are told apart by comparing the text itself, so a reworded warming or ready message
    // that doesn't come from these constants would be recorded as a failure. Ready with no earlier
    // failure only updates the status; ready after a failure also refreshes, so the engine is
    // offered again.
    std::function<void(const std::string&, const std::string&)> setStatus = [self](const std::string& modelID,
                                                                                   const std::string& text) {
        if (!self)
            return;
        self->setModelSetupStatus(modelID, text);
        if (text == localRuntimeWarmingStatus)
            return;
        // Any other text than these two is the load's failure.
        if (text != localRuntimeReadyStatus)
            self->localRuntimeFailures_.insert_or_assign(modelID, text);
        else if (self->localRuntimeFailures_.erase(modelID) == 0)
            return;
        self->refreshAvailability();
    };
    // No handle is kept and the stop token is ignored, so this work can't be cancelled from here.
    // The callback tests its QPointer because the warm-up may outlast the model.
    startDetached("local runtime warm-up",
                  [runtime, repository = *repository, stored, setStatus](std::stop_token) {
                      return warmLocalRuntime(runtime, repository, stored, setStatus);
                  });
}

// The task handle doubles as the guard against a second install. A call made while one is running
// does nothing, and its reportFailure is dropped: the first caller's choice stands.
void AppModel::installAppleSpeechAssets(bool reportFailure) {
    if (permissions().speechRecognition() != PermissionState::granted || appleSpeechAssetTask_)
        return;
    assign(Field::isInstallingAppleSpeechAssets, isInstallingAppleSpeechAssets_, true);
    setModelSetupStatus(onDeviceTranscriberID, std::string(installingStatus));
    QPointer<AppModel> self(this);
    TaskHandle task = TaskHandle::start(
        [self, reportFailure](std::stop_token token) {
            return runAppleSpeechAssetInstall(self, reportFailure, token);
        },
        "on-device speech assets");
    assignTask(Field::appleSpeechAssetTask, appleSpeechAssetTask_, std::optional<TaskHandle>(task));
}

// Success, failure and cancel all run through the same ending, which settles the status, clears
// the flag and handle and refreshes availability. Only the model's destruction skips it.
QCoro::Task<void> AppModel::runAppleSpeechAssetInstall(QPointer<AppModel> self, bool reportFailure,
                                                       std::stop_token token) {
    co_await NextEventLoopTurn{};
    if (!self)
        co_return;
    std::exception_ptr failure;
    try {
        // A cancel made before this first turn is caught here, so the install is not started at
        // all.
        throwIfCancelled(token);
        auto provider =
            std::make_shared<AppleSpeechProvider>(self->onDeviceRecognizer(), self->services_.sleeps);
        // The recogniser's install takes no token, so it runs as its own task and this one
        // stops waiting for it when cancelled: the user's cancel ends the setup at once.
        Resolution<void> outcome;
        TaskHandle::start([provider, outcome](std::stop_token) { return installInto(provider, outcome); },
                          "on-device speech install");
        // Only the install's task keeps a producer now, so an install that ends without
        // settling cannot leave this wait hanging.
        auto waiting = outcome.value(token);
        // The wait must be taken from the old outcome before this line replaces it; in the other
        // order the coroutine would wait on a fresh one that nobody settles.
        outcome = Resolution<void>();
        co_await std::move(waiting);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (!failure) {
        self->setModelSetupStatus(onDeviceTranscriberID, std::nullopt);
    } else if (isCancellationLike(failure)) {
        // A cancel leaves a status inviting another try but raises no startup issue, even when
        // reportFailure is set, because the user asked for it.
        self->setModelSetupStatus(onDeviceTranscriberID, std::string(canceledStatus));
    } else {
        const std::string message = messageOf(failure);
        self->setModelSetupStatus(onDeviceTranscriberID, message);
        if (reportFailure)
            self->setStartupIssue(installFailedNotice + message);
    }
    self->assign(Field::isInstallingAppleSpeechAssets, self->isInstallingAppleSpeechAssets_, false);
    // Until the handle is cleared, installAppleSpeechAssets refuses to start again, so this has to
    // happen on failure and cancel as well.
    self->assignTask(Field::appleSpeechAssetTask, self->appleSpeechAssetTask_, std::nullopt);
    self->refreshAvailability();
}

void AppModel::cancelAppleSpeechAssetInstall() {
    if (!appleSpeechAssetTask_)
        return;
    // Written before the cancel, so this passing text can't overwrite the final one that the task
    // sets when it ends.
    setModelSetupStatus(onDeviceTranscriberID, std::string(cancelingStatus));
    appleSpeechAssetTask_->cancel();
}

void AppModel::enableAppleSpeech() {
    // The user may have changed the permission in the system settings since it was last read, so
    // it is read again before a path is chosen.
    permissions().refresh();
    switch (permissions().speechRecognition()) {
    case PermissionState::denied:
        guideSpeechRecognitionSettings();
        break;
    case PermissionState::notDetermined:
        requestSpeechRecognitionForAppleSpeech();
        break;
    case PermissionState::granted:
        installAppleSpeechAssets(true);
        break;
    }
}

// Checks for a denial itself, as it can be reached other than through enableAppleSpeech. A denied
// permission leads to the settings guide instead of another request.
void AppModel::requestSpeechRecognitionForAppleSpeech() {
    permissions().refresh();
    if (permissions().speechRecognition() == PermissionState::denied) {
        guideSpeechRecognitionSettings();
        return;
    }
    QPointer<AppModel> self(this);
    startDetached("speech recognition request",
                  [self](std::stop_token) { return requestSpeechRecognitionAccess(self); });
}

void AppModel::guideSpeechRecognitionSettings() {
    constexpr PermissionKind kind = PermissionKind::speechRecognition;
    // The center opens the desktop's page when there is one, else says what to do by hand.
    std::optional<std::string> notice = permissions().guidePermissionInSystemSettings(false, kind);
    // Rebuilds the notice expected when the settings page was opened and compares it letter for
    // letter. If the wording here and the center's differ, the promise that set-up continues is
    // silently left off.
    const std::string openedNotice =
        "Allow Tolvane under " + PermissionCenter::displayName(kind) + ", then return here.";
    if (notice && *notice == openedNotice)
        *notice += speechPageOpenedSuffix;
    if (notice)
        setStartupIssue(std::move(*notice));
    // The monitor starts with or without a notice, so a permission granted by hand can be noticed
    // too.
    startPermissionMonitor();
}

} // namespace tolvane
