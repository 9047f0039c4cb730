#include <condition_variable>
#include <mutex>

#include <QSemaphore>
#include <QThreadPool>

#include "base/Text.h"
#include "dictation/ControllerFixture.h"
#include "storage/StoreWorkers.h"

namespace tolvane::testing {
namespace {

using namespace std::chrono_literals;

const std::string recoverySaved = " Encrypted recovery audio was saved on this computer and expires in 24 hours.";

std::vector<DictationResult> rows(ControllerFixture& f) {
    return f.store->history().searchDictations(1000, "").dictations;
}

// ---- Key release and finalization on virtual time ----

TEST_F(ControllerFixture, AReleaseDuringArmingIsKeptAndFinalizedOnceArmingEnds) {
    speech->defaultScript.transcript = "release came early";
    speech->defaultScript.startDelay = 120ms;
    // The rules load in the thread pool; holding every pool thread keeps arming waiting for them
    // (a read that finished at once would let arming run to its end before the release).
    QThreadPool& pool = *storeWorkers();
    const int threads = pool.maxThreadCount();
    QSemaphore held;
    QSemaphore gate;
    for (int i = 0; i < threads; ++i)
        pool.start([&held, &gate] {
            held.release();
            gate.acquire();
        });
    held.acquire(threads);
    c().beginDictation(DictationOperation::dictation, CleanupLevel::light, std::nullopt, time.now());
    for (int i = 0; i < 6; ++i)
        microphone->read(800, time.now(), 2000);
    c().finishCapture();
    EXPECT_EQ(c().state(), DictationState::arming());
    EXPECT_FALSE(c().activeSession());
    gate.release(threads);
    ASSERT_TRUE(settleIdle());
    const auto history = rows(*this);
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history.front().finalText, "Release came early");
    EXPECT_EQ(history.front().timings.releaseWaitForConnectionMilliseconds, 120.0);
    EXPECT_EQ(fieldText(), "Release came early");
}

TEST_F(ControllerFixture, AReleaseInTheListeningStateWaitsForNoConnection) {
    dictate(CleanupLevel::light);
    ASSERT_TRUE(c().lastResult());
    EXPECT_FALSE(c().lastResult()->timings.releaseWaitForConnectionMilliseconds);
    EXPECT_TRUE(c().lastResult()->timings.connectMilliseconds);
}

// Voxtral's finalize time-out is 700 ms, so its deadline is 800 ms.
struct FinalizeCase {
    int answerAfterMilliseconds;
    std::string speechModel;
    bool fallbackNoticed;
};

class FinalizeDeadline : public ControllerFixture, public ::testing::WithParamInterface<FinalizeCase> {};

TEST_P(FinalizeDeadline, DecidesBetweenTheEngineAndItsOneFallback) {
    preferences->speech = "mistral.voxtral-mini-realtime";
    preferences->fallbacks = {"assemblyai.streaming"};
    speech->scripts["mistral.voxtral-mini-realtime"].finishDelay = std::chrono::milliseconds(GetParam().answerAfterMilliseconds);
    speech->scripts["mistral.voxtral-mini-realtime"].transcript = "from voxtral";
    speech->scripts["assemblyai.streaming"].transcript = "from the fallback";
    dictate(CleanupLevel::none);
    ASSERT_TRUE(c().lastResult());
    EXPECT_EQ(c().lastResult()->speechModelID, GetParam().speechModel);
    EXPECT_EQ(c().lastNotice().has_value(), GetParam().fallbackNoticed);
    if (GetParam().fallbackNoticed) {
        EXPECT_EQ(*c().lastNotice(), "Universal Streaming wrote this dictation because Voxtral Mini Realtime was too slow.");
        EXPECT_EQ(c().lastResult()->finalText, "from the fallback");
        ASSERT_FALSE(c().lastResult()->providerTrace.empty());
        EXPECT_TRUE(c().lastResult()->providerTrace.back().usedFallback);
    }
}

INSTANTIATE_TEST_SUITE_P(At750And850, FinalizeDeadline,
                         ::testing::Values(FinalizeCase{750, "mistral.voxtral-mini-realtime", false},
                                           FinalizeCase{850, "assemblyai.streaming", true}));

// ---- Bad input from speech engines ----

TEST_F(ControllerFixture, ATranscriptOfSeveralMegabytesIsInsertedAndRecordedWhole) {
    std::string huge;
    while (huge.size() < 3 * 1024 * 1024)
        huge += "word ";
    speech->defaultScript.transcript = huge;
    dictate(CleanupLevel::none);
    ASSERT_TRUE(c().lastResult());
    const auto row = historyRow(c().lastResult()->id);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->finalText.size(), text::trimmed(huge).size());
    EXPECT_EQ(fieldText(), row->finalText);
}

TEST_F(ControllerFixture, InvalidUtf8IsRepairedBeforeThePrePass) {
    speech->defaultScript.transcript = std::string("caf\xC3 au lait \xFF\xFE ok");
    dictate(CleanupLevel::none);
    ASSERT_TRUE(c().lastResult());
    EXPECT_TRUE(text::isValidUtf8(c().lastResult()->rawText));
    EXPECT_TRUE(text::isValidUtf8(c().lastResult()->finalText));
    EXPECT_NE(c().lastResult()->finalText.find("au lait"), std::string::npos);
    EXPECT_EQ(fieldText(), c().lastResult()->finalText);
}

TEST_F(ControllerFixture, AnEmptyTranscriptOfSpeechSavesTheAudioAndSaysNoSpeech) {
    speech->defaultScript.transcript = "   ";
    press(DictationOperation::dictation, CleanupLevel::light);
    time.runUntil([this] { return c().state() != DictationState::arming(); }, std::chrono::seconds(10));
    speakVoice(800);
    release();
    ASSERT_TRUE(settleIdle());
    EXPECT_EQ(c().lastNotice(), "No speech was detected." + recoverySaved);
    EXPECT_EQ(recoveryItemCount(), 1u);
    EXPECT_EQ(fieldText(), "");
}

TEST_F(ControllerFixture, AnEngineThatNeverConnectsFallsBackOnceThenKeepsTheAudio) {
    preferences->fallbacks = {"assemblyai.streaming"};
    speech->defaultScript.hangStart = true;
    press(DictationOperation::dictation, CleanupLevel::light);
    // The selected engine gets 1.5 s, the fallback 2.5 s; speech goes on meanwhile.
    speak(1000);
    ASSERT_TRUE(settleIdle());
    EXPECT_EQ(c().lastNotice(), "Universal Streaming took too long to respond." + recoverySaved);
    EXPECT_EQ(recoveryItemCount(), 1u);
    EXPECT_TRUE(rows(*this).size() == 1 && rows(*this).front().recoverabilityState ==
                                              RecoverabilityState::audioEncryptedForRetry);
}

TEST_F(ControllerFixture, AnEngineThatNeverFinalizesFallsBackOnceThenKeepsTheAudio) {
    preferences->fallbacks = {"assemblyai.streaming", "elevenlabs.scribe-v2-realtime"};
    speech->defaultScript.hangFinish = true;
    dictate(CleanupLevel::light);
    // Only one engine is tried after the first: its time-out is the one reported.
    EXPECT_EQ(c().lastNotice(), "Universal Streaming took too long to respond." + recoverySaved);
    EXPECT_EQ(recoveryItemCount(), 1u);
    EXPECT_EQ(fieldText(), "");
}

// An engine whose finish ran out of time gave words, but not its last ones: they are recorded
// as what was heard, and the recording stays for recovery.
TEST_F(ControllerFixture, ATranscriptCutShortByItsDeadlineKeepsTheAudio) {
    speech->defaultScript.finishError =
        std::make_exception_ptr(TranscriptCutShortError("Universal Streaming", "please send the contract to"));
    dictate(CleanupLevel::light);
    EXPECT_EQ(c().lastNotice(), "Universal Streaming took too long to respond." + recoverySaved);
    EXPECT_EQ(recoveryItemCount(), 1u);
    ASSERT_EQ(rows(*this).size(), 1u);
    EXPECT_EQ(rows(*this).front().recoverabilityState, RecoverabilityState::audioEncryptedForRetry);
    EXPECT_EQ(rows(*this).front().rawText, "please send the contract to");
}

// The keyring prompts for its unlock at start-up: the user leaves the prompt open through a
// dictation, then dismisses it, then unlocks on the next ask. The dictation never waits for
// the prompt; its recording is held in memory, and the retry asks the keyring again although
// the dismissal is remembered.
// The history key still waits on the keyring's prompt when dictations end: their rows wait in
// memory with their audio, the next dictation is not held up, a quit meanwhile is refused
// rather than losing them, and History shows them once the keyring answers.
TEST_F(ControllerFixture, RowsRefusedForWantOfTheKeyWaitInMemoryAndReachHistoryWhenItArrives) {
    struct Prompt {
        std::mutex mutex;
        std::condition_variable changed;
        enum { open, dismissed, unlocked } state = open;
        bool shown = false;
    };
    auto prompt = std::make_shared<Prompt>();
    secrets->beforeCall = [prompt](const char*) {
        std::unique_lock lock(prompt->mutex);
        if (prompt->state != Prompt::open)
            return;
        prompt->shown = true;
        prompt->changed.notify_all();
        prompt->changed.wait_for(lock, 20s, [&] { return prompt->state != Prompt::open; });
    };
    make();
    auto warming = store->vault().warmUp(); // as start-up does
    ASSERT_TRUE(waitUntil([&] {
        std::lock_guard lock(prompt->mutex);
        return prompt->shown;
    }));

    speech->defaultScript.transcript = "keep these words";
    dictate(CleanupLevel::light);
    ASSERT_TRUE(c().lastResult());
    const Uuid first = c().lastResult()->id;
    EXPECT_EQ(c().lastResult()->finalText, "Keep these words");
    EXPECT_EQ(fieldText(), "Keep these words");
    ASSERT_TRUE(c().lastNotice());
    EXPECT_TRUE(c().lastNotice()->ends_with("encrypted saving will retry automatically.")) << *c().lastNotice();
    // The dictation ended as any other: nothing on the event loop waited for the keyring.
    speech->defaultScript.transcript = "and these too";
    dictate(CleanupLevel::light);
    ASSERT_TRUE(c().lastResult());
    const Uuid second = c().lastResult()->id;
    EXPECT_NE(first, second);
    EXPECT_TRUE(c().recovery().hasPendingRecoveryAudio());

    // Dismissed: quitting now would lose them, so the quit is refused and they stay.
    {
        std::lock_guard lock(secrets->mutex);
        secrets->findStatuses.assign(8, SecretStatus::userCanceled);
    }
    {
        std::lock_guard lock(prompt->mutex);
        prompt->state = Prompt::dismissed;
        prompt->changed.notify_all();
    }
    EXPECT_THROW(runTask(std::move(warming)), KeychainError);
    ASSERT_TRUE(c().interruptions().needsTerminationRecovery());
    EXPECT_FALSE(time.run(c().interruptions().handleTerminationRequest()));
    EXPECT_TRUE(c().recovery().hasPendingRecoveryAudio());
    ASSERT_TRUE(c().lastNotice());
    EXPECT_TRUE(c().lastNotice()->ends_with("Quit was canceled, and saving will retry automatically."))
        << *c().lastNotice();

    // Answered: the retry loop's next turn asks again and both rows reach History.
    {
        std::lock_guard lock(secrets->mutex);
        secrets->findStatuses.clear();
    }
    {
        std::lock_guard lock(prompt->mutex);
        prompt->state = Prompt::unlocked;
    }
    const int changesBefore = historyChanges;
    ASSERT_TRUE(waitUntil([&] {
        time.advanceToNextDeadline();
        time.settle();
        return !c().recovery().hasPendingRecoveryAudio();
    }));
    secrets->beforeCall = nullptr;
    EXPECT_GT(historyChanges, changesBefore);
    const auto firstRow = historyRow(first);
    const auto secondRow = historyRow(second);
    ASSERT_TRUE(firstRow);
    ASSERT_TRUE(secondRow);
    EXPECT_EQ(firstRow->finalText, "Keep these words");
    EXPECT_EQ(secondRow->finalText, "And these too");
    EXPECT_EQ(secondRow->recoverabilityState, RecoverabilityState::notNeeded);
    // The rows hold the dictations whole: no audio was left for recovery to redo.
    EXPECT_EQ(recoveryItemCount(), 0u);
    EXPECT_EQ(c().lastNotice(), "Encrypted recovery audio is safely stored on this computer.");
    EXPECT_TRUE(time.run(c().interruptions().handleTerminationRequest()));
}

TEST_F(ControllerFixture, AStoreRefusingTheHistoryRowKeepsTheAudioForRecovery) {
    speech->defaultScript.transcript = "keep these words";
    refuseHistoryRows();
    dictate(CleanupLevel::light);
    // The words reached the field, the row did not: the recording is what keeps them.
    EXPECT_EQ(fieldText(), "Keep these words");
    EXPECT_EQ(recoveryItemCount(), 1u);
    ASSERT_TRUE(c().lastNotice());
    EXPECT_TRUE(c().lastNotice()->ends_with(recoverySaved)) << *c().lastNotice();
}

TEST_F(ControllerFixture, ACancelDuringTheFieldWriteStillLeavesTheRow) {
    speech->defaultScript.transcript = "written then cancelled";
    make();
    ax->beforeWrite = [this] {
        ax->beforeWrite = nullptr;
        c().cancelDictation();
    };
    dictate(CleanupLevel::light);
    EXPECT_EQ(fieldText(), "Written then cancelled");
    const auto history = rows(*this);
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history.front().finalText, "Written then cancelled");
    EXPECT_EQ(c().lastNotice(), "Dictation canceled.");
}

// The text is in and its row written; only the engine is still closing. Escape then ends nothing:
// the take landed, and neither the pill nor the notice may call it cancelled.
TEST_F(ControllerFixture, EscapeWhileTheEngineClosesAfterTheTextLandedCancelsNothing) {
    speech->defaultScript.transcript = "landed before the escape";
    speech->defaultScript.hangClose = true;
    make();
    press(DictationOperation::dictation, CleanupLevel::none);
    time.runUntil([this] { return c().state() != DictationState::arming(); }, std::chrono::seconds(10));
    speak(500);
    release();
    ASSERT_TRUE(time.runUntil([this] { return !speech->made.empty() && speech->made.back()->closed; },
                              std::chrono::seconds(60)));
    ASSERT_EQ(rows(*this).size(), 1u);
    const std::string landed = fieldText();
    EXPECT_FALSE(landed.empty());

    c().cancelDictation();
    time.settle();
    EXPECT_NE(c().state(), DictationState::canceled());
    EXPECT_NE(c().lastNotice(), "Dictation canceled.");

    speech->made.back()->letClose();
    ASSERT_TRUE(settleIdle());
    EXPECT_EQ(fieldText(), landed);
    const auto history = rows(*this);
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history.front().finalText, landed);
    EXPECT_NE(c().lastNotice(), "Dictation canceled.");
}

// ---- Key down ----

struct RefusalCase {
    std::string name;
    std::function<void(ControllerFixture&)> arrange;
    std::string message;
};

class KeyDownRefusals : public ControllerFixture, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(KeyDownRefusals, ShowTheirMessageForTheHoldThenReturnToIdle) {
    GetParam().arrange(*this);
    int acknowledged = 0;
    c().setOnShortcutAcknowledged([&] { ++acknowledged; });
    press();
    speak(200);
    time.runUntil([this] { return c().state().kind() == DictationState::Case::failed; }, 5s);
    EXPECT_EQ(c().state(), DictationState::failed(GetParam().message));
    EXPECT_EQ(c().lastNotice(), GetParam().message);
    EXPECT_EQ(acknowledged, 1);
    ASSERT_TRUE(settleIdle());
    EXPECT_EQ(recoveryItemCount(), 0u);
    EXPECT_TRUE(rows(*this).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Table, KeyDownRefusals,
    ::testing::Values(
        RefusalCase{"microphoneFirst",
                    [](ControllerFixture& f) {
                        f.permissions->mic = PermissionState::denied;
                        f.permissions->ax = PermissionState::denied;
                    },
                    "Microphone permission is required."},
        RefusalCase{"accessibility", [](ControllerFixture& f) { f.permissions->ax = PermissionState::notDetermined; },
                    "Accessibility permission is required."},
        RefusalCase{"secureInput", [](ControllerFixture& f) { f.secureInput->active = true; },
                    "Unavailable while secure input is active."},
        RefusalCase{"excluded",
                    [](ControllerFixture& f) {
                        AppExclusion rule;
                        rule.bundleIdentifier = "com.example.editor";
                        rule.displayName = "Editor";
                        rule.blocksDictation = true;
                        f.preferences->excluded = {rule};
                    },
                    "Dictation is disabled for Editor."},
        RefusalCase{"secureField", [](ControllerFixture& f) { f.ax->at(f.field).subrole = "AXSecureTextField"; },
                    "Dictation is unavailable in secure text fields."}),
    [](const auto& info) { return info.param.name; });

TEST_F(ControllerFixture, APressWhileADictationRunsIsIgnored) {
    press();
    speak(100);
    const auto first = c().currentSessionID();
    ASSERT_TRUE(first);
    c().beginDictation(DictationOperation::dictation, std::nullopt, std::nullopt, time.now());
    time.settle();
    EXPECT_EQ(c().currentSessionID(), first);
    release();
    ASSERT_TRUE(settleIdle());
}

TEST(AudioLevel, ReadsAtMostASampleEveryStrideAndCapsAtOne) {
    CapturedAudioFrame frame;
    EXPECT_EQ(TakeStarter::measureAudioLevel(frame), 0.0);
    frame.pcm16LittleEndian = QByteArray(1, '\x7f');
    EXPECT_EQ(TakeStarter::measureAudioLevel(frame), 0.0);
    frame.pcm16LittleEndian = QByteArray();
    for (int i = 0; i < 4000; ++i)
        frame.pcm16LittleEndian.append("\xff\x7f", 2);
    EXPECT_EQ(TakeStarter::measureAudioLevel(frame), 1.0);
    frame.pcm16LittleEndian.fill('\0');
    EXPECT_EQ(TakeStarter::measureAudioLevel(frame), 0.0);
}

TEST(Keyterms, KeepTheFirstOfTermsThatDifferOnlyInCaseOrAccents) {
    EXPECT_EQ(TakeRecord::dedupedKeyterms({"Café", "cafe", "CAFÉ", "Tea", "tea", "Zoë"}),
              (std::vector<std::string>{"Café", "Tea", "Zoë"}));
}

// A text left on the clipboard that its target pastes after all: the row and the notice say it
// was pasted, so the user does not paste it a second time.
TEST_F(ControllerFixture, ATextLeftOnTheClipboardThatLandsLateIsReportedAsPasted) {
    speech->defaultScript.transcript = "the meeting is at noon";
    ax->at(field).refusesWrites = true;
    ax->at(field).value.reset();
    ax->at(field).selection.reset();
    keystrokes->onPaste = [] { return true; }; // a busy window: it reads nothing yet
    dictate(CleanupLevel::light);
    ASSERT_TRUE(c().lastResult());
    const Uuid id = c().lastResult()->id;
    EXPECT_EQ(c().lastResult()->insertionOutcome, InsertionOutcome::copiedForManualInsertion);
    EXPECT_EQ(c().lastNotice(), "Couldn’t type here. The text is on your clipboard.");

    EXPECT_TRUE(pasteboard->readBy(4201).has_value());
    ASSERT_TRUE(time.runUntil([&] { return c().lastNotice() == "Pasted. Your text is also in History."; },
                              std::chrono::seconds(5)));
    EXPECT_EQ(c().lastResult()->insertionOutcome, InsertionOutcome::pasteboardPasteUnverified);
    EXPECT_EQ(historyRow(id)->insertionOutcome, InsertionOutcome::pasteboardPasteUnverified);
}

// A text left on the clipboard for a window no paste of ours reaches: the pill names the key
// that pastes there, or, in xterm, where no key pastes the clipboard, the pill and the dashboard
// alike send the user to History.
TEST_F(ControllerFixture, ATextLeftOnTheClipboardNamesTheKeyThatPastesWhereItWasLeft) {
    struct Row {
        const char* program;
        const char* notice;
        const char* pill;
    };
    const Row rows[] = {
        {"gimp", "Couldn’t type here. The text is on your clipboard.",
         "Press Ctrl+V to paste. Your text is also in History."},
        {"xterm", "Couldn’t paste here. Copy your text from History.",
         "Couldn’t paste here. Copy your text from History."},
    };
    constexpr std::int32_t kOtherPid = 977;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.program);
        // A window off the accessibility bus has the keyboard.
        ax->focusedApp.reset();
        windows->active = WindowListEntry{0x00e00005, kOtherPid, "Window", ScreenRect{0, 0, 800, 600}, 0};
        windows->frontmost = kOtherPid;
        windows->portraits[kOtherPid] = ProcessPortrait{row.program, row.program, {}};
        QString noted;
        QObject listening;
        QObject::connect(&c(), &DictationController::takeNotInserted, &listening,
                         [&noted](const QString& note) { noted = note; });
        dictate(CleanupLevel::light);
        ASSERT_TRUE(c().lastResult());
        EXPECT_EQ(c().lastResult()->insertionOutcome, InsertionOutcome::copiedForManualInsertion);
        EXPECT_EQ(c().lastNotice(), row.notice);
        EXPECT_EQ(noted, QString::fromUtf8(row.pill));
    }
}

} // namespace
} // namespace tolvane::testing
