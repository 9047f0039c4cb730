/*
 * Checks edits to dictionary entries and snippets made through the app model: what reaches the
 * store, what the model's lists and rule cache show, and which notice appears. Tests put rows
 * straight into the store, call load() so the model knows them, edit through m().library() and
 * compare the model's view with the store's. A store write made after load() stays unknown to the
 * model until another load, and some tests rely on that gap. Two table-driven suites cover field
 * clean-up and failing writes.
 */
#include "app/AppModelFixture.h"

#include <QSemaphore>

#include "storage/StoreCore.h"
#include "storage/StoreWorkers.h"

using namespace tolvane;
using namespace tolvane::testing;
using namespace std::chrono_literals;

namespace {

constexpr auto entryType = LibraryEntityType::dictionaryEntry;
constexpr auto snippetType = LibraryEntityType::snippet;

class LibraryEditTest : public AppModelFixture {
protected:
    LocalStore& store() { return m().store(); }
    LibraryStore& library() { return store().library(); }

    // Rows saved straight to the store show in the model's lists only after this. The false turns
    // off seeding of starter profiles, which would add pending changes of their own and upset the
    // tests that expect a count of zero.
    void load() {
        m().localData().refreshLocalData(0, false);
        settle();
    }

    // Reads the sync table directly, so a test sees the stored state and not the model's idea of
    // it. An entity without a record gives nullopt, which also fails a comparison with "pending".
    std::optional<std::string> syncState(LibraryEntityType type, const Uuid& id) {
        return storeCore(store()).read([&](ReadTransaction& transaction) -> std::optional<std::string> {
            auto rows = transaction.query(
                "SELECT state FROM library_sync_records WHERE entity_type = ? AND entity_id = ?", type, id);
            return rows.next() ? std::optional(rows.text("state")) : std::nullopt;
        });
    }

    // Makes a stored row count as a teammate's: owned_by_current_user is 0. The state 'synced'
    // keeps it out of the pending count, so a test can still expect zero changes waiting. OR
    // REPLACE lets this overwrite a record the row may already have.
    void markShared(LibraryEntityType type, const Uuid& id) {
        storeCore(store()).write([&](WriteTransaction& transaction) {
            transaction.execute(
                "INSERT OR REPLACE INTO library_sync_records (entity_type, entity_id, server_revision, "
                "owned_by_current_user, state, updated_at) VALUES (?, ?, 3, 0, 'synced', 1.0)",
                type, id);
        });
    }

    // Any later write of a sync record fails, as a full disk would.
    void failSyncRecordWrites() {
        // Both triggers are needed because a sync record can be written as a new row or as a
        // change to an existing one. They stay in the database once created, so rows a test needs
        // must be stored before this runs.
        storeCore(store()).write([](WriteTransaction& transaction) {
            transaction.execute("CREATE TRIGGER refuse_insert BEFORE INSERT ON library_sync_records "
                                "BEGIN SELECT RAISE(ABORT, 'disk I/O error'); END");
            transaction.execute("CREATE TRIGGER refuse_update BEFORE UPDATE ON library_sync_records "
                                "BEGIN SELECT RAISE(ABORT, 'disk I/O error'); END");
        });
    }

    // Saves past the model, so neither its checks nor its list updates take part. The returned
    // copy has the same id, revision and date as the stored row, which lets tests compare whole
    // rules instead of single fields.
    DictionaryRule storedEntry(std::string trigger, std::string replacement = "Written") {
        DictionaryRule rule{Uuid::random(),
                            std::move(trigger),
                            std::move(replacement),
                            LibraryScope::personal,
                            1,
                            dateFromSecondsSince1970(1'700'000'000.0)};
        library().saveDictionaryRule(rule);
        return rule;
    }

    // Works like storedEntry, except that the scope is shared. The scope alone does not make it a
    // teammate's; markShared does that through the sync record.
    SnippetRule storedSnippet(std::string trigger, std::string content = "Best,\nAda") {
        SnippetRule snippet{Uuid::random(),
                            std::move(trigger),
                            std::move(content),
                            LibraryScope::shared,
                            1,
                            dateFromSecondsSince1970(1'700'000'000.0)};
        library().saveSnippet(snippet);
        return snippet;
    }

    // Keeps the order of the rules and drops the rest, so an expected list can be written as plain
    // words even when the model chose the ids.
    static std::vector<std::string> triggers(const std::vector<DictionaryRule>& rules) {
        std::vector<std::string> result;
        for (const auto& rule : rules)
            result.push_back(rule.trigger);
        return result;
    }
};

struct AddCase {
    const char* name;
    // Selects the call under test: addSnippet when true, addDictionaryRule when false.
    bool snippet;
    std::string trigger;
    std::string text;
    // The trigger and text expected in the store after clean-up. nullopt means the add must be
    // refused and leave nothing behind.
    std::optional<std::pair<std::string, std::string>> stored;
};

class AddingAnEntry : public LibraryEditTest, public ::testing::WithParamInterface<AddCase> {};

// Reads the results from the store and not from the model's lists, so no load() is needed first.
TEST_P(AddingAnEntry, NormalisesItsFieldsOrStoresNothing) {
    const auto& c = GetParam();
    const bool added = c.snippet ? m().library().addSnippet(c.trigger, c.text, LibraryScope::personal)
                                 : m().library().addDictionaryRule(c.trigger, c.text, LibraryScope::personal);

    EXPECT_EQ(added, c.stored.has_value());
    // Holds for refused input too: a blank field is reported by the false return alone, without a
    // notice.
    EXPECT_EQ(notice(), "");
    // Both kinds of row are reduced to a pair of strings, so one comparison serves snippets and
    // dictionary entries.
    std::vector<std::pair<std::string, std::string>> rows;
    if (c.snippet)
        for (const auto& s : library().snippets())
            rows.emplace_back(s.trigger, s.content);
    else
        for (const auto& r : library().dictionaryRules())
            rows.emplace_back(r.trigger, r.replacement);
    if (!c.stored) {
        EXPECT_TRUE(rows.empty());
        // A refused add must not leave a sync record either, or a later pass would have a change
        // to send with no row behind it.
        EXPECT_EQ(library().pendingLibraryChangeCount(), 0);
        return;
    }
    EXPECT_EQ(rows, std::vector{*c.stored});
    EXPECT_EQ(library().pendingLibraryChangeCount(), 1);
}

// Longer than a stored trigger may be: of these 250 characters the LongTriggerCut case expects the
// first 200 to remain.
const std::string longTrigger(250, 't');
// 11,999 code units and then a character of two: cutting at 12,000 would split it.
const std::string straddling = std::string(11999, 'a') + "\xF0\x9F\x98\x80";

// Triggers lose the white space around them while replacements keep theirs: "  tolvane \n" is
// stored as "tolvane", but "  Tolvane " stays as typed. A replacement made of white space alone is
// still refused. In the last case the text is 11,999 + 2 = 12,001 code units long; the limit falls
// inside the final character, so that character goes as a whole and 11,999 units remain.
INSTANTIATE_TEST_SUITE_P(
    Cases, AddingAnEntry,
    ::testing::Values(AddCase{"BlankTrigger", false, " \n ", "Tolvane", std::nullopt},
                      AddCase{"BlankReplacement", false, "tolvane", " \n\t", std::nullopt},
                      AddCase{"TriggerTrimmedReplacementKept", false, "  tolvane \n", "  Tolvane ",
                              std::pair<std::string, std::string>("tolvane", "  Tolvane ")},
                      AddCase{"LongTriggerCut", false, longTrigger, "T",
                              std::pair(longTrigger.substr(0, 200), std::string("T"))},
                      AddCase{"SnippetCutBeforeTheCharacterThatStraddles", true, "sig", straddling,
                              std::pair(std::string("sig"), std::string(11999, 'a'))}),
    [](const auto& info) { return std::string(info.param.name); });

// Nothing here waits between the add and the checks, so the list, the sync record and the rule
// cache must all be up to date when addDictionaryRule returns.
TEST_F(LibraryEditTest, AnAddedEntryIsListedInOrderAndReachesTheRuleCacheAtOnce) {
    storedEntry("alpha");
    storedEntry("charlie");
    load();

    EXPECT_TRUE(m().library().addDictionaryRule("Bravo", "B", LibraryScope::personal));

    // The order ignores case. Compared byte by byte, the capital B of "Bravo" would sort before
    // "alpha".
    EXPECT_EQ(triggers(m().library().dictionaryRules()),
              (std::vector<std::string>{"alpha", "Bravo", "charlie"}));
    // The model picks the new entry's id, so the test finds the entry by its place between the
    // other two.
    const auto& added = m().library().dictionaryRules()[1];
    EXPECT_EQ(added.revision, 1);
    EXPECT_EQ(syncState(entryType, added.id), "pending");
    // Must stop the test on failure, because the next line dereferences the cache.
    ASSERT_TRUE(m().dictation().polish().ruleCache());
    EXPECT_EQ(m().dictation().polish().ruleCache()->dictionaryRules, m().library().dictionaryRules());
}

TEST_F(LibraryEditTest, AnUpdateStoresWhatItIsGivenEvenOverADeletion) {
    const auto entry = storedEntry("tolvane");
    load();
    // Deletes behind the model's back: its list still holds the entry, as when another part of the
    // program removed the row after the last load.
    library().softDeleteDictionaryRule(entry.id, wallClock->now());

    DictionaryRule edited = entry;
    edited.replacement = "Tolvane!";
    // An odd revision and a date of its own show that the update stores both as given. If it
    // raised the revision or stamped the current time, the whole-rule comparisons below would
    // fail.
    edited.revision = 7;
    edited.updatedAt = dateFromSecondsSince1970(1'710'000'000.0);
    EXPECT_TRUE(m().library().updateDictionaryRule(edited));

    // The entry is listed again, so the update also undid the soft delete.
    EXPECT_EQ(library().dictionaryRules(), std::vector{edited});
    EXPECT_EQ(m().library().dictionaryRules(), std::vector{edited});
    EXPECT_EQ(syncState(entryType, entry.id), "pending");
}

TEST_F(LibraryEditTest, DeletingMarksTheEntryPendingWhetherOrNotTheStoreHeldIt) {
    const auto kept = storedEntry("kept");
    const auto gone = storedEntry("gone");
    load();
    const Uuid unknown = Uuid::random();

    m().library().deleteDictionaryRule(gone.id);
    // This id was never saved, yet the delete must still leave a pending record for it and must
    // not disturb the entry that stays.
    m().library().deleteDictionaryRule(unknown);

    EXPECT_EQ(m().library().dictionaryRules(), std::vector{kept});
    EXPECT_EQ(library().dictionaryRules(), std::vector{kept});
    EXPECT_EQ(syncState(entryType, gone.id), "pending");
    EXPECT_EQ(syncState(entryType, unknown), "pending");
    // The cache must lose the deleted entry as well, or dictation would go on applying a rule the
    // user has removed.
    EXPECT_EQ(m().dictation().polish().ruleCache()->dictionaryRules, std::vector{kept});
    EXPECT_EQ(notice(), "");
}

TEST_F(LibraryEditTest, ATeammatesEntryStaysAsItIs) {
    const auto shared = storedSnippet("sig");
    const auto sharedEntry = storedEntry("acme", "ACME");
    // Ownership lives in the sync records, so each row needs its own mark. They are keyed by
    // entity type as well as id.
    markShared(snippetType, shared.id);
    markShared(entryType, sharedEntry.id);
    load();

    SnippetRule edited = shared;
    edited.content = "Mine";
    // The refusal shows in two ways, a false return and a notice. Every refused call in this test
    // has its own wording, so each notice check proves that the latest call set it and that it is
    // not left over from the one before.
    EXPECT_FALSE(m().library().updateSnippet(edited));
    EXPECT_EQ(notice(), "A teammate's shared snippet is read-only. Create your own snippet instead.");
    m().library().deleteSnippet(shared.id);
    EXPECT_EQ(notice(), "A teammate's shared snippet cannot be deleted from their library.");
    DictionaryRule editedEntry = sharedEntry;
    editedEntry.replacement = "Acme";
    EXPECT_FALSE(m().library().updateDictionaryRule(editedEntry));
    EXPECT_EQ(notice(), "A teammate's shared dictionary entry is read-only. Create your own entry instead.");
    m().library().deleteDictionaryRule(sharedEntry.id);
    EXPECT_EQ(notice(), "A teammate's shared dictionary entry cannot be deleted from their library.");

    EXPECT_EQ(library().snippets(), std::vector{shared});
    EXPECT_EQ(library().dictionaryRules(), std::vector{sharedEntry});
    // Refused edits must leave the records at 'synced'. A pending mark here would send a
    // teammate's row back to the service as a change.
    EXPECT_EQ(library().pendingLibraryChangeCount(), 0);

    // The same words as a new entry are the user's own.
    EXPECT_TRUE(m().library().addSnippet(shared.trigger, shared.content, LibraryScope::personal));
    // The copy is a separate row with its own id, so the teammate's record does not block it, and
    // a trigger that is already in use is no obstacle.
    EXPECT_EQ(library().snippets().size(), 2u);
}

struct FailureCase {
    const char* name;
    // Gets both stored rows so that one signature fits every case; a case ignores the row it does
    // not need. The result tells whether the edit was accepted, and the suite expects false.
    std::function<bool(AppModel&, const DictionaryRule&, const SnippetRule&)> edit;
    std::string notice;
};

class AFailingStore : public LibraryEditTest, public ::testing::WithParamInterface<FailureCase> {};

// Takes copies of the lists before the failure is armed, then requires the model and the store to
// match them afterwards. An edit that changed the lists first and wrote second would be caught
// here.
TEST_P(AFailingStore, KeepsTheListsAndTheTypedTextAndSaysSo) {
    const auto entry = storedEntry("tolvane", "Tolvane");
    const auto snippet = storedSnippet("sig");
    load();
    const auto entries = m().library().dictionaryRules();
    const auto snippets = m().library().snippets();
    // Comparing contents would miss a cache that was rebuilt with the same rules; an unchanged
    // generation shows that it was not touched at all.
    const auto cacheGeneration = m().dictation().polish().ruleCacheGeneration();
    // Comes after seeding and load(), so the only writes it can break are those of the edit under
    // test.
    failSyncRecordWrites();

    EXPECT_FALSE(GetParam().edit(m(), entry, snippet));

    EXPECT_EQ(notice(), GetParam().notice);
    EXPECT_EQ(m().library().dictionaryRules(), entries);
    EXPECT_EQ(m().library().snippets(), snippets);
    // Only the sync table refuses writes. An entry row changed here would mean that the entry and
    // its sync record were not written as one unit.
    EXPECT_EQ(library().dictionaryRules(), entries);
    EXPECT_EQ(library().snippets(), snippets);
    EXPECT_EQ(m().dictation().polish().ruleCacheGeneration(), cacheGeneration);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AFailingStore,
    ::testing::Values(FailureCase{"AddEntry",
                                  [](AppModel& m, const DictionaryRule&, const SnippetRule&) {
                                      return m.library().addDictionaryRule("new", "New",
                                                                           LibraryScope::personal);
                                  },
                                  "The dictionary entry could not be saved."},
                      FailureCase{"UpdateEntry",
                                  [](AppModel& m, DictionaryRule rule, const SnippetRule&) {
                                      // The rule is taken by value, so this changes a copy and the
                                      // caller's row stays fit for comparison.
                                      rule.replacement = "Changed";
                                      return m.library().updateDictionaryRule(rule);
                                  },
                                  "The dictionary entry could not be saved."},
                      FailureCase{"DeleteEntry",
                                  [](AppModel& m, const DictionaryRule& rule, const SnippetRule&) {
                                      m.library().deleteDictionaryRule(rule.id);
                                      // The delete call's own outcome is not looked at; false
                                      // satisfies the shared expectation, and the notice and the
                                      // unchanged lists are the real check.
                                      return false;
                                  },
                                  "The dictionary entry could not be deleted."},
                      FailureCase{"AddSnippet",
                                  [](AppModel& m, const DictionaryRule&, const SnippetRule&) {
                                      return m.library().addSnippet("addr", "1 Main St",
                                                                    LibraryScope::personal);
                                  },
                                  "The snippet could not be saved."},
                      FailureCase{"UpdateSnippet",
                                  [](AppModel& m, const DictionaryRule&, SnippetRule snippet) {
                                      snippet.content = "Changed";
                                      return m.library().updateSnippet(snippet);
                                  },
                                  "The snippet could not be saved."},
                      FailureCase{"DeleteSnippet",
                                  [](AppModel& m, const DictionaryRule&, const SnippetRule& snippet) {
                                      m.library().deleteSnippet(snippet.id);
                                      // As for the entry, the notice carries the result of the
                                      // delete.
                                      return false;
                                  },
                                  "The snippet could not be deleted."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LibraryEditTest, AnEditDuringALocalDataLoadDropsThatLoadAndLoadsAgainLater) {
    storedEntry("alpha");
    load();
    // Shared with the slot because the model may still emit changes while the fixture is torn
    // down, after the locals of this body are gone.
    auto published = std::make_shared<std::vector<std::vector<std::string>>>();
    QObject::connect(&m(), &AppModel::changed, &m(), [this, published](AppModel::Field field) {
        if (field == AppModel::Field::dictionaryRules)
            published->push_back(triggers(m().library().dictionaryRules()));
    });

    // The load finishes before the edit; its result is still on its way when the edit lands.
    QThreadPool& pool = *storeWorkers();
    const int threads = pool.maxThreadCount();
    // The jobs below hold references to these, so they must have ended before this scope is left;
    // waitForDone sees to that.
    QSemaphore held, gate;
    for (int i = 0; i < threads; ++i)
        pool.start([&held, &gate] {
            held.release();
            gate.acquire();
        });
    // Returns once every thread sits in a blocker. With 4 threads it waits for 4 releases, and
    // after that the refresh has no free thread to load on.
    held.acquire(threads);
    m().localData().refreshLocalData(0, false);
    gate.release(threads);
    // The load has now read the store and found only "alpha". Its result needs the event loop to
    // be delivered, and the loop has not turned yet.
    pool.waitForDone();
    // Saved after the load has read, and past the model, so only a later load can bring "zulu"
    // into the list.
    library().saveDictionaryRule({Uuid::random(), "zulu", "Z", LibraryScope::personal, 1, wallClock->now()});

    EXPECT_TRUE(m().library().addDictionaryRule("bravo", "B", LibraryScope::personal));
    settle();
    // Just the edit was published. Had the older load been delivered too, a list with "alpha"
    // alone would follow and "bravo" would vanish from view.
    EXPECT_EQ(*published, (std::vector<std::vector<std::string>>{{"alpha", "bravo"}}));

    time.advance(249ms);
    settle();
    // The replacement load is delayed: 249 ms after the edit nothing further has been published.
    EXPECT_EQ(published->size(), 1u);
    ASSERT_TRUE(runUntil([&] { return m().library().dictionaryRules().size() == 3; }, 10ms, 1ms));
    // "zulu" can only have come from the store, which proves that the dropped load was made up
    // for.
    EXPECT_EQ(published->back(), (std::vector<std::string>{"alpha", "bravo", "zulu"}));
}

} // namespace
