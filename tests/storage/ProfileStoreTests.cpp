/*
 * Tests how writing profiles and preferences are stored, deleted and decoded, mostly by acting
 * through the profile store and then reading the raw rows back with SQL. A profile lives in two
 * places, a sealed payload and plain time columns, and many assertions check that both tell the
 * same story. The template pass is tested with a table of cases: it settles profiles, may touch
 * their sync records, and keeps the ids it has handled in a preference. The fixture's clock moves
 * when a test advances it, which is why times can be compared exactly.
 */
#include "storage/LocalStore.h"
#include "storage/StoreCore.h"

#include "LibraryStoreFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

using namespace tolvane;
using namespace std::chrono_literals;
using tolvane::testing::storeEpoch;

namespace {

// Places a sync record beside a profile by hand. The remaining columns take their schema defaults,
// and the parameters are the profile id, the server revision and the state, in that order.
constexpr const char* insertRecord =
    "INSERT INTO library_sync_records (entity_type, entity_id, server_revision, "
    "state, updated_at) VALUES ('style', ?, ?, ?, 1.0)";

// Each call draws a random id, so profiles made here do not overwrite one another. The fixed
// revision of 3 is the starting number behind the 3 and 4 in the template cases, and updatedAt is
// left to the caller because the listing order depends on it.
WritingProfile userProfile(Date updatedAt, std::string name = "Field notes") {
    WritingProfile profile;
    profile.id = Uuid::random();
    profile.name = std::move(name);
    profile.purpose = "Notes from site visits";
    profile.instructions = "Keep my shorthand.";
    profile.revision = 3;
    profile.createdAt = storeEpoch - 24h;
    profile.updatedAt = updatedAt;
    return profile;
}

class ProfileStoreTest : public tolvane::testing::LibraryStoreTest {
protected:
    // Reads the sealed payload straight from the table and has the store open it. The query does
    // not look at deleted_at, so deleted profiles can be inspected as well; the result is empty
    // when there is no row.
    std::optional<WritingProfile> stored(const Uuid& id) {
        auto payload = blobOf("SELECT payload_ciphertext AS value FROM writing_profiles WHERE id = ?", id);
        if (!payload)
            return std::nullopt;
        return store->profiles().openWritingProfile(*payload);
    }

    // A column name cannot be a bound parameter, so it is joined into the SQL text, while the id
    // is bound. Callers pass literal names.
    std::optional<double> column(const char* name, const Uuid& id) {
        return realOf(std::string("SELECT ") + name + " AS value FROM writing_profiles WHERE id = ?", id);
    }

    std::set<Uuid> processed() {
        return storeCore(*store).read(
            [](ReadTransaction& tx) { return StoreCore::templateInferenceSet(tx); });
    }

    // Searches by entity id alone although the table's key also includes the entity type, which is
    // enough because the records inserted here share one type. Empty means that the profile has no
    // sync record.
    std::optional<std::string> recordState(const Uuid& id) {
        // The return type is spelled out because the two return statements have different types,
        // nullopt and a string, from which a lambda cannot deduce one.
        return storeCore(*store).read([&](ReadTransaction& tx) -> std::optional<std::string> {
            auto rows = tx.query("SELECT state FROM library_sync_records WHERE entity_id = ?", id);
            if (!rows.next())
                return std::nullopt;
            return rows.text("state");
        });
    }
};

} // namespace

TEST_F(ProfileStoreTest, ListsLiveProfilesNewestFirst) {
    const auto older = userProfile(storeEpoch, "Older");
    const auto newer = userProfile(storeEpoch + 1s, "Newer");
    const auto gone = userProfile(storeEpoch + 2s, "Gone");
    // Saved from oldest to newest, so a listing in insertion order would give the reverse of what
    // is expected. The deleted profile is the newest of the three and would come first if it were
    // still listed.
    for (const auto& p : {older, newer, gone})
        store->profiles().saveWritingProfile(p);
    store->profiles().deleteWritingProfile(gone.id);

    // Compares whole profiles, which shows that all compared fields survive the trip through the
    // sealed payload and not just the order.
    EXPECT_EQ(store->profiles().writingProfiles(), (std::vector<WritingProfile>{newer, older}));
    EXPECT_TRUE(storeErrors().empty());
}

TEST_F(ProfileStoreTest, SavingADeletedProfileKeepsItDeletedButReplacesItsPayload) {
    auto profile = userProfile(storeEpoch);
    store->profiles().saveWritingProfile(profile);
    clock->advance(5s);
    store->profiles().deleteWritingProfile(profile.id);
    const auto deletedAt = column("deleted_at", profile.id);

    profile.name = "Renamed after deletion";
    // The clock stands five seconds after the epoch, when the deletion happened, and this edit is
    // dated ten seconds after it. Even a save newer than the deletion must not bring the profile
    // back.
    profile.updatedAt = storeEpoch + 10s;
    store->profiles().saveWritingProfile(profile);

    EXPECT_TRUE(store->profiles().writingProfiles().empty());
    EXPECT_EQ(column("deleted_at", profile.id), deletedAt);
    // The column follows the time carried by the saved profile, not the clock, which still reads
    // five seconds after the epoch.
    EXPECT_EQ(column("updated_at", profile.id), secondsSince1970(profile.updatedAt));
    EXPECT_EQ(stored(profile.id)->name, "Renamed after deletion");
}

TEST_F(ProfileStoreTest, DeletionRaisesTheRevisionAndStampsOneMoment) {
    constexpr auto top = std::numeric_limits<std::int64_t>::max();
    // Pairs of revision before and after deletion. The number goes up by one, 5 to 6, but ends at
    // 1 or more, so -3 gives 1 and not -2, and the largest 64-bit value stays where it is because
    // adding one would overflow.
    const std::vector<std::pair<std::int64_t, std::int64_t>> revisions{{5, 6}, {0, 1}, {-3, 1}, {top, top}};
    for (const auto& [before, after] : revisions) {
        SCOPED_TRACE(before);
        auto profile = userProfile(storeEpoch);
        profile.revision = before;
        store->profiles().saveWritingProfile(profile);
        // The half second makes the test notice a time that is cut to whole seconds on its way
        // into the payload or the columns.
        clock->advance(1500ms);
        const Date now = clock->now();
        store->profiles().deleteWritingProfile(profile.id);

        const auto deleted = stored(profile.id);
        EXPECT_EQ(deleted->revision, after);
        EXPECT_EQ(deleted->updatedAt, now);
        EXPECT_EQ(column("updated_at", profile.id), secondsSince1970(now));
        EXPECT_EQ(column("deleted_at", profile.id), secondsSince1970(now));

        // A second deletion finds no live profile and changes nothing.
        const auto payload =
            blobOf("SELECT payload_ciphertext AS value FROM writing_profiles WHERE id = ?", profile.id);
        // Moving the clock makes a second stamp visible; at an unchanged time, a repeated deletion
        // would write the same deleted_at and go unnoticed.
        clock->advance(1s);
        store->profiles().deleteWritingProfile(profile.id);
        EXPECT_EQ(column("deleted_at", profile.id), secondsSince1970(now));
        EXPECT_EQ(blobOf("SELECT payload_ciphertext AS value FROM writing_profiles WHERE id = ?", profile.id),
                  payload);
    }
}

TEST_F(ProfileStoreTest, AProfileSealedUnderAnotherKeyIsListedAsMissingAndSkippedByTheTemplatePass) {
    const auto readable = userProfile(storeEpoch);
    store->profiles().saveWritingProfile(readable);
    auto foreign = userProfile(storeEpoch + 1s);
    foreign.id = WritingProfile::conversationalStarterID(); // the pass would give it a template
    // Encoded with the store's own JSON options, so the key is the one thing that keeps the store
    // from reading it. The row goes in through SQL because saving through the store would seal it
    // under the store's key.
    const Bytes foreignPayload = sealedUnderAnotherKey(json::encodeToString(foreign, json::storeOptions));
    execute("INSERT INTO writing_profiles (id, updated_at, payload_ciphertext) VALUES (?, ?, ?)", foreign.id,
            foreign.updatedAt, foreignPayload);

    EXPECT_EQ(store->profiles().writingProfiles(), std::vector<WritingProfile>{readable});
    // An assertion that stops the test, since the next line reads the first error.
    ASSERT_EQ(storeErrors().size(), 1u);
    EXPECT_TRUE(storeErrors()[0].starts_with("Skipping one unreadable writing profile: "))
        << storeErrors()[0];

    EXPECT_EQ(store->profiles().inferWritingProfileTemplates(), 0);
    // Still the one error from the listing above: the pass passes over the unreadable row without
    // reporting it again.
    EXPECT_EQ(storeErrors().size(), 1u);
    // The id stays out of the processed set, so the pass does not record as settled a profile it
    // could not read.
    EXPECT_FALSE(processed().contains(foreign.id));
    EXPECT_EQ(blobOf("SELECT payload_ciphertext AS value FROM writing_profiles WHERE id = ?", foreign.id),
              foreignPayload);

    // Deleting it still works; its unreadable payload stays as it was.
    store->profiles().deleteWritingProfile(foreign.id);
    // The time of deletion is a plain column and can be set without opening the payload, whereas
    // raising the revision inside the payload would need the key.
    EXPECT_EQ(column("deleted_at", foreign.id), secondsSince1970(clock->now()));
    EXPECT_EQ(blobOf("SELECT payload_ciphertext AS value FROM writing_profiles WHERE id = ?", foreign.id),
              foreignPayload);
}

namespace {

// One run of the template pass: the fields down to record set up the profile and its sync record,
// the rest say what must hold afterwards. An empty record means that none is inserted, and an
// empty stateAfter that none exists after the pass either.
struct TemplateCase {
    const char* name;
    bool starter;
    std::optional<std::string> templateID;
    bool alreadyCompleted;
    std::int64_t revision;
    std::optional<std::pair<std::int64_t, std::string>> record; // server revision, state
    // Expected:
    std::int64_t counted;
    std::optional<std::string> templateAfter;
    std::int64_t revisionAfter;
    // True when the pass moves updatedAt to the clock's time, false when the profile keeps its
    // own.
    bool restamped;
    bool completedAfter;
    std::optional<std::string> stateAfter;
};

// A starter without a template gets clear-natural-v1 and goes from revision 3 to 4, or from -2 to
// 1, and a synced record at server revision 0 turns pending while a rejected one stays rejected.
// At server revision 1 the profile is left as it was, completion flag included. A plain user
// profile has its flag set without a new revision or count, whereas one with its own template
// keeps it and is still counted and raised to 4.
const TemplateCase templateCases[] = {
    {"PlainUserProfile", false, {}, false, 3, {}, 0, {}, 3, false, true, {}},
    {"StarterWithoutRecord", true, {}, false, 3, {}, 1, "clear-natural-v1", 4, true, true, {}},
    {"StarterRevisionBelowOne", true, {}, false, -2, {}, 1, "clear-natural-v1", 1, true, true, {}},
    {"StarterSyncedAtRevisionZero",
     true,
     {},
     false,
     3,
     {{0, "synced"}},
     1,
     "clear-natural-v1",
     4,
     true,
     true,
     "pending"},
    {"StarterRejectedKeepsItsState",
     true,
     {},
     false,
     3,
     {{0, "rejected"}},
     1,
     "clear-natural-v1",
     4,
     true,
     true,
     "rejected"},
    {"StarterSyncedAtRevisionOne", true, {}, false, 3, {{1, "synced"}}, 0, {}, 3, false, false, "synced"},
    {"AlreadyCompleted", true, {}, true, 3, {}, 0, {}, 3, false, true, {}},
    {"OwnTemplateIsKept",
     false,
     "formal-professional-v1",
     false,
     3,
     {},
     1,
     "formal-professional-v1",
     4,
     true,
     true,
     {}},
};

// Adds the case parameter to the existing fixture. It has to be a class of its own because
// GoogleTest does not allow TEST_F and TEST_P in the same suite.
class TemplatePassTest : public ProfileStoreTest, public ::testing::WithParamInterface<TemplateCase> {};

} // namespace

TEST_P(TemplatePassTest, SettlesEachProfileOnce) {
    const auto& c = GetParam();
    auto profile = userProfile(storeEpoch);
    if (c.starter)
        profile.id = WritingProfile::conversationalStarterID();
    profile.templateID = c.templateID;
    profile.legacyTemplateInferenceCompleted = c.alreadyCompleted;
    profile.revision = c.revision;
    store->profiles().saveWritingProfile(profile);
    if (c.record)
        execute(insertRecord, profile.id, c.record->first, c.record->second);
    // Separates the time of the pass from the profile's own updatedAt, so that a restamped profile
    // can be told from an untouched one.
    clock->advance(1h);

    EXPECT_EQ(store->profiles().inferWritingProfileTemplates(), c.counted);

    const auto after = stored(profile.id);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->templateID, c.templateAfter);
    EXPECT_EQ(after->legacyTemplateInferenceCompleted, c.completedAfter);
    EXPECT_EQ(after->revision, c.revisionAfter);
    const Date expectedTime = c.restamped ? clock->now() : profile.updatedAt;
    EXPECT_EQ(after->updatedAt, expectedTime);
    EXPECT_EQ(column("updated_at", profile.id), secondsSince1970(expectedTime));
    EXPECT_EQ(recordState(profile.id), c.stateAfter);
    // Holds for all cases, even those where the profile was left alone: being processed means that
    // the pass has decided, not that it changed something.
    EXPECT_EQ(processed(), std::set<Uuid>{profile.id});
}

// GoogleTest needs test names that are unique and made of letters, digits or underscores, so the
// name of a new case must have no spaces or hyphens.
INSTANTIATE_TEST_SUITE_P(Cases, TemplatePassTest, ::testing::ValuesIn(templateCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ProfileStoreTest, TemplatePassStoresTheProcessedSetSortedAndThenWritesNothing) {
    // The profile with the higher id is saved first, so the sorted list expected below cannot come
    // from insertion order. The lower-case f in its id also comes back as F in the stored text.
    auto high = userProfile(storeEpoch);
    high.id = Uuid::fromString("f0000000-0000-4000-8000-000000000000");
    auto low = userProfile(storeEpoch);
    low.id = Uuid::fromString("10000000-0000-4000-8000-000000000000");
    store->profiles().saveWritingProfile(high);
    store->profiles().saveWritingProfile(low);
    // A damaged set counts as empty rather than stopping the pass.
    store->profiles().setPreference(ProfileStore::templateInferencePreference, asBytes("{not json"));

    EXPECT_EQ(store->profiles().inferWritingProfileTemplates(), 0);
    const auto value = store->profiles().preferenceData(ProfileStore::templateInferencePreference);
    EXPECT_EQ(std::string(asText(*value)),
              R"(["10000000-0000-4000-8000-000000000000","F0000000-0000-4000-8000-000000000000"])");

    // The row's time and the sealed bytes serve as traces of a write. With the clock an hour
    // further on, a second pass that stored the same set again would still change updated_at.
    const auto preferenceTime = realOf("SELECT updated_at AS value FROM preferences WHERE key = ?",
                                       ProfileStore::templateInferencePreference);
    const auto payload =
        blobOf("SELECT payload_ciphertext AS value FROM writing_profiles WHERE id = ?", low.id);
    clock->advance(1h);
    EXPECT_EQ(store->profiles().inferWritingProfileTemplates(), 0);
    EXPECT_EQ(realOf("SELECT updated_at AS value FROM preferences WHERE key = ?",
                     ProfileStore::templateInferencePreference),
              preferenceTime);
    EXPECT_EQ(blobOf("SELECT payload_ciphertext AS value FROM writing_profiles WHERE id = ?", low.id),
              payload);
}

TEST_F(ProfileStoreTest, TypedPreferencesDecodeTheirOwnTypeAndRefuseAnother) {
    const auto id = Uuid::random();
    store->profiles().setPreference("flag", true);
    // Raw bytes have to be JSON text already, so the UUID carries its own quotes while the number
    // below stands bare. The bool overload does the encoding itself and stores the text true.
    store->profiles().setPreference("account", asBytes("\"" + id.toString() + "\""));
    store->profiles().setPreference("version", asBytes("42"));

    EXPECT_EQ(std::string(asText(*store->profiles().preferenceData("flag"))), "true");
    EXPECT_EQ(store->profiles().preferenceBool("flag"), true);
    EXPECT_EQ(store->profiles().preferenceUUID("account"), id);
    EXPECT_EQ(store->profiles().preferenceInt("version"), 42);
    EXPECT_EQ(realOf("SELECT updated_at AS value FROM preferences WHERE key = 'flag'"),
              secondsSince1970(storeEpoch));

    // The typed readers do not convert between types: 42 is not taken as true, and true is not
    // taken as 1. A mismatch throws, whereas an absent key, checked further down, does not.
    EXPECT_THROW(store->profiles().preferenceBool("version"), DecodingError);
    EXPECT_THROW(store->profiles().preferenceInt("flag"), DecodingError);
    EXPECT_THROW(store->profiles().preferenceUUID("version"), DecodingError);

    store->profiles().setPreference("flag", false); // a later write replaces the value
    EXPECT_EQ(store->profiles().preferenceBool("flag"), false);
    EXPECT_FALSE(store->profiles().preferenceData("absent"));
    EXPECT_FALSE(store->profiles().preferenceBool("absent"));
    EXPECT_FALSE(store->profiles().preferenceUUID("absent"));
    EXPECT_FALSE(store->profiles().preferenceInt("absent"));
}
