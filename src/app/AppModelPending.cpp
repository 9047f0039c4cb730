// Placeholders that let the program link while the model's actions are written one group at a
// time. Each group's real definitions replace its block here: delete the whole block (and only
// that block) when its file defines them. The file goes once every block is gone.
#include "app/AppComposition.h"
#include "app/AppModel.h"
#include "model/ModelCatalog.h"

namespace tolvane {

// ==== start-up, loops and shortcut lanes (AppModelStart.cpp, AppModelLoops.cpp, AppModelShortcuts.cpp, AppComposition.cpp) ====
void AppModel::start() {}
std::string AppModel::versionLabel() const { return {}; }
std::optional<QUrl> AppModel::authenticationProjectURL(const std::optional<QUrl>&) { return std::nullopt; }
void AppModel::startMaintenanceLoop() {}
void AppModel::startPermissionMonitor() {}
void AppModel::startRecoveryWakeObserver() {}
void AppModel::handleRecoveryNetworkPath(NetworkPathStatus) {}
void AppModel::handleSystemWillSleep() {}
void AppModel::configureShortcutMonitor() {}
void AppModel::handleShortcutPressed(ShortcutLane, ContinuousInstant) {}
void AppModel::handleUserInput(std::int32_t) {}
bool AppModel::isSetupComplete() const { return false; }
bool AppModel::canStartDictation() const { return false; }
Capability AppModel::shortcutAvailability(ModifierShortcut) const { return Capability::yes(); }
AppModelServices makeSystemAppModelServices() { return {}; }
// ==== end start-up, loops and shortcut lanes ====

// ==== selection and availability (AppModelSelection.cpp, AppModelAvailability.cpp) ====
std::optional<CleanupModelDescriptor> AppModel::cleanupModelForLevel(CleanupLevel) const { return std::nullopt; }
void AppModel::selectSpeechModel(const std::string&) {}
void AppModel::setLocalOnly(bool) {}
void AppModel::selectCleanupModel(const std::string&) {}
void AppModel::selectCleanupLevel(CleanupLevel) {}
SpeechModelDescriptor AppModel::resolvedSpeechModel() const { return catalog::productionSpeechModels().front(); }
CleanupModelDescriptor AppModel::resolvedCleanupModel() const { return catalog::productionCleanupModels().front(); }
void AppModel::refreshAvailability() {}
bool AppModel::usesAppleSpeech() const { return false; }
bool AppModel::appleSpeechIsAvailable() const { return false; }
void AppModel::setUpSelectedSpeechModel() {}
void AppModel::enableAppleSpeech() {}
void AppModel::requestSpeechRecognitionForAppleSpeech() {}
void AppModel::guideSpeechRecognitionSettings() {}
void AppModel::installAppleSpeechAssets(bool) {}
void AppModel::cancelAppleSpeechAssetInstall() {}
// ==== end selection and availability ====

// ==== account, sign-out and library sync (AppModelAccount.cpp, AppModelSignOut.cpp, AppModelLibrarySync.cpp) ====
QCoro::Task<void> AppModel::restoreAccountSession() { co_return; }
void AppModel::signInWithProvider(SocialSignInProvider) {}
void AppModel::cancelBrowserSignIn() {}
void AppModel::handleAuthenticationCallback(const QUrl&) {}
void AppModel::requestSignInCode(AccountCodeDestination, CodeSender) {}
QCoro::Task<std::string> AppModel::sendEmailSignInCode(std::string email) { co_return email; }
QCoro::Task<std::string> AppModel::sendPhoneSignInCode(std::string phone) { co_return phone; }
QCoro::Task<void> AppModel::verifySignInCode(AccountCodeDestination, std::string) { co_return; }
QCoro::Task<void> AppModel::signInWithPassword(std::string, std::string) { co_return; }
QCoro::Task<void> AppModel::signUp(std::string, std::string) { co_return; }
QCoro::Task<void> AppModel::sendPasswordReset(std::string) { co_return; }
QCoro::Task<void> AppModel::signOut() { co_return; }
QCoro::Task<void> AppModel::exportAccountData() { co_return; }
QCoro::Task<void> AppModel::deleteAccount() { co_return; }
void AppModel::syncLibrary(std::chrono::milliseconds, std::optional<Uuid>) {}
void AppModel::retryRejectedLibraryChanges() {}
void AppModel::keepRejectedLibraryChangesLocal() {}
void AppModel::resolveLibrarySyncConflict(const LibrarySyncConflict&, LibraryConflictResolution) {}
void AppModel::removePreviousAccountLibrary() {}
void AppModel::dismissLibrarySyncNotice() {}
// ==== end account, sign-out and library sync ====

// ==== local data, writing profiles, dictionary and snippets (AppModelLocalData.cpp, AppModelProfiles.cpp, AppModelLibraryEdits.cpp) ====
void AppModel::activateWritingProfile(const WritingProfile&) {}
std::optional<WritingProfile> AppModel::saveWritingProfile(WritingProfile) { return std::nullopt; }
void AppModel::deleteWritingProfile(const Uuid&) {}
QCoro::Task<CleanupResult> AppModel::previewWritingProfile(WritingProfile, std::string, CleanupLevel) {
    throw Error("Not available yet.");
    co_return CleanupResult{};
}
void AppModel::refreshLocalData(int, bool) {}
void AppModel::refreshHistory(int) {}
void AppModel::refreshRecoveryItems() {}
void AppModel::refreshEngineMetrics(int) {}
void AppModel::refreshPersonalizationRules(int) {}
void AppModel::invalidateLocalDataRefresh() {}
void AppModel::invalidateEngineMetricsRefresh() {}
void AppModel::invalidateRecoveryItemsRefresh() {}
void AppModel::handleHistoryChanged() {}
void AppModel::handlePersonalizationChanged() {}
bool AppModel::addDictionaryRule(std::string, std::string, LibraryScope) { return false; }
bool AppModel::updateDictionaryRule(DictionaryRule) { return false; }
void AppModel::deleteDictionaryRule(const Uuid&) {}
bool AppModel::addSnippet(std::string, std::string, LibraryScope) { return false; }
bool AppModel::updateSnippet(SnippetRule) { return false; }
void AppModel::deleteSnippet(const Uuid&) {}
// ==== end local data, writing profiles, dictionary and snippets ====

} // namespace tolvane
