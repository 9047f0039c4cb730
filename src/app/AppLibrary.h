#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/Uuid.h"
#include "model/DictionaryRule.h"
#include "model/EngineMetrics.h"
#include "model/LearnedCorrectionRule.h"
#include "model/LibraryScope.h"
#include "model/LibrarySync.h"
#include "model/LibrarySyncState.h"
#include "model/SnippetRule.h"

namespace tolvane {

class AppModel;

// The user's library as the screens see it: the dictionary, snippets and learned rules the
// last refresh loaded, their edits, and their sync with the account: AppModel::library().
// The lists and the sync state live in the model; this is the face the library screens use.
class AppLibrary final {
public:
    explicit AppLibrary(AppModel& model) : model_(model) {}
    AppLibrary(const AppLibrary&) = delete;
    AppLibrary& operator=(const AppLibrary&) = delete;

    // Observed: Field::dictionaryRules, snippets, personalizationRules, engineLearningSnapshot.
    const std::vector<DictionaryRule>& dictionaryRules() const;
    const std::vector<SnippetRule>& snippets() const;
    const std::vector<LearnedCorrectionRule>& personalizationRules() const;
    const EngineLearningSnapshot& engineLearningSnapshot() const;

    // ---- Dictionary and snippet editing (each answers whether the entry was stored) ----
    bool addDictionaryRule(std::string trigger, std::string replacement, LibraryScope scope);
    bool updateDictionaryRule(DictionaryRule rule);
    void deleteDictionaryRule(const Uuid& ruleID);
    bool addSnippet(std::string trigger, std::string content, LibraryScope scope);
    bool updateSnippet(SnippetRule snippet);
    void deleteSnippet(const Uuid& snippetID);

    // ---- Sync with the account ----
    // Observed: Field::librarySyncState, librarySyncNotice, librarySyncConflicts,
    // rejectedLibrarySyncCount, rejectedLibrarySyncMessage, librarySyncTask.
    const LibrarySyncState& librarySyncState() const;
    const std::optional<std::string>& librarySyncNotice() const;
    const std::vector<LibrarySyncConflict>& librarySyncConflicts() const;
    int rejectedLibrarySyncCount() const;
    const std::optional<std::string>& rejectedLibrarySyncMessage() const;
    std::int64_t librarySyncGeneration() const;
    bool isLibrarySyncRunning() const;

    void syncLibrary(std::chrono::milliseconds delay = std::chrono::milliseconds(0),
                     std::optional<Uuid> accountID = std::nullopt);
    void retryRejectedLibraryChanges();
    void keepRejectedLibraryChangesLocal();
    void resolveLibrarySyncConflict(const LibrarySyncConflict& conflict,
                                    LibraryConflictResolution resolution);
    void removePreviousAccountLibrary();
    void dismissLibrarySyncNotice();
    // Retries the library unlink an account deletion could not finish; true when none is left
    // pending. The start sequence calls it, and every sync pass before it syncs.
    bool retryPendingLibraryUnlink();

private:
    AppModel& model_;
};

} // namespace tolvane
