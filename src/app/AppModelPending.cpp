// Placeholders that let the program link while the model's actions are written one group at a
// time. Each group's real definitions replace its block here: delete the whole block (and only
// that block) when its file defines them. The file goes once every block is gone.
#include "app/AppComposition.h"
#include "app/AppModel.h"
#include "model/ModelCatalog.h"

namespace tolvane {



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
