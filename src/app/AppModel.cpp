#include "app/AppModel.h"

#include <algorithm>
#include <utility>

#include "app/AppComposition.h"
#include "app/AppPreferences.h"
#include "app/ModifierShortcutMonitor.h"
#include "app/OnboardingCoordinator.h"
#include "app/PermissionActions.h"
#include "app/PermissionCenter.h"
#include "base/Log.h"
#include "cloud/BrokerClient.h"
#include "cloud/BrowserSignIn.h"
#include "cloud/DeploymentConfiguration.h"
#include "cloud/LibrarySyncCoordinator.h"
#include "cloud/SessionStore.h"
#include "cloud/SupabaseAuthClient.h"
#include "context/AccessibilityContextReader.h"
#include "context/TextInsertionService.h"
#include "dictation/DictationController.h"
#include "dictation/ProviderSources.h"
#include "model/ModelCatalog.h"
#include "storage/TakeJournalFolder.h"
#include "polish/CleanupProviderFactory.h"
#include "speech/AudioCaptureService.h"
#include "speech/MistralClient.h"
#include "speech/SpeechProviderFactory.h"

namespace tolvane {

AppModel::AppModel(AppModelServices services, QObject* parent) : QObject(parent), services_(std::move(services)) {
    construct();
}

// Builds the services in dependency order; nothing here touches the network, the microphone
// or the permission state, and no task starts.
void AppModel::construct() {
    auto& s = services_;
    shortcutMonitor_ = std::make_unique<ModifierShortcutMonitor>(s.keyMonitor, std::function<bool()>(), s.clock);

    preferences_ = s.preferences;
    onboarding_ = std::make_unique<OnboardingCoordinator>(*preferences_, s.wallClock->now());
    permissions_ = std::make_unique<PermissionCenter>(s.permissionProbe);

    // The store: the file, else memory with the notice shown first; without either the
    // program cannot keep a single dictation, so it does not start.
    std::optional<std::string> storageNotice;
    try {
        auto opening = LocalStore::openWithFallback(s.storeOptions);
        store_ = std::move(opening.store);
        storageNotice = std::move(opening.notice);
    } catch (const std::exception& error) {
        Logger("app").error(std::string("No local store could open: ") + error.what());
        throw AppStartupError();
    }
    if (store_->isInMemory()) {
        if (const auto& home = store_->takeHome()) {
            std::string folders;
            for (const LocalStore::TakeFolder& folder : home->folders)
                folders.append(folders.empty() ? "\u201c" : ", else \u201c")
                    .append(folder.path.string())
                    .append("\u201d")
                    .append(folder.endsWithLoginSession ? " (until the login session ends)" : "");
            Logger("app").info(
                "This session's takes are journaled in " + folders +
                ", the first that takes them, and the first start that can open the database puts "
                "them in History.");
        } else
            Logger("app").info("The takes of this session are kept in memory only: there is no data folder "
                               "to keep them in.");
    }

    // The broker's address as the preferences give it; the authentication service lives at
    // its origin. Either may be absent, and then their clients say they are not configured.
    brokerURL_ = BrokerClient::configurationFor(preferences_->brokerBaseURL()).baseURL;
    sessionStore_ = std::make_shared<SessionStore>(s.secrets);
    SupabaseAuthClient::Configuration authConfiguration;
    authConfiguration.projectURL =
        s.authenticationURLOverride ? s.authenticationURLOverride : authenticationProjectURL(brokerURL_);
    authConfiguration.anonKey = DeploymentConfiguration::anonKey(*s.bundle);
    auth_ = std::make_shared<SupabaseAuthClient>(authConfiguration, sessionStore_, s.transport, s.wallClock);

    // The broker never holds the authentication client itself, only this source of sessions.
    std::weak_ptr<SupabaseAuthClient> weakAuth = auth_;
    BrokerClient::SessionProvider sessions = [weakAuth]() -> QCoro::Task<std::optional<UserSession>> {
        return validSessionOf(weakAuth);
    };
    broker_ = std::make_shared<BrokerClient>(BrokerClient::Configuration{brokerURL_}, DeploymentConfiguration::anonKey(*s.bundle),
                                             std::move(sessions), s.transport);
    librarySync_ = std::make_shared<LibrarySyncCoordinator>(broker_, store_);
    mistral_ = std::make_shared<MistralClient>(s.secrets, broker_, s.mistralHost, s.wallClock);
    browserSignIn_ = std::make_shared<BrowserSignIn>(auth_, s.browser, s.sleeps);

    audioCapture_ = std::make_shared<AudioCaptureService>(s.audioInput, s.wallClock, s.sleeps);
    contextReader_ = std::make_shared<AccessibilityContextReader>(s.accessibility, s.windows, s.wallClock);
    insertion_ = TextInsertionService::create(
        {contextReader_, s.accessibility, s.pasteboard, s.keystrokes, s.sleeps, s.clock, s.wallClock,
         s.pasteOnlyIntoX11Windows, s.waylandPasteboard, s.waylandKeystrokes, s.primaryPasteboard});

    speechFactory_ = std::make_shared<SpeechProviderFactory>();
    speechFactory_->broker = broker_;
    speechFactory_->mistral = mistral_;
    speechFactory_->recognizer = s.recognizer;
    speechFactory_->localRuntime = s.localRuntime;
    CleanupProviderFactory cleanupFactory(broker_, s.systemLanguageModel, catalog::cleanupModels());
    speechSource_ = s.speechSourceOverride ? s.speechSourceOverride
                                           : std::make_shared<FactorySpeechProviderSource>(*speechFactory_);
    cleanupSource_ = s.cleanupSourceOverride ? s.cleanupSourceOverride
                                             : std::make_shared<FactoryCleanupProviderSource>(cleanupFactory);

    DictationControllerServices controllerServices;
    controllerServices.preferences = preferences_;
    // The controller reads the permission center only while the model lives; the model owns
    // both, so a non-owning pointer is enough.
    controllerServices.permissions = std::shared_ptr<DictationPermissions>(std::shared_ptr<void>(), permissions_.get());
    controllerServices.secureInput = s.secureInput;
    controllerServices.audioCapture = audioCapture_;
    controllerServices.audioInput = s.audioInput;
    controllerServices.contextReader = contextReader_;
    controllerServices.insertion = insertion_;
    controllerServices.store = store_;
    controllerServices.speechFactory = speechSource_;
    controllerServices.cleanupFactory = cleanupSource_;
    controllerServices.broker = broker_;
    controllerServices.clock = s.clock;
    controllerServices.sleeps = s.sleeps;
    controllerServices.wallClock = s.wallClock;
    dictation_ = std::make_unique<DictationController>(std::move(controllerServices));

    // Permission requests of the onboarding and settings rows, with the model's side of each.
    QPointer<AppModel> self(this);
    PermissionActions::Hooks hooks;
    hooks.prepareAudioCapture = [self] {
        if (self)
            self->audioCapture_->prepare();
    };
    hooks.configureShortcutMonitor = [self] {
        if (self)
            self->configureShortcutMonitor();
    };
    hooks.startPermissionMonitor = [self] {
        if (self)
            self->startPermissionMonitor();
    };
    hooks.refreshAvailability = [self] {
        if (self)
            self->refreshAvailability();
    };
    hooks.installSpeechAssets = [self] {
        if (self)
            self->installAppleSpeechAssets(true);
    };
    hooks.setStartupIssue = [self](std::string text) {
        if (self)
            self->setStartupIssue(std::move(text));
    };
    permissionActions_ = std::make_unique<PermissionActions>(*permissions_, std::move(hooks));

    // Warnings of the preferences (a launch-at-login change that failed) share the notice line.
    connect(preferences_.get(), &AppPreferences::noticePosted, this,
            [this](const QString& text) { setStartupIssue(text.toStdString()); });

    startupIssue_ = storageNotice_ = storageNotice;
    installControllerCallbacks();
}

QCoro::Task<std::optional<UserSession>> AppModel::validSessionOf(std::weak_ptr<SupabaseAuthClient> weakAuth) {
    const auto auth = weakAuth.lock();
    if (!auth)
        co_return std::nullopt;
    co_return co_await auth->validSession();
}

// The controller must never keep the model alive: both callbacks hold it weakly.
void AppModel::installControllerCallbacks() {
    QPointer<AppModel> self(this);
    dictation_->setOnHistoryChanged([self] {
        if (self)
            self->handleHistoryChanged();
    });
    dictation_->setOnPersonalizationChanged([self] {
        if (self)
            self->handlePersonalizationChanged();
    });
}

AppModel::~AppModel() {
    // Every task holds the model through a QPointer, so none touches it after this; cancelling
    // lets each end at its next wait instead of finishing work nobody will see.
    for (auto* task :
         {&maintenanceTask_, &permissionMonitorTask_, &historyRefreshTask_, &localDataRefreshTask_,
          &recoveryItemsRefreshTask_, &engineMetricsRefreshTask_, &personalizationRulesRefreshTask_,
          &appleSpeechAssetTask_, &availabilityRefreshTask_, &webAuthenticationSession_, &librarySyncTask_,
          &pressConfirmationTask_, &laneWatchTask_})
        if (*task)
            (*task)->cancel();
    for (const auto& task : detachedTasks_)
        task.cancel();
    if (shortcutMonitor_)
        shortcutMonitor_->stop();
    // The controller goes before the services it reaches through plain pointers.
    dictation_.reset();
    permissionActions_.reset();
}

AppModel& AppModel::shared() {
    // Built on first use over the system's backends and never released: the model lives for
    // the process, and its tasks may still run while static objects are destroyed.
    static AppModel* const model = new AppModel(makeSystemAppModelServices());
    return *model;
}

void AppModel::assignTask(Field field, std::optional<TaskHandle>& slot, std::optional<TaskHandle> task) {
    if (slot == task)
        return;
    slot = std::move(task);
    emit changed(field);
}

void AppModel::startDetached(const char* name, std::function<QCoro::Task<void>(std::stop_token)> body) {
    detachedTasks_.erase(std::remove_if(detachedTasks_.begin(), detachedTasks_.end(),
                                        [](const TaskHandle& task) { return task.isFinished(); }),
                         detachedTasks_.end());
    detachedTasks_.push_back(TaskHandle::start(std::move(body), name));
}

void AppModel::setSelectedDestination(DashboardDestination destination) {
    assign(Field::selectedDestination, selectedDestination_, destination);
}

void AppModel::setHistorySearch(std::string text) { assign(Field::historySearch, historySearch_, std::move(text)); }

void AppModel::setStartupIssue(std::optional<std::string> notice) {
    if (storageNotice_) {
        // Shown beside the lasting notice on the dashboard, behind it where one line shows.
        if (notice == noticeBehindStorage_)
            return;
        noticeBehindStorage_ = std::move(notice);
        emit changed(Field::startupIssue);
        return;
    }
    assign(Field::startupIssue, startupIssue_, std::move(notice));
}

void AppModel::dismissPassingIssue() {
    if (storageNotice_)
        setStartupIssue(std::nullopt);
    else
        dismissStartupIssue();
}

void AppModel::dismissStartupIssue() {
    storageNotice_.reset();
    assign(Field::startupIssue, startupIssue_, std::exchange(noticeBehindStorage_, std::nullopt));
}

void AppModel::setPermissionsGrantedWhileRunning(bool value) {
    assign(Field::permissionsGrantedWhileRunning, permissionsGrantedWhileRunning_, value);
}

void AppModel::setRecoveryItems(std::vector<RecoveryAudioItem> items) {
    assign<Notify::always>(Field::recoveryItems, recoveryItems_, std::move(items));
}

} // namespace tolvane
