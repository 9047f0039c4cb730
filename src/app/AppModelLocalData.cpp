#include "app/AppModel.h"

#include <algorithm>
#include <exception>
#include <string_view>

#include <QCoreApplication>
#include <QtConcurrent/qtconcurrenttask.h>

#include "storage/StoreWorkers.h"
#include <qcoro/qcorofuture.h>

#include "app/AppPreferences.h"
#include "app/PermissionCenter.h"
#include "base/Error.h"
#include "base/Text.h"
#include "base/async/Cancellation.h"
#include "dictation/DictationController.h"
#include "model/ModelCatalog.h"
#include "platform/SecretStore.h"

namespace tolvane {

namespace {

// Every screen reads one answer to whether speech may be recognised here: a take an on-device
// engine wrote is that answer, whichever engine the menu shows now.
void noteWhereSpeechWasRecognised(PermissionCenter& permissions, const DictationResult& take) {
    if (text::trimmed(take.rawText).empty())
        return;
    const SpeechModelDescriptor* engine = catalog::speechModel(take.speechModelID);
    if (engine && engine->locality == Locality::onDevice)
        permissions.noteSpeechRecognitionUsed();
}

constexpr std::int64_t learnedRuleLimit = 5000;
constexpr std::int64_t historyLimit = 1000;
constexpr std::int64_t starterCatalogueVersion = 3;
constexpr std::string_view seededKey = LibraryStore::starterProfilesSeededPreference;
constexpr std::string_view catalogueKey = LibraryStore::starterProfilesCatalogVersionPreference;
// The history is what the user is looking at; the rest may wait behind it in the pool.
constexpr int historyPriority = 1;
constexpr int backgroundPriority = 0;

// A load's outcome as it crosses back to the main thread. QtConcurrent only carries
// QException across threads, so every error is caught in the worker and travels here.
struct Loaded {
    std::function<void(AppModel&)> publish;
    std::exception_ptr error;
    std::string message;
};

} // namespace

// Everything but the history, read in one pass off the main thread and applied at once.
struct AppModel::LocalDataSnapshot {
    std::vector<DictionaryRule> dictionaryRules;
    std::vector<SnippetRule> snippets;
    std::vector<LearnedCorrectionRule> personalizationRules;
    std::vector<RecoveryAudioItem> recoveryItems;
    EngineLearningSnapshot engineLearningSnapshot;
    std::vector<WritingProfile> writingProfiles;
    std::optional<std::string> rejectedLibrarySyncMessage;
    bool seededStarterProfiles = false;
};

namespace {

bool sameTemplate(const WritingProfile& a, const WritingProfile& b) {
    return a.templateID == b.templateID;
}

// Brings the stored starters up to the current catalogue: untouched legacy starters get the
// current content in place, and a current starter the user has no version of comes back.
// True when anything was written.
bool upgradeStarterProfiles(LocalStore& store, const WallClockSource& clock) {
    bool changed = false;
    const Date now = clock.now();
    for (const auto& profile : store.profiles().writingProfiles()) {
        if (auto upgraded = profile.upgradedLegacyStarter(now)) {
            store.library().commitLibraryEdit(LibraryEdit::save(std::move(*upgraded)));
            changed = true;
        }
    }
    const auto stored = store.profiles().writingProfiles();
    for (auto& starter : WritingProfile::starterProfiles(clock)) {
        const bool present = std::any_of(stored.begin(), stored.end(), [&](const WritingProfile& profile) {
            return profile.id == starter.id || sameTemplate(profile, starter);
        });
        if (!present) {
            store.library().commitLibraryEdit(LibraryEdit::save(std::move(starter)));
            changed = true;
        }
    }
    store.profiles().setPreference(catalogueKey, asBytes(std::to_string(starterCatalogueVersion)));
    return changed;
}

} // namespace

// Any error ends the load; starter writes made before it stay, each being its own write.
AppModel::LocalDataSnapshot AppModel::loadLocalDataSnapshot(LocalStore& store, bool seedStarterProfiles,
                                                            const WallClockSource& clock) {
    auto& profiles = store.profiles();
    auto& library = store.library();
    profiles.inferWritingProfileTemplates();
    auto stored = profiles.writingProfiles();
    const auto seeded = profiles.preferenceBool(seededKey);
    const auto catalogue = profiles.preferenceInt(catalogueKey);
    const bool markedSeeded = seeded.value_or(false);

    LocalDataSnapshot snapshot;
    // A teammate's shared profile does not count: the user still needs voices of their own.
    const bool ownProfile = std::any_of(stored.begin(), stored.end(), [&](const WritingProfile& profile) {
        return library.isLibraryItemOwnedByCurrentUser(LibraryEntityType::style, profile.id);
    });
    bool mayUpgrade = ownProfile || markedSeeded;
    if (ownProfile && !markedSeeded)
        profiles.setPreference(seededKey, true);
    if (!ownProfile && !markedSeeded && seedStarterProfiles) {
        for (auto& starter : WritingProfile::starterProfiles(clock))
            library.commitLibraryEdit(LibraryEdit::save(std::move(starter)));
        profiles.setPreference(seededKey, true);
        profiles.setPreference(catalogueKey, asBytes(std::to_string(starterCatalogueVersion)));
        stored = profiles.writingProfiles();
        snapshot.seededStarterProfiles = true;
    }
    if (mayUpgrade && (seedStarterProfiles || markedSeeded) &&
        (!catalogue || *catalogue < starterCatalogueVersion)) {
        snapshot.seededStarterProfiles = upgradeStarterProfiles(store, clock);
        stored = profiles.writingProfiles();
    }

    snapshot.personalizationRules = library.personalizationRules(learnedRuleLimit);
    snapshot.dictionaryRules = library.dictionaryRules();
    snapshot.snippets = library.snippets();
    snapshot.recoveryItems = store.history().recoveryAudioItems();
    snapshot.engineLearningSnapshot = library.engineLearningSnapshot();
    const auto rejected = library.rejectedLibraryMessages(1);
    if (!rejected.empty())
        snapshot.rejectedLibrarySyncMessage = rejected.front();
    snapshot.writingProfiles = std::move(stored);
    return snapshot;
}

namespace {

// The legacy Literary starter stays in the store (a sync may still need it) but is no longer
// offered once the user has not made it their own.
bool isHiddenLegacyStarter(const WritingProfile& profile) {
    const bool literary = profile.templateID == WritingProfile::literaryNarrativeTemplateID ||
                          profile.id == WritingProfile::literaryStarterID();
    return literary && profile.isLegacyLiteraryStarter();
}

} // namespace

// ---- The refresh pattern ----

AppModel::RefreshSlot AppModel::refreshSlot(RefreshKind kind) {
    switch (kind) {
    case RefreshKind::history:
        return {Field::historyRefreshTask, &historyRefreshTask_, Field::historyRefreshGeneration,
                &historyRefreshGeneration_, "Local history could not be read: "};
    case RefreshKind::localData:
        return {Field::localDataRefreshTask, &localDataRefreshTask_, Field::localDataRefreshGeneration,
                &localDataRefreshGeneration_, "Local data could not be read: "};
    case RefreshKind::recoveryItems:
        return {Field::recoveryItemsRefreshTask, &recoveryItemsRefreshTask_,
                Field::recoveryItemsRefreshGeneration, &recoveryItemsRefreshGeneration_,
                "Recovery status could not be refreshed: "};
    case RefreshKind::engineMetrics:
        return {Field::engineMetricsRefreshTask, &engineMetricsRefreshTask_,
                Field::engineMetricsRefreshGeneration, &engineMetricsRefreshGeneration_,
                "Engine metrics could not be refreshed: "};
    case RefreshKind::personalizationRules:
        break;
    }
    return {Field::personalizationRulesRefreshTask, &personalizationRulesRefreshTask_,
            Field::personalizationRulesRefreshGeneration, &personalizationRulesRefreshGeneration_,
            "Learned corrections could not be refreshed: "};
}

void AppModel::startRefresh(RefreshKind kind, int delayMilliseconds, RefreshLoad load) {
    const RefreshSlot slot = refreshSlot(kind);
    const std::int64_t generation = *slot.generation + 1;
    assign(slot.generationField, *slot.generation, generation);
    if (*slot.task)
        (*slot.task)->cancel();
    auto handle = TaskHandle::start(
        [self = QPointer<AppModel>(this), kind, generation, delayMilliseconds, store = store_,
         sleeps = services_.sleeps, load = std::move(load)](std::stop_token token) {
            return runRefresh(self, kind, generation, delayMilliseconds, store, sleeps, load, token);
        },
        "model refresh");
    // A load that came back before the task could suspend has published and cleared the
    // field already; a finished task must not be put back in it.
    const bool clearsWhenDone = kind != RefreshKind::history;
    assignTask(slot.taskField, *slot.task,
               handle.isFinished() && clearsWhenDone ? std::nullopt : std::optional<TaskHandle>(handle));
}

QCoro::Task<void> AppModel::runRefresh(QPointer<AppModel> self, RefreshKind kind, std::int64_t generation,
                                       int delayMilliseconds, std::shared_ptr<LocalStore> store,
                                       std::shared_ptr<SleepSource> sleeps, RefreshLoad load,
                                       std::stop_token token) {
    if (delayMilliseconds > 0) {
        try {
            co_await sleeps->sleepFor(std::chrono::milliseconds(delayMilliseconds), token);
        } catch (const std::exception&) {
            // Only the cancellation test below decides whether the refresh goes on.
        }
        if (token.stop_requested())
            co_return;
    }

    // Not a child of this task: a cancelled refresh leaves the read to finish and drops it.
    auto work = [store, load]() -> Loaded {
        Loaded loaded;
        try {
            loaded.publish = load(*store);
        } catch (const std::exception& error) {
            loaded.error = std::current_exception();
            loaded.message = userMessageOf(error);
        } catch (...) {
            loaded.error = std::current_exception();
            loaded.message = "Unknown error.";
        }
        return loaded;
    };
    const int priority = kind == RefreshKind::history ? historyPriority : backgroundPriority;
    QFuture<Loaded> reading = QtConcurrent::task(std::move(work)).onThreadPool(*storeWorkers()).withPriority(priority).spawn();
    Loaded loaded = co_await reading;

    if (!self || token.stop_requested())
        co_return;
    const RefreshSlot slot = self->refreshSlot(kind);
    if (*slot.generation != generation)
        co_return;
    const bool clearsWhenDone = kind != RefreshKind::history;
    if (loaded.error) {
        if (isCancellation(loaded.error))
            co_return;
        if (clearsWhenDone)
            self->assignTask(slot.taskField, *slot.task, std::nullopt);
        self->setStartupIssue(std::string(slot.failurePrefix) + loaded.message);
        co_return;
    }
    loaded.publish(*self);
    if (clearsWhenDone && self)
        self->assignTask(slot.taskField, *slot.task, std::nullopt);
}

void AppModel::invalidateRefresh(RefreshKind kind) {
    const RefreshSlot slot = refreshSlot(kind);
    assign(slot.generationField, *slot.generation, *slot.generation + 1);
    if (*slot.task)
        (*slot.task)->cancel();
    assignTask(slot.taskField, *slot.task, std::nullopt);
}

void AppModel::invalidateLocalDataRefresh() {
    invalidateRefresh(RefreshKind::localData);
}

void AppModel::invalidateEngineMetricsRefresh() {
    invalidateRefresh(RefreshKind::engineMetrics);
}

void AppModel::invalidateRecoveryItemsRefresh() {
    invalidateRefresh(RefreshKind::recoveryItems);
}

// ---- The five kinds ----

void AppModel::refreshHistory(int delayMilliseconds) {
    RefreshLoad load = [query = historySearch_](LocalStore& store) -> RefreshPublisher {
        DictationListing listing;
        std::int64_t locked = 0;
        std::string refusal;
        try {
            listing = store.history().searchDictations(historyLimit, query);
        } catch (const KeychainError& error) {
            // The texts wait for their key; how many rows there are needs none, and History
            // says so rather than look empty.
            locked = store.history().dictationCount();
            if (locked == 0)
                throw;
            refusal = userMessageOf(error);
        }
        return [dictations = std::move(listing.dictations), locked, refusal](AppModel& model) {
            // Takes made before this launch answer the question as well as new ones.
            if (!dictations.empty())
                noteWhereSpeechWasRecognised(model.permissions(), dictations.front());
            if (model.historyRowsLocked_ != locked) {
                model.historyRowsLocked_ = locked;
                model.assign<Notify::always>(Field::history, model.history_, dictations);
            } else {
                model.assign(Field::history, model.history_, dictations);
            }
            // The refusal is still told where every read failure is, with its way to retry.
            if (!refusal.empty())
                model.setStartupIssue(std::string(model.refreshSlot(RefreshKind::history).failurePrefix) +
                                      refusal);
        };
    };
    startRefresh(RefreshKind::history, delayMilliseconds, std::move(load));
}

void AppModel::refreshRecoveryItems() {
    RefreshLoad load = [](LocalStore& store) -> RefreshPublisher {
        return [items = store.history().recoveryAudioItems()](AppModel& model) {
            model.setRecoveryItems(items);
        };
    };
    startRefresh(RefreshKind::recoveryItems, 0, std::move(load));
}

void AppModel::refreshEngineMetrics(int delayMilliseconds) {
    RefreshLoad load = [](LocalStore& store) -> RefreshPublisher {
        return [snapshot = store.library().engineLearningSnapshot()](AppModel& model) {
            model.assign(Field::engineLearningSnapshot, model.engineLearningSnapshot_, snapshot);
        };
    };
    startRefresh(RefreshKind::engineMetrics, delayMilliseconds, std::move(load));
}

void AppModel::refreshPersonalizationRules(int delayMilliseconds) {
    RefreshLoad load = [](LocalStore& store) -> RefreshPublisher {
        return [rules = store.library().personalizationRules(learnedRuleLimit)](AppModel& model) {
            model.assign(Field::personalizationRules, model.personalizationRules_, rules);
            model.dictation().polish().updateLearnedRules(rules);
        };
    };
    startRefresh(RefreshKind::personalizationRules, delayMilliseconds, std::move(load));
}

void AppModel::refreshLocalData(int delayMilliseconds, bool seedStarterProfiles, bool finishPendingUnlink) {
    // The snapshot carries both: a narrower load of either still in flight would only race it.
    invalidateEngineMetricsRefresh();
    invalidateRecoveryItemsRefresh();
    const SnapshotGenerations generations{engineMetricsRefreshGeneration_, recoveryItemsRefreshGeneration_,
                                          personalizationRulesRefreshGeneration_};
    RefreshLoad load = [seedStarterProfiles, finishPendingUnlink, preferences = preferences_,
                        clock = services_.wallClock, generations](LocalStore& store) -> RefreshPublisher {
        // Before the read, so the deleted account's items are not loaded again. The flag is
        // cleared even when a later refresh overtakes this one and its snapshot is dropped.
        if (finishPendingUnlink && finishLibraryUnlink(store))
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [preferences] { preferences->setLibraryUnlinkPending(false); },
                Qt::QueuedConnection);
        auto snapshot = loadLocalDataSnapshot(store, seedStarterProfiles, *clock);
        return [snapshot = std::move(snapshot), generations](AppModel& model) {
            model.applyLocalDataSnapshot(snapshot, generations);
        };
    };
    startRefresh(RefreshKind::localData, delayMilliseconds, std::move(load));
}

void AppModel::applyLocalDataSnapshot(const LocalDataSnapshot& snapshot, SnapshotGenerations generations) {
    assign(Field::dictionaryRules, dictionaryRules_, snapshot.dictionaryRules);
    assign(Field::snippets, snippets_, snapshot.snippets);
    const bool learnedRulesCurrent =
        personalizationRulesRefreshGeneration_ == generations.personalizationRules;
    if (learnedRulesCurrent)
        assign(Field::personalizationRules, personalizationRules_, snapshot.personalizationRules);
    if (recoveryItemsRefreshGeneration_ == generations.recoveryItems)
        setRecoveryItems(snapshot.recoveryItems);
    if (engineMetricsRefreshGeneration_ == generations.engineMetrics)
        assign(Field::engineLearningSnapshot, engineLearningSnapshot_, snapshot.engineLearningSnapshot);

    std::vector<WritingProfile> profiles;
    profiles.reserve(snapshot.writingProfiles.size());
    std::copy_if(snapshot.writingProfiles.begin(), snapshot.writingProfiles.end(),
                 std::back_inserter(profiles),
                 [](const WritingProfile& profile) { return !isHiddenLegacyStarter(profile); });
    assign(Field::writingProfiles, writingProfiles_, std::move(profiles));
    assign(Field::rejectedLibrarySyncMessage, rejectedLibrarySyncMessage_,
           snapshot.rejectedLibrarySyncMessage);

    if (snapshot.seededStarterProfiles && accountState_.kind() == CustomerAccountState::Case::signedIn)
        syncLibrary(std::chrono::milliseconds(650), std::nullopt);

    repairActiveWritingProfile();

    if (learnedRulesCurrent)
        dictation().polish().invalidateRuleCache(snapshot.dictionaryRules, snapshot.snippets,
                                        snapshot.personalizationRules);
    else
        dictation().polish().updateLibraryRules(snapshot.dictionaryRules, snapshot.snippets);

    assignTask(Field::localDataRefreshTask, localDataRefreshTask_, std::nullopt);
}

void AppModel::repairActiveWritingProfile() {
    // Read now rather than when the load started: a profile activated while it ran stays active.
    const auto activeID = preferences_->activeWritingProfileID();
    const WritingStyle style = preferences_->writingStyle();
    const auto& profiles = writingProfiles_;
    auto chosen = profiles.end();
    if (activeID)
        chosen = std::find_if(profiles.begin(), profiles.end(),
                              [&](const WritingProfile& profile) { return profile.id == *activeID; });
    if (chosen == profiles.end())
        chosen = std::find_if(profiles.begin(), profiles.end(),
                              [&](const WritingProfile& profile) { return profile.category == style; });
    if (chosen == profiles.end())
        chosen = profiles.begin();
    if (chosen == profiles.end()) {
        preferences_->setActiveWritingProfile(std::nullopt);
        preferences_->setActiveWritingProfileID(std::nullopt);
        return;
    }
    preferences_->setActiveWritingProfile(*chosen);
    preferences_->setActiveWritingProfileID(chosen->id);
}

// ---- The controller's callbacks ----

void AppModel::handleHistoryChanged() {
    if (const std::optional<DictationResult>& last = dictation().lastResult())
        noteWhereSpeechWasRecognised(permissions(), *last);
    noteEngineThatServed();
    refreshHistory(180);
    refreshRecoveryItems();
    refreshEngineMetrics(250);
}

void AppModel::handlePersonalizationChanged() {
    refreshPersonalizationRules(120);
}

} // namespace tolvane
