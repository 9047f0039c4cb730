/*
 * Drives whole dictations and voice edits through a scripted speech engine and a scripted cleanup
 * engine, and compares where the text, the history row, the notice and the usage count end up. Two
 * builder functions return tables of RoadCase rows; a row's arrange step loads the fakes, its
 * optional act step replaces the plain press, speak and release, and the remaining fields are the
 * expected end. One parameterized test hands each row to runRoad. Expected texts that depend on
 * the local rules or the validator are computed by calling those, so the tables follow their
 * wording.
 */
#include "dictation/RoadTable.h"

#include "polish/OutputValidator.h"

namespace tolvane::testing {
namespace {

using namespace std::chrono_literals;

const std::string spoken = "so um the meeting is at noon on friday";
const std::string cloudModel = "cloud.fast-primary";

// Runs the same local pre-pass the take falls back on, with no rules or other context, and keeps
// only the text from the pair it returns. The expected fallback therefore changes with the level
// and with the rules, without a literal to update here.
std::string faithful(CleanupLevel level) {
    return TakeLanding::rulePrePass(spoken, level, {}, {}, {}, std::nullopt).first;
}

// The polish a cloud engine sends back: the same facts, worded a little differently.
const std::string polished = "The meeting is at noon on Friday.";
// Drops the day: a meaning change no repair may touch.
const std::string numericDrift = "The meeting is at 3 on Friday.";

// Token counts default to 120 in and 20 out, so a row that doesn't care about usage still gets a
// plausible answer. Passing nullopt leaves a count unreported.
ScriptedCleanupProvider::Script answer(std::optional<std::string> text, std::optional<int> in = 120,
                                       std::optional<int> out = 20) {
    ScriptedCleanupProvider::Script script;
    script.text = std::move(text);
    script.inputTokens = in;
    script.outputTokens = out;
    return script;
}

// Only the error is set and the text stays as the script's default, so the take gets an exception
// from the engine instead of an answer.
ScriptedCleanupProvider::Script failure() {
    ScriptedCleanupProvider::Script script;
    script.error = std::make_exception_ptr(WendralError::providerUnavailable("Cleanup"));
    return script;
}

// The preference and the script key must be the same model ID, or the answers would wait under a
// model the take doesn't ask for. The transcript is the same in every row built on this, which
// lets faithful() compute the fallback from the same words.
void usePolish(ControllerFixture& f, std::deque<ScriptedCleanupProvider::Script> answers) {
    f.speech->defaultScript.transcript = spoken;
    f.preferences->cleanup = cloudModel;
    f.cleanup->scripts[cloudModel] = std::move(answers);
}

// Has to run between the press and the release, so the take starts on one field and finishes on
// another. The new element is added first because the application must then be pointed at it; the
// old field's flag and the application's focused element change together so that the fake desktop
// doesn't report two focused fields.
void moveFocus(ControllerFixture& f) {
    const auto other = f.ax->add("/other", FakeElement{.pid = FakeDesk::kPid, .role = "AXTextField", .value = "",
                                                       .selection = TextRange{0, 0}, .focused = true, .settable = true});
    f.ax->at(f.field).focused = false;
    f.ax->at(f.application).focusedUIElement = other;
}

// The validator is asked for its reason with the faithful text as the source, because that is what
// the engine's answer is judged against. If it gives no reason the wording falls back to "it
// changed too much", giving "Cleanup was rejected because it changed too much. The faithful local
// result was used."
std::string rejectionNotice(CleanupLevel level, const std::string& output) {
    const auto verdict = OutputValidator::validateCleanup(faithful(level), output, level);
    return "Cleanup was rejected because " + verdict.reason.value_or("it changed too much") +
           ". The faithful local result was used.";
}

// Five endings at two levels make ten rows. GoogleTest calls this while registering tests, before
// a fixture exists, so anything that touches the controller sits in a lambda that receives the
// fixture later.
std::vector<RoadCase> polishRows() {
    std::vector<RoadCase> rows;
    for (const auto level : {CleanupLevel::high, CleanupLevel::ultra}) {
        const std::string road = level == CleanupLevel::high ? "Refine" : "Ultra";
        {
            RoadCase row;
            row.name = road + "_inserted";
            row.level = level;
            row.arrange = [](ControllerFixture& f) { usePolish(f, {answer(polished)}); };
            row.field = polished;
            row.rowOutcome = InsertionOutcome::accessibilityReplacement;
            row.rowRecoverability = RecoverabilityState::notNeeded;
            row.rowFinalText = polished;
            row.notice = "Ultra polish applied.";
            row.usageReports = 1;
            rows.push_back(row);
        }
        {
            RoadCase row;
            row.name = road + "_focusChanged";
            row.level = level;
            row.arrange = [](ControllerFixture& f) { usePolish(f, {answer(polished)}); };
            // The level is captured by value because the row, and this lambda with it, outlives
            // the loop variable. Focus moves after the speech and before the release, so the
            // polish is finished for a field that no longer has the focus.
            row.act = [level](ControllerFixture& f) {
                f.press(DictationOperation::dictation, level);
                f.speak(500);
                moveFocus(f);
                f.release();
            };
            // The polished text must not be typed once the focus has gone; it is expected in the
            // history row instead.
            row.field = "";
            row.rowOutcome = InsertionOutcome::focusChanged;
            row.rowRecoverability = RecoverabilityState::textSaved;
            row.rowFinalText = polished;
            // Where the text went matters more than how it was polished.
            row.notice = "Focus changed. Your text is saved in History.";
            // The cloud polish was used even though nothing was inserted, so one report is still
            // due.
            row.usageReports = 1;
            rows.push_back(row);
        }
        {
            RoadCase row;
            row.name = road + "_cleanupProviderFailed";
            row.level = level;
            // An engine failure must not cost the user the dictation: the faithful text is
            // inserted as usual, and only the notice tells that the polish is missing.
            row.arrange = [](ControllerFixture& f) { usePolish(f, {failure()}); };
            row.field = faithful(level);
            row.rowOutcome = InsertionOutcome::accessibilityReplacement;
            row.rowFinalText = faithful(level);
            row.notice = "Cleanup model was unavailable. The faithful local result was used.";
            row.usageReports = 1;
            rows.push_back(row);
        }
        {
            RoadCase row;
            row.name = road + "_validatorRejected";
            row.level = level;
            // This answer keeps Friday but turns noon into 3. The validator must refuse it, after
            // which the field and the row hold the faithful text, just as when the engine fails.
            row.arrange = [](ControllerFixture& f) { usePolish(f, {answer(numericDrift)}); };
            row.field = faithful(level);
            row.rowOutcome = InsertionOutcome::accessibilityReplacement;
            row.rowFinalText = faithful(level);
            row.notice = rejectionNotice(level, numericDrift);
            row.usageReports = 1;
            rows.push_back(row);
        }
        {
            RoadCase row;
            row.name = road + "_cancelled";
            row.level = level;
            row.arrange = [](ControllerFixture& f) { usePolish(f, {answer(polished)}); };
            // There is no release here: the take is cancelled while still recording, and settling
            // lets the cancellation run to its end before the checks. A good answer is scripted
            // all the same, so a take that wrongly went on would show up as text in the field.
            row.act = [level](ControllerFixture& f) {
                f.press(DictationOperation::dictation, level);
                f.speak(300);
                f.c().cancelDictation();
                f.time.settle();
            };
            row.field = "";
            row.notice = "Dictation canceled.";
            rows.push_back(row);
        }
    }
    return rows;
}

// ---- Edit selection ----

const std::string selected = "We should probably think about moving the launch to May 3 if that works.";
// A valid shortening: "think about moving" becomes "move" while the date, May 3, stays.
const std::string shortened = "We should probably move the launch to May 3 if that works.";
// Another date: a fact the edit may not change.
const std::string movedDate = "We should probably move the launch to May 5.";

// For a voice edit the transcript is the instruction, not the text to insert. The field is filled
// and selected before the press; the range runs from 0 to 72, the size in bytes, which equals the
// character count only because the sentence is plain ASCII.
void useVoiceEdit(ControllerFixture& f, std::deque<ScriptedCleanupProvider::Script> answers) {
    f.speech->defaultScript.transcript = "um make this shorter";
    f.preferences->cleanup = cloudModel;
    f.cleanup->scripts[cloudModel] = std::move(answers);
    f.setField(selected, TextRange{0, static_cast<std::int64_t>(selected.size())});
}

void editSelection(ControllerFixture& f) {
    f.press(DictationOperation::voiceEdit, CleanupLevel::high, cloudModel);
    f.speak(500);
    f.release();
}

std::vector<RoadCase> voiceEditRows() {
    std::vector<RoadCase> rows;
    {
        RoadCase row;
        row.name = "VoiceEdit_inserted";
        row.level = CleanupLevel::high;
        row.arrange = [](ControllerFixture& f) { useVoiceEdit(f, {answer(shortened)}); };
        row.act = editSelection;
        row.field = shortened;
        row.rowOutcome = InsertionOutcome::accessibilityReplacement;
        row.rowRecoverability = RecoverabilityState::notNeeded;
        row.rowFinalText = shortened;
        row.notice = "Selection edited \u00B7 Shorten.";
        row.usageReports = 1;
        rows.push_back(row);
    }
    {
        RoadCase row;
        row.name = "VoiceEdit_focusChanged";
        row.level = CleanupLevel::high;
        row.arrange = [](ControllerFixture& f) { useVoiceEdit(f, {answer(shortened)}); };
        row.act = [](ControllerFixture& f) {
            f.press(DictationOperation::voiceEdit, CleanupLevel::high, cloudModel);
            f.speak(500);
            moveFocus(f);
            f.release();
        };
        // The original field keeps the old sentence while the row keeps the shortened one, so the
        // edit can still be found in History.
        row.field = selected;
        row.rowOutcome = InsertionOutcome::focusChanged;
        row.rowRecoverability = RecoverabilityState::textSaved;
        row.rowFinalText = shortened;
        row.notice = "Focus changed before the edit could be applied. The result is saved in History.";
        row.usageReports = 1;
        rows.push_back(row);
    }
    {
        RoadCase row;
        row.name = "VoiceEdit_cleanupProviderFailed";
        row.level = CleanupLevel::high;
        row.arrange = [](ControllerFixture& f) { useVoiceEdit(f, {failure()}); };
        row.act = editSelection;
        row.field = selected;
        // Unlike a failed polish, a failed edit has no local result to fall back on. Nothing is
        // inserted, and the row's final text is the untouched selection rather than the spoken
        // instruction.
        row.rowOutcome = InsertionOutcome::notAttempted;
        row.rowRecoverability = RecoverabilityState::notNeeded;
        row.rowFinalText = selected;
        row.notice = "The editing model was unavailable. The selected text was not changed.";
        row.usageReports = 1;
        rows.push_back(row);
    }
    {
        RoadCase row;
        row.name = "VoiceEdit_validatorRejected";
        row.level = CleanupLevel::high;
        row.arrange = [](ControllerFixture& f) {
            useVoiceEdit(f, {answer(movedDate)});
        };
        row.act = editSelection;
        row.field = selected;
        row.rowOutcome = InsertionOutcome::notAttempted;
        row.rowFinalText = selected;
        // Called on the spot, so the notice is a finished string by the time the row is stored.
        // The intent is fixed to shorten because the spoken instruction is "um make this shorter";
        // the answer does shorten the sentence but moves May 3 to May 5.
        row.notice = [] {
            const auto verdict = OutputValidator::validateVoiceEdit(selected, movedDate,
                                                                    VoiceEditIntent::shorten);
            return "The requested edit was rejected because " + verdict.reason.value_or("it could change meaning") +
                   ". The selected text was not changed.";
        }();
        row.usageReports = 1;
        rows.push_back(row);
    }
    {
        RoadCase row;
        row.name = "VoiceEdit_cancelled";
        row.level = CleanupLevel::high;
        row.arrange = [](ControllerFixture& f) { useVoiceEdit(f, {answer(shortened)}); };
        row.act = [](ControllerFixture& f) {
            f.press(DictationOperation::voiceEdit, CleanupLevel::high, cloudModel);
            f.speak(300);
            f.c().cancelDictation();
            f.time.settle();
        };
        row.field = selected;
        row.notice = "Dictation canceled.";
        rows.push_back(row);
    }
    return rows;
}

// ControllerFixture is already a GoogleTest fixture, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class PolishRoads : public ControllerFixture, public ::testing::WithParamInterface<RoadCase> {};

TEST_P(PolishRoads, EndAsTheTableSays) {
    runRoad(*this, GetParam());
}

// The two tables share one test body, and their prefixes keep them apart: a filter on Table/ runs
// the ten polish rows, one on VoiceEdit/ the five edit rows.
INSTANTIATE_TEST_SUITE_P(Table, PolishRoads, ::testing::ValuesIn(polishRows()), rowName);
INSTANTIATE_TEST_SUITE_P(VoiceEdit, PolishRoads, ::testing::ValuesIn(voiceEditRows()), rowName);

} // namespace
} // namespace tolvane::testing
