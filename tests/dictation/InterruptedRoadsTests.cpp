/*
 * Runs dictations that a system sleep or a quit cuts off while they listen, and compares how each
 * one ends with a table of expected results. interruptedRows crosses two cleanup levels with a
 * recovery store that seals or refuses, and each of the four combinations gives a slept row and a
 * quit row, eight in all. A row carries its own setup and action as functions, and runRoad is
 * given the row together with the fixture.
 */
#include "dictation/RoadTable.h"

namespace tolvane::testing {
namespace {

const std::string partial = "so the meeting is at";

// The trigger aborts inserts into recovery_audio alone, so sealing fails inside the database while
// the history row can still be written.
void refuseSealing(ControllerFixture& f) {
    storeCore(*f.store).write([](WriteTransaction& tx) {
        tx.execute("CREATE TRIGGER refuse_sealing BEFORE INSERT ON recovery_audio "
                   "BEGIN SELECT RAISE(ABORT, 'refused by test'); END");
    });
}

void listen(ControllerFixture& f, CleanupLevel level) {
    f.press(DictationOperation::dictation, level);
    f.speak(500);
}

// The slept and quit rows of the roads × outcomes table: a Raw or a Clean dictation is
// interrupted while it listens, with the recovery store working or refusing to seal.
std::vector<RoadCase> interruptedRows() {
    std::vector<RoadCase> rows;
    for (const auto level : {CleanupLevel::none, CleanupLevel::light}) {
        const std::string road = level == CleanupLevel::none ? "Raw" : "Clean";
        for (const bool sealingFails : {false, true}) {
            const std::string store = sealingFails ? "_sealing_refused" : "";
            RoadCase slept;
            slept.name = road + "_slept" + store;
            slept.level = level;
            // sealingFails is captured by value because the function runs long after this loop
            // variable is gone.
            slept.arrange = [sealingFails](ControllerFixture& f) {
                f.speech->defaultScript.partials = {partial};
                if (sealingFails)
                    refuseSealing(f);
            };
            slept.act = [level](ControllerFixture& f) {
                listen(f, level);
                f.time.run(f.c().interruptions().handleSystemSleep());
            };
            slept.field = "";
            slept.rowOutcome = InsertionOutcome::notAttempted;
            slept.rowRecoverability =
                sealingFails ? RecoverabilityState::textSaved : RecoverabilityState::audioEncryptedForRetry;
            slept.rowFinalText = partial;
            slept.recoveryItems = sealingFails ? 0 : 1;
            slept.notice = sealingFails
                               ? "Sleep interrupted dictation. The audio remains in memory and encrypted "
                                 "saving will retry after wake."
                               : "Sleep interrupted dictation. Encrypted recovery audio is saved for retry.";
            rows.push_back(slept);

            // The copy keeps the slept row's arrangement and its expected field, row and recovery
            // count, so those must be set above this line; name, action and notice are replaced
            // below.
            RoadCase quit = slept;
            quit.name = road + "_quit" + store;
            quit.act = [level](ControllerFixture& f) {
                listen(f, level);
                f.time.run(f.c().interruptions().handleTerminationRequest());
                // The process would end here; the table's checks want the controller settled.
                f.time.run(f.c().tearDownSession(std::nullopt));
            };
            // A quit whose audio was sealed leaves no notice. The explicit optional gives both
            // branches a common type, since a string literal and nullopt have none.
            quit.notice =
                sealingFails
                    ? std::optional<std::string>(
                          "Tolvane kept this dictation in memory because encrypted recovery storage is "
                          "temporarily unavailable. Quit was canceled, and saving will retry automatically.")
                    : std::nullopt;
            rows.push_back(quit);
        }
    }
    return rows;
}

class InterruptedRoads : public ControllerFixture, public ::testing::WithParamInterface<RoadCase> {};

TEST_P(InterruptedRoads, EndAsTheTableSays) {
    runRoad(*this, GetParam());
}

INSTANTIATE_TEST_SUITE_P(Table, InterruptedRoads, ::testing::ValuesIn(interruptedRows()), rowName);

} // namespace
} // namespace tolvane::testing
