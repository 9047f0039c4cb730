/*
 * Checks how the app model reads local data from the store and publishes it. A refresh loads on
 * the store's worker pool and its result is delivered when the event loop turns; a newer refresh
 * or an invalidation in between makes that result outdated. PoolHold opens this gap on purpose, so
 * tests can change the store or start another refresh before delivery. Other tests cover starter
 * profile seeding, the choice of the active profile, the delayed history search and the rule
 * cache.
 */
#include "app/AppModelFixture.h"

#include <QSemaphore>

#include "storage/StoreCore.h"
#include "storage/StoreWorkers.h"

using namespace tolvane;
using namespace tolvane::testing;
using namespace std::chrono_literals;

namespace {

// Holds every thread of the pool the model's loads run on, so a refresh started meanwhile has
// suspended before its load can run. finishLoads() then lets them run to their end and waits
// for them, leaving what they loaded undelivered until the event loop turns.
class PoolHold {
public:
    // Returns only when each thread has reported in through held_. One thread still free would be
    // enough for a refresh to load too early.
    PoolHold() : pool_(*storeWorkers()), threads_(pool_.maxThreadCount()) {
        for (int i = 0; i < threads_; ++i)
            pool_.start([this] {
                held_.release();
                gate_.acquire();
            });
        held_.acquire(threads_);
    }
    // The jobs use this object's semaphores, so they have to end before the members are destroyed,
    // also when a failed ASSERT leaves the test early.
    ~PoolHold() { finishLoads(); }
    void finishLoads() {
        // Runs once by an explicit call and again from the destructor; the flag keeps the gate at
        // one permit for each blocker.
        if (!released_)
            gate_.release(threads_);
        released_ = true;
        pool_.waitForDone();
    }

private:
    // A reference to the pool the model's loads use. Holding a separate pool would hold up
    // nothing.
    QThreadPool& pool_;
    int threads_;
    QSemaphore held_;
    QSemaphore gate_;
    bool released_ = false;
};

DictionaryRule entry(std::string trigger, std::string replacement) {
    return {Uuid::random(),
            std::move(trigger),
            std::move(replacement),
            LibraryScope::personal,
            1,
            dateFromSecondsSince1970(1'700'000'000.0)};
}

LearnedCorrectionRule manualRule(std::string source, std::string replacement) {
    LearnedCorrectionRule rule;
    rule.id = Uuid::random();
    rule.source = std::move(source);
    rule.replacement = std::move(replacement);
    rule.category = LearnedCorrectionCategory::vocabulary;
    // Manual and enabled together make the rule count in manualActive, the number by which tests
    // tell one learning snapshot from another.
    rule.origin = LearnedCorrectionOrigin::manual;
    rule.isEnabled = true;
    rule.createdAt = rule.updatedAt = dateFromSecondsSince1970(1'700'000'000.0);
    return rule;
}

WritingProfile ownProfile(std::string name, WritingStyle category, Date updatedAt) {
    WritingProfile profile;
    profile.id = Uuid::random();
    profile.name = std::move(name);
    profile.category = category;
    profile.revision = 1;
    profile.createdAt = updatedAt;
    // This date decides which profile is the newest when no stored profile has the preferred
    // style.
    profile.updatedAt = updatedAt;
    return profile;
}

DictationResult dictation(std::string text, Date at) {
    DictationResult result;
    result.id = Uuid::random();
    result.createdAt = at;
    // Copies the text before the next line moves it away. In the other order rawText would be
    // taken from a string already moved from.
    result.rawText = text;
    result.finalText = std::move(text);
    result.speechModelID = "assemblyai.streaming";
    result.cleanupModelID = "deterministic.local";
    return result;
}

class LocalDataTest : public AppModelFixture {
protected:
    LocalStore& store() { return m().store(); }
    ProfileStore& profiles() { return store().profiles(); }

    // A profile shared by a teammate: stored, with a sync record that says so.
    void putTeammateProfile(const WritingProfile& profile) {
        // Owner flag 0 and state 'synced' describe a row that came from the service and has no
        // local change waiting. Such a profile must not pass for the user's own when seeding is
        // decided.
        profiles().saveWritingProfile(profile);
        storeCore(store()).write([&](WriteTransaction& transaction) {
            transaction.execute(
                "INSERT INTO library_sync_records (entity_type, entity_id, server_revision, "
                "owned_by_current_user, state, updated_at) VALUES ('style', ?, 3, 0, 'synced', 1.0)",
                profile.id);
        });
    }

    // A refresh without delay has published (or failed) once its load is done and delivered.
    bool refreshed(bool seed) {
        // The result is true whatever the load did; it only lets the call stand inside
        // ASSERT_TRUE. Callers must check the published values themselves.
        m().localData().refreshLocalData(0, seed);
        settle();
        return true;
    }

    // Every value a list took, in order, as the model published it.
    template <class T>
    std::shared_ptr<std::vector<T>> record(AppModel::Field field, const T& (AppLibrary::*read)() const) {
        // Each value is copied when its signal arrives, so a stale list that is quickly replaced
        // still leaves a trace. Only changes after this call are seen, so it has to come before
        // the refresh under test.
        auto seen = std::make_shared<std::vector<T>>();
        QObject::connect(&m(), &AppModel::changed, &m(), [this, seen, field, read](AppModel::Field changed) {
            if (changed == field)
                seen->push_back((m().library().*read)());
        });
        return seen;
    }
};

TEST_F(LocalDataTest, AFirstLaunchSeedsTheStartersAndPublishesTheWholeSnapshot) {
    const auto word = entry("tolvane", "Tolvane");
    store().library().saveDictionaryRule(word);
    store().library().savePersonalizationRule(manualRule("kuber netes", "Kubernetes"));

    ASSERT_TRUE(refreshed(true));

    // Built anew here and matched by id, which works because a starter has the same id each time
    // it is made.
    const auto starters = WritingProfile::starterProfiles(*wallClock);
    ASSERT_EQ(m().profiles().writingProfiles().size(), 2u);
    for (const auto& starter : starters)
        EXPECT_TRUE(std::any_of(m().profiles().writingProfiles().begin(),
                                m().profiles().writingProfiles().end(),
                                [&](const WritingProfile& p) { return p.id == starter.id; }));
    // These are the two starters. The word and the learned rule were saved straight to the store
    // and carry no pending mark.
    EXPECT_EQ(store().library().pendingLibraryChangeCount(), 2);
    EXPECT_EQ(profiles().preferenceBool(LibraryStore::starterProfilesSeededPreference), true);
    // Seeding records the catalogue version next to the marker, so a later refresh can tell that
    // the starters are current.
    EXPECT_EQ(profiles().preferenceInt(LibraryStore::starterProfilesCatalogVersionPreference), 3);
    EXPECT_EQ(m().library().dictionaryRules(), std::vector{word});
    ASSERT_EQ(m().library().personalizationRules().size(), 1u);
    EXPECT_EQ(m().library().engineLearningSnapshot().manualActive, 1);

    // The active profile is the first of the preferred style, else the newest.
    const auto& list = m().profiles().writingProfiles();
    auto expected = std::find_if(list.begin(), list.end(), [&](const WritingProfile& p) {
        return p.category == preferences->writingStyle();
    });
    // The published list starts with the newest profile, so its first element serves as the
    // fallback.
    if (expected == list.end())
        expected = list.begin();
    EXPECT_EQ(preferences->activeWritingProfileID(), expected->id);
    ASSERT_TRUE(m().dictation().polish().ruleCache());
    EXPECT_EQ(m().dictation().polish().ruleCache()->dictionaryRules, std::vector{word});
    EXPECT_EQ(m().dictation().polish().ruleCache()->personalizationRules, m().library().personalizationRules());
    EXPECT_EQ(notice(), "");
}

struct SeedingCase {
    const char* name;
    bool ownProfile;
    bool teammateProfile;
    // nullopt leaves the preference unwritten, which is a different starting point from a stored
    // false. The same holds for the catalogue version below.
    std::optional<bool> seededMarker;
    std::optional<std::int64_t> catalogue;
    bool seed;
    std::size_t profilesShown;
    std::optional<bool> seededAfter;
    std::optional<std::int64_t> catalogueAfter;
};

class StarterSeeding : public LocalDataTest, public ::testing::WithParamInterface<SeedingCase> {};

// Puts the store into the described condition, runs one refresh and checks the list and both
// preferences. Steps whose field is unset are skipped.
TEST_P(StarterSeeding, FollowsWhatTheStoreHolds) {
    const auto& c = GetParam();
    const Date earlier = wallClock->now() - 1h;
    if (c.ownProfile)
        profiles().saveWritingProfile(ownProfile("Field notes", WritingStyle::personal, earlier));
    if (c.teammateProfile)
        putTeammateProfile(ownProfile("Team voice", WritingStyle::work, earlier));
    if (c.seededMarker)
        profiles().setPreference(LibraryStore::starterProfilesSeededPreference, *c.seededMarker);
    // The version is stored as the text of the number, so 3 is written as "3".
    if (c.catalogue)
        profiles().setPreference(LibraryStore::starterProfilesCatalogVersionPreference,
                                 asBytes(std::to_string(*c.catalogue)));

    ASSERT_TRUE(refreshed(c.seed));

    EXPECT_EQ(m().profiles().writingProfiles().size(), c.profilesShown);
    EXPECT_EQ(profiles().preferenceBool(LibraryStore::starterProfilesSeededPreference), c.seededAfter);
    EXPECT_EQ(profiles().preferenceInt(LibraryStore::starterProfilesCatalogVersionPreference),
              c.catalogueAfter);
    // An active profile is chosen exactly when there is one to choose.
    EXPECT_EQ(preferences->activeWritingProfileID().has_value(), c.profilesShown > 0);
}

// A teammate's profile does not stand in for the user's own: 1 shown + 2 starters = 3. With
// seeding off, an own profile sets the marker to true but leaves the version unset, so the
// starters are not taken as delivered. An own profile with seeding on gets them and also ends at
// 3, while a store already marked true at version 3 keeps its single profile.
INSTANTIATE_TEST_SUITE_P(Cases, StarterSeeding,
                         ::testing::Values(SeedingCase{"NothingStoredSeedingOff", false, false, std::nullopt,
                                                       std::nullopt, false, 0, std::nullopt, std::nullopt},
                                           SeedingCase{"OnlyTeammatesProfiles", false, true, std::nullopt,
                                                       std::nullopt, true, 3, true, 3},
                                           SeedingCase{"OwnProfileSeedingOff", true, false, std::nullopt,
                                                       std::nullopt, false, 1, true, std::nullopt},
                                           SeedingCase{"OwnProfileUpgradeAddsTheStarters", true, false,
                                                       std::nullopt, std::nullopt, true, 3, true, 3},
                                           SeedingCase{"SeededAndCurrentAddsNothing", true, false, true, 3,
                                                       true, 1, true, 3}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LocalDataTest, ASupersededRefreshPublishesNothingEvenWhenItsLoadFinished) {
    const auto before = entry("tolvane", "Tolvane"), after = entry("wendral", "Wendral");
    store().library().saveDictionaryRule(before);
    auto published = record(AppModel::Field::dictionaryRules, &AppLibrary::dictionaryRules);
    {
        PoolHold hold;
        m().localData().refreshLocalData(0, false);
        // The first load has now read "tolvane", but its result is undelivered because the event
        // loop has not turned.
        hold.finishLoads();
    }
    store().library().softDeleteDictionaryRule(before.id, wallClock->now());
    store().library().saveDictionaryRule(after);
    // Supersedes the first refresh while that result is still on its way.
    m().localData().refreshLocalData(0, false);

    ASSERT_TRUE(runUntil([&] { return m().library().dictionaryRules() == std::vector{after}; }));
    // Gives a late result of the first load another chance to appear before the publications are
    // counted.
    settle();
    // One publication with the new word only. A stale delivery would show up as a list holding
    // "tolvane".
    EXPECT_EQ(*published, (std::vector<std::vector<DictionaryRule>>{{after}}));
}

TEST_F(LocalDataTest, AnEngineMetricsRefreshStartedDuringASnapshotWinsOverIt) {
    const auto word = entry("tolvane", "Tolvane");
    store().library().saveDictionaryRule(word);
    store().library().savePersonalizationRule(manualRule("one", "One"));
    auto published = record(AppModel::Field::engineLearningSnapshot, &AppLibrary::engineLearningSnapshot);
    {
        PoolHold hold;
        m().localData().refreshLocalData(0, false);
        // The held snapshot has counted one manual rule; the second is saved only after this
        // block.
        hold.finishLoads();
    }
    store().library().savePersonalizationRule(manualRule("two", "Two"));
    m().localData().refreshEngineMetrics(0);

    ASSERT_TRUE(runUntil([&] { return m().library().engineLearningSnapshot().manualActive == 2; }));
    // The snapshot's other data must still arrive. Only its learning figures give way to the newer
    // ones.
    ASSERT_TRUE(runUntil([&] { return m().library().dictionaryRules() == std::vector{word}; }));
    // A single publication with the value 2 shows that the older figure of 1 was not published,
    // neither before nor after.
    ASSERT_EQ(published->size(), 1u);
    EXPECT_EQ(published->front().manualActive, 2);
}

TEST_F(LocalDataTest, HistoryFollowsTheSearchAndWaitsOutItsDelayOnVirtualTime) {
    const Date now = wallClock->now();
    store().history().saveDictation(dictation("Alpha launch notes", now - 2min));
    store().history().saveDictation(dictation("Beta retro", now - 1min));
    // The capitals check that the search ignores case: "ALPHA" has to find "Alpha launch notes"
    // and leave out "Beta retro".
    m().localData().setHistorySearch("ALPHA");

    m().localData().handleHistoryChanged();
    time.advance(179ms);
    // Lets a load that started too soon deliver its result, so the check for an empty history
    // means something.
    settle();
    EXPECT_TRUE(m().localData().history().empty());
    // Completes the delay: 179 + 1 = 180 ms.
    time.advance(1ms);
    ASSERT_TRUE(runUntil([&] { return !m().localData().history().empty(); }, 0ms));
    ASSERT_EQ(m().localData().history().size(), 1u);
    EXPECT_EQ(m().localData().history().front().finalText, "Alpha launch notes");
}

TEST_F(LocalDataTest, LearnedRuleChangesReachTheControllersRuleCache) {
    ASSERT_TRUE(refreshed(false));
    const auto rule = manualRule("tolvan", "Tolvane");
    store().library().savePersonalizationRule(rule);

    // The rule was saved behind the model's back, so this call is what tells it to read the
    // learned rules again.
    m().localData().handlePersonalizationChanged();
    ASSERT_TRUE(runUntil([&] { return m().library().personalizationRules().size() == 1; }));
    EXPECT_EQ(m().library().personalizationRules().front().id, rule.id);
    ASSERT_TRUE(m().dictation().polish().ruleCache());
    EXPECT_EQ(m().dictation().polish().ruleCache()->personalizationRules, m().library().personalizationRules());
}

TEST_F(LocalDataTest, AFailedReadIsNoticedOnlyWhileItsRefreshIsCurrent) {
    m();
    // Without this table the full load fails while the rest of the database still works.
    storeCore(store()).write(
        [](WriteTransaction& transaction) { transaction.execute("DROP TABLE snippets"); });
    {
        PoolHold hold;
        m().localData().refreshLocalData(0, false);
        hold.finishLoads();
    }
    // The read has already failed, but the failure is undelivered. Once the refresh is
    // invalidated, nobody is waiting for it and no notice may appear.
    m().localData().invalidateLocalDataRefresh();
    settle();
    EXPECT_EQ(notice(), "");

    m().localData().refreshLocalData(0, false);
    ASSERT_TRUE(runUntil([&] { return !notice().empty(); }));
    // rfind with position 0 tests for a prefix. What follows is the database's own message, which
    // the test does not pin down.
    EXPECT_EQ(notice().rfind("Local data could not be read: ", 0), 0u) << notice();
}

TEST_F(LocalDataTest, AMissingActiveProfileGivesWayToThePreferredStyleThenTheNewest) {
    const Date now = wallClock->now();
    const auto older = ownProfile("Letters", WritingStyle::personal, now - 2h);
    const auto newer = ownProfile("Memos", WritingStyle::work, now - 1h);
    profiles().saveWritingProfile(older);
    profiles().saveWritingProfile(newer);
    // Starters already settled, so only these two are offered.
    profiles().setPreference(LibraryStore::starterProfilesSeededPreference, true);
    profiles().setPreference(LibraryStore::starterProfilesCatalogVersionPreference, asBytes("3"));

    // A random id matches no stored profile, so the refresh has to choose another.
    preferences->setActiveWritingProfileID(Uuid::random());
    preferences->setWritingStyle(WritingStyle::personal);
    ASSERT_TRUE(refreshed(false));
    // The older profile wins because its style is the preferred one; age counts only when no style
    // matches.
    EXPECT_EQ(preferences->activeWritingProfileID(), older.id);

    // The refresh above stored a valid id, so the choice has to be broken again before the second
    // half.
    preferences->setActiveWritingProfileID(Uuid::random());
    // Neither profile has this style, so the newer one is expected: changed one hour ago against
    // two.
    preferences->setWritingStyle(WritingStyle::email);
    ASSERT_TRUE(refreshed(false));
    EXPECT_EQ(preferences->activeWritingProfileID(), newer.id);
    ASSERT_TRUE(preferences->activeWritingProfile());
    EXPECT_EQ(preferences->activeWritingProfile()->name, "Memos");
}

} // namespace
