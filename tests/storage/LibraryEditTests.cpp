/*
 * Checks that committing a library edit changes the item and marks it for sync as one unit. The
 * tests build a LibraryEdit, commit it through the store, then read back two sides: the item from
 * the library or profile lists, and the sync state through a fixture helper. Removed rows no
 * longer appear in the lists, so those are looked up by direct SQL. The last test makes the sync
 * half fail and expects the item half to be undone with it.
 */
#include "storage/LibraryEdit.h"
#include "storage/StoreCore.h"

#include "LibrarySyncFixture.h"

using namespace tolvane;
using namespace tolvane::testing;
using namespace std::chrono_literals;

namespace {

constexpr auto entry = LibraryEntityType::dictionaryEntry;
constexpr auto snippet = LibraryEntityType::snippet;
constexpr auto style = LibraryEntityType::style;

// The created and updated times lie an hour apart, so a mix-up of the two can be told from a
// correct copy.
WritingProfile profileNamed(std::string name) {
    WritingProfile profile;
    profile.id = Uuid::random();
    profile.name = std::move(name);
    profile.revision = 2;
    profile.createdAt = syncEpoch - 1h;
    profile.updatedAt = syncEpoch;
    return profile;
}

class LibraryEditTest : public LibrarySyncTest {
protected:
    // Three outcomes stay apart: no value for a live row, the deletion time as text for a deleted
    // one, and "(no row)" for an unknown id. A missing row therefore also has a value, which
    // matters when calling has_value() on the result.
    std::optional<std::string> deletedAtOf(LibraryEntityType type, const Uuid& id) {
        const char* sql = type == entry     ? "SELECT deleted_at FROM dictionary_entries WHERE id = ?"
                          : type == snippet ? "SELECT deleted_at FROM snippets WHERE id = ?"
                                            : "SELECT deleted_at FROM writing_profiles WHERE id = ?";
        return storeCore(*store).read([&](ReadTransaction& transaction) -> std::optional<std::string> {
            auto rows = transaction.query(sql, id);
            if (!rows.next())
                return std::string("(no row)");
            const auto time = rows.optionalReal("deleted_at");
            return time ? std::optional(std::to_string(*time)) : std::nullopt;
        });
    }

    // Any later write to the sync records fails, as a full disk or a damaged page would.
    void failSyncRecordWrites() {
        // Marking an item may add a record or change an existing one, so both statements need a
        // trigger. RAISE(ABORT) undoes just the failing statement and leaves the transaction open,
        // so an item written earlier in it disappears only if the store rolls the whole
        // transaction back.
        execute("CREATE TRIGGER refuse_records BEFORE INSERT ON library_sync_records "
                "BEGIN SELECT RAISE(ABORT, 'disk I/O error'); END");
        execute("CREATE TRIGGER refuse_record_updates BEFORE UPDATE ON library_sync_records "
                "BEGIN SELECT RAISE(ABORT, 'disk I/O error'); END");
    }
};

TEST_F(LibraryEditTest, EachSaveStoresTheItemAsGivenAndMarksItPending) {
    const DictionaryRule rule{Uuid::random(), "tolvane", "Tolvane", LibraryScope::personal, 4, syncEpoch};
    const SnippetRule text{Uuid::random(), "sig", "Best,\nAda", LibraryScope::personal, 2, syncEpoch};
    const WritingProfile profile = profileNamed("Field notes");

    store->library().commitLibraryEdit(LibraryEdit::save(rule));
    store->library().commitLibraryEdit(LibraryEdit::save(text));
    store->library().commitLibraryEdit(LibraryEdit::save(profile));

    // Each list must hold exactly its own item, so a save that landed in another table would fail
    // here.
    EXPECT_EQ(store->library().dictionaryRules(), std::vector{rule});
    EXPECT_EQ(store->library().snippets(), std::vector{text});
    EXPECT_EQ(store->profiles().writingProfiles(), std::vector{profile});
    EXPECT_EQ(state(entry, rule.id), "pending");
    EXPECT_EQ(state(snippet, text.id), "pending");
    EXPECT_EQ(state(style, profile.id), "pending");
}

TEST_F(LibraryEditTest, ARemovalMarksTheLiveRowDeletedAndPendingAndClearsItsConflicts) {
    const Uuid id = Uuid::random();
    putItem(entry, id);
    putRecord(entry, id, "synced", 1, accountID, personalWorkspace);
    // Stops the test if no conflict was stored, since the empty conflict list at the end would
    // then prove nothing.
    ASSERT_TRUE(recordConflict(conflictFor(id, id, 2, std::nullopt), std::nullopt));
    const WritingProfile profile = profileNamed("Letters");
    store->profiles().saveWritingProfile(profile);
    tick();

    store->library().commitLibraryEdit(LibraryEdit::remove(entry, id, clock->now()));
    store->library().commitLibraryEdit(LibraryEdit::remove(style, profile.id, clock->now()));

    EXPECT_TRUE(store->library().dictionaryRules().empty());
    EXPECT_TRUE(store->profiles().writingProfiles().empty());
    EXPECT_TRUE(deletedAtOf(entry, id).has_value());
    EXPECT_TRUE(deletedAtOf(style, profile.id).has_value());
    // The row stays in the table with its revision raised from 1 to 2.
    EXPECT_EQ(count("SELECT COUNT(*) FROM dictionary_entries WHERE id = ? AND revision = 2", id), 1);
    EXPECT_EQ(state(entry, id), "pending");
    EXPECT_EQ(state(style, profile.id), "pending");
    EXPECT_TRUE(store->library().libraryConflicts().empty());
}

TEST_F(LibraryEditTest, RemovingWhatIsNotThereStillMarksItPending) {
    const Uuid gone = Uuid::random();
    store->library().commitLibraryEdit(LibraryEdit::remove(snippet, gone, clock->now()));

    // No placeholder row is made for the unknown id; the sync record alone carries the removal.
    EXPECT_EQ(deletedAtOf(snippet, gone), "(no row)");
    EXPECT_EQ(state(snippet, gone), "pending");
}

TEST_F(LibraryEditTest, AFailedMarkLeavesTheItemAsItWas) {
    const Uuid kept = Uuid::random();
    putItem(entry, kept, "tolvane", "Tolvane");
    failSyncRecordWrites();

    // Covers a new row, a change to an existing row, a removal and an item in another table. They
    // run against one store, so anything left behind by one of them shows in the checks below.
    const std::vector<LibraryEdit> edits{
        LibraryEdit::save(DictionaryRule{Uuid::random(), "new", "New", LibraryScope::personal, 1, syncEpoch}),
        LibraryEdit::save(DictionaryRule{kept, "tolvane", "Changed", LibraryScope::personal, 2, syncEpoch}),
        LibraryEdit::remove(entry, kept, syncEpoch + 1s),
        LibraryEdit::save(profileNamed("Never stored")),
    };
    for (const auto& edit : edits)
        EXPECT_ANY_THROW(store->library().commitLibraryEdit(edit));

    const auto rules = store->library().dictionaryRules();
    // One rule means that "new" was not stored and the kept entry was not removed; its old text
    // and revision 1 mean that the change to "Changed" at revision 2 was undone.
    ASSERT_EQ(rules.size(), 1u);
    EXPECT_EQ(rules[0].replacement, "Tolvane");
    EXPECT_EQ(rules[0].revision, 1);
    EXPECT_TRUE(store->profiles().writingProfiles().empty());
    EXPECT_EQ(count("SELECT COUNT(*) FROM library_sync_records"), 0);
}

} // namespace
