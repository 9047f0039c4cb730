/*
 * Checks which moves between dictation states are accepted, what text each state shows, and what a
 * refused move reports. One table holds a sample value for each state and another lists the
 * sources from which each state may be entered. A third holds the steps that bring a new machine
 * to a given state, and the pair test combines all three to try every move. The three tables must
 * be kept in step with the state cases and with each other, since they are read with at(), which
 * throws for a missing case.
 */
#include "model/DictationStateMachine.h"

#include <map>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "base/Enum.h"

namespace tolvane {
namespace {

using C = DictationState::Case;

// One representative value per case, with the status text the user must see for it.
struct Example {
    DictationState state;
    std::string text;
};

// A static inside the function is built on first use, so it does not depend on the order in which
// globals are initialised. The references handed out stay valid for the rest of the run.
const std::map<C, Example>& examples() {
    static const std::map<C, Example> table{
        {C::idle, {DictationState::idle(), "Ready"}},
        {C::arming, {DictationState::arming(), "Getting ready"}},
        {C::listening, {DictationState::listening(), "Listening"}},
        {C::finalizing, {DictationState::finalizing(), "Finishing transcript"}},
        {C::cleaning, {DictationState::cleaning(), "Cleaning up"}},
        {C::inserting, {DictationState::inserting(), "Inserting"}},
        {C::fallback, {DictationState::fallback("Whisper Large"), "Using fallback · Whisper Large"}},
        {C::failed,
         {DictationState::failed("Waiting to save recovery audio"), "Waiting to save recovery audio"}},
        {C::polishHeldBack, {DictationState::polishHeldBack("Refine"), "Refine held back · your words kept"}},
        {C::canceled, {DictationState::canceled(), "Canceled"}},
    };
    return table;
}

// The sources each requested state is accepted from; everything else is refused.
const std::map<C, std::set<C>>& acceptedFrom() {
    // Keyed by the requested state, not by the current one: listening may be entered from arming
    // or fallback. Fallback is the only state that lists itself, so asking for any other state a
    // second time is refused.
    static const std::map<C, std::set<C>> table{
        {C::arming, {C::idle}},
        {C::listening, {C::arming, C::fallback}},
        {C::finalizing, {C::arming, C::listening, C::fallback}},
        {C::cleaning, {C::finalizing}},
        {C::inserting, {C::cleaning}},
        {C::fallback, {C::arming, C::listening, C::finalizing, C::fallback}},
        {C::failed, {C::arming, C::listening, C::finalizing, C::cleaning, C::inserting, C::fallback}},
        {C::canceled, {C::arming, C::listening, C::finalizing, C::fallback}},
        {C::polishHeldBack, {C::idle}},
        {C::idle, {C::inserting, C::failed, C::polishHeldBack, C::canceled}},
    };
    return table;
}

// Drives a fresh machine along the road a dictation would take to reach `target`.
DictationStateMachine machineIn(C target) {
    // Every step on a road is itself a move that acceptedFrom() allows, so removing a move there
    // may mean rerouting here. Inserting, for example, is reached through arming, finalizing and
    // cleaning, without listening. Idle needs no step at all.
    static const std::map<C, std::vector<C>> roads{
        {C::idle, {}},
        {C::arming, {C::arming}},
        {C::listening, {C::arming, C::listening}},
        {C::finalizing, {C::arming, C::finalizing}},
        {C::cleaning, {C::arming, C::finalizing, C::cleaning}},
        {C::inserting, {C::arming, C::finalizing, C::cleaning, C::inserting}},
        {C::fallback, {C::arming, C::fallback}},
        {C::failed, {C::arming, C::failed}},
        {C::polishHeldBack, {C::polishHeldBack}},
        {C::canceled, {C::arming, C::canceled}},
    };
    DictationStateMachine machine;
    for (C step : roads.at(target))
        machine.transition(examples().at(step).state);
    // Reports a broken road at its source, where it would otherwise look like a wrong result of
    // the move under test.
    EXPECT_EQ(machine.state(), examples().at(target).state);
    return machine;
}

TEST(DictationStateTest, StatusTextsAreExact) {
    for (C c : allCases<C>())
        EXPECT_EQ(examples().at(c).state.displayText(), examples().at(c).text) << caseName(c);
    // An empty payload is not replaced by other words: the fallback prefix remains with nothing
    // after it, and a failure shows an empty text.
    EXPECT_EQ(DictationState::fallback("").displayText(), "Using fallback · ");
    EXPECT_EQ(DictationState::failed("").displayText(), "");
}

TEST(DictationStateTest, PayloadTakesPartInEquality) {
    EXPECT_EQ(DictationState::fallback("A"), DictationState::fallback("A"));
    EXPECT_NE(DictationState::fallback("A"), DictationState::fallback("B"));
    // The same payload under two different cases must still compare unequal.
    EXPECT_NE(DictationState::failed("x"), DictationState::polishHeldBack("x"));
    EXPECT_EQ(DictationState(), DictationState::idle());
}

TEST(DictationStateMachineTest, StartsIdle) {
    EXPECT_EQ(DictationStateMachine().state(), DictationState::idle());
}

// Every pair of cases: accepted moves take the requested state with its payload; refused
// ones leave the state alone and name both status texts.
TEST(DictationStateMachineTest, EveryMoveFollowsTheTable) {
    for (C from : allCases<C>()) {
        for (C to : allCases<C>()) {
            SCOPED_TRACE(std::string(caseName(from)) + " -> " + std::string(caseName(to)));
            // A new machine for each pair, because an accepted move changes the state and would
            // spoil the next pair.
            DictationStateMachine machine = machineIn(from);
            const DictationState& requested = examples().at(to).state;
            // The set belongs to the target and is searched for the source; swapping the two would
            // test the table backwards.
            if (acceptedFrom().at(to).contains(from)) {
                EXPECT_NO_THROW(machine.transition(requested));
                EXPECT_EQ(machine.state(), requested);
                continue;
            }
            try {
                machine.transition(requested);
                // Records the failure and goes on, so one wrongly accepted move does not hide the
                // pairs that follow. FAIL would leave the whole test.
                ADD_FAILURE() << "move was accepted";
            } catch (const StateTransitionError& error) {
                const std::string expected =
                    "Invalid dictation state transition: " + examples().at(from).text + " → " +
                    examples().at(to).text;
                EXPECT_EQ(error.userMessage(), expected);
                // The error carries the two display texts, payload wording included, and not the
                // cases themselves.
                EXPECT_EQ(error.from(), examples().at(from).text);
                EXPECT_EQ(error.to(), examples().at(to).text);
            }
            // Reached only for refused moves, since accepted ones continue above. It shows that
            // the throw left both case and payload untouched.
            EXPECT_EQ(machine.state(), examples().at(from).state);
        }
    }
}

TEST(DictationStateMachineTest, RefusalFromIdleToFinalizingReadsExactly) {
    DictationStateMachine machine;
    try {
        machine.transition(DictationState::finalizing());
        FAIL() << "move was accepted";
    } catch (const Error& error) {
        EXPECT_STREQ(error.what(), "Invalid dictation state transition: Ready → Finishing transcript");
    }
    EXPECT_EQ(machine.state(), DictationState::idle());
}

TEST(DictationStateMachineTest, FallbackMayReplaceFallback) {
    DictationStateMachine machine = machineIn(C::arming);
    machine.transition(DictationState::fallback("A"));
    // The second fallback differs only in its payload, so this shows that the new payload is taken
    // and the move is not skipped as a repeat.
    machine.transition(DictationState::fallback("B"));
    EXPECT_EQ(machine.state(), DictationState::fallback("B"));
}

TEST(DictationStateMachineTest, ResetReturnsToIdleFromEveryState) {
    for (C from : allCases<C>()) {
        DictationStateMachine machine = machineIn(from);
        // Reset is not bound by the table: a listening machine refuses a transition to idle, yet
        // reset takes it there.
        machine.reset();
        EXPECT_EQ(machine.state(), DictationState::idle()) << caseName(from);
    }
}

} // namespace
} // namespace tolvane
