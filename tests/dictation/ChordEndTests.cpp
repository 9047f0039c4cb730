// A take the user ends with another key or a click once it was confirmed, and a press while
// the last take is still being finished: what was said is never lost, and a press is never
// left without a word.
#include "dictation/ControllerFixture.h"

#include "base/Log.h"
#include "support/SoundFixtures.h"

namespace tolvane::testing {
namespace {

using namespace std::chrono_literals;

const std::string keptNotice =
    "Another key or click ended the dictation, so your text is in History, not inserted.";
const std::string busyNotice = "The last dictation is still finishing. Try again in a moment.";
const std::string recoverySaved =
    " Encrypted recovery audio was saved on this computer and expires in 24 hours.";

// What the microphone hears before the chord: a voice, a steady level (nothing said), a quiet
// voice that never pauses, or only our own start cue coming back from the speakers.
enum class Heard { voice, nothing, quietVoice, startCueOnly };

struct ChordCase {
    const char* name;
    CleanupLevel level;
    Heard heard;
    bool engineFails;
    bool storeRefusesRows;
    std::optional<std::string> finalText; // the one History row's text; none: no row
    std::optional<std::string> noticeEnd; // none: no notice
    std::size_t recoveryItems;
};

class ChordAfterConfirmation : public ControllerFixture, public ::testing::WithParamInterface<ChordCase> {
protected:
    // Plays `samples` into the microphone in the capture's 50 ms reads.
    void hear(const sound::Samples& samples) {
        const QByteArray bytes = sound::pcmBytes(samples);
        for (qsizetype at = 0; at < bytes.size(); at += 1600) {
            microphone->readBytes(bytes.mid(at, 1600), time.now());
            time.sleeps->advance(50ms);
            time.settle();
        }
    }
};

TEST_P(ChordAfterConfirmation, KeepsWhatWasSaidInHistoryAndTypesNothing) {
    const ChordCase& k = GetParam();
    speech->defaultScript.transcript = "the meeting is at noon";
    // A partial at release would be typed early on an ordinary release.
    speech->defaultScript.partials = {"the meeting"};
    // What the engine makes of a steady level or our own cue heard back: no words.
    if (k.heard == Heard::nothing || k.heard == Heard::startCueOnly) {
        speech->defaultScript.transcript = "";
        speech->defaultScript.partials.clear();
    }
    if (k.engineFails)
        speech->defaultScript.finishError =
            std::make_exception_ptr(WendralError::providerUnavailable("Scripted"));
    if (k.storeRefusesRows)
        refuseHistoryRows();
    setField("keep me", TextRange{7, 0});
    press(DictationOperation::dictation, k.level);
    time.runUntil([this] { return c().state() != DictationState::arming(); }, 10s);
    switch (k.heard) {
    case Heard::voice:
        speakVoice(1500);
        break;
    case Heard::nothing:
        speak(1500);
        break;
    case Heard::quietVoice:
        hear(sound::quietSpeechWithoutAPause(2.0));
        break;
    case Heard::startCueOnly:
        hear(sound::then({sound::silence(0.02), sound::startCue(1.0), sound::silence(0.03)}));
        break;
    }
    c().endTakeWithoutInserting();
    ASSERT_TRUE(settleIdle());

    EXPECT_FALSE(capture->isCapturingSession());
    EXPECT_EQ(fieldText(), "keep me");
    if (k.noticeEnd) {
        ASSERT_TRUE(c().lastNotice());
        EXPECT_TRUE(c().lastNotice()->ends_with(*k.noticeEnd)) << *c().lastNotice();
    } else {
        EXPECT_FALSE(c().lastNotice()) << *c().lastNotice();
    }
    EXPECT_EQ(recoveryItemCount(), k.recoveryItems);
    const auto rows = store->history().searchDictations(1000, "").dictations;
    if (!k.finalText) {
        EXPECT_TRUE(rows.empty());
        return;
    }
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows.front().finalText, *k.finalText);
    if (k.recoveryItems == 0) {
        EXPECT_EQ(rows.front().rawText, "the meeting is at noon");
        EXPECT_EQ(rows.front().insertionOutcome, InsertionOutcome::notAttempted);
        EXPECT_EQ(rows.front().recoverabilityState, RecoverabilityState::textSaved);
        ASSERT_TRUE(c().lastResult());
        EXPECT_EQ(c().lastResult()->id, rows.front().id);
    }
}

INSTANTIATE_TEST_SUITE_P(
    ControllerFixture, ChordAfterConfirmation,
    ::testing::Values(ChordCase{"speechAtClean", CleanupLevel::light, Heard::voice, false, false,
                                "The meeting is at noon", keptNotice, 0},
                      ChordCase{"speechAtRefine", CleanupLevel::high, Heard::voice, false, false,
                                "The meeting is at noon", keptNotice, 0},
                      ChordCase{"speechAtRaw", CleanupLevel::none, Heard::voice, false, false,
                                "the meeting is at noon", keptNotice, 0},
                      ChordCase{"nothingSaid", CleanupLevel::light, Heard::nothing, false, false,
                                std::nullopt, std::nullopt, 0},
                      // The same speech test as a release: the engine's words decide, and the
                      // level only where it heard none. A quiet voice a release would insert is
                      // kept; the start cue heard back with no words in it leaves nothing.
                      ChordCase{"quietVoiceWithoutAPause", CleanupLevel::light, Heard::quietVoice, false,
                                false, "The meeting is at noon", keptNotice, 0},
                      ChordCase{"onlyTheStartCueHeard", CleanupLevel::light, Heard::startCueOnly, false,
                                false, std::nullopt, std::nullopt, 0},
                      // The recording is kept as for any failed take, beside what was heard.
                      ChordCase{"engineFails", CleanupLevel::light, Heard::voice, true, false, "the meeting",
                                recoverySaved, 1},
                      ChordCase{"storeRefusesTheRow", CleanupLevel::light, Heard::voice, false, true,
                                "the meeting", recoverySaved, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// A take kept by a chord finishes alone: a press meanwhile is told, never left speaking into
// nothing (a released take's finish lets the next press record at once, FinishingTakeTests).
TEST_F(ControllerFixture, APressWhileAKeptTakeFinishesIsToldSoAndLogged) {
    speech->defaultScript.transcript = "first take";
    speech->defaultScript.finishDelay = 300ms;
    setField("", TextRange{0, 0});
    std::vector<QString> shown;
    QObject::connect(&c(), &DictationController::pressRefused,
                     [&](const QString& message) { shown.push_back(message); });
    LogCapture log;
    press(DictationOperation::dictation, CleanupLevel::light);
    time.runUntil([this] { return c().state() != DictationState::arming(); }, 10s);
    speakVoice(500);
    c().endTakeWithoutInserting();
    ASSERT_EQ(c().state(), DictationState::finalizing());

    // Held long enough to be a dictation: said at the confirmation, not before.
    c().beginDictation(DictationOperation::dictation, CleanupLevel::light, std::nullopt, time.now(), true);
    time.settle();
    EXPECT_TRUE(shown.empty());
    c().confirmPress();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown.front().toStdString(), busyNotice);
    // A tap, or the first key of a shortcut, says nothing.
    c().beginDictation(DictationOperation::dictation, CleanupLevel::light, std::nullopt, time.now(), true);
    c().discardDictation();
    c().confirmPress();
    EXPECT_EQ(shown.size(), 1u);
    // A press with no confirmation to wait for is told at once; its chord leaves the last take alone.
    c().beginDictation(DictationOperation::dictation, CleanupLevel::light, std::nullopt, time.now());
    EXPECT_EQ(shown.size(), 2u);
    c().endTakeWithoutInserting();

    ASSERT_TRUE(settleIdle());
    EXPECT_EQ(fieldText(), "");
    ASSERT_EQ(store->history().searchDictations(10, "").dictations.size(), 1u);
    const auto lines = log.messages("dictation-outcome");
    std::size_t refused = 0;
    for (const auto& line : lines)
        refused += line.find("outcome=refused reason=\"" + busyNotice + "\"") != std::string::npos ? 1 : 0;
    EXPECT_EQ(refused, 2u) << ::testing::PrintToString(lines);
    EXPECT_EQ(lines.size(), 3u) << ::testing::PrintToString(lines);

    // A cancel on display still ignores a press without a word.
    press(DictationOperation::dictation, CleanupLevel::light);
    speakVoice(200);
    c().cancelDictation();
    time.settle();
    c().beginDictation(DictationOperation::dictation, CleanupLevel::light, std::nullopt, time.now());
    EXPECT_EQ(shown.size(), 2u);
}

} // namespace
} // namespace tolvane::testing
