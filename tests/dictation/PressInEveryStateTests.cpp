// No press is silent and no take waits on another without cause: a press on the display of a
// take that ended (cancelled, failed, refused, its polish held back) or while the last take is
// let go records at once; the next take's engine waits for the last one only where it serves
// one take at a time; a take that ends beside the live one keeps its own words.
#include "dictation/ControllerFixture.h"

#include "base/Log.h"

namespace tolvane::testing {
namespace {

using namespace std::chrono_literals;

constexpr const char* whisperID = "local.parakeet-mlx-0.6b-v2";
constexpr const char* deepgramID = "deepgram.nova-3";

struct PressMoment {
    const char* name;
    // Brings the controller to the moment of the press.
    std::function<void(ControllerFixture&)> reach;
    // The ended take's outcome line, or none when no take ended.
    const char* outcome;
    // Runs once the press has been seen to record.
    std::function<void(ControllerFixture&)> afterPress = {};
};

class PressInEveryState : public ControllerFixture, public ::testing::WithParamInterface<PressMoment> {};

TEST_P(PressInEveryState, ThePressRecordsAndItsTakeKeepsItsWords) {
    std::vector<std::string> refused;
    QObject::connect(&c(), &DictationController::pressRefused,
                     [&refused](const QString& message) { refused.push_back(message.toStdString()); });
    LogCapture log;
    GetParam().reach(*this);
    const std::optional<Uuid> before = c().currentSessionID();
    speech->defaultScript.transcript = "the retry";
    press(DictationOperation::dictation, CleanupLevel::none);
    ASSERT_TRUE(c().currentSessionID()) << "the press recorded nothing; state " << c().state().displayText();
    ASSERT_NE(c().currentSessionID(), before);
    const Uuid retry = *c().currentSessionID();
    EXPECT_TRUE(capture->isCapturingSession());
    if (GetParam().afterPress)
        GetParam().afterPress(*this);
    // Longer than any display lasts: its own end leaves the new take alone.
    speakVoice(2500);
    EXPECT_EQ(c().currentSessionID(), retry);
    release();
    ASSERT_TRUE(settleIdle());
    ASSERT_TRUE(time.runUntil([&] { return historyRow(retry).has_value(); }, 60s));
    EXPECT_EQ(historyRow(retry)->finalText, "the retry");
    EXPECT_TRUE(refused.empty()) << refused.front();
    if (const std::string outcome = GetParam().outcome; !outcome.empty()) {
        const auto lines = log.messages("dictation-outcome");
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&outcome](const std::string& line) {
            return line.find(outcome) != std::string::npos;
        })) << ::testing::PrintToString(lines);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, PressInEveryState,
    ::testing::Values(
        PressMoment{"aCancelOnDisplay",
                    [](ControllerFixture& f) {
                        f.press();
                        f.speakVoice(500);
                        f.c().cancelDictation();
                        f.time.settle();
                        ASSERT_EQ(f.c().state(), DictationState::canceled());
                    },
                    "outcome=canceled"},
        PressMoment{"aCancelStillLettingTheTakeGo",
                    [](ControllerFixture& f) {
                        f.press();
                        f.speakVoice(500);
                        f.c().cancelDictation();
                    },
                    "outcome=canceled"},
        PressMoment{"aFailureOnDisplay",
                    [](ControllerFixture& f) {
                        f.speech->defaultScript.transcript = "  ";
                        f.press(DictationOperation::dictation, CleanupLevel::none);
                        f.speak(1500, 0);
                        f.release();
                        ASSERT_TRUE(f.time.runUntil(
                            [&f] { return f.c().state().kind() == DictationState::Case::failed; }, 10s));
                        ASSERT_EQ(f.c().lastNotice(), "No speech was detected.");
                    },
                    "outcome=failed"},
        PressMoment{"aRefusalOnDisplay",
                    [](ControllerFixture& f) {
                        f.permissions->mic = PermissionState::denied;
                        f.press();
                        ASSERT_EQ(f.c().state().kind(), DictationState::Case::failed);
                        f.permissions->mic = PermissionState::granted;
                    },
                    "outcome=refused"},
        PressMoment{"aHeldBackPolishOnDisplay",
                    [](ControllerFixture& f) {
                        (void)f.c().showPolishHeldBack(CleanupLevel::high);
                        f.time.settle();
                        ASSERT_EQ(f.c().state().kind(), DictationState::Case::polishHeldBack);
                    },
                    ""},
        // The application answers the caret's reads slowly: the recording stops first, and the
        // press waiting for it records while they are still under way.
        PressMoment{"theLastRecordingStoppingBesideSlowCaretReads",
                    [](ControllerFixture& f) {
                        f.press(DictationOperation::dictation, CleanupLevel::none);
                        f.speakVoice(1000);
                        f.ax->caretGate = Resolution<>();
                        f.c().finishCapture();
                    },
                    "",
                    [](ControllerFixture& f) { std::exchange(f.ax->caretGate, std::nullopt)->resolve(); }}),
    [](const auto& info) { return std::string(info.param.name); });

// The next take's engine: one in the cloud serves it at once, beside the take still
// finishing; one on this computer waits for that take's finish, as it serves one at a time.
struct NextEngine {
    const char* name;
    const char* modelID;
    std::chrono::milliseconds finish; // within the engine's own deadline
    bool waits;
};

class NextTakesEngine : public ControllerFixture, public ::testing::WithParamInterface<NextEngine> {};

TEST_P(NextTakesEngine, WaitsForTheTakeBeforeOnlyWhereItServesOneTakeAtATime) {
    const char* model = GetParam().modelID;
    preferences->speech = model;
    speech->scripts[model].finishDelay = GetParam().finish;
    speech->transcripts = {"first words", "second words"};
    press(DictationOperation::dictation, CleanupLevel::none);
    const Uuid first = *c().currentSessionID();
    speakVoice(1000);
    release();
    time.sleeps->advance(200ms);
    time.settle();
    press(DictationOperation::dictation, CleanupLevel::none);
    ASSERT_TRUE(c().currentSessionID());
    const Uuid second = *c().currentSessionID();
    ASSERT_NE(second, first);
    speakVoice(300); // the first take's final is still to come
    EXPECT_EQ(speech->made.size(), GetParam().waits ? 1u : 2u);
    EXPECT_EQ(c().state(), GetParam().waits ? DictationState::arming() : DictationState::listening());
    speakVoice(2500);
    EXPECT_EQ(c().state(), DictationState::listening());
    release();
    ASSERT_TRUE(settleIdle());
    ASSERT_TRUE(time.runUntil([&] { return historyRow(first) && historyRow(second); }, 60s));
    EXPECT_EQ(historyRow(first)->finalText, "first words");
    EXPECT_EQ(historyRow(second)->finalText, "second words");
    EXPECT_EQ(fieldText(), "first words second words");
}

INSTANTIATE_TEST_SUITE_P(Table, NextTakesEngine,
                         ::testing::Values(NextEngine{"aCloudEngine", deepgramID, 700ms, false},
                                           NextEngine{"anEngineOnThisComputer", whisperID, 2500ms, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A take that fails while finishing beside the live one keeps what its own engine heard in
// its row, never the live take's words.
TEST_F(ControllerFixture, AFinishingTakeThatFailsKeepsItsOwnWordsInItsRow) {
    preferences->fallbacks = {};
    setField("", TextRange{0, 0});
    preferences->speech = whisperID;
    speech->scripts[whisperID].partials = {"first words"};
    speech->scripts[whisperID].finishDelay = 2000ms;
    speech->scripts[whisperID].finishError =
        std::make_exception_ptr(WendralError::providerUnavailable("Whisper stopped with status 9"));
    press(DictationOperation::dictation, CleanupLevel::none);
    const Uuid first = *c().currentSessionID();
    speakVoice(1000);
    release();
    time.sleeps->advance(200ms);
    time.settle();
    preferences->speech = deepgramID;
    speech->scripts[deepgramID].partials = {"second words"};
    press(DictationOperation::dictation, CleanupLevel::none);
    speakVoice(500);
    ASSERT_EQ(c().partialText(), "second words");
    ASSERT_TRUE(time.runUntil([&] { return historyRow(first).has_value(); }, 10s));
    EXPECT_EQ(historyRow(first)->finalText, "first words");
    EXPECT_EQ(historyRow(first)->recoverabilityState, RecoverabilityState::audioEncryptedForRetry);
    c().cancelDictation();
    ASSERT_TRUE(settleIdle());
}

} // namespace
} // namespace tolvane::testing
