#include "dictation/BackgroundPolishRules.h"
#include "dictation/ControllerFixture.h"

namespace tolvane::testing {
namespace {

using namespace std::chrono_literals;

constexpr const char* whisperID = "local.parakeet-mlx-0.6b-v2";
constexpr const char* pocketSphinxID = "apple.speech-transcriber";

// What the pill was told, in order: the sentences of takes whose text is in the field, and of
// those whose text is not.
struct PillNotes {
    std::vector<std::string> said;
    explicit PillNotes(DictationController& controller) {
        const auto keep = [this](const QString& message) { said.push_back(message.toStdString()); };
        QObject::connect(&controller, &DictationController::insertionNoted, keep);
        QObject::connect(&controller, &DictationController::takeNotInserted, keep);
    }
};

struct FallbackCase {
    const char* name;
    std::function<void(ScriptedSpeechProvider::Script&)> breakWhisper;
    std::string pill;
};

class EngineThatServed : public ControllerFixture, public ::testing::WithParamInterface<FallbackCase> {};

// The row names the engine whose words it holds, and the pill says which one wrote them and
// why, whether Whisper was too slow, stopped, or is not there at all.
TEST_P(EngineThatServed, IsTheOneTheRowAndThePillName) {
    preferences->speech = whisperID;
    preferences->fallbacks = {pocketSphinxID};
    speech->scripts[whisperID].transcript = "from whisper";
    GetParam().breakWhisper(speech->scripts[whisperID]);
    speech->scripts[pocketSphinxID].transcript = "from pocketsphinx";
    setField("", TextRange{0, 0});
    PillNotes pill(c());

    dictate(CleanupLevel::none);
    ASSERT_TRUE(c().lastResult()) << c().lastNotice().value_or("-");
    EXPECT_EQ(c().lastResult()->speechModelID, pocketSphinxID);
    EXPECT_EQ(c().lastResult()->finalText, "from pocketsphinx");
    EXPECT_EQ(historyRow(c().lastResult()->id)->speechModelID, pocketSphinxID);
    EXPECT_EQ(fieldText(), "from pocketsphinx");
    EXPECT_EQ(pill.said, std::vector<std::string>{GetParam().pill});
    EXPECT_EQ(c().lastNotice(), GetParam().pill);
}

INSTANTIATE_TEST_SUITE_P(
    Causes, EngineThatServed,
    ::testing::Values(
        FallbackCase{"tooSlow", [](auto& s) { s.finishDelay = 30s; },
                     "PocketSphinx wrote this dictation because Whisper was too slow."},
        FallbackCase{"stopped",
                     [](auto& s) {
                         s.finishError = std::make_exception_ptr(
                             WendralError::providerUnavailable("Whisper stopped with status 9"));
                     },
                     "PocketSphinx wrote this dictation because Whisper stopped."},
        FallbackCase{"notInstalled",
                     [](auto& s) {
                         s.availability = ProviderAvailability::unavailable("Whisper is not installed");
                         s.startError = std::make_exception_ptr(WendralError::providerUnavailable("Whisper"));
                     },
                     "PocketSphinx wrote this dictation because Whisper is not installed."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ControllerFixture, ATakeTheChosenEngineWroteSaysNothingOfEngines) {
    preferences->speech = whisperID;
    preferences->fallbacks = {pocketSphinxID};
    PillNotes pill(c());
    dictate(CleanupLevel::none);
    ASSERT_TRUE(c().lastResult());
    EXPECT_EQ(c().lastResult()->speechModelID, whisperID);
    EXPECT_TRUE(pill.said.empty()) << pill.said.front();
    EXPECT_FALSE(c().lastNotice());
}

// Whisper gives its final 2.5 s after release; the words heard by then stand in the field.
class PressAfterTheText : public ControllerFixture {
protected:
    void SetUp() override {
        preferences->speech = whisperID;
        auto& whisper = speech->scripts[whisperID];
        whisper.partials = {"please open"};
        // It says the partial heard the whole take (its final still reads it differently).
        whisper.partialsHeard = 16000 * 60;
        whisper.transcript = "please open the door";
        whisper.finishDelay = 2500ms;
        setField("", TextRange{0, 0});
    }
    // First take: pressed, spoken, released; its early text is in the field.
    void firstTake() {
        press(DictationOperation::dictation, CleanupLevel::none);
        time.runUntil([this] { return c().state() != DictationState::arming(); }, 10s);
        speakVoice(500);
        release();
        ASSERT_EQ(fieldText(), "please open");
        ASSERT_EQ(c().state(), DictationState::finalizing());
    }
    std::size_t rows() { return store->history().searchDictations(100, "").dictations.size(); }
};

// The next press starts the next take at once: the last take's final transcript, still owed,
// finishes beside it and reaches both the field and History; the next take's engine starts
// once the last one has let go of it.
TEST_F(PressAfterTheText, StartsTheNextTakeWhileTheLastFinishes) {
    std::vector<QString> refused;
    QObject::connect(&c(), &DictationController::pressRefused, [&](const QString& m) { refused.push_back(m); });
    firstTake();
    const Uuid first = *c().currentSessionID();

    time.sleeps->advance(1s);
    time.settle();
    press(DictationOperation::dictation, CleanupLevel::none);
    EXPECT_TRUE(refused.empty());
    ASSERT_TRUE(c().currentSessionID());
    EXPECT_NE(*c().currentSessionID(), first);
    auto& whisper = speech->scripts[whisperID];
    whisper.partials = {};
    whisper.transcript = "and close the window";
    whisper.finishDelay = 0ms;

    ASSERT_TRUE(time.runUntil([&] { return fieldText() == "please open the door"; }, 10s)) << fieldText();
    ASSERT_TRUE(historyRow(first));
    EXPECT_EQ(historyRow(first)->finalText, "please open the door");
    EXPECT_EQ(historyRow(first)->speechModelID, whisperID);
    // The second take's engine was made only once the first had finished.
    ASSERT_TRUE(time.runUntil([this] { return speech->made.size() == 2 && speech->made[1]->started; }, 10s));
    EXPECT_TRUE(speech->made[0]->finished);
    speakVoice(500);
    release();
    ASSERT_TRUE(settleIdle());
    ASSERT_EQ(rows(), 2u);
    EXPECT_EQ(historyRow(first)->finalText, "please open the door");
    EXPECT_EQ(c().lastResult()->finalText, "and close the window");
    EXPECT_NE(fieldText().find("please open the door"), std::string::npos) << fieldText();
    EXPECT_NE(fieldText().find("and close the window"), std::string::npos) << fieldText();
}

// The user moved on in the field before the final came: the field keeps the words typed at
// release, History keeps every word, and the user is told where they are.
TEST_F(PressAfterTheText, AFinalThatCannotReplaceTheEarlyTextIsWholeInHistory) {
    PillNotes pill(c());
    firstTake();
    const Uuid first = *c().currentSessionID();
    setField("please open. ", TextRange{13, 0}); // typed on after the dictated words
    ASSERT_TRUE(settleIdle());
    ASSERT_TRUE(time.runUntil([this] { return c().polish().postprocessingTasks().empty(); }, 10s));
    EXPECT_EQ(fieldText(), "please open. ");
    EXPECT_EQ(historyRow(first)->finalText, "please open the door");
    EXPECT_EQ(historyRow(first)->rawText, "please open the door");
    EXPECT_EQ(c().lastNotice(), backgroundPolishRules::finalTextOnlyInHistory);
    EXPECT_EQ(pill.said, std::vector<std::string>{backgroundPolishRules::finalTextOnlyInHistory});
}

// Released on the last word, before any decode heard it: nothing goes in early, and the user's
// typing meanwhile stays after the final, which goes where the caret stood at the release.
TEST_F(PressAfterTheText, APartialCutShortIsNeverWrittenAndTheFinalGoesBeforeWhatTheUserTyped) {
    speech->scripts[whisperID].partialsHeard = 8000; // the first half second
    setField("Dear Ann,", TextRange{9, 0});
    press(DictationOperation::dictation, CleanupLevel::none);
    time.runUntil([this] { return c().state() != DictationState::arming(); }, 10s);
    speakVoice(500);
    release();
    EXPECT_EQ(fieldText(), "Dear Ann,");
    setField("Dear Ann, ok", TextRange{12, 0});
    ASSERT_TRUE(settleIdle());
    EXPECT_EQ(fieldText(), "Dear Ann, please open the door ok");
    EXPECT_EQ(ax->at(field).selection, (TextRange{33, 0}));
    EXPECT_EQ(c().lastResult()->timings.usedVolatileInsert, false);
    EXPECT_EQ(c().lastResult()->timings.releaseToStayingTextMilliseconds,
              c().lastResult()->timings.releaseToInsertionMilliseconds);
    EXPECT_GE(c().lastResult()->timings.releaseToStayingTextMilliseconds.value_or(0), 2500);
}

// A quit while the handed-over take still waits for its final keeps its recording for recovery.
TEST_F(PressAfterTheText, AQuitKeepsTheRecordingOfTheTakeStillFinishing) {
    firstTake();
    time.sleeps->advance(500ms);
    time.settle();
    press(DictationOperation::dictation, CleanupLevel::none);
    ASSERT_TRUE(c().interruptions().needsTerminationRecovery());
    EXPECT_TRUE(time.run(c().interruptions().handleTerminationRequest()));
    EXPECT_EQ(recoveryItemCount(), 1u);
    EXPECT_NE(c().interruptions().terminationAudioSummary().find("finishing take's audio was kept"), std::string::npos)
        << c().interruptions().terminationAudioSummary();
}

} // namespace
} // namespace tolvane::testing
