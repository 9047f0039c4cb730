// Presses that come while the last takes are still finishing: each records at once, the
// takes finish beside it in the order said, their texts land in that order, a paste waits
// for the key held for the next take, and a quit keeps every recording still owed its text.
#include "dictation/ControllerFixture.h"

#include "base/Log.h"

namespace tolvane::testing {
namespace {

using namespace std::chrono_literals;

// The on-device engine: it serves one take at a time, and gives its final 2.5 s after the
// finish is asked for, without partials, so nothing goes in before the final.
constexpr const char* whisperID = "local.parakeet-mlx-0.6b-v2";

class FinishingTakes : public ControllerFixture {
protected:
    void SetUp() override {
        preferences->speech = whisperID;
        speech->scripts[whisperID].finishDelay = 2500ms;
        setField("", TextRange{0, 0});
        QObject::connect(&c(), &DictationController::pressRefused,
                         [this](const QString& message) { refused.push_back(message.toStdString()); });
    }
    // Pressed, a second spoken, released: the next press comes 200 ms later, long before the
    // engine's final.
    Uuid quickTake(int spokenMilliseconds = 1000) {
        press(DictationOperation::dictation, CleanupLevel::none);
        EXPECT_TRUE(c().currentSessionID()) << "the press recorded nothing";
        const Uuid id = c().currentSessionID().value_or(Uuid());
        speakVoice(spokenMilliseconds);
        release();
        time.sleeps->advance(200ms);
        time.settle();
        return id;
    }
    std::size_t rows() { return store->history().searchDictations(100, "").dictations.size(); }
    bool allFinished() { return settleIdle() && time.runUntil([this] { return rows() == takes.size(); }, 60s); }

    std::vector<std::string> refused;
    std::vector<Uuid> takes;
};

// Three takes, each pressed 200 ms after the last was released: all three record, each
// engine starts once the one before has let go, and the field and History get the words in
// the order they were said.
TEST_F(FinishingTakes, ThreeOverlappingTakesAllRecordAndLandInTheOrderSaid) {
    speech->transcripts = {"first words", "second words", "third words"};
    for (int i = 0; i < 3; ++i)
        takes.push_back(quickTake());
    EXPECT_TRUE(refused.empty()) << refused.front();
    ASSERT_TRUE(allFinished()) << rows() << " rows";

    EXPECT_EQ(fieldText(), "first words second words third words");
    const char* said[] = {"first words", "second words", "third words"};
    for (std::size_t i = 0; i < takes.size(); ++i) {
        ASSERT_TRUE(historyRow(takes[i])) << i;
        EXPECT_EQ(historyRow(takes[i])->finalText, said[i]);
        EXPECT_EQ(historyRow(takes[i])->insertionOutcome, InsertionOutcome::accessibilityReplacement);
    }
    ASSERT_EQ(speech->made.size(), 3u);
    for (const auto& engine : speech->made)
        EXPECT_TRUE(engine->finished && engine->closed);
}

// Pressed again the moment the key went up, before the last take's recording has come off
// the microphone: the press is kept, not turned away, and records once the stop is done.
TEST_F(FinishingTakes, APressAsTheLastRecordingStopsRecordsOnceItHasStopped) {
    speech->transcripts = {"first words", "second words"};
    press(DictationOperation::dictation, CleanupLevel::none);
    takes.push_back(*c().currentSessionID());
    speakVoice(1000);
    c().finishCapture();
    c().beginDictation(DictationOperation::dictation, CleanupLevel::none, std::nullopt, time.now());
    EXPECT_EQ(c().currentSessionID(), takes[0]) << "the stop was already done: nothing waited";
    time.settle();
    ASSERT_TRUE(c().currentSessionID());
    ASSERT_NE(*c().currentSessionID(), takes[0]);
    takes.push_back(*c().currentSessionID());
    speakVoice(1000);
    release();
    ASSERT_TRUE(allFinished()) << rows() << " rows";
    EXPECT_TRUE(refused.empty()) << refused.front();
    EXPECT_EQ(fieldText(), "first words second words");
}

// A field that takes text only by a paste: the first take's paste waits while the key is held
// for the second take, goes at that release, and the second take's own paste follows it.
TEST_F(FinishingTakes, APasteForAFinishingTakeWaitsForTheReleaseOfTheNextTakesKey) {
    speech->transcripts = {"first words", "second words"};
    ax->at(field).refusesWrites = true;
    ax->at(field).value.reset();
    ax->at(field).selection.reset();
    bool keyHeld = false;
    std::vector<std::pair<std::string, bool>> pasted; // the text, and whether the key was down
    keystrokes->onPaste = [&] {
        pasted.emplace_back(pasteboard->readBy(4201).value_or("-"), keyHeld);
        return true;
    };
    takes.push_back(quickTake());
    press(DictationOperation::dictation, CleanupLevel::none);
    takes.push_back(*c().currentSessionID());
    keyHeld = true;
    speakVoice(4000); // the first take's final came meanwhile
    EXPECT_TRUE(pasted.empty());
    keyHeld = false;
    release();
    ASSERT_TRUE(allFinished()) << rows() << " rows";

    EXPECT_EQ(pasted, (std::vector<std::pair<std::string, bool>>{{"first words", false}, {"second words", false}}));
    EXPECT_EQ(historyRow(takes[0])->finalText, "first words");
    EXPECT_EQ(historyRow(takes[1])->finalText, "second words");
    EXPECT_TRUE(refused.empty()) << refused.front();
}

// Escape ends the take being recorded, never the ones still finishing.
TEST_F(FinishingTakes, CancellingTheLiveTakeLetsTheFinishingOneLand) {
    speech->transcripts = {"first words", "second words"};
    takes.push_back(quickTake());
    press(DictationOperation::dictation, CleanupLevel::none);
    speakVoice(500);
    c().cancelDictation();
    ASSERT_TRUE(settleIdle());
    ASSERT_TRUE(time.runUntil([this] { return rows() == 1; }, 60s));
    EXPECT_EQ(historyRow(takes[0])->finalText, "first words");
    EXPECT_EQ(fieldText(), "first words");
}

// The engine gives up on a take finishing beside a live one: its recording is kept for
// recovery into History and the menu says why, while the live take keeps recording and keeps
// the pill.
TEST_F(FinishingTakes, AFinishingTakeThatFailsKeepsItsRecordingAndLeavesThePillToTheLiveTake) {
    preferences->fallbacks = {};
    speech->scripts[whisperID].finishError =
        std::make_exception_ptr(WendralError::providerUnavailable("Whisper stopped with status 9"));
    std::vector<QString> pill;
    const auto keep = [&pill](const QString& message) { pill.push_back(message); };
    QObject::connect(&c(), &DictationController::insertionNoted, keep);
    QObject::connect(&c(), &DictationController::takeNotInserted, keep);
    takes.push_back(quickTake());
    press(DictationOperation::dictation, CleanupLevel::none);
    speakVoice(3000); // the first take's engine fails meanwhile

    ASSERT_TRUE(historyRow(takes[0]));
    EXPECT_EQ(historyRow(takes[0])->recoverabilityState, RecoverabilityState::audioEncryptedForRetry);
    EXPECT_EQ(recoveryItemCount(), 1u);
    ASSERT_TRUE(c().lastNotice());
    EXPECT_TRUE(capture->isCapturingSession());
    EXPECT_EQ(c().state(), DictationState::listening());
    EXPECT_TRUE(pill.empty()) << pill.front().toStdString();
    c().cancelDictation();
}

// A quit while two released takes still wait for their finals and a third is being recorded:
// every recording is kept for recovery into History.
TEST_F(FinishingTakes, AQuitKeepsTheRecordingOfEveryTakeStillFinishing) {
    speech->scripts[whisperID].finishDelay = 30s;
    takes.push_back(quickTake());
    takes.push_back(quickTake());
    press(DictationOperation::dictation, CleanupLevel::none);
    speakVoice(500);
    EXPECT_TRUE(refused.empty()) << refused.front();
    ASSERT_TRUE(c().interruptions().needsTerminationRecovery());

    EXPECT_TRUE(time.run(c().interruptions().handleTerminationRequest()));
    EXPECT_EQ(recoveryItemCount(), 3u);
    EXPECT_NE(c().interruptions().terminationAudioSummary().find("2 finishing takes' audio were kept"), std::string::npos)
        << c().interruptions().terminationAudioSummary();
    EXPECT_EQ(store->history().searchDictations(10, "").dictations.size(), 3u);
    for (const Uuid& take : takes) {
        ASSERT_TRUE(historyRow(take));
        EXPECT_EQ(historyRow(take)->recoverabilityState, RecoverabilityState::audioEncryptedForRetry);
    }
}

} // namespace
} // namespace tolvane::testing
