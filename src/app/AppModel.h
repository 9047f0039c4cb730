#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QObject>
#include <QPointer>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include "app/AppAccount.h"
#include "app/AppBackground.h"
#include "app/AppEngines.h"
#include "app/AppLibrary.h"
#include "app/AppLocalData.h"
#include "app/AppProfiles.h"
#include "app/AppShortcuts.h"
#include "app/ModifierShortcut.h"
#include "base/Clock.h"
#include "base/Error.h"
#include "base/Observed.h"
#include "base/Uuid.h"
#include "base/async/Sleep.h"
#include "base/async/TaskHandle.h"
#include "cloud/AccountTypes.h"
#include "cloud/UserSession.h"
#include "model/CleanupLevel.h"
#include "model/CleanupProvider.h"
#include "model/DashboardDestination.h"
#include "model/DictationResult.h"
#include "model/DictionaryRule.h"
#include "model/EngineMetrics.h"
#include "model/LearnedCorrectionRule.h"
#include "model/LibraryScope.h"
#include "model/LibrarySync.h"
#include "model/LibrarySyncState.h"
#include "model/ModelDescriptors.h"
#include "model/ProviderAvailability.h"
#include "model/SnippetRule.h"
#include "model/WritingProfile.h"
#include "platform/Capability.h"
#include "platform/KeyMonitorPort.h"
#include "platform/PasteRoutePolicy.h"
#include "platform/NetworkPathMonitor.h"
#include "platform/PermissionState.h"
#include "storage/LocalStore.h"
#include "storage/RecoveryAudioItem.h"

namespace tolvane {

class AccessibilityContextReader;
class AccessibilityPort;
class AppPreferences;
class AudioCaptureService;
class AudioInputPort;
class BrokerClient;
class BrowserSignIn;
class BundleInfo;
class CleanupProviderSource;
class DictationController;
class ExternalBrowser;
class HttpTransport;
class KeyMonitorPort;
class KeystrokePort;
class LibrarySyncCoordinator;
class LibraryStore;
class LoginItems;
class MistralClient;
class ModifierShortcutMonitor;
class OnDeviceRecognizer;
class OnboardingCoordinator;
class ParakeetRuntime;
class PasteboardPort;
class PermissionActions;
class PermissionCenter;
class PermissionProbe;
class SaveFileChooser;
class SecretStore;
class SecureInputProbe;
class SessionStore;
class SleepWakeMonitor;
class SpeechProviderSource;
class SupabaseAuthClient;
class SystemLanguageModel;
class TextInsertionService;
class WindowListPort;
struct LibrarySyncOutcome;
struct SpeechProviderFactory;

// Where the secret store the program keeps its keys in came from.
enum class SecretStoreKind { keyring, privateFile };

// What the application model is built from: the platform's ports and the settings that the
// composition root (AppComposition) chose, or a test's fakes. The model builds every service
// over these in its constructor.
struct AppModelServices {
    // The user's preferences (the composition root opens the file; tests a temporary one).
    std::shared_ptr<AppPreferences> preferences;
    std::shared_ptr<PermissionProbe> permissionProbe;
    // Where the local database lives and its keys go; the model opens it (or memory).
    LocalStore::Options storeOptions;
    std::shared_ptr<SecretStore> secrets;
    SecretStoreKind secretStoreKind = SecretStoreKind::keyring;
    std::shared_ptr<BundleInfo> bundle;
    std::shared_ptr<HttpTransport> transport;
    std::shared_ptr<ExternalBrowser> browser;
    // Where the user saves an account export (the UI's save dialog); none: exports fail.
    std::shared_ptr<SaveFileChooser> saveFileChooser;
    std::shared_ptr<KeyMonitorPort> keyMonitor;
    std::shared_ptr<SecureInputProbe> secureInput;
    std::shared_ptr<SleepWakeMonitor> sleepWake;
    std::shared_ptr<NetworkPathMonitor> network;
    std::shared_ptr<AudioInputPort> audioInput;
    std::shared_ptr<AccessibilityPort> accessibility;
    std::shared_ptr<WindowListPort> windows;
    std::shared_ptr<PasteboardPort> pasteboard;
    std::shared_ptr<KeystrokePort> keystrokes;
    // Wayland: the clipboard and the paste keystroke reach only Xwayland's windows.
    bool pasteOnlyIntoX11Windows = false;
    // Wayland: the clipboard Wayland windows paste from, where the compositor lets us set it,
    // and the keys that paste there, where it lets us send them (none: null).
    std::shared_ptr<PasteboardPort> waylandPasteboard;
    std::shared_ptr<KeystrokePort> waylandKeystrokes;
    // The X11 primary selection, which xterm's own paste key reads (none: null).
    std::shared_ptr<PasteboardPort> primaryPasteboard;
    std::shared_ptr<OnDeviceRecognizer> recognizer;
    std::shared_ptr<ParakeetRuntime> localRuntime;
    std::shared_ptr<SystemLanguageModel> systemLanguageModel;
    // Where the authentication service is; by default the broker URL's origin (tests run the
    // two services on separate loopback ports).
    std::optional<QUrl> authenticationURLOverride;
    // The Mistral API host (vendor configuration; tests point it at loopback).
    std::string mistralHost = "api.mistral.ai";
    // Test seams: engines handed to the controller instead of the real factories.
    std::shared_ptr<SpeechProviderSource> speechSourceOverride;
    std::shared_ptr<CleanupProviderSource> cleanupSourceOverride;
    // The recording pill's two cue sounds, made once (the shell supplies it); may be empty.
    std::function<void()> prepareCueSounds;
    // Starts a new copy of the program, throwing Error with the reason when none starts, and
    // quits this one; empty: the platform's own (tests replace both).
    std::function<void()> spawnRelaunchedCopy;
    std::function<void()> quitApplication;
    std::shared_ptr<ContinuousClockSource> clock = ContinuousClockSource::system();
    std::shared_ptr<SleepSource> sleeps = SleepSource::system();
    std::shared_ptr<WallClockSource> wallClock = WallClockSource::system();
};

// Thrown by the construction when no store can be opened at all, not even in memory.
class AppStartupError final : public Error {
public:
    AppStartupError() : Error("Tolvane cannot start: local storage could not open, even in memory.") {}
};

// The program's one application model: owns every service for the life of the process,
// holds what the tray menu, the dashboard, the recording pill and onboarding show, and
// carries out their actions. Main thread only.
//
// Screens reach the model's state and actions through facades by area, each a reference
// to the one model that lives as long as it:
//   model.account()     sign-in, session restore, sign-out, export, deletion (AppAccount.h)
//   model.library()     dictionary, snippets, learned rules and their sync   (AppLibrary.h)
//   model.profiles()    writing profiles                                    (AppProfiles.h)
//   model.engines()     engine, level and local-only choice; availability    (AppEngines.h)
//   model.shortcuts()   dictation entry from the shortcut lanes             (AppShortcuts.h)
//   model.localData()   history, recovery items and the background refreshes (AppLocalData.h)
//   model.background()  maintenance, permission polling, wake/network/sleep  (AppBackground.h)
// The model itself keeps start-up, the services it owns, the dashboard's destination and
// the one notice line every area reports on.
//
// Observed properties notify through `changed(field)`, one signal for every area so a view
// connects once whatever it shows; assigning a value equal to the stored one notifies
// nobody. Actions report through observed state and the one notice line, `startupIssue`,
// never by throwing (the profile preview and the two code senders aside). Tasks hold the
// model through a QPointer and stop quietly once it is gone.
class AppModel final : public QObject {
    Q_OBJECT

public:
    enum class Field {
        selectedDestination,
        history,
        dictionaryRules,
        snippets,
        personalizationRules,
        writingProfiles,
        recoveryItems,
        historySearch,
        startupIssue,
        permissionsGrantedWhileRunning,
        isInstallingAppleSpeechAssets,
        speechAvailability,
        cleanupAvailability,
        modelSetupStatus,
        mistralConnection,
        accountState,
        accountSignInCapabilities,
        librarySyncState,
        librarySyncNotice,
        librarySyncConflicts,
        rejectedLibrarySyncCount,
        rejectedLibrarySyncMessage,
        engineLearningSnapshot,
        started,
        maintenanceTask,
        permissionMonitorTask,
        historyRefreshTask,
        historyRefreshGeneration,
        localDataRefreshTask,
        localDataRefreshGeneration,
        recoveryItemsRefreshTask,
        recoveryItemsRefreshGeneration,
        engineMetricsRefreshTask,
        engineMetricsRefreshGeneration,
        personalizationRulesRefreshTask,
        personalizationRulesRefreshGeneration,
        appleSpeechAssetTask,
        availabilityRefreshTask,
        availabilityRefreshGeneration,
        previousRecoveryNetworkStatus,
        recoveryWakeObserver,
        webAuthenticationSession,
        accountCallbackInFlight,
        librarySyncTask,
        librarySyncGeneration,
        accountRestoreFinished,
    };
    Q_ENUM(Field)

    using CodeSender = AppAccount::CodeSender;

    // Throws AppStartupError when no store opens, not even in memory.
    explicit AppModel(AppModelServices services, QObject* parent = nullptr);
    ~AppModel() override;

    // The one model of the process, built on first use over the system's backends and
    // never released.
    static AppModel& shared();

    // ---- The areas' faces ----
    AppAccount& account() { return account_; }
    const AppAccount& account() const { return account_; }
    AppLibrary& library() { return library_; }
    const AppLibrary& library() const { return library_; }
    AppProfiles& profiles() { return profiles_; }
    const AppProfiles& profiles() const { return profiles_; }
    AppEngines& engines() { return engines_; }
    const AppEngines& engines() const { return engines_; }
    AppShortcuts& shortcuts() { return shortcuts_; }
    const AppShortcuts& shortcuts() const { return shortcuts_; }
    AppLocalData& localData() { return localData_; }
    const AppLocalData& localData() const { return localData_; }
    AppBackground& background() { return background_; }
    const AppBackground& background() const { return background_; }

    // ---- Construction and start-up ----
    // Runs once; every later call returns at once.
    void start();
    bool started() const { return started_; }
    // Starts a new copy of the program and, only once it runs, quits this one (the copy waits
    // for our exit). When no copy starts, this one stays and `startupIssue` says why.
    void relaunchApplication();
    // "v1.4 · build 212"; "development" and "local" stand in for missing versions.
    std::string versionLabel() const;
    // The broker URL's origin with an empty path; none when it has none.
    static std::optional<QUrl> authenticationProjectURL(const std::optional<QUrl>& brokerURL);
    SecretStoreKind secretStoreKind() const { return services_.secretStoreKind; }

    // How long a lane's key must be held alone before the press shows (the pill, its cue, a
    // refusal, Settings). The shortcuts of a PC keyboard press their second key well within
    // it; the recording itself starts at key down, so no word is clipped meanwhile.
    static constexpr std::chrono::milliseconds pressConfirmationTime{200};
    // How often a live take checks that the key that drives it is still held.
    static constexpr std::chrono::milliseconds laneWatchInterval{1000};

    // ---- Services ----
    AppPreferences& preferences() const { return *preferences_; }
    PermissionCenter& permissions() const { return *permissions_; }
    PermissionActions& permissionActions() const { return *permissionActions_; }
    LocalStore& store() const { return *store_; }
    BrokerClient& broker() const { return *broker_; }
    // For work that may outlive the model's own use of the broker (a task still awaiting it).
    std::shared_ptr<BrokerClient> sharedBroker() const { return broker_; }
    SupabaseAuthClient& auth() const { return *auth_; }
    SessionStore& sessionStore() const { return *sessionStore_; }
    LibrarySyncCoordinator& librarySync() const { return *librarySync_; }
    MistralClient& mistral() const { return *mistral_; }
    DictationController& dictation() const { return *dictation_; }
    OnboardingCoordinator& onboarding() const { return *onboarding_; }
    AudioCaptureService& audioCapture() const { return *audioCapture_; }
    AccessibilityContextReader& contextReader() const { return *contextReader_; }
    TextInsertionService& insertion() const { return *insertion_; }
    const SpeechProviderFactory& speechFactory() const { return *speechFactory_; }
    ModifierShortcutMonitor& shortcutMonitor() const { return *shortcutMonitor_; }
    NetworkPathMonitor& recoveryNetworkMonitor() const { return *services_.network; }
    const AppModelServices& services() const { return services_; }

    // ---- The dashboard's page and the one notice line ----
    DashboardDestination selectedDestination() const { return selectedDestination_; }
    void setSelectedDestination(DashboardDestination destination);
    const std::optional<std::string>& startupIssue() const { return startupIssue_; }
    // While the store's own notice of a session kept in memory only stands (it lasts the whole
    // run), a later notice waits behind it and shows once the user has closed it.
    void setStartupIssue(std::optional<std::string> notice);
    // Closes the notice line; nobody hears of it when it was already empty.
    void dismissStartupIssue();
    // The dashboard tells a lasting condition on a line of its own: the store's notice of a
    // session kept in memory (`lastingIssue`) stands there until it is closed, and the later
    // notices pass beside it (`passingIssue`, the startup issue when nothing lasts). Closing the
    // passing one leaves the lasting one as it is.
    const std::optional<std::string>& lastingIssue() const { return storageNotice_; }
    const std::optional<std::string>& passingIssue() const {
        return storageNotice_ ? noticeBehindStorage_ : startupIssue_;
    }
    void dismissPassingIssue();

signals:
    void changed(AppModel::Field field);
    // A lane's key press was refused before any dictation started (Ultra or Edit selection
    // without polish); `message` is the notice it set. The pill shows it where the user is.
    void shortcutRefused(const QString& message);

private:
    friend class AppAccount;
    friend class AppLibrary;
    friend class AppProfiles;
    friend class AppEngines;
    friend class AppShortcuts;
    friend class AppLocalData;
    friend class AppBackground;

    // ---- The areas' operations, offered through the facades, where each is described ----
    // Background loops and system triggers (AppModelLoops.cpp).
    void startMaintenanceLoop();
    void startPermissionMonitor();
    void startRecoveryWakeObserver();
    void handleRecoveryNetworkPath(NetworkPathStatus status);
    void handleSystemWillSleep();
    void setPermissionsGrantedWhileRunning(bool value);

    // Dictation entry from the shortcut lanes (AppModelShortcuts.cpp).
    void configureShortcutMonitor();
    void handleShortcutPressed(ShortcutLane lane, ContinuousInstant instant);
    void handleUserInput(std::optional<std::int32_t> processIdentifier,
                         keymonitor::KeyEffect keyEffect = keymonitor::KeyEffect::none,
                         UserInput input = UserInput::key);
    bool isSetupComplete() const;
    bool canStartDictation() const;
    bool secureInputActiveNow() const;
    Capability shortcutAvailability(ModifierShortcut shortcut) const;

    // Model, level and local-only selection (AppModelSelection.cpp).
    std::optional<CleanupModelDescriptor> cleanupModelForLevel(CleanupLevel level) const;
    void selectSpeechModel(const std::string& modelID);
    void setLocalOnly(bool on);
    void selectCleanupModel(const std::string& modelID);
    void selectCleanupLevel(CleanupLevel level);
    SpeechModelDescriptor resolvedSpeechModel() const;
    CleanupModelDescriptor resolvedCleanupModel() const;
    std::optional<SpeechStandIn> speechStandIn() const;
    bool polishServiceConfigured() const;
    // Why a model of that locality can never connect from this copy (no service configured),
    // or none when it can.
    std::optional<std::string> unreachableReason(Locality locality) const;
    // Why a lane listens to no key in this copy whatever the user chose (its service is not
    // configured), or none when it works as chosen.
    std::optional<std::string> laneOffReason(ShortcutLane lane) const;
    // The key the monitor listens to for a lane: the user's choice, or off (see above).
    ModifierShortcut listeningShortcut(ShortcutLane lane) const;

    // Writing profile actions (AppModelProfiles.cpp).
    void activateWritingProfile(const WritingProfile& profile);
    std::optional<WritingProfile> saveWritingProfile(WritingProfile profile);
    void deleteWritingProfile(const Uuid& profileID);
    // Closes the notice that said what stood in the active voice's way, once nothing does.
    void withdrawSettledVoiceNotice();
    QCoro::Task<CleanupResult> previewWritingProfile(WritingProfile profile, std::string draft, CleanupLevel level);

    // Engine availability and on-device transcriber setup (AppModelAvailability.cpp).
    void refreshAvailability();
    bool usesAppleSpeech() const;
    bool appleSpeechIsAvailable() const;
    void setUpSelectedSpeechModel();
    void enableAppleSpeech();
    void requestSpeechRecognitionForAppleSpeech();
    void guideSpeechRecognitionSettings();
    void installAppleSpeechAssets(bool reportFailure);
    void cancelAppleSpeechAssetInstall();

    // Account session restore and sign-in, sign-out, export and deletion
    // (AppModelAccount.cpp, AppModelSignOut.cpp).
    void setAccountState(CustomerAccountState state);
    QCoro::Task<void> restoreAccountSession();
    void retryAccountRestoreIfFailed();
    void signInWithProvider(SocialSignInProvider provider);
    void cancelBrowserSignIn();
    void handleAuthenticationCallback(const QUrl& url);
    void requestSignInCode(AccountCodeDestination destination, CodeSender send);
    QCoro::Task<std::string> sendEmailSignInCode(std::string email);
    QCoro::Task<std::string> sendPhoneSignInCode(std::string phone);
    QCoro::Task<void> verifySignInCode(AccountCodeDestination destination, std::string code);
    QCoro::Task<void> signInWithPassword(std::string email, std::string password);
    QCoro::Task<void> signUp(std::string email, std::string password);
    QCoro::Task<void> sendPasswordReset(std::string email);
    QCoro::Task<void> signOut();
    QCoro::Task<void> exportAccountData();
    QCoro::Task<void> deleteAccount();

    // Library sync actions (AppModelLibrarySync.cpp).
    void syncLibrary(std::chrono::milliseconds delay = std::chrono::milliseconds(0),
                     std::optional<Uuid> accountID = std::nullopt);
    void retryRejectedLibraryChanges();
    void keepRejectedLibraryChangesLocal();
    void resolveLibrarySyncConflict(const LibrarySyncConflict& conflict, LibraryConflictResolution resolution);
    void removePreviousAccountLibrary();
    void dismissLibrarySyncNotice();
    bool retryPendingLibraryUnlink();
    // Removes a deleted account's synced library, keeping the user's own items; false (logged)
    // when the store refused. Any thread.
    static bool finishLibraryUnlink(LocalStore& store);

    // Local data snapshot and refresh tasks (AppModelLocalData.cpp).
    void setHistorySearch(std::string text);
    void setRecoveryItems(std::vector<RecoveryAudioItem> items);
    // `finishPendingUnlink` first removes a deleted account's library on the reading thread,
    // which waits for a key still being loaded where the event loop would give up.
    void refreshLocalData(int delayMilliseconds, bool seedStarterProfiles, bool finishPendingUnlink = false);
    void refreshHistory(int delayMilliseconds);
    void refreshRecoveryItems();
    void refreshEngineMetrics(int delayMilliseconds);
    void refreshPersonalizationRules(int delayMilliseconds);
    void invalidateLocalDataRefresh();
    void invalidateEngineMetricsRefresh();
    void invalidateRecoveryItemsRefresh();
    void handleHistoryChanged();
    void handlePersonalizationChanged();

    // Dictionary and snippet editing (AppModelLibraryEdits.cpp).
    bool addDictionaryRule(std::string trigger, std::string replacement, LibraryScope scope);
    bool updateDictionaryRule(DictionaryRule rule);
    void deleteDictionaryRule(const Uuid& ruleID);
    bool addSnippet(std::string trigger, std::string content, LibraryScope scope);
    bool updateSnippet(SnippetRule snippet);
    void deleteSnippet(const Uuid& snippetID);
    // ---- end of the areas' operations ----

    template <Notify when = Notify::whenChanged, class T, class U> void assign(Field field, T& slot, U&& value) {
        assignObserved<when>(slot, std::forward<U>(value), [&] { emit changed(field); });
    }
    // Tasks compare by identity: a new handle always notifies, clearing an empty slot does not.
    void assignTask(Field field, std::optional<TaskHandle>& slot, std::optional<TaskHandle> task);
    // Starts a task that no property keeps; the model's destructor cancels it.
    void startDetached(const char* name, std::function<QCoro::Task<void>(std::stop_token)> body);

    // ---- Construction and start-up (AppModel.cpp) ----
    void construct();
    void installControllerCallbacks();
    static QCoro::Task<std::optional<UserSession>> validSessionOf(std::weak_ptr<SupabaseAuthClient> auth);
    QCoro::Task<void> prewarmSpeechTranscriber();
    QCoro::Task<void> runLaunchRecoveryPass();
    // Removes what an earlier build kept of takes without speech; the number removed.
    static int purgeUnspokenRecoveries(LocalStore& store);
    static int purgeUnspokenRecoveriesSafely(std::shared_ptr<LocalStore> store);
    // ---- end construction ----

    // ---- Background loops (AppModelLoops.cpp) ----
    static QCoro::Task<void> runMaintenanceLoop(QPointer<AppModel> self, std::stop_token token);
    static QCoro::Task<void> runPermissionMonitor(QPointer<AppModel> self, std::stop_token token);
    static constexpr std::chrono::seconds maintenancePeriod{3600};
    static constexpr std::chrono::milliseconds permissionGrantedPeriod{3000};
    static constexpr std::chrono::milliseconds permissionMissingPeriod{500};
    // Expired recovery audio goes in one write; a failure waits for the next pass.
    void purgeExpiredRecoveryAudio();
    // The will-sleep handler and the wake forwarding to the shortcut monitor, once.
    void installSleepHooks();
    static QCoro::Task<void> runWillSleep(QPointer<AppModel> self);
    static QCoro::Task<void> secureForSleep(QPointer<AppModel> self);
    bool sleepHooksInstalled_ = false;
    std::uint64_t sleepHandler_ = 0;
    // The controller's securing of a live dictation that sleep is held back for.
    std::optional<TaskHandle> sleepSecuringTask_;
    // ---- end background loops ----

    // ---- Start-up (AppModelStart.cpp) ----
    static QCoro::Task<void> warmStoreKeys(QPointer<AppModel> self, std::shared_ptr<LocalStore> store);
    static QCoro::Task<void> restoreAccountAtStart(QPointer<AppModel> self);
    // The first-start lanes where "Hold Right Ctrl" cannot be delivered here.
    void applyFirstStartShortcuts();
    // ---- end start-up ----

    // ---- Shortcut lanes (AppModelShortcuts.cpp) ----
    // Stops the monitor; the insertion service then no longer trusts input epochs.
    void stopShortcutMonitor();
    void installShortcutCallbacks();
    // Whether a reconfigure must wait: a lane is held or a dictation is under way.
    bool shortcutReconfigureMustWait() const;
    // Runs a deferred reconfigure from the event loop once nothing is held or under way.
    void scheduleDeferredShortcutReconfigure();
    void refuseShortcut(const char* notice);
    void showShortcutRefusal(const char* notice);
    // A lane's key went down alone: the take starts now, what it shows waits for the
    // confirmation; a lane ended before that leaves no trace.
    void beginLanePress(ShortcutLane lane, ContinuousInstant instant);
    void confirmLanePress(std::uint64_t press);
    enum class LaneEnd { released, escape, chord };
    void endLanePress(LaneEnd how);
    static QCoro::Task<void> runPressConfirmation(QPointer<AppModel> self, std::uint64_t press,
                                                  std::stop_token token);
    static QCoro::Task<void> runLaneWatch(QPointer<AppModel> self, std::stop_token token);
    std::uint64_t lanePress_ = 0;
    bool lanePressUnconfirmed_ = false;
    const char* deferredLaneRefusal_ = nullptr;
    std::optional<TaskHandle> pressConfirmationTask_;
    std::optional<TaskHandle> laneWatchTask_;
    bool shortcutReconfigurePending_ = false;
    bool shortcutReconfigureScheduled_ = false;
    QMetaObject::Connection controllerIdleWatch_;
    std::optional<std::string> postedShortcutAvailabilityNotice_;
    mutable std::shared_ptr<bool> lastSecureInputAnswer_ = std::make_shared<bool>(false);
    // ---- end shortcut lanes ----

    // ---- Selection (AppModelSelection.cpp) ----
    std::optional<CleanupModelDescriptor> fallbackCleanupModel(CleanupLevel level) const;
    bool canUseCleanupModel(const CleanupModelDescriptor& model, CleanupLevel level) const;
    // ---- end selection ----

    // ---- Availability (AppModelAvailability.cpp) ----
    static QCoro::Task<void> computeAvailability(QPointer<AppModel> self, std::int64_t generation,
                                                 std::stop_token token);
    static QCoro::Task<void> runAppleSpeechAssetInstall(QPointer<AppModel> self, bool reportFailure,
                                                        std::stop_token token);
    void setModelSetupStatus(const std::string& modelID, std::optional<std::string> text);
    // A take written by another engine than the chosen one may mean the chosen one is gone:
    // its availability is asked again; one the chosen engine wrote clears its load failure.
    void noteEngineThatServed();
    // What every cloud engine gets in one refresh: the broker's configuration, then the account.
    ProviderAvailability cloudAccessState() const;
    // An on-device engine's own answer, from a provider made for the check and then dropped.
    static QCoro::Task<ProviderAvailability> onDeviceAvailability(QPointer<AppModel> self, std::string modelID);
    static QCoro::Task<ProviderAvailability> directKeyAvailability(QPointer<AppModel> self, std::string modelID);
    std::shared_ptr<OnDeviceRecognizer> onDeviceRecognizer() const;
    // The availability tests set the account state directly, without a sign-in round trip.
    friend struct AvailabilityTestAccess;
    // ---- end availability ----

    // ---- Writing profiles (AppModelProfiles.cpp) ----
    // Whether the user may change the profile: a failed read counts as their own.
    bool ownsLibraryItem(LibraryEntityType type, const Uuid& id) const;
    // ---- end writing profiles ----

    // ---- Account (AppModelAccount.cpp, AppModelSignOut.cpp) ----
    QCoro::Task<void> completeSignIn(UserSession session);
    void publishAccountFailure(const std::exception_ptr& error);
    static QCoro::Task<void> runBrowserSignIn(QPointer<AppModel> self, std::shared_ptr<BrowserSignIn> signIn,
                                              SocialSignInProvider provider, std::uint64_t attempt,
                                              std::stop_token token);
    static QCoro::Task<void> runAuthenticationCallback(QPointer<AppModel> self,
                                                       std::shared_ptr<BrowserSignIn> signIn, QUrl url,
                                                       std::optional<TaskHandle> browserTask,
                                                       std::stop_token token);
    static QCoro::Task<void> runCodeRequest(QPointer<AppModel> self, AccountCodeDestination destination,
                                            CodeSender send);
    static QCoro::Task<void> rerunAccountRestore(QPointer<AppModel> self);
    // Moves on every browser sign-in and its cancellation; a sign-in that is no longer the
    // latest publishes nothing.
    std::uint64_t browserSignInAttempt_ = 0;
    // The failed state the last restore published, so a rerun replaces only that.
    std::optional<CustomerAccountState> accountRestoreFailure_;
    std::optional<TaskHandle> accountRestoreRetryTask_;
    // ---- end account ----

    // ---- Library sync (AppModelLibrarySync.cpp) ----
    void settleRejectedLibraryChanges(void (LibraryStore::*settle)(), const char* logText,
                                      std::string_view failureNotice);
    // Moves the generation and cancels the running pass or resolution; answers the new value.
    std::int64_t supersedeLibrarySync();
    // Keeps a new pass or resolution in `librarySyncTask` until it ends (or a newer one takes
    // the slot), so `isLibrarySyncRunning` tells whether one is still under way.
    void keepLibrarySyncTask(TaskHandle::Body body, const char* name);
    static QCoro::Task<void> trackLibrarySyncTask(QPointer<AppModel> self, std::uint64_t serial,
                                                  QCoro::Task<void> body);
    bool isCurrentLibrarySync(std::int64_t generation) const { return generation == librarySyncGeneration_; }
    void setLibrarySyncState(LibrarySyncState state);
    void applyLibrarySyncOutcome(const LibrarySyncOutcome& outcome);
    void applyLibrarySyncFailure(const std::exception_ptr& error);
    static QCoro::Task<void> performLibrarySync(QPointer<AppModel> self, std::chrono::milliseconds delay,
                                                std::optional<Uuid> accountID, std::int64_t generation,
                                                std::stop_token token);
    static QCoro::Task<void> performConflictResolution(QPointer<AppModel> self, LibrarySyncConflict conflict,
                                                       LibraryConflictResolution resolution,
                                                       std::int64_t generation, std::stop_token token);
    std::uint64_t librarySyncTaskSerial_ = 0;
    // ---- end library sync ----

    // ---- Local data (AppModelLocalData.cpp) ----
    enum class RefreshKind { history, localData, recoveryItems, engineMetrics, personalizationRules };
    struct LocalDataSnapshot;
    // What a background load hands back to the main thread, applied there only while the
    // load's generation is still the current one.
    using RefreshPublisher = std::function<void(AppModel&)>;
    using RefreshLoad = std::function<RefreshPublisher(LocalStore&)>;
    struct RefreshSlot {
        Field taskField;
        std::optional<TaskHandle>* task;
        Field generationField;
        std::int64_t* generation;
        const char* failurePrefix;
    };
    RefreshSlot refreshSlot(RefreshKind kind);
    // Supersedes the kind's previous refresh and starts `load` after the delay.
    void startRefresh(RefreshKind kind, int delayMilliseconds, RefreshLoad load);
    static QCoro::Task<void> runRefresh(QPointer<AppModel> self, RefreshKind kind, std::int64_t generation,
                                        int delayMilliseconds, std::shared_ptr<LocalStore> store,
                                        std::shared_ptr<SleepSource> sleeps, RefreshLoad load,
                                        std::stop_token token);
    void invalidateRefresh(RefreshKind kind);
    // The generations of the narrower refreshes when a snapshot load started: a kind refreshed
    // on its own since then keeps its newer value.
    struct SnapshotGenerations {
        std::int64_t engineMetrics = 0;
        std::int64_t recoveryItems = 0;
        std::int64_t personalizationRules = 0;
    };
    // Off the main thread: seeds or upgrades the starter profiles as allowed, then reads the rest.
    static LocalDataSnapshot loadLocalDataSnapshot(LocalStore& store, bool seedStarterProfiles,
                                                   const WallClockSource& clock);
    void applyLocalDataSnapshot(const LocalDataSnapshot& snapshot, SnapshotGenerations generations);
    void repairActiveWritingProfile();
    // ---- end local data ----

    // ---- Dictionary and snippets (AppModelLibraryEdits.cpp) ----
    void reinstallRuleCache();
    void replaceDictionaryRuleLocally(const DictionaryRule& rule);
    void replaceSnippetLocally(const SnippetRule& snippet);
    // Stores the edit with its pending mark; false, with `failureNotice` posted, when it fails.
    bool commitLibraryEdit(const LibraryEdit& edit, const char* failureNotice);
    // After an edit was stored: stale loads dropped, the rule cache and metrics brought up to
    // date and a sync requested; `updateList` changes the model's list in between.
    void finishLibraryEdit(const std::function<void()>& updateList);
    // ---- end dictionary and snippets ----

    AppModelServices services_;

    // Services, in the order the constructor builds them.
    std::unique_ptr<ModifierShortcutMonitor> shortcutMonitor_;
    std::shared_ptr<AppPreferences> preferences_;
    std::unique_ptr<OnboardingCoordinator> onboarding_;
    std::unique_ptr<PermissionCenter> permissions_;
    std::unique_ptr<PermissionActions> permissionActions_;
    std::shared_ptr<LocalStore> store_;
    std::optional<QUrl> brokerURL_;
    std::shared_ptr<SessionStore> sessionStore_;
    std::shared_ptr<SupabaseAuthClient> auth_;
    std::shared_ptr<BrokerClient> broker_;
    std::shared_ptr<LibrarySyncCoordinator> librarySync_;
    std::shared_ptr<MistralClient> mistral_;
    std::shared_ptr<AudioCaptureService> audioCapture_;
    std::shared_ptr<AccessibilityContextReader> contextReader_;
    std::shared_ptr<TextInsertionService> insertion_;
    std::shared_ptr<SpeechProviderFactory> speechFactory_;
    std::shared_ptr<SpeechProviderSource> speechSource_;
    std::shared_ptr<CleanupProviderSource> cleanupSource_;
    std::unique_ptr<DictationController> dictation_;
    std::shared_ptr<BrowserSignIn> browserSignIn_;

    // Observed state, with the initial values of a new model.
    DashboardDestination selectedDestination_ = DashboardDestination::home;
    std::vector<DictationResult> history_;
    std::int64_t historyRowsLocked_ = 0;
    // The start's warm-up is asking the keyring for the store's keys (its prompt may be open).
    bool keyringAsked_ = false;
    std::vector<DictionaryRule> dictionaryRules_;
    std::vector<SnippetRule> snippets_;
    std::vector<LearnedCorrectionRule> personalizationRules_;
    std::vector<WritingProfile> writingProfiles_;
    std::vector<RecoveryAudioItem> recoveryItems_;
    std::string historySearch_;
    std::optional<std::string> startupIssue_;
    // The store's notice, while the user has not closed it, and the notice waiting behind it.
    std::optional<std::string> storageNotice_;
    std::optional<std::string> noticeBehindStorage_;
    // The notice activateWritingProfile raised with the voice's blocker, while it may be shown.
    std::optional<std::string> voiceBlockerNotice_;
    bool permissionsGrantedWhileRunning_ = false;
    bool isInstallingAppleSpeechAssets_ = false;
    std::map<std::string, ProviderAvailability> speechAvailability_;
    std::map<std::string, ProviderAvailability> cleanupAvailability_;
    std::map<std::string, std::string> modelSetupStatus_;
    // Why a local runtime model could not be loaded, by model id: its availability says so
    // until a take is written by it or a later load succeeds.
    std::map<std::string, std::string> localRuntimeFailures_;
    MistralConnectionState mistralConnection_ = MistralConnectionState::notConfigured;
    std::optional<std::string> mistralConnectionMessage_;
    CustomerAccountState accountState_ = CustomerAccountState::unavailable();
    AccountSignInCapabilities accountSignInCapabilities_;
    LibrarySyncState librarySyncState_ = LibrarySyncState::signedOut();
    std::optional<std::string> librarySyncNotice_;
    std::vector<LibrarySyncConflict> librarySyncConflicts_;
    int rejectedLibrarySyncCount_ = 0;
    std::optional<std::string> rejectedLibrarySyncMessage_;
    EngineLearningSnapshot engineLearningSnapshot_ = EngineLearningSnapshot::fromRules({});
    bool started_ = false;
    std::optional<TaskHandle> maintenanceTask_;
    std::optional<TaskHandle> permissionMonitorTask_;
    std::optional<TaskHandle> historyRefreshTask_;
    std::int64_t historyRefreshGeneration_ = 0;
    std::optional<TaskHandle> localDataRefreshTask_;
    std::int64_t localDataRefreshGeneration_ = 0;
    std::optional<TaskHandle> recoveryItemsRefreshTask_;
    std::int64_t recoveryItemsRefreshGeneration_ = 0;
    std::optional<TaskHandle> engineMetricsRefreshTask_;
    std::int64_t engineMetricsRefreshGeneration_ = 0;
    std::optional<TaskHandle> personalizationRulesRefreshTask_;
    std::int64_t personalizationRulesRefreshGeneration_ = 0;
    std::optional<TaskHandle> appleSpeechAssetTask_;
    std::optional<TaskHandle> availabilityRefreshTask_;
    std::int64_t availabilityRefreshGeneration_ = 0;
    std::optional<NetworkPathStatus> previousRecoveryNetworkStatus_;
    bool recoveryWakeObserver_ = false;
    std::optional<TaskHandle> webAuthenticationSession_;
    bool accountCallbackInFlight_ = false;
    std::optional<TaskHandle> librarySyncTask_;
    std::int64_t librarySyncGeneration_ = 0;
    bool accountRestoreFinished_ = false;
    // Tasks no property keeps, cancelled by the destructor.
    std::vector<TaskHandle> detachedTasks_;

    // The faces by area; each only refers to this model.
    AppAccount account_{*this};
    AppLibrary library_{*this};
    AppProfiles profiles_{*this};
    AppEngines engines_{*this};
    AppShortcuts shortcuts_{*this};
    AppLocalData localData_{*this};
    AppBackground background_{*this};
};

} // namespace tolvane
