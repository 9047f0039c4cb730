/*
 * Runs takes through the controller fixture with scripted cleanup answers, then checks the field,
 * the history row, the timings and the notice against each other. A test queues its answers before
 * it dictates, and where work goes on behind the inserted text it runs the fixture's time until
 * the matching task list is empty before reading results. The later tests cover the Ultra offer,
 * corrections learned from the user's edits, and undoing a selection edit.
 */
#include "dictation/ControllerFixture.h"

#include "base/Text.h"
#include "support/TakeTestAccess.h"

namespace tolvane::testing {
namespace {

using namespace std::chrono_literals;

const std::string spoken = "so um the meeting is at noon on friday";
const std::string cloudModel = "cloud.fast-primary";
// "Might be" weakens the spoken "is", which gets this answer rejected; the repaired sentence below
// keeps the claim plain.
const std::string hedged = "The meeting might be at noon on Friday.";
const std::string repaired = "The meeting is at noon on Friday.";

// The expected fallback is computed by the same rule pass the landing offers, not written out, so
// these tests follow a change in the rules instead of pinning their wording.
std::string faithful(CleanupLevel level) {
    return TakeLanding::rulePrePass(spoken, level, {}, {}, {}, std::nullopt).first;
}

ScriptedCleanupProvider::Script answer(std::optional<std::string> text, std::chrono::milliseconds delay = 0ms) {
    ScriptedCleanupProvider::Script script;
    script.text = std::move(text);
    script.delay = delay;
    // Fixed counts per answer make totals easy to check: two passes must add up to 200 input and
    // 20 output tokens.
    script.inputTokens = 100;
    script.outputTokens = 10;
    return script;
}

class PolishRoadEdges : public ControllerFixture {
protected:
    void usePolish(std::deque<ScriptedCleanupProvider::Script> answers) {
        speech->defaultScript.transcript = spoken;
        preferences->cleanup = cloudModel;
        // Assigning replaces the whole queue, so an answer that an earlier row left unused cannot
        // leak into the next one.
        cleanup->scripts[cloudModel] = std::move(answers);
    }
    DictationResult onlyRow() {
        const auto rows = store->history().searchDictations(10, "").dictations;
        EXPECT_EQ(rows.size(), 1u);
        // The expectation above does not stop the test, so an empty history has to be handled
        // here; front() on an empty vector is undefined.
        return rows.empty() ? DictationResult{} : rows.front();
    }
};

// A Refine first pass rejected for hedging gets one compact repair only while at least
// 650 ms of the 3,200 ms budget remain.
TEST_F(PolishRoadEdges, AForegroundRepairRunsOnlyWith650MillisecondsLeft) {
    struct Row {
        std::chrono::milliseconds firstPass;
        std::string field;
        std::string outcome;
        int passes;
        double secondPass;
    };
    // 3,200 - 2,550 leaves exactly 650 ms, which is still enough for the repair. 3,200 - 2,600
    // leaves 600 ms, so the repair is skipped, one pass is counted and the second pass takes 0 ms.
    const std::vector<Row> rows{
        {2550ms, repaired, "accepted:repair", 2, 100},
        {2600ms, faithful(CleanupLevel::high), "repair:skipped:budget", 1, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.firstPass.count());
        setField("", TextRange{0, 0});
        // Both rows queue the repair answer. In the second row it is ready but must not be asked
        // for, which the pass count and the faithful field text show.
        usePolish({answer(hedged, row.firstPass), answer(repaired, 100ms)});
        make();
        dictate(CleanupLevel::high);
        EXPECT_EQ(fieldText(), row.field);
        const auto record = *c().lastResult();
        EXPECT_EQ(record.timings.secondPassOutcome, row.outcome);
        EXPECT_EQ(record.timings.validationOutcome, row.outcome);
        EXPECT_EQ(record.timings.cleanupPassCount, row.passes);
        EXPECT_EQ(record.timings.cleanupSecondPassMilliseconds, row.secondPass);
        EXPECT_EQ(record.timings.cleanupFirstPassMilliseconds, static_cast<double>(row.firstPass.count()));
        if (row.passes == 1) {
            EXPECT_EQ(c().lastNotice(),
                      "Ultra could not safely preserve the original meaning, so the faithful local result was used.");
            // The refusal kept is the reason the first pass was rejected, not the lack of time for
            // a repair.
            EXPECT_EQ(c().polish().lastPolishRefusal(),
                      (PolishRefusal{CleanupLevel::high, "the output hedges a claim the speaker made plainly"}));
        }
    }
}

TEST_F(PolishRoadEdges, AnUltraRepairRunsBehindTheFaithfulTextAndSwapsIn) {
    ASSERT_TRUE(useBroker());
    usePolish({answer(hedged), answer(repaired, 300ms)});
    make();
    dictate(CleanupLevel::ultra);
    // The repair goes on after dictate() returns. Reading the field or the history before the task
    // list is empty could still find the faithful text.
    ASSERT_TRUE(time.runUntil([this] { return c().polish().postprocessingTasks().empty(); }, 10s));
    EXPECT_EQ(fieldText(), repaired);
    EXPECT_EQ(c().lastNotice(), "Ultra polish repaired and applied in the background.");
    const auto row = onlyRow();
    EXPECT_EQ(row.finalText, repaired);
    EXPECT_EQ(row.cleanupOutcome, CleanupOutcome::applied);
    // The outcome grows by stages: the repair was accepted, then its text was applied over what
    // was already inserted.
    EXPECT_EQ(row.timings.secondPassOutcome, "accepted:repair:applied");
    EXPECT_EQ(row.timings.cleanupPassCount, 2);
    const auto reports = usageReports(1);
    // Both passes share one usage report, so the tokens are summed, while its outcome still names
    // how the dictation was inserted.
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0]["inputTokens"], 200);
    EXPECT_EQ(reports[0]["outputTokens"], 20);
    EXPECT_EQ(reports[0]["outcome"], "dictation:accessibilityReplacement");
}

TEST_F(PolishRoadEdges, AnUltraRepairThatMissesItsWindowKeepsTheFaithfulText) {
    // This second answer never comes, so only the repair's own time limit can end the wait.
    ScriptedCleanupProvider::Script hang;
    hang.hang = true;
    usePolish({answer(hedged), hang});
    make();
    dictate(CleanupLevel::ultra);
    ASSERT_TRUE(time.runUntil([this] { return c().polish().postprocessingTasks().empty(); }, 10s));
    EXPECT_EQ(fieldText(), faithful(CleanupLevel::ultra));
    EXPECT_EQ(c().lastNotice(), "Ultra could not safely preserve the original meaning, so the faithful local text was kept.");
    const auto row = onlyRow();
    EXPECT_EQ(row.finalText, faithful(CleanupLevel::ultra));
    // Two outcomes joined by a semicolon: the repair fell back, and the swap that would have
    // followed was turned down, which leaves the faithful text in place.
    EXPECT_EQ(row.timings.secondPassOutcome, "repair:providerFallback;swap:validationRejected");
    // The hung pass reported no tokens, so the total is marked as holding an estimate.
    EXPECT_EQ(row.timings.cleanupTokensIncludeUnreportedEstimate, true);
    // The second pass is recorded as 1,200 ms long although nothing answered: that is how long the
    // repair was waited for.
    EXPECT_EQ(row.timings.cleanupSecondPassMilliseconds, 1200);
}

// Whatever a cleanup engine sends back, the dictation ends with the speaker's words kept.
TEST_F(PolishRoadEdges, BadPolishOutputFallsBackToTheFaithfulText) {
    struct Row {
        std::string name;
        std::string output;
        std::string field;
    };
    // The byte C3 opens a two-byte UTF-8 sequence, but 28 is an opening parenthesis and not a
    // continuation byte, so the string ends in invalid UTF-8.
    const std::string invalid = "The meeting is at noon on Friday.\xC3\x28";
    // An empty field in a row means its exact text is left open. The invalidUtf8 row then checks
    // only that the field holds valid UTF-8 and that history agrees with it.
    const std::vector<Row> rows{
        {"huge", std::string(3 * 1024 * 1024, 'a'), faithful(CleanupLevel::high)},
        {"empty", "", faithful(CleanupLevel::high)},
        {"invalidUtf8", invalid, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        setField("", TextRange{0, 0});
        usePolish({answer(row.output)});
        make();
        dictate(CleanupLevel::high);
        const std::string inField = fieldText();
        // Repairing text that is already valid changes nothing, so equality here is the test for
        // validity.
        EXPECT_EQ(text::repairedUtf8(inField), inField);
        if (!row.field.empty()) {
            EXPECT_EQ(inField, row.field);
            EXPECT_EQ(c().lastResult()->cleanupOutcome, CleanupOutcome::rejected);
        }
        EXPECT_EQ(historyRow(c().lastResult()->id)->finalText, inField);
    }
}

TEST_F(PolishRoadEdges, AHungCleanupIsAbandonedWhenTheDictationIsCancelled) {
    ScriptedCleanupProvider::Script hang;
    hang.hang = true;
    usePolish({hang});
    make();
    press(DictationOperation::dictation, CleanupLevel::high);
    speak(300);
    release();
    // The cancellation has to arrive while the cleanup hangs, so the test first waits for the take
    // to reach that state.
    ASSERT_TRUE(time.runUntil([this] { return c().state() == DictationState::cleaning(); }, 10s));
    time.advance(5000ms);
    // Five more seconds change nothing, so it is the cancellation below, not a time limit, that
    // ends the take.
    EXPECT_EQ(c().state(), DictationState::cleaning());
    c().cancelDictation();
    ASSERT_TRUE(settleIdle());
    EXPECT_EQ(fieldText(), "");
    EXPECT_TRUE(store->history().searchDictations(10, "").dictations.empty());
}

TEST_F(PolishRoadEdges, ARefineEarlyInsertionIsReplacedByThePolishInTheBackground) {
    usePolish({answer(repaired, 200ms)});
    speech->defaultScript.partials = {spoken};
    make();
    dictate(CleanupLevel::high);
    ASSERT_TRUE(time.runUntil([this] { return c().polish().postprocessingTasks().empty(); }, 10s));
    EXPECT_EQ(fieldText(), repaired);
    const auto row = onlyRow();
    EXPECT_EQ(row.finalText, repaired);
    EXPECT_EQ(row.cleanupOutcome, CleanupOutcome::applied);
    // The final text would be the same if the polish had landed directly; this field tells that it
    // replaced text already inserted.
    EXPECT_EQ(row.timings.deferredSwapOutcome, DeferredSwapOutcome::applied);
}

// ---- The Ultra offer, at unit level: no level the model hands out reaches it ----

std::shared_ptr<Take> offeredSession() {
    // A take made by hand, outside any dictation: it has an Ultra request but has inserted
    // nothing.
    auto session = std::make_shared<Take>();
    TakeTestAccess::request(*session).cleanupLevel = CleanupLevel::ultra;
    return session;
}

TEST_F(PolishRoadEdges, AnUltraOfferLastsThirtySecondsAndANewOneReplacesIt) {
    make();
    auto first = offeredSession();
    c().offerUltraPolish(*first, "Polished one.");
    EXPECT_TRUE(TakeTestAccess::record(*first).keepsReceiptForUltraOffer());
    ASSERT_TRUE(c().polish().pendingUltraPolishOffer());
    EXPECT_EQ(c().polish().pendingUltraPolishOffer()->text, "Polished one.");
    // The first offer would end at 30 s. The second is made at 20 s, so the check at 49.9 s also
    // shows that the first one's expiry did not remove it. At 50.1 s the second is past its own 30
    // s.
    time.advance(20'000ms, 100ms);
    auto second = offeredSession();
    c().offerUltraPolish(*second, "Polished two.");
    time.advance(29'900ms, 100ms);
    ASSERT_TRUE(c().polish().pendingUltraPolishOffer());
    EXPECT_EQ(c().polish().pendingUltraPolishOffer()->sessionID, second->sessionID());
    time.advance(200ms);
    EXPECT_FALSE(c().polish().pendingUltraPolishOffer());
    // An offer that runs out does so silently.
    EXPECT_FALSE(c().lastNotice());
}

TEST_F(PolishRoadEdges, ApplyingAnOfferWhoseTextChangedSaysSo) {
    make();
    auto session = offeredSession();
    c().offerUltraPolish(*session, "Polished.");
    // The take never inserted any text, so there is nothing in the field to replace. The offer is
    // used up all the same, and the notice points to History.
    time.run(c().polish().applyUltraPolishOffer());
    EXPECT_FALSE(c().polish().pendingUltraPolishOffer());
    EXPECT_EQ(c().lastNotice(),
              "The original text changed before Ultra could replace it. The polished version remains in History.");
    // The expiry of an applied offer is gone with it.
    time.advance(31'000ms, 500ms);
    EXPECT_EQ(c().lastNotice(),
              "The original text changed before Ultra could replace it. The polished version remains in History.");
    // No offer is pending any more, so this call only has to return without trouble.
    c().polish().dismissUltraPolishOffer();
}

// ---- Observed corrections ----

TEST_F(PolishRoadEdges, TheSameFixAfterThreeDictationsBecomesALearnedRule) {
    const std::string said = "so um please call kristen about the report today";
    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE(round);
        setField("", TextRange{0, 0});
        speech->defaultScript.transcript = said;
        preferences->cleanup = cloudModel;
        // Each round uses up its answer, so it is queued again, while the controller made in round
        // one is kept for all three.
        cleanup->scripts[cloudModel] = {answer(std::nullopt)};
        if (round == 1)
            make();
        dictate(CleanupLevel::high);
        const std::string inserted = fieldText();
        const auto at = inserted.find("kristen");
        ASSERT_NE(at, std::string::npos) << inserted;
        // The user retypes the name, then pauses.
        std::string edited = inserted;
        // 7 is the length of "kristen", so just the name is replaced.
        edited.replace(at, 7, "Kirsten");
        ax->at(field).value = edited;
        // The edited value is already in the field when the input is recorded, so whatever reacts
        // to the input can read the new text.
        service->inputEpochs().recordInput(FakeDesk::kPid);
        // The edit is observed in a background task, and the rule is read only once that task has
        // left the list.
        ASSERT_TRUE(time.runUntil([this] { return c().polish().correctionObservationTasks().empty(); }, 20s));
        const auto rules = store->library().personalizationRules(100);
        ASSERT_EQ(rules.size(), 1u);
        EXPECT_EQ(rules[0].confirmationCount, round);
        // The rule stays off in rounds one and two and turns on in the third, which is also when
        // the user is told.
        EXPECT_EQ(rules[0].isEnabled, round == 3);
        EXPECT_EQ(rules[0].targetBundleIdentifier, "com.example.editor");
        if (round == 3) {
            EXPECT_EQ(c().lastNotice(), "Tolvane learned a repeated correction for this app.");
            ASSERT_TRUE(c().polish().ruleCache());
        }
    }
}

// ---- Edit selection's undo ----

TEST_F(PolishRoadEdges, AnAppliedSelectionEditCanBeUndoneOnceUntilTheUserTypesThere) {
    const std::string selected = "We should probably think about moving the launch to May 3 if that works.";
    const std::string shortened = "We should probably move the launch to May 3 if that works.";
    // The first pass undoes the edit; the second types in the field's application first and so
    // loses the undo.
    for (const bool typeFirst : {false, true}) {
        SCOPED_TRACE(typeFirst);
        speech->defaultScript.transcript = "make this shorter";
        preferences->cleanup = cloudModel;
        cleanup->scripts[cloudModel] = {answer(shortened)};
        // The selection spans the whole field, so the edited text is all that remains. The text is
        // plain ASCII, so its byte count is also its character count.
        setField(selected, TextRange{0, static_cast<std::int64_t>(selected.size())});
        make();
        press(DictationOperation::voiceEdit, CleanupLevel::high, cloudModel);
        speak(500);
        release();
        ASSERT_TRUE(settleIdle());
        ASSERT_EQ(fieldText(), shortened);
        ASSERT_TRUE(c().polish().canUndoVoiceEdit());
        if (typeFirst) {
            c().polish().noteUserInput(FakeDesk::kPid + 1); // another application: no effect
            EXPECT_TRUE(c().polish().canUndoVoiceEdit());
            c().polish().noteUserInput(FakeDesk::kPid);
            EXPECT_FALSE(c().polish().canUndoVoiceEdit());
            continue;
        }
        time.run(c().polish().undoLastSelectionEdit());
        EXPECT_EQ(fieldText(), selected);
        EXPECT_EQ(c().lastNotice(), "Selection edit undone.");
        // Undoing uses up the undo, so a second one is not offered.
        EXPECT_FALSE(c().polish().canUndoVoiceEdit());
    }
}

} // namespace
} // namespace tolvane::testing
