#include "app/AppLibrary.h"

#include <utility>

#include "app/AppModel.h"

namespace tolvane {

const std::vector<DictionaryRule>& AppLibrary::dictionaryRules() const {
    return model_.dictionaryRules_;
}

const std::vector<SnippetRule>& AppLibrary::snippets() const {
    return model_.snippets_;
}

const std::vector<LearnedCorrectionRule>& AppLibrary::personalizationRules() const {
    return model_.personalizationRules_;
}

const EngineLearningSnapshot& AppLibrary::engineLearningSnapshot() const {
    return model_.engineLearningSnapshot_;
}

bool AppLibrary::addDictionaryRule(std::string trigger, std::string replacement, LibraryScope scope) {
    return model_.addDictionaryRule(std::move(trigger), std::move(replacement), scope);
}

bool AppLibrary::updateDictionaryRule(DictionaryRule rule) {
    return model_.updateDictionaryRule(std::move(rule));
}

void AppLibrary::deleteDictionaryRule(const Uuid& ruleID) {
    model_.deleteDictionaryRule(ruleID);
}

bool AppLibrary::addSnippet(std::string trigger, std::string content, LibraryScope scope) {
    return model_.addSnippet(std::move(trigger), std::move(content), scope);
}

bool AppLibrary::updateSnippet(SnippetRule snippet) {
    return model_.updateSnippet(std::move(snippet));
}

void AppLibrary::deleteSnippet(const Uuid& snippetID) {
    model_.deleteSnippet(snippetID);
}

const LibrarySyncState& AppLibrary::librarySyncState() const {
    return model_.librarySyncState_;
}

const std::optional<std::string>& AppLibrary::librarySyncNotice() const {
    return model_.librarySyncNotice_;
}

const std::vector<LibrarySyncConflict>& AppLibrary::librarySyncConflicts() const {
    return model_.librarySyncConflicts_;
}

int AppLibrary::rejectedLibrarySyncCount() const {
    return model_.rejectedLibrarySyncCount_;
}

const std::optional<std::string>& AppLibrary::rejectedLibrarySyncMessage() const {
    return model_.rejectedLibrarySyncMessage_;
}

std::int64_t AppLibrary::librarySyncGeneration() const {
    return model_.librarySyncGeneration_;
}

bool AppLibrary::isLibrarySyncRunning() const {
    return model_.librarySyncTask_.has_value();
}

void AppLibrary::syncLibrary(std::chrono::milliseconds delay, std::optional<Uuid> accountID) {
    model_.syncLibrary(std::move(delay), std::move(accountID));
}

void AppLibrary::retryRejectedLibraryChanges() {
    model_.retryRejectedLibraryChanges();
}

void AppLibrary::keepRejectedLibraryChangesLocal() {
    model_.keepRejectedLibraryChangesLocal();
}

void AppLibrary::resolveLibrarySyncConflict(const LibrarySyncConflict& conflict,
                                            LibraryConflictResolution resolution) {
    model_.resolveLibrarySyncConflict(conflict, resolution);
}

void AppLibrary::removePreviousAccountLibrary() {
    model_.removePreviousAccountLibrary();
}

void AppLibrary::dismissLibrarySyncNotice() {
    model_.dismissLibrarySyncNotice();
}

bool AppLibrary::retryPendingLibraryUnlink() {
    return model_.retryPendingLibraryUnlink();
}

} // namespace tolvane
