/*
 * Runs one whole dictation on virtual time and checks that the field, the last result and the
 * stored history row agree.
 */
#include "dictation/ControllerFixture.h"

namespace tolvane::testing {
namespace {

using namespace std::chrono_literals;

TEST_F(ControllerFixture, ACleanDictationLandsInTheFieldAndInHistory) {
    speech->defaultScript.transcript = "um so the meeting is at noon";
    dictate(CleanupLevel::light);
    // A fatal failure inside dictate() returns only from dictate(), so this check guards the
    // dereference below.
    ASSERT_TRUE(c().lastResult());
    const auto& result = *c().lastResult();
    EXPECT_EQ(fieldText(), result.finalText);
    EXPECT_EQ(result.rawText, "um so the meeting is at noon");
    EXPECT_EQ(result.insertionOutcome, InsertionOutcome::accessibilityReplacement);
    EXPECT_EQ(result.cleanupOutcome, CleanupOutcome::deterministicOnly);
    const auto row = historyRow(result.id);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->finalText, result.finalText);
    EXPECT_EQ(c().state(), DictationState::idle());
    // settleIdle() waited for the idle state and currentSessionID(), not for this.
    EXPECT_FALSE(c().activeSession());
}

} // namespace
} // namespace tolvane::testing
