/*
 * Pins the rules around a voice edit: what is left of the spoken instruction, which models may
 * carry it out, and what is recorded and told to the user for an outcome.
 */
#include "dictation/VoiceEditRules.h"

#include <gtest/gtest.h>

namespace tolvane {
namespace {

using namespace voiceEditRules;

TEST(VoiceEditRules, TheInstructionLosesFillersButNotItsWords) {
    // Comparing two cleaned forms leaves the exact wording free; the next check is needed because
    // two empty results would also be equal.
    EXPECT_EQ(cleanedInstruction("  um make this shorter  \n"), cleanedInstruction("make this shorter"));
    EXPECT_NE(cleanedInstruction("make this shorter").find("this shorter"), std::string::npos);
    EXPECT_EQ(cleanedInstruction(" \n uh \t"), "");
    // The instruction asks for both length and tone, and the length wins.
    EXPECT_EQ(inferVoiceEditIntent(cleanedInstruction("uh make it shorter and more formal")),
              VoiceEditIntent::shorten);
}

TEST(VoiceEditRules, OnlyAnAIModelAllowedHereCanEdit) {
    EXPECT_FALSE(hasEditingModel("deterministic.local", false));
    EXPECT_TRUE(hasEditingModel("cloud.fast-primary", false));
    // The flag shuts out the cloud model accepted one line above, while the system model still
    // passes with it set. The deterministic one fails even without it.
    EXPECT_FALSE(hasEditingModel("cloud.fast-primary", true));
    EXPECT_TRUE(hasEditingModel("apple.system-language-model", true));
    EXPECT_FALSE(hasEditingModel("cloud.unheard-of", true));
}

TEST(VoiceEditRules, EachReplacementOutcomeHasItsRowAndNotice) {
    const auto applied = report(SelectionEditOutcome::applied, VoiceEditIntent::tone);
    EXPECT_EQ(applied.insertionOutcome, InsertionOutcome::accessibilityReplacement);
    EXPECT_EQ(applied.recoverability, RecoverabilityState::notNeeded);
    EXPECT_EQ(applied.notice, "Selection edited \u00B7 Change tone.");
    EXPECT_EQ(report(SelectionEditOutcome::selectionChanged, VoiceEditIntent::tone).insertionOutcome,
              InsertionOutcome::focusChanged);
    // An unverified edit did change the field, so it keeps an outcome apart from failed, and its
    // notice says undo is gone.
    const auto unverified = report(SelectionEditOutcome::unverified, VoiceEditIntent::refine);
    EXPECT_EQ(unverified.insertionOutcome, InsertionOutcome::accessibilityReplacementUnverified);
    EXPECT_EQ(unverified.notice, "Selection edited, but this editor changed the result, so it cannot be undone. "
                                 "The original is saved in History.");
    EXPECT_EQ(report(SelectionEditOutcome::failed, VoiceEditIntent::refine).insertionOutcome,
              InsertionOutcome::failed);
    EXPECT_EQ(rejectionNotice(std::nullopt),
              "The requested edit was rejected because it could change meaning. The selected text was not changed.");
}

} // namespace
} // namespace tolvane
