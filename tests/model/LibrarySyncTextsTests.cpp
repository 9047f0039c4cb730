/*
 * Checks the wording shown for sync states and conflicts, the decoding of mutation results, and
 * what duplicating a writing profile keeps and resets. The conflict test changes the same two
 * objects step by step, each step removing or adding one source of text to show which source wins,
 * so the order of its lines matters. The other tests build their own values and share no state.
 */
#include <gtest/gtest.h>

#include "base/Json.h"
#include "model/LibraryMutationResult.h"
#include "model/LibrarySyncState.h"
#include "model/WritingProfile.h"

namespace tolvane {
namespace {

// The profile stays unset, so the wording can come only from these two texts, the deleted flag or
// the entity type.
LibraryEntityPayload entry(std::string trigger, std::string replacement) {
    LibraryEntityPayload payload;
    payload.trigger = std::move(trigger);
    payload.replacement = std::move(replacement);
    return payload;
}

TEST(LibrarySyncState, StatusLinesAndEquality) {
    const Date at = Date{} + std::chrono::seconds(5);
    // One conflict takes the singular, while zero takes the plural like twelve. Neither the
    // failure message nor the number of waiting changes appears in its line.
    const std::pair<LibrarySyncState, const char*> lines[] = {
        {LibrarySyncState::synced(at), "Up to date"},
        {LibrarySyncState::waitingToSync(3), "Finishing sync"},
        {LibrarySyncState::needsAttention(1), "1 conflict to review"},
        {LibrarySyncState::needsAttention(0), "0 conflicts to review"},
        {LibrarySyncState::needsAttention(12), "12 conflicts to review"},
        {LibrarySyncState::failed("Anything"), "Sync needs attention"},
        {LibrarySyncState::signedOut(), "Sign in to sync"},
        {LibrarySyncState::idle(), "Ready to sync"},
        {LibrarySyncState::syncing(), "Syncing\u2026"},
        {LibrarySyncState::accountMismatch(), "This computer is linked to another account"},
    };
    for (const auto& [state, line] : lines)
        EXPECT_EQ(state.statusText(), line);
    // The message and the time still count in equality, even though the status line hides them.
    EXPECT_NE(LibrarySyncState::failed("a"), LibrarySyncState::failed("b"));
    EXPECT_NE(LibrarySyncState::synced(at), LibrarySyncState::synced(at + std::chrono::seconds(1)));
    EXPECT_EQ(LibrarySyncState::waitingToSync(2), LibrarySyncState::waitingToSync(2));
}

TEST(LibrarySyncConflict, TitlesAndSummaries) {
    // This conflict has no current row, which the cloud summary words as a removed copy.
    LibrarySyncConflict gone;
    gone.entityType = LibraryEntityType::dictionaryEntry;
    gone.proposed.payload = entry("tolvane", "Tolvane");
    EXPECT_EQ(conflictTitle(gone), "tolvane");
    EXPECT_EQ(conflictCloudSummary(gone), "This cloud copy was removed.");
    EXPECT_EQ(conflictLocalSummary(gone), "Tolvane");

    gone.proposed.deleted = true;
    EXPECT_EQ(conflictLocalSummary(gone), "Tolvane") << "a deletion still carries its last content";
    // With the content gone, the deleted flag decides the local summary; once the flag is cleared
    // too, a general text is left. The title falls back to the name of the entity type.
    gone.proposed.payload = {};
    EXPECT_EQ(conflictLocalSummary(gone), "Delete this item");
    gone.proposed.deleted = false;
    EXPECT_EQ(conflictLocalSummary(gone), "My saved version");
    EXPECT_EQ(conflictTitle(gone), "Dictionary entry");

    LibrarySyncConflict style;
    style.entityType = LibraryEntityType::style;
    // A current row with no content differs from no row: the cloud summary is empty instead of
    // saying that the copy was removed.
    style.current = LibrarySyncRow{};
    style.current->entityType = LibraryEntityType::style;
    EXPECT_EQ(conflictTitle(style), "Voice");
    EXPECT_EQ(conflictCloudSummary(style), "");
    // With a profile present, its name replaces the general title and its instructions become the
    // summary.
    style.current->payload.profile = LibraryProfilePayload{};
    style.current->payload.profile->name = "Formal";
    style.current->payload.profile->instructions = "Plain words.";
    EXPECT_EQ(conflictTitle(style), "Formal");
    EXPECT_EQ(conflictCloudSummary(style), "Plain words.");
    // The title goes by whether a trigger is present, not by whether it has text.
    style.current->payload.trigger = "";
    EXPECT_EQ(conflictTitle(style), "") << "a present empty trigger wins over the name";
}

TEST(LibraryMutationResult, DecodesOrFailsWhole) {
    const auto options = json::brokerReplyOptions;
    // One result covers several tolerances: the first UUID is lower case and the second upper
    // case, the null row reads as absent, and the unknown key is ignored.
    const auto batch = json::decodeFromString<LibraryMutationBatchResponse>(
        R"({"results":[{"mutationID":"0b9a3c1e-5d2f-4a8b-9c7d-1e2f3a4b5c6d","entityID":"1B9A3C1E-5D2F-4A8B-9C7D-1E2F3A4B5C6D","status":"rejected","error":"Too long","row":null,"extra":1}]})",
        options);
    ASSERT_EQ(batch.results.size(), 1u);
    EXPECT_EQ(batch.results[0].status, LibraryMutationStatus::rejected);
    EXPECT_EQ(batch.results[0].error, "Too long");
    EXPECT_FALSE(batch.results[0].row);
    // The replies fail on a status with the wrong case, a missing mutationID and a missing results
    // key, in that order. One bad result refuses the whole batch.
    for (
        const char* bad :
        {R"({"results":[{"mutationID":"0b9a3c1e-5d2f-4a8b-9c7d-1e2f3a4b5c6d","entityID":"1b9a3c1e-5d2f-4a8b-9c7d-1e2f3a4b5c6d","status":"Applied"}]})",
         R"({"results":[{"entityID":"1b9a3c1e-5d2f-4a8b-9c7d-1e2f3a4b5c6d","status":"applied"}]})",
         R"({"result":[]})"})
        EXPECT_THROW(json::decodeFromString<LibraryMutationBatchResponse>(bad, options), json::JsonError)
            << bad;
    LibraryMutationResult result;
    result.mutationID = Uuid::random();
    // The three keys are mutationID, entityID and status; error and row are absent.
    EXPECT_EQ(json::encode(result, options).size(), 3u) << "absent optionals are left out";
}

TEST(WritingProfile, DuplicateIsAPersonalCopy) {
    WritingProfile source;
    // The source starts from a known starter id, a template, shared scope and revision 7, so that
    // each value the copy must replace differs from the expected one.
    source.id = WritingProfile::formalStarterID();
    source.templateID = "formal-professional-v1";
    source.name = "Formal";
    source.purpose = "Work mail";
    source.category = WritingStyle::work;
    source.scope = LibraryScope::shared;
    source.craftPlaybook = WritingCraftPlaybook::conciseEmail;
    source.instructions = "Short.";
    source.formality = 80;
    source.rhythm = 20;
    source.revision = 7;
    const Date now = Date{} + std::chrono::hours(1000);
    const WritingProfile copy = source.duplicate(now);
    EXPECT_NE(copy.id, source.id);
    EXPECT_EQ(copy.name, "Formal copy");
    EXPECT_FALSE(copy.templateID);
    EXPECT_TRUE(copy.legacyTemplateInferenceCompleted);
    EXPECT_EQ(copy.scope, LibraryScope::personal);
    EXPECT_EQ(copy.revision, 1);
    EXPECT_EQ(copy.createdAt, now);
    EXPECT_EQ(copy.updatedAt, now);
    // The content carries over unchanged; only identity, name, template link, scope, revision and
    // dates are checked as reset.
    EXPECT_EQ(copy.purpose, source.purpose);
    EXPECT_EQ(copy.category, source.category);
    EXPECT_EQ(copy.craftPlaybook, source.craftPlaybook);
    EXPECT_EQ(copy.instructions, source.instructions);
    EXPECT_EQ(copy.formality, 80);
    EXPECT_EQ(copy.rhythm, 20);
}

} // namespace
} // namespace tolvane
