/*
 * Checks the two functions behind the dictation pill: pillShows turns the facts of a take into the
 * state to display, and pillMoves lists the transitions that bring a DictationStateMachine from
 * its current state to that one. The first test compares pillShows with a table, the second feeds
 * whole sequences of facts through both functions and a machine, and the third asks for a state
 * that cannot be reached.
 */
#include "dictation/PillProjection.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "model/DictationStateMachine.h"

namespace tolvane {
namespace {

// The engine name is the same for all facts, which is why the fallback row expects "Whisper". The
// second argument is a state the controller holds up; left out, the activity alone decides.
PillFacts at(std::optional<TakeActivity> activity, std::optional<DictationState> told = std::nullopt) {
    return {activity, "Whisper", std::move(told)};
}

TEST(PillProjection, ShowsTheLiveTakeOrWhatTheControllerHoldsUp) {
    // A state held up by the controller does not win in every row: a cancellation gives way once
    // the words are going in, while a failure is shown even then. A take can also exist and show
    // nothing, as the pressed and held-back rows do.
    const struct {
        const char* name;
        PillFacts facts;
        DictationState shown;
    } rows[] = {
        {"no take", at(std::nullopt), DictationState::idle()},
        {"a press still checked for secure input", at(TakeActivity::pressed), DictationState::idle()},
        {"arming", at(TakeActivity::arming), DictationState::arming()},
        {"its engine attached", at(TakeActivity::connected), DictationState::listening()},
        {"a fallback engine", at(TakeActivity::fallback), DictationState::fallback("Whisper")},
        {"released", at(TakeActivity::finishing), DictationState::finalizing()},
        {"polished", at(TakeActivity::cleaning), DictationState::cleaning()},
        {"inserted", at(TakeActivity::inserting), DictationState::inserting()},
        {"its text held back", at(TakeActivity::heldBack), DictationState::idle()},
        {"cancelled while recording", at(TakeActivity::connected, DictationState::canceled()),
         DictationState::canceled()},
        {"cancelled while its words go in", at(TakeActivity::inserting, DictationState::canceled()),
         DictationState::inserting()},
        {"failed while its words go in", at(TakeActivity::inserting, DictationState::failed("No.")),
         DictationState::failed("No.")},
        {"a press refused", at(std::nullopt, DictationState::failed("No.")), DictationState::failed("No.")},
        {"a polish held back", at(std::nullopt, DictationState::polishHeldBack("Refine")),
         DictationState::polishHeldBack("Refine")},
    };
    for (const auto& row : rows)
        EXPECT_EQ(pillShows(row.facts), row.shown) << row.name;
}

// The pill made from a take's facts as they come, on one machine: every move is the table's.
TEST(PillProjection, EveryRoadOfATakeIsOneTheTableAccepts) {
    // Neighbouring facts can be far apart: "failed while polished" goes from arming to finishing
    // with no connected fact between them. The loop below therefore performs however many moves
    // pillMoves returns.
    const struct {
        const char* name;
        std::vector<PillFacts> facts;
    } roads[] = {
        {"the everyday take",
         {at(TakeActivity::pressed), at(TakeActivity::arming), at(TakeActivity::connected),
          at(TakeActivity::finishing), at(TakeActivity::inserting), at(std::nullopt)}},
        {"a fallback at the release",
         {at(TakeActivity::arming), at(TakeActivity::connected), at(TakeActivity::finishing),
          at(TakeActivity::fallback), at(TakeActivity::finishing), at(TakeActivity::cleaning),
          at(TakeActivity::inserting), at(std::nullopt)}},
        {"cancelled, shown, then gone",
         {at(TakeActivity::arming), at(TakeActivity::connected, DictationState::canceled()), at(std::nullopt)}},
        {"failed while polished",
         {at(TakeActivity::arming), at(TakeActivity::finishing), at(TakeActivity::cleaning),
          at(TakeActivity::cleaning, DictationState::failed("No.")), at(std::nullopt)}},
        {"a press refused before anything showed", {at(std::nullopt, DictationState::failed("No.")), at(std::nullopt)}},
        {"a take gone while it records (a sleep, a quit, nothing said)",
         {at(TakeActivity::arming), at(TakeActivity::connected), at(std::nullopt)}},
        {"its text held back", {at(TakeActivity::arming), at(TakeActivity::finishing), at(TakeActivity::heldBack)}},
        {"cancelled while polished, then gone",
         {at(TakeActivity::arming), at(TakeActivity::finishing), at(TakeActivity::cleaning),
          at(TakeActivity::cleaning, DictationState::canceled()), at(std::nullopt)}},
        {"a polish held back after the take",
         {at(std::nullopt, DictationState::polishHeldBack("Refine")), at(std::nullopt)}},
    };
    for (const auto& road : roads) {
        // One machine lives through a whole road, so each move is tried from the state the earlier
        // facts left behind, and no road inherits the state of another.
        DictationStateMachine machine;
        for (const PillFacts& facts : road.facts) {
            const DictationState shown = pillShows(facts);
            for (const DictationState& move : pillMoves(machine.state(), shown))
                ASSERT_NO_THROW(machine.transition(move)) << road.name << ": to " << move.displayText();
            // Accepted moves are not enough; after each fact the machine must also stand exactly
            // where pillShows says, or the next fact would start from the wrong state.
            EXPECT_EQ(machine.state(), shown) << road.name;
        }
    }
}

TEST(PillProjection, AMoveTheTableHasNoRoadForIsAskedAsItIsAndRefused) {
    DictationStateMachine machine;
    for (const auto& move : pillMoves(machine.state(), DictationState::arming()))
        machine.transition(move);
    // The machine goes straight from arming to finalizing here, as when a key is released before
    // an engine attaches.
    machine.transition(DictationState::finalizing());
    // An engine attached after the release is no recording to go back to.
    const auto moves = pillMoves(machine.state(), DictationState::listening());
    // With no road to take, pillMoves returns the wanted state itself rather than an empty list.
    // The refusal then comes from transition() as an exception instead of passing unnoticed.
    ASSERT_EQ(moves, std::vector{DictationState::listening()});
    EXPECT_THROW(machine.transition(moves.front()), StateTransitionError);
}

} // namespace
} // namespace tolvane
