/*
 * Checks how the local store keeps dictionary entries, snippets and learned correction rules:
 * their order, round trips, soft deletion, counts, the cap on observed rules and the sealing of
 * texts. Most tests save through the library and read the lists back, turning to SQL for what the
 * lists hide, such as deletion times and rows that cannot be read. The removal-order tests instead
 * insert raw rows and call the trimming function inside the same write transaction. The fixture
 * opens a new store in a temporary folder for each test, so no state passes between them.
 */
#include "storage/LocalStore.h"
#include "storage/StoreCore.h"

#include "LibraryStoreFixture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>

using namespace tolvane;
using namespace std::chrono_literals;
using tolvane::testing::storeEpoch;

namespace {

// The id is new on each call, so saving two results gives two rows. Revision 2 is the starting
// point for the soft deletion test, which expects 3 afterwards.
DictionaryRule entry(std::string trigger, Date updatedAt = storeEpoch) {
    return {Uuid::random(), std::move(trigger), "written", LibraryScope::personal, 2, updatedAt};
}

// The totals expected by the snapshot tests build on the 5 applications given here, so changing
// that number changes them too.
LearnedCorrectionRule rule(LearnedCorrectionOrigin origin, Date updatedAt = storeEpoch) {
    LearnedCorrectionRule r;
    r.id = Uuid::random();
    r.source = "cooper netties";
    r.replacement = "Kubernetes";
    r.category = LearnedCorrectionCategory::vocabulary;
    r.isEnabled = true;
    r.confidence = 0.75;
    r.confirmationCount = 2;
    r.applicationCount = 5;
    r.createdAt = storeEpoch - 24h;
    r.updatedAt = updatedAt;
    r.origin = origin;
    // Set rather than left empty, because an absent value comes back as false and the rule would
    // then differ from its stored copy.
    r.manuallyReviewed = false;
    return r;
}

// An observed, unreviewed rule written straight into the table: the cap reads only plain columns.
struct RawRule {
    // The defaults describe a rule that is hard to remove. A case changes just the fields it is
    // about, and the two rules tie on the rest.
    bool enabled = true;
    int negativeFeedback = 0;
    int applications = 10;
    int confirmations = 10;
    std::optional<double> lastApplied = 500.0;
    double updated = 500.0;
    bool reviewed = false;
    std::string origin = "observed";
};

// Both texts are a single zero byte instead of sealed data, so these rows serve for counting and
// ranking, not for listing.
constexpr const char* insertRaw =
    "INSERT INTO personalization_rules (id, source_ciphertext, replacement_ciphertext, category, is_enabled, "
    "confidence, confirmation_count, application_count, created_at, updated_at, last_applied_at, "
    "learning_origin, negative_feedback_count, manually_reviewed) "
    "VALUES (?, x'00', x'00', 'vocabulary', ?, 0.5, ?, ?, 1.0, ?, ?, ?, ?, ?)";

// The arguments follow the placeholders in the SQL, not the field order of RawRule: confirmations
// come before applications, and updated before lastApplied. A swapped pair would bind without an
// error and quietly change the ranking.
void insert(WriteTransaction& tx, const Uuid& id, const RawRule& r) {
    tx.execute(insertRaw, id, r.enabled, r.confirmations, r.applications, r.updated, r.lastApplied, r.origin,
               r.negativeFeedback, r.reviewed);
}

std::vector<std::string> triggers(const std::vector<DictionaryRule>& rules) {
    std::vector<std::string> out;
    for (const auto& r : rules)
        out.push_back(r.trigger);
    return out;
}

class LibraryStoreTest : public tolvane::testing::LibraryStoreTest {
protected:
    // Counts table rows, including those whose texts cannot be read and which the rule list would
    // leave out.
    std::int64_t ruleCount() { return integerOf("SELECT COUNT(*) AS value FROM personalization_rules"); }
    bool hasRule(const Uuid& id) {
        return integerOf("SELECT COUNT(*) AS value FROM personalization_rules WHERE id = ?", id) == 1;
    }
};

} // namespace

TEST_F(LibraryStoreTest, DictionaryEntriesAreOrderedByTriggerFoldingOnlyAsciiCase) {
    for (const char* t : {"élan", "cherry", "Zebra", "Banana", "Élan", "apple"})
        store->library().saveDictionaryRule(entry(t));
    // Case is ignored for ASCII letters, so "Banana" falls between "apple" and "cherry". The
    // accented letters compare by their UTF-8 bytes: both start with C3, after all ASCII, and É
    // (89) comes before é (A9).
    EXPECT_EQ(triggers(store->library().dictionaryRules()),
              (std::vector<std::string>{"apple", "Banana", "cherry", "Zebra", "Élan", "élan"}));
}

TEST_F(LibraryStoreTest, EntriesRoundTripExactlyAndARowWithABadIdOrScopeIsLeftOut) {
    // A quarter of a second has an exact binary form, so the date survives being stored as a
    // floating-point number of seconds.
    const auto good = entry("kube", storeEpoch + 250ms);
    store->library().saveDictionaryRule(good);
    const char* insertRow = "INSERT INTO dictionary_entries (id, trigger, replacement, scope, revision, "
                            "updated_at) VALUES (?, ?, 'x', ?, 1, 1.0)";
    // Each of the three raw rows spoils one field: the scope, the id, and the revision, where
    // SQLite keeps text it cannot convert to a number. A bad row must be skipped without failing
    // the whole list.
    execute(insertRow, Uuid::random(), "team", "workspace");
    execute(insertRow, "not-an-id", "bad", "personal");
    execute("INSERT INTO dictionary_entries (id, trigger, replacement, scope, revision, updated_at) "
            "VALUES (?, 'odd', 'x', 'personal', 'many', 1.0)",
            Uuid::random());
    EXPECT_EQ(store->library().dictionaryRules(), std::vector<DictionaryRule>{good});
}

TEST_F(LibraryStoreTest, SoftDeletionHidesAnEntryOnceAndSavingRevivesIt) {
    auto kept = entry("kept");
    auto gone = entry("gone");
    store->library().saveDictionaryRule(kept);
    store->library().saveDictionaryRule(gone);
    const Date deletion = storeEpoch + 1h;
    store->library().softDeleteDictionaryRule(gone.id, deletion);

    EXPECT_EQ(store->library().dictionaryRules(), std::vector<DictionaryRule>{kept});
    // Column names cannot be bound as SQL parameters, so the name is joined into the statement.
    auto field = [&](const char* column) {
        return realOf(std::string("SELECT ") + column + " AS value FROM dictionary_entries WHERE id = ?",
                      gone.id);
    };
    // Deletion raises the revision from 2 to 3 and writes the same moment to both date columns.
    EXPECT_EQ(integerOf("SELECT revision AS value FROM dictionary_entries WHERE id = ?", gone.id), 3);
    EXPECT_EQ(field("updated_at"), secondsSince1970(deletion));
    EXPECT_EQ(field("deleted_at"), secondsSince1970(deletion));

    // Deleting again an hour later must keep revision 3 and the first deletion time, or a repeat
    // would look like a new change. An unknown id is accepted without an error.
    store->library().softDeleteDictionaryRule(gone.id, deletion + 1h);
    store->library().softDeleteDictionaryRule(Uuid::random(), deletion);
    EXPECT_EQ(integerOf("SELECT revision AS value FROM dictionary_entries WHERE id = ?", gone.id), 3);
    EXPECT_EQ(field("deleted_at"), secondsSince1970(deletion));

    // This copy still carries revision 2 while the row holds 3. The save is accepted all the same
    // and brings the entry back into the list.
    store->library().saveDictionaryRule(gone);
    EXPECT_EQ(store->library().dictionaryRules(), (std::vector<DictionaryRule>{gone, kept}));
}

TEST_F(LibraryStoreTest, SnippetsKeepTheirOwnTable) {
    const SnippetRule sign{Uuid::random(), "sign off", "Best,\nAda", LibraryScope::shared, 4, storeEpoch};
    const SnippetRule addr{Uuid::random(), "Address", "1 Main St", LibraryScope::personal, 1, storeEpoch};
    store->library().saveSnippet(sign);
    store->library().saveSnippet(addr);
    // Saved the other way round, so the list order comes from the trigger and not from insertion.
    EXPECT_EQ(store->library().snippets(), (std::vector<SnippetRule>{addr, sign}));
    EXPECT_TRUE(store->library().dictionaryRules().empty());

    store->library().softDeleteSnippet(sign.id, storeEpoch + 1s);
    EXPECT_EQ(store->library().snippets(), std::vector<SnippetRule>{addr});
    store->library().saveSnippet(sign);
    EXPECT_EQ(store->library().snippets().size(), 2u);
}

TEST_F(LibraryStoreTest, RulesRoundTripWithAbsentReviewStoredAsNotReviewed) {
    auto full = rule(LearnedCorrectionOrigin::observed);
    full.targetBundleIdentifier = "org.gnome.TextEditor";
    full.lastAppliedAt = storeEpoch - 1h;
    full.context = LearnedCorrectionContext{{"deploy", "to"}, {"cluster"}};
    full.negativeFeedbackCount = 1;
    full.manuallyReviewed = true;
    auto sparse = rule(LearnedCorrectionOrigin::manual, storeEpoch - 1s);
    sparse.manuallyReviewed.reset();
    store->library().savePersonalizationRule(full);
    store->library().savePersonalizationRule(sparse);

    auto expectedSparse = sparse;
    expectedSparse.manuallyReviewed = false;
    // The sparse rule is a second older but comes first, because manual rules lead the list.
    EXPECT_EQ(store->library().personalizationRules(5000),
              (std::vector<LearnedCorrectionRule>{expectedSparse, full}));
}

TEST_F(LibraryStoreTest, RulesListManualFirstThenEnabledThenNewest) {
    // The dates work against the expected order: the newest rule, at +9 s, must come last because
    // it is observed and disabled, and the oldest, at -5 s, must come first because it is manual
    // and enabled. Sorting by date alone would fail.
    auto observedNew = rule(LearnedCorrectionOrigin::observed, storeEpoch + 3s);
    auto observedOld = rule(LearnedCorrectionOrigin::observed, storeEpoch + 1s);
    auto observedOff = rule(LearnedCorrectionOrigin::observed, storeEpoch + 9s);
    observedOff.isEnabled = false;
    auto manualOff = rule(LearnedCorrectionOrigin::manual, storeEpoch);
    manualOff.isEnabled = false;
    auto manualOn = rule(LearnedCorrectionOrigin::manual, storeEpoch - 5s);
    for (const auto& r : {observedOld, observedOff, manualOff, observedNew, manualOn})
        store->library().savePersonalizationRule(r);

    EXPECT_EQ(
        store->library().personalizationRules(5000),
        (std::vector<LearnedCorrectionRule>{manualOn, manualOff, observedNew, observedOld, observedOff}));
    // A limit below one acts as one, so zero and negative values still return the first rule
    // rather than nothing or the whole list.
    EXPECT_EQ(store->library().personalizationRules(0), std::vector<LearnedCorrectionRule>{manualOn});
    EXPECT_EQ(store->library().personalizationRules(-7), std::vector<LearnedCorrectionRule>{manualOn});
}

TEST_F(LibraryStoreTest, AnUnreadableRuleIsLeftOutWithOneLineButStillCounted) {
    auto readable = rule(LearnedCorrectionOrigin::observed);
    store->library().savePersonalizationRule(readable);
    // Manual, so that it sorts ahead of the readable rule; the check with a limit of one depends
    // on that.
    auto foreign = rule(LearnedCorrectionOrigin::manual);
    store->library().savePersonalizationRule(foreign);
    execute("UPDATE personalization_rules SET source_ciphertext = ? WHERE id = ?", sealedUnderAnotherKey("x"),
            foreign.id);
    // Left out silently: a category this version does not know.
    execute("INSERT INTO personalization_rules (id, source_ciphertext, replacement_ciphertext, category, "
            "confidence, confirmation_count, application_count, created_at, updated_at) "
            "VALUES (?, ?, ?, 'tone', 1, 0, 0, 1, 1)",
            Uuid::random(), sealed("a"), sealed("b"));

    EXPECT_EQ(store->library().personalizationRules(5000), std::vector<LearnedCorrectionRule>{readable});
    // Checked before the list is read again, so the single line belongs to one reading. The
    // foreign rule accounts for it, and the unknown category adds none.
    ASSERT_EQ(storeErrors().size(), 1u);
    EXPECT_TRUE(storeErrors()[0].starts_with("Skipping one unreadable personalization rule: "))
        << storeErrors()[0];
    // The unreadable rule is first in order, so a limit of one finds nothing it can return.
    EXPECT_TRUE(store->library().personalizationRules(1).empty());

    // The raw row names neither is_enabled nor learning_origin, so counting it as active and
    // manual rests on the defaults of those columns.
    const auto snapshot = store->library().engineLearningSnapshot();
    EXPECT_EQ(snapshot.manualActive, 2); // the foreign rule and the unknown category, both enabled
    EXPECT_EQ(snapshot.observedActive, 1);
    // The readable and the foreign rule bring 5 applications each and the raw row 0.
    EXPECT_EQ(snapshot.totalApplications, 10);
}

TEST_F(LibraryStoreTest, EngineLearningSnapshotCountsEachKindOfRule) {
    // An empty table is a case of its own, since SQL's SUM over no rows gives null rather than
    // zero.
    EXPECT_EQ(store->library().engineLearningSnapshot(), EngineLearningSnapshot{});
    auto learning = rule(LearnedCorrectionOrigin::observed);
    learning.isEnabled = false;
    auto paused = rule(LearnedCorrectionOrigin::observed);
    paused.isEnabled = false;
    // Feedback is what sets this rule apart from the other disabled observed one, and the two are
    // counted as different kinds.
    paused.negativeFeedbackCount = 3;
    auto manualOff = rule(LearnedCorrectionOrigin::manual);
    manualOff.isEnabled = false;
    for (const auto& r : {rule(LearnedCorrectionOrigin::manual), rule(LearnedCorrectionOrigin::observed),
                          learning, paused, manualOff})
        store->library().savePersonalizationRule(r);
    // Five rules with 5 applications each make 25, so the disabled manual rule adds to the total
    // as well. The 3 is the feedback on the paused rule.
    EXPECT_EQ(store->library().engineLearningSnapshot(), (EngineLearningSnapshot{1, 1, 1, 1, 25, 3}));
}

TEST_F(LibraryStoreTest, RecordingApplicationsCountsEachRuleOnce) {
    const auto r = rule(LearnedCorrectionOrigin::manual);
    store->library().savePersonalizationRule(r);
    const Date applied = storeEpoch + 2h;
    // The same id appears three times, yet the count must go from 5 to 6, not to 8. The unknown id
    // is passed over without an error.
    store->library().recordRuleApplications({r.id, r.id, Uuid::random(), r.id}, applied);
    const auto after = store->library().personalizationRules(5000).at(0);
    EXPECT_EQ(after.applicationCount, r.applicationCount + 1);
    EXPECT_EQ(after.lastAppliedAt, applied);
}

namespace {

struct RemovalCase {
    const char* name;
    RawRule first; // removed before
    RawRule second;
};

// Starts from the defaults and applies one change, so a case shows just what differs.
RawRule with(std::function<void(RawRule&)> change) {
    RawRule r;
    change(r);
    return r;
}

// Several cases make the second rule worse on a later ranking key, to prove which key decides. In
// FewerApplications the first rule has 3 applications and 10 confirmations, the second 10 and 0;
// the first still goes, so applications weigh more than confirmations.
const RemovalCase removalCases[] = {
    {"DisabledBeforeEnabled", with([](RawRule& r) { r.enabled = false; }), RawRule{}},
    {"NoFeedbackBeforeFeedbackAmongDisabled", with([](RawRule& r) { r.enabled = false; }),
     with([](RawRule& r) {
         // With 0 applications this rule would go first on that key; its feedback outranks the key
         // and keeps it.
         r.enabled = false;
         r.negativeFeedback = 2;
         r.applications = 0;
     })},
    {"FewerApplications", with([](RawRule& r) { r.applications = 3; }),
     with([](RawRule& r) { r.confirmations = 0; })},
    {"FewerConfirmations", with([](RawRule& r) { r.confirmations = 3; }),
     with([](RawRule& r) { r.lastApplied = 1.0; })},
    {"NeverAppliedCountsOldest", with([](RawRule& r) { r.lastApplied.reset(); }),
     with([](RawRule& r) { r.lastApplied = 1.0; })},
    {"LeastRecentlyUpdated", with([](RawRule& r) { r.updated = 100.0; }), RawRule{}},
};

class RemovalOrderTest : public LibraryStoreTest, public ::testing::WithParamInterface<RemovalCase> {};

} // namespace

TEST_P(RemovalOrderTest, TheCapRemovesTheWeakerRuleFirst) {
    const auto first = Uuid::random();
    const auto second = Uuid::random();
    storeCore(*store).write([&](WriteTransaction& tx) {
        // The rule expected to stay is inserted first, so removing the oldest row would give the
        // wrong result. With two candidates and a cap of 1, exactly one must go.
        insert(tx, second, GetParam().second);
        insert(tx, first, GetParam().first);
        StoreCore::trimObservedPersonalizationRules(tx, 1);
    });
    EXPECT_FALSE(hasRule(first));
    EXPECT_TRUE(hasRule(second));
}

// Names the tests after their cases instead of by index. GoogleTest requires these names to be
// unique and to hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, RemovalOrderTest, ::testing::ValuesIn(removalCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LibraryStoreTest, TheCapKeepsTwoThousandObservedRulesAndSparesManualAndReviewedOnes) {
    const auto weakest = Uuid::random();
    const auto reviewedWeak = Uuid::random();
    const auto manualWeak = Uuid::random();
    // Raw inserts do not trim, so 1999 rules plus the weakest make exactly 2000 candidates. The
    // reviewed and the manual rule are exempt from the cap and bring the table to 2002 rows.
    storeCore(*store).write([&](WriteTransaction& tx) {
        for (int i = 0; i < 1999; ++i)
            insert(tx, Uuid::random(), RawRule{});
        insert(tx, weakest, with([](RawRule& r) { r.applications = 1; }));
        insert(tx, reviewedWeak, with([](RawRule& r) {
                   // Being disabled would rank this rule and the manual one below ahead of the
                   // weakest for removal, so only their exemption can save them.
                   r.enabled = false;
                   r.reviewed = true;
               }));
        insert(tx, manualWeak, with([](RawRule& r) {
                   r.enabled = false;
                   r.origin = "manual";
               }));
    });

    // A new observed rule that ranks after the weakest: the weakest goes.
    const auto strong = rule(LearnedCorrectionOrigin::observed);
    store->library().savePersonalizationRule(strong);
    // One row in and one out leaves 2002. The new rule has 5 applications against the weakest
    // rule's 1, so it survives although the other 1999 have 10.
    EXPECT_EQ(ruleCount(), 2002);
    EXPECT_FALSE(hasRule(weakest));
    EXPECT_TRUE(hasRule(strong.id));
    EXPECT_TRUE(hasRule(reviewedWeak));
    EXPECT_TRUE(hasRule(manualWeak));

    // A manual rule is not capped and takes nothing with it.
    store->library().savePersonalizationRule(rule(LearnedCorrectionOrigin::manual));
    EXPECT_EQ(ruleCount(), 2003);

    // A new observed rule that ranks first among all candidates removes itself.
    auto feeble = rule(LearnedCorrectionOrigin::observed);
    feeble.isEnabled = false;
    feeble.applicationCount = 0;
    store->library().savePersonalizationRule(feeble);
    // Trimming ranks the row just saved along with the rest, so a save can succeed without its
    // rule being kept: 2003 plus one, minus one.
    EXPECT_EQ(ruleCount(), 2003);
    EXPECT_FALSE(hasRule(feeble.id));
}

TEST_F(LibraryStoreTest, SealedTextsNeverReachTheFileAsPlaintext) {
    auto r = rule(LearnedCorrectionOrigin::observed);
    // The sealed texts share one rare word, so a single search covers them all.
    r.source = "zephyrquokka-source";
    r.replacement = "zephyrquokka-replacement";
    r.context = LearnedCorrectionContext{{"zephyrquokka-left"}, {}};
    store->library().savePersonalizationRule(r);
    WritingProfile profile;
    profile.id = Uuid::random();
    profile.name = "zephyrquokka-profile";
    profile.writingSample = "zephyrquokka-sample";
    store->profiles().saveWritingProfile(profile);

    std::string everything;
    // Reads the whole folder while the store is open, so any journal or write-ahead file beside
    // the database is searched too.
    for (const auto& file : std::filesystem::directory_iterator(store->databasePath().parent_path())) {
        std::ifstream in(file.path(), std::ios::binary);
        everything.append(std::istreambuf_iterator<char>(in), {});
    }
    // Without this, reading no bytes at all would let the search below pass.
    EXPECT_FALSE(everything.empty());
    EXPECT_EQ(everything.find("zephyrquokka"), std::string::npos);
    // Shows that the text was really stored and can be unsealed, not just dropped.
    EXPECT_EQ(store->library().personalizationRules(10).at(0).source, "zephyrquokka-source");
}
