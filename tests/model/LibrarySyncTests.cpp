/*
 * Checks how library sync snapshots, rows, mutations and conflicts travel as JSON, and how they
 * compare and hash. The sample builders feed one another: the conflict holds the sample row and
 * the sample mutation, and snapshotReply encodes a snapshot that carries both the row and the
 * conflict. Tests of broken replies erase or overwrite one key in a fresh reply and pass it to
 * decodeSnapshot, so a failure points at that key. The builders return new values made from shared
 * constants, so the tests can run in any order.
 */
#include "base/Enum.h"
#include "base/Hash.h"
#include "base/Json.h"
#include "model/LibrarySync.h"

#include <gtest/gtest.h>

namespace tolvane {
namespace {

using namespace std::chrono_literals;

const Uuid entityID = Uuid::fromString("0B1C2D3E-4F50-4617-8829-3A4B5C6D7E8F");
const Uuid workspaceID = Uuid::fromString("11111111-2222-4333-8444-555555555555");
const Uuid ownerID = Uuid::fromString("AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE");
// The odd 250 milliseconds are there for the round trips: a date form that kept whole seconds
// would lose them, and the decoded conflict would no longer equal the sample.
const Date created = Date{} + 1'750'000'000'250ms;

// templateID and craftPlaybook stay unset here, and PayloadWritesOnlyTheFieldsOfItsKind relies on
// both being absent from the JSON.
LibraryProfilePayload sampleProfile() {
    LibraryProfilePayload profile;
    profile.name = "Letters";
    profile.purpose = "Writing to friends";
    profile.category = WritingStyle::email;
    profile.mode = WritingProfileMode::authored;
    profile.instructions = "Keep it warm.";
    profile.formality = 2;
    profile.warmth = 4;
    return profile;
}

// The values are positional and must follow the field order of the row. Revision 4 is one ahead of
// the revision 3 that the sample mutation expects, which is what puts the two in conflict.
LibrarySyncRow sampleRow() {
    return {LibraryEntityType::dictionaryEntry,
            entityID,
            workspaceID,
            ownerID,
            true,
            LibraryScope::shared,
            4,
            created,
            created + 90s,
            std::nullopt,
            {"tolvane", "Tolvane", std::nullopt, std::nullopt}};
}

// Both absent identifiers are needed by MutationLeavesOutAbsentIdentifiers. The replacement ends
// in an exclamation mark so that the proposed text differs from the text of the sample row.
LibraryMutation sampleMutation() {
    return {Uuid::fromString("99999999-8888-4777-8666-555555555555"),
            std::nullopt,
            LibraryEntityType::dictionaryEntry,
            entityID,
            std::nullopt,
            3,
            LibraryScope::personal,
            false,
            {"tolvane", "Tolvane!", std::nullopt, std::nullopt}};
}

// The 3 and 4 repeat the expected revision of the sample mutation and the revision of the sample
// row; change them together.
LibrarySyncConflict sampleConflict() {
    return {Uuid::fromString("C0FFEE00-0000-4000-8000-000000000001"),
            LibraryEntityType::dictionaryEntry,
            entityID,
            entityID,
            3,
            4,
            sampleRow(),
            sampleMutation(),
            created + 2min};
}

// A broker reply as it arrives: dates as ISO 8601 text.
json::Value snapshotReply() {
    // Encoding uses the same options as decodeSnapshot. The two empty optionals are left out of
    // the reply, so the test of skipped conflicts can use it unchanged as its case of missing
    // keys.
    json::Value reply =
        json::encode(LibrarySyncSnapshot{{{workspaceID, "Team", LibrarySyncWorkspace::Kind::team}},
                                         {sampleRow()},
                                         {},
                                         {},
                                         {sampleConflict()},
                                         std::nullopt,
                                         std::nullopt,
                                         created + 1h},
                     json::brokerReplyOptions);
    return reply;
}

// Gives a whole snapshot or throws json::JsonError; the tests below rely on a bad row or conflict
// not being dropped quietly.
LibrarySyncSnapshot decodeSnapshot(const json::Value& reply) {
    return json::decode<LibrarySyncSnapshot>(reply, json::brokerReplyOptions);
}

TEST(LibrarySyncTests, EnumerationsTravelAsTheirRawTexts) {
    // The arrays compare position by position, so a change in the order of the cases fails here as
    // well as a new or lost one.
    EXPECT_EQ(allCases<LibraryEntityType>(),
              (std::array{LibraryEntityType::dictionaryEntry, LibraryEntityType::snippet,
                          LibraryEntityType::style}));
    EXPECT_EQ(rawValue(LibraryEntityType::dictionaryEntry), "dictionary_entry");
    EXPECT_EQ(rawValue(LibraryEntityType::snippet), "snippet");
    EXPECT_EQ(rawValue(LibraryEntityType::style), "style");
    EXPECT_EQ(rawValue(LibrarySyncWorkspace::Kind::team), "team");
    // These texts are camel case while dictionary_entry is snake case, so a raw text can't be
    // derived from the name of its case.
    EXPECT_EQ(rawValue(LibraryConflictResolution::keepCloud), "keepCloud");
    EXPECT_EQ(rawValue(LibraryConflictResolution::useMine), "useMine");
}

TEST(LibrarySyncTests, EntityTypeAcceptsOnlyItsExactTexts) {
    // An empty expected value means that the text must be refused.
    const struct {
        const char* text;
        std::optional<LibraryEntityType> expected;
    } cases[] = {
        {"dictionary_entry", LibraryEntityType::dictionaryEntry},
        {"style", LibraryEntityType::style},
        {"Style", std::nullopt},
        {"dictionaryEntry", std::nullopt},
        {"", std::nullopt},
    };
    // Each text is tried twice: alone through enumFromRaw, and inside a row of a snapshot, where
    // an unknown text must throw. The C++ name dictionaryEntry is refused although
    // dictionary_entry passes.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(enumFromRaw<LibraryEntityType>(c.text), c.expected);
        json::Value reply = snapshotReply();
        reply["dictionaryEntries"][0]["entityType"] = c.text;
        if (c.expected)
            EXPECT_EQ(decodeSnapshot(reply).dictionaryEntries.at(0).entityType, *c.expected);
        else
            EXPECT_THROW(decodeSnapshot(reply), json::JsonError);
    }
}

TEST(LibrarySyncTests, SnapshotRoundTripsInBothDateForms) {
    const LibrarySyncSnapshot snapshot = decodeSnapshot(snapshotReply());
    EXPECT_EQ(snapshot.conflicts.at(0), sampleConflict());
    EXPECT_EQ(snapshot.syncedAt, created + 1h);
    // The snapshot above covers the broker's date form; this covers the stored form, including the
    // dates nested in the conflict's row.
    const auto stored = json::encodeToString(sampleConflict(), json::storeOptions);
    EXPECT_EQ(json::decodeFromString<LibrarySyncConflict>(stored, json::storeOptions), sampleConflict());
}

TEST(LibrarySyncTests, SkippedConflictFieldsAreAbsentWhenMissingOrNull) {
    json::Value missing = snapshotReply();
    json::Value nulls = snapshotReply();
    nulls["skippedConflictCount"] = nullptr;
    nulls["skippedConflictIDs"] = nullptr;
    // Zero and an empty list are values, not absence, so they must survive decoding as present.
    json::Value empty = snapshotReply();
    empty["skippedConflictCount"] = 0;
    empty["skippedConflictIDs"] = json::Value::array();

    for (const auto& reply : {missing, nulls}) {
        const auto snapshot = decodeSnapshot(reply);
        EXPECT_FALSE(snapshot.skippedConflictCount.has_value());
        EXPECT_FALSE(snapshot.skippedConflictIDs.has_value());
    }
    const auto present = decodeSnapshot(empty);
    // Comparing the optional with 0 also proves that it is present, since an empty optional never
    // equals a value.
    EXPECT_EQ(present.skippedConflictCount, 0);
    EXPECT_EQ(present.skippedConflictIDs, std::vector<Uuid>{});
    EXPECT_NE(present, decodeSnapshot(missing));
}

TEST(LibrarySyncTests, EveryRequiredKeyOfARowFailsTheWholeSnapshot) {
    // deletedAt is the one row key tested here that may be missing; each key in the loop below is
    // required.
    json::Value withoutDeletedAt = snapshotReply();
    withoutDeletedAt["dictionaryEntries"][0].erase("deletedAt");
    EXPECT_NO_THROW(decodeSnapshot(withoutDeletedAt));

    for (const char* key : {"entityType", "entityID", "workspaceID", "ownerID", "ownedByCurrentUser", "scope",
                            "revision", "createdAt", "updatedAt", "payload"}) {
        SCOPED_TRACE(key);
        // A fresh reply on each pass keeps exactly one key missing at a time.
        json::Value reply = snapshotReply();
        reply["dictionaryEntries"][0].erase(key);
        EXPECT_THROW(decodeSnapshot(reply), json::JsonError);
    }
}

TEST(LibrarySyncTests, ConflictNeedsItsProposedMutationButNotItsCurrentRow) {
    // A conflict with no current row is a valid state, the one in which the cloud copy is gone.
    json::Value withoutCurrent = snapshotReply();
    withoutCurrent["conflicts"][0].erase("current");
    EXPECT_FALSE(decodeSnapshot(withoutCurrent).conflicts.at(0).current.has_value());

    json::Value withoutProposed = snapshotReply();
    withoutProposed["conflicts"][0].erase("proposed");
    EXPECT_THROW(decodeSnapshot(withoutProposed), json::JsonError);
}

TEST(LibrarySyncTests, MutationLeavesOutAbsentIdentifiers) {
    const json::Value encoded = json::encode(sampleMutation(), json::brokerRequestOptions);
    EXPECT_FALSE(encoded.contains("deviceID"));
    EXPECT_FALSE(encoded.contains("workspaceID"));
    // The keys are collected in the order they are written, so the check covers their order as
    // well as which ones are present.
    std::vector<std::string> keys;
    for (const auto& [key, value] : encoded.items())
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"mutationID", "entityType", "entityID", "expectedRevision",
                                              "scope", "deleted", "payload"}));
    EXPECT_EQ(encoded["entityType"], "dictionary_entry");
    EXPECT_EQ(encoded["entityID"], "0B1C2D3E-4F50-4617-8829-3A4B5C6D7E8F");
}

TEST(LibrarySyncTests, PayloadWritesOnlyTheFieldsOfItsKind) {
    const LibraryEntityPayload entry{"tolvane", "Tolvane", std::nullopt, std::nullopt};
    EXPECT_EQ(json::dump(json::encode(entry)), R"({"trigger":"tolvane","replacement":"Tolvane"})");

    const LibraryEntityPayload style{std::nullopt, std::nullopt, std::nullopt, sampleProfile()};
    const json::Value encoded = json::encode(style);
    // The test stops here if the size is wrong, because the checks below read the profile key.
    ASSERT_EQ(encoded.size(), 1u);
    EXPECT_FALSE(encoded["profile"].contains("templateID"));
    EXPECT_FALSE(encoded["profile"].contains("craftPlaybook"));
    // The count takes in each profile key that is written, defaults included, and leaves out the
    // two absent ones above. A new field that is always written changes it.
    EXPECT_EQ(encoded["profile"].size(), 14u);
    EXPECT_EQ(encoded["profile"]["category"], "email");
}

TEST(LibrarySyncTests, EqualityAndHashingRunOverEveryField) {
    LibrarySyncRow styleRow = sampleRow();
    styleRow.entityType = LibraryEntityType::style;
    styleRow.payload = {std::nullopt, std::nullopt, std::nullopt, sampleProfile()};
    // The two rows differ in one number deep inside the profile, so equality and hash must both
    // reach through the payload to see it.
    LibrarySyncRow otherDial = styleRow;
    LibraryProfilePayload changedDial = sampleProfile();
    changedDial.rhythm += 1;
    otherDial.payload.profile = changedDial;
    EXPECT_NE(styleRow, otherDial);
    EXPECT_NE(hashOf(styleRow), hashOf(otherDial));

    LibrarySyncConflict first = sampleConflict();
    LibrarySyncConflict second = sampleConflict();
    // Two absent rows count as equal and hash alike, while absent against present, checked last,
    // does not.
    first.current.reset();
    second.current.reset();
    EXPECT_EQ(first, second);
    EXPECT_EQ(hashOf(first), hashOf(second));
    EXPECT_NE(first, sampleConflict());
}

} // namespace
} // namespace tolvane
