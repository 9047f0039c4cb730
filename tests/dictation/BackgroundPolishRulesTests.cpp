/*
 * Checks the decisions made around a late polish swap: which of two swap results counts, what text
 * the field holds afterwards, how long the faithful swap waits, which text is watched for
 * corrections and which notice is shown. Hand-built results go straight into the rule functions,
 * so outcomes are compared without an editor or a running timer. In the samples "P" is the
 * polished text and "F" the faithful one.
 */
#include "dictation/BackgroundPolishRules.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace tolvane {
namespace {

using namespace backgroundPolishRules;
using namespace std::chrono_literals;
using S = DeferredSwapOutcome;

DeferredSwapResult swap(S outcome, std::optional<std::string> text = std::nullopt) {
    return DeferredSwapResult{outcome, std::move(text), std::nullopt};
}

TEST(BackgroundPolishRules, ALatePolishSwapDefersToTheFaithfulSwapThatApplied) {
    struct Row {
        DeferredSwapResult polish;
        std::optional<DeferredSwapResult> faithful;
        S chosen;
    };
    // A polish swap that applied wins even over a faithful swap that applied too. Otherwise the
    // faithful result is chosen if it applied or was not needed; one stopped by typing leaves the
    // polish outcome standing.
    const std::vector<Row> rows{
        {swap(S::applied, "P"), swap(S::applied, "F"), S::applied},
        {swap(S::receiptMissing), swap(S::applied, "F"), S::applied},
        // After the faithful swap renewed the receipt, the late polish swap misses its deadline;
        // the field still shows the faithful text.
        {swap(S::deadlineMissed), swap(S::notNeeded, "F"), S::notNeeded},
        {swap(S::deadlineMissed), swap(S::userTyped), S::deadlineMissed},
        {swap(S::userTyped), std::nullopt, S::userTyped},
    };
    for (const auto& row : rows)
        EXPECT_EQ(chosenSwap(row.polish, row.faithful).outcome, row.chosen);
}

TEST(BackgroundPolishRules, TheFieldShowsTheSwappedTextElseAnEarlyTextThatReachedItElseTheFaithfulText) {
    EXPECT_EQ(textInField(swap(S::applied, "P"), "early", InsertionOutcome::accessibilityReplacement, "F"), "P");
    // A swap refused as textModified wrote nothing, so the pasted early text still stands.
    EXPECT_EQ(textInField(swap(S::textModified), "early", InsertionOutcome::pasteboardPaste, "F"), "early");
    EXPECT_EQ(textInField(std::nullopt, "early", InsertionOutcome::accessibilityReplacementUnverified, "F"), "early");
    // A focus change means the early text never reached the field.
    EXPECT_EQ(textInField(swap(S::receiptMissing), "early", InsertionOutcome::focusChanged, "F"), "F");
    EXPECT_EQ(textInField(std::nullopt, std::nullopt, std::nullopt, "F"), "F");
}

TEST(BackgroundPolishRules, TheFaithfulSwapLands75MillisecondsBeforeTheWindowCloses) {
    EXPECT_EQ(faithfulSwapDelay(0.0), 1125ms);
    // 1200 - 75 - 1100 leaves 25 ms. At 1130 the sum is -5, which is held at 0 instead of becoming
    // a negative delay.
    EXPECT_EQ(faithfulSwapDelay(1100.0), 25ms);
    EXPECT_EQ(faithfulSwapDelay(1130.0), 0ms);
    EXPECT_EQ(faithfulSwapDelay(5000.0), 0ms);
    EXPECT_EQ(faithfulSwapDelay(std::numeric_limits<double>::quiet_NaN()), 0ms);
    EXPECT_EQ(faithfulSwapDelay(std::nullopt), 0ms);
}

TEST(BackgroundPolishRules, OnlyVerifiedTypedTextIsWatchedForCorrections) {
    const auto typed = InsertionOutcome::accessibilityReplacement;
    EXPECT_EQ(observedText(false, typed, swap(S::applied, "P"), true, "F"), "P");
    EXPECT_EQ(observedText(false, typed, swap(S::disabled), false, "F"), "F");
    // Without an applied swap only an explicit false lets "F" be watched; true and unset both give
    // nothing. An applied swap gives "P" even when the flag is true.
    EXPECT_EQ(observedText(false, typed, swap(S::disabled), true, "F"), std::nullopt);
    EXPECT_EQ(observedText(false, typed, std::nullopt, std::nullopt, "F"), std::nullopt);
    EXPECT_EQ(observedText(true, typed, swap(S::applied, "P"), false, "F"), std::nullopt);
    EXPECT_EQ(observedText(false, InsertionOutcome::pasteboardPaste, swap(S::applied, "P"), false, "F"), std::nullopt);
}

TEST(BackgroundPolishRules, TheFirstMatchingNoticeWins) {
    StageTimings differed;
    differed.finalTranscriptDifferedFromInitial = true;
    differed.deferredSwapOutcome = S::textModified;
    EXPECT_EQ(outcomeNotice(differed, CleanupOutcome::acceptedNotInserted, CleanupLevel::high, true, false),
              finalTextOnlyInHistory);
    // The cleanup outcome is the same in both calls, so only the swap outcome moves the choice
    // from the history notice to the next one.
    differed.deferredSwapOutcome = S::notNeeded;
    EXPECT_EQ(outcomeNotice(differed, CleanupOutcome::acceptedNotInserted, CleanupLevel::high, true, false),
              "Polish finished, but this editor could not verify a safe replacement, so the faithful inserted text "
              "was kept.");
    EXPECT_EQ(outcomeNotice({}, CleanupOutcome::applied, CleanupLevel::ultra, true, true),
              "Ultra polish is ready. Apply it from the tray menu or review it in History.");
    EXPECT_EQ(outcomeNotice({}, CleanupOutcome::applied, CleanupLevel::ultra, true, false),
              "Ultra polish is ready in History for you to review.");
    EXPECT_EQ(outcomeNotice({}, CleanupOutcome::applied, CleanupLevel::high, true, false), std::nullopt);
}

} // namespace
} // namespace tolvane
