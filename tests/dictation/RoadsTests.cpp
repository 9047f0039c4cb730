/*
 * Checks how a dictation ends at the levels none and light, where the expected text comes from the
 * rule pre-pass alone. The table is built before any fixture exists, so its lambdas receive theirs
 * as a parameter, and each row becomes its own test that runRoad carries out. A row's arrange
 * scripts the fakes before the controller is made; its act, or the default one, then drives the
 * key. Unset members count too: without a rowOutcome, no history row may exist.
 */
#include "dictation/RoadTable.h"

namespace tolvane::testing {
namespace {

using namespace std::chrono_literals;

// Serves as transcript, as early partial and as the input of faithful, so all three change
// together.
const std::string spoken = "so um the meeting is at noon";

// Works out the expected text with the same pre-pass call for every row, so the table pins where
// the text lands and not how the rules word it.
std::string faithful(CleanupLevel level) {
    return TakeLanding::rulePrePass(spoken, level, {}, {}, {}, std::nullopt).first;
}

void scriptSpeech(ControllerFixture& f) {
    f.speech->defaultScript.transcript = spoken;
}

// Another field of the same application takes the focus.
void moveFocus(ControllerFixture& f) {
    // Focus is held in three places: the new element's flag, the old field's flag and the
    // application's pointer. They have to change together, or the desktop would contradict itself.
    const auto other = f.ax->add("/other", FakeElement{.pid = FakeDesk::kPid, .role = "AXTextField", .value = "",
                                                       .selection = TextRange{0, 0}, .focused = true, .settable = true});
    f.ax->at(f.field).focused = false;
    f.ax->at(f.application).focusedUIElement = other;
}

// The leading space joins this to the error sentence before it.
const std::string recoverySaved = " Encrypted recovery audio was saved on this computer and expires in 24 hours.";

std::vector<RoadCase> rulesFirstRows() {
    std::vector<RoadCase> rows;
    for (const auto level : {CleanupLevel::none, CleanupLevel::light}) {
        const std::string road = level == CleanupLevel::none ? "Raw" : "Clean";
        {
            RoadCase row;
            row.name = road + "_inserted";
            row.level = level;
            row.arrange = scriptSpeech;
            row.field = faithful(level);
            row.rowOutcome = InsertionOutcome::accessibilityReplacement;
            row.rowRecoverability = RecoverabilityState::notNeeded;
            row.rowFinalText = faithful(level);
            row.usedVolatileInsert = false;
            // The background polish that follows revises the row and reports it.
            row.usageReports = 1;
            rows.push_back(row);
        }
        {
            // The partial at release goes in early and stands; the final text only updates History.
            RoadCase row;
            row.name = road + "_insertedEarly";
            row.level = level;
            row.arrange = [](ControllerFixture& f) {
                scriptSpeech(f);
                f.speech->defaultScript.partials = {spoken};
            };
            row.field = faithful(level);
            row.rowOutcome = InsertionOutcome::accessibilityReplacement;
            row.rowFinalText = faithful(level);
            // Partial and final text are equal here, so the field looks as in the plain road; this
            // flag tells the two apart.
            row.usedVolatileInsert = true;
            // The background polish that follows revises the row and reports it.
            row.usageReports = 1;
            rows.push_back(row);
        }
        {
            RoadCase row;
            row.name = road + "_focusChanged";
            row.level = level;
            row.arrange = scriptSpeech;
            // The focus has to move between speech and release, which the default act cannot do.
            // The level is captured by value because the act runs after the loop has ended.
            row.act = [level](ControllerFixture& f) {
                f.press(DictationOperation::dictation, level);
                f.speak(500);
                moveFocus(f);
                f.release();
            };
            row.field = "";
            row.rowOutcome = InsertionOutcome::focusChanged;
            row.rowRecoverability = RecoverabilityState::textSaved;
            row.rowFinalText = faithful(level);
            row.notice = "Focus changed. Your text is saved in History.";
            // The background polish that follows revises the row and reports it.
            row.usageReports = 1;
            rows.push_back(row);
        }
        {
            RoadCase row;
            row.name = road + "_speechFailedFallbackUsed";
            row.level = level;
            row.arrange = [](ControllerFixture& f) {
                scriptSpeech(f);
                f.speech->scripts["deepgram.nova-3"].startError =
                    std::make_exception_ptr(WendralError::providerUnavailable("Deepgram socket"));
                f.speech->scripts["assemblyai.streaming"].transcript = spoken;
                f.preferences->fallbacks = {"assemblyai.streaming"};
            };
            row.field = faithful(level);
            row.rowOutcome = InsertionOutcome::accessibilityReplacement;
            row.rowFinalText = faithful(level);
            // A notice alone is expected: as the text reached the field, runRoad wants the pill to
            // stay silent.
            row.notice = "Universal Streaming wrote this dictation because Nova-3 Streaming could not start.";
            // The background polish that follows revises the row and reports it.
            row.usageReports = 1;
            rows.push_back(row);
        }
        {
            RoadCase row;
            row.name = road + "_speechFailedNoFallback";
            row.level = level;
            row.arrange = [](ControllerFixture& f) {
                // The error comes at finish, after half a second was spoken, so there is audio to
                // keep and one recovery item is expected.
                f.speech->defaultScript.finishError =
                    std::make_exception_ptr(WendralError::providerUnavailable("Deepgram socket"));
            };
            row.field = "";
            row.rowOutcome = InsertionOutcome::notAttempted;
            row.rowRecoverability = RecoverabilityState::audioEncryptedForRetry;
            row.recoveryItems = 1;
            row.notice = "Deepgram socket is unavailable." + recoverySaved;
            rows.push_back(row);
        }
        {
            RoadCase row;
            row.name = road + "_cancelled";
            row.level = level;
            row.arrange = scriptSpeech;
            row.act = [level](ControllerFixture& f) {
                f.press(DictationOperation::dictation, level);
                f.speak(300);
                f.c().cancelDictation();
                f.time.settle();
                // Checked inside the act because runRoad next waits for idle, when this state is
                // gone.
                EXPECT_EQ(f.c().state(), DictationState::canceled());
            };
            row.field = "";
            row.notice = "Dictation canceled.";
            rows.push_back(row);
        }
    }
    return rows;
}

class RulesFirstRoads : public ControllerFixture, public ::testing::WithParamInterface<RoadCase> {};

TEST_P(RulesFirstRoads, EndAsTheTableSays) {
    runRoad(*this, GetParam());
}

// GoogleTest needs unique names of letters, digits and underscores; the Raw and Clean prefixes
// keep the two sets of six apart.
INSTANTIATE_TEST_SUITE_P(Table, RulesFirstRoads, ::testing::ValuesIn(rulesFirstRows()), rowName);

} // namespace
} // namespace tolvane::testing
