// The onboarding's practice half: the observers that turn dictation activity into practice
// progress, and every text and number the practice steps show.

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "app/AppCoreFixture.h"
#include "app/OnboardingCoordinator.h"
#include "dictation/DictationController.h"
#include "storage/HistoryStore.h"
#include "storage/LocalStore.h"
#include "ui/onboarding/OnboardingSession.h"
#include "ui/onboarding/PracticeObservers.h"
#include "ui/onboarding/PracticeSteps.h"
#include "ui/onboarding/PracticeTexts.h"
#include "ui/onboarding/PracticeWidgets.h"

namespace {

using namespace tolvane;
using namespace tolvane::ui;
namespace p = tolvane::ui::practice;
using Stage = OnboardingStage;

// Both non-finite values are fed to the number formatters and the results heading, which must
// answer with a dash or the neutral heading, never with a figure.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// Test ground for the practice flow: a test puts the coordinator on a stage, drives the dictation
// controller or adds a history row, then reads the outcome from the coordinator or the session.
// The session and its observers are built lazily, so a test that needs activity to be observed has
// to call session() or startSpeaking() before it causes any.
class PracticeFixture : public tolvane::testing::AppCoreFixture {
protected:
    OnboardingSession& session() {
        if (!session_) {
            session_ = std::make_unique<OnboardingSession>(m());
            // No pointer to the observers is kept. The session is passed a second time in the
            // usual place of a Qt parent, which deletes its children along with itself.
            new PracticeObservers(*session_, session_.get());
        }
        return *session_;
    }
    OnboardingCoordinator& coordinator() { return m().onboarding(); }
    // Turns "no message" into an empty string, which suits comparisons with an expected text.
    // Where the absence of a hint is the point, the tests compare practiceMessage() with
    // std::nullopt instead.
    std::string message() { return session().practiceMessage().value_or(QString()).toStdString(); }

    // A dictation's history row, made `secondsAgo` before now.
    DictationResult result(std::string raw, int secondsAgo = 0) {
        // Raw and final text are equal here, as if cleanup had changed nothing. A test that needs
        // them to differ, or needs a later version of the same take, edits the returned copy.
        DictationResult r;
        r.id = Uuid::random();
        // This is the clock startSpeaking() also passes to the coordinator, so a row's time and
        // the round's times can be compared.
        r.createdAt = wallClock->now() - std::chrono::seconds(secondsAgo);
        r.rawText = raw;
        r.finalText = raw;
        r.audioDurationSeconds = 6;
        r.speechModelID = "pocketsphinx.en-us";
        r.cleanupModelID = "deterministic.local";
        return r;
    }
    // Returns once the loaded history has grown by exactly one row, so callers can check the
    // reaction straight away. The count is taken before the save, or the growth could be missed.
    // Pass a result that the history does not hold yet. A failed ASSERT leaves only this helper,
    // not the calling test.
    void store(const DictationResult& r) {
        const std::size_t before = m().localData().history().size();
        m().store().history().saveDictation(r);
        m().localData().refreshHistory(0);
        ASSERT_TRUE(runUntil([&] { return m().localData().history().size() == before + 1; }));
    }
    // The typing attempt submitted: the flow is on the speaking step, the newest row then the
    // baseline.
    void startSpeaking() {
        // Called for its side effect: the observers must exist before the stage or the history
        // changes, or they would miss what follows.
        session();
        coordinator().setStage(Stage::typing);
        // The whole practice text is typed so that the submit below gets past its minimum of six
        // words.
        coordinator().updateTypedText(OnboardingCoordinator::practiceText, wallClock->now());
        // An empty history has no front() to read, so the round then starts without a baseline.
        // The optional is spelled out because std::nullopt and a bare Uuid share no common type
        // for the conditional.
        const std::optional<Uuid> baseline = m().localData().history().empty()
                                                 ? std::nullopt
                                                 : std::optional<Uuid>(m().localData().history().front().id);
        ASSERT_TRUE(coordinator().finishTyping(baseline, wallClock->now()));
    }

    // Being a member of the derived class, it is destroyed before the members of the base fixture,
    // whose model it was built on.
    std::unique_ptr<OnboardingSession> session_;
};

// ---- Observers ----

TEST_F(PracticeFixture, ShortcutPracticeReadsEveryStateChangeAsPressThenRelease) {
    // Each row replays a list of states and names the two flags expected at the end. A release
    // counts only after a press: finalizing sets it after arming, but in the "settled states" row
    // the same finalizing leaves both flags false.
    const struct {
        const char* name;
        Stage stage;
        std::vector<DictationState> states;
        bool pressed;
        bool released;
    } cases[] = {
        {"arming is the press", Stage::shortcutPractice, {DictationState::arming()}, true, false},
        {"listening after it changes nothing",
         Stage::shortcutPractice,
         {DictationState::arming(), DictationState::listening()},
         true,
         false},
        {"finalizing is the release",
         Stage::shortcutPractice,
         {DictationState::arming(), DictationState::listening(), DictationState::finalizing()},
         true,
         true},
        {"a fallback engine counts as pressed",
         Stage::shortcutPractice,
         {DictationState::fallback("Whisper")},
         true,
         false},
        {"a failure after a press is the release",
         Stage::shortcutPractice,
         {DictationState::arming(), DictationState::failed("No microphone")},
         true,
         true},
        {"settled states without a press count for nothing",
         Stage::shortcutPractice,
         {DictationState::canceled(), DictationState::idle(), DictationState::finalizing()},
         false,
         false},
        {"other steps are ignored",
         Stage::configuration,
         {DictationState::arming(), DictationState::finalizing()},
         false,
         false},
    };
    for (const auto& c : cases) {
        // The flags stay set once observed, so each row needs a new session. This one has no
        // PracticeObservers, which leaves the direct calls below as its source of state changes.
        // The coordinator is shared between the rows, so its stage is set again every time.
        OnboardingSession fresh(m());
        coordinator().setStage(c.stage);
        // The tracker is handed one state at a time, so the order matters: the earlier press is
        // remembered in the session, not in the argument.
        for (const auto& state : c.states)
            trackShortcutPractice(fresh, state);
        EXPECT_EQ(fresh.shortcutPressObserved(), c.pressed) << c.name;
        EXPECT_EQ(fresh.shortcutReleaseObserved(), c.released) << c.name;
    }
}

// Unlike the table above, this goes through the controller and the attached observers, so it
// covers the delivery of the changes as well as the way they are read.
TEST_F(PracticeFixture, AFailureRightAfterThePressStillCompletesTheAttempt) {
    session();
    coordinator().setStage(Stage::shortcutPractice);
    // Both changes arrive within one turn of the event loop: none may be coalesced away.
    m().dictation().showStateForTests(DictationState::arming());
    // The event loop does not run between the two changes or before the checks. Delivery therefore
    // has to be immediate; a queued or merged notification would show just the failure, and a
    // failure without a press counts for nothing.
    m().dictation().showStateForTests(DictationState::failed("The microphone stopped."));
    EXPECT_TRUE(session().shortcutPressObserved());
    EXPECT_TRUE(session().shortcutReleaseObserved());
}

// Walks one speaking round through its outcomes in order: no dictation at all, a blank one, then a
// real one. The steps build on each other, as the history and the controller's state carry over.
TEST_F(PracticeFixture, SpeakingPracticeExplainsEveryRefusedDictation) {
    const std::string empty = "Finish one dictation first. Hold the shortcut, speak, then release.";
    const std::string noSpeech =
        "No speech was recognized. Keep the key held while speaking clearly, then release once at the end.";

    // Nothing in the history: "I finished but nothing happened" is told so, every time.
    startSpeaking();
    QSignalSpy spoken(&session(), &OnboardingSession::practiceMessageAnnounced);
    evaluateSpeechPractice(session());
    // The second call yields the same text again. The count of 2 below shows that it is announced
    // anew even though the message did not change, so someone asking twice gets an answer twice.
    evaluateSpeechPractice(session());
    EXPECT_EQ(message(), empty);
    EXPECT_EQ(spoken.count(), 2);

    // A blank transcript arriving while the controller still inserts waits for the take's end.
    session().setPracticeMessage(std::nullopt);
    // Leaves the controller in inserting, so the row stored next arrives in the middle of a take.
    // The message was cleared just before, so any hint found later must come from that row.
    for (const auto& state :
         {DictationState::arming(), DictationState::listening(), DictationState::finalizing(),
          DictationState::cleaning(), DictationState::inserting()})
        m().dictation().showStateForTests(state);
    // The transcript holds only white space, so a check for an empty string alone would let it
    // pass as speech.
    store(result(" \n\t "));
    EXPECT_EQ(session().practiceMessage(), std::nullopt);
    // Going idle ends the take and releases the judgement that was held back. The hint is waited
    // for rather than expected within the same call.
    m().dictation().showStateForTests(DictationState::idle());
    ASSERT_TRUE(runUntil([&] { return message() == noSpeech; }));
    // Asking by hand about the same blank row gives the same explanation, not the "finish one
    // dictation first" text, because a new row does exist by now.
    evaluateSpeechPractice(session());
    EXPECT_EQ(message(), noSpeech);
    EXPECT_EQ(coordinator().stage(), Stage::speaking);

    // A real transcript completes the trial; no hint is left, and the step stays for reading.
    session().setPracticeMessage(std::nullopt);
    // The controller is idle this time, so the new row is judged on arrival, with no further state
    // change needed.
    store(result(OnboardingCoordinator::practiceText));
    EXPECT_EQ(coordinator().stage(), Stage::speaking);
    ASSERT_TRUE(coordinator().comparison());
    EXPECT_EQ(p::percentText(coordinator().comparison()->speechAccuracy), QStringLiteral("100%"));
    EXPECT_EQ(session().practiceMessage(), std::nullopt);
}

// The early text of a take is saved while the take still finishes; the step compares only
// the take's final record, so the results and History show the same text, and the field
// stays until the final text is in.
TEST_F(PracticeFixture, TheSpeakingStepWaitsForItsTakeToFinish) {
    startSpeaking();
    for (const auto& state :
         {DictationState::arming(), DictationState::listening(), DictationState::finalizing()})
        m().dictation().showStateForTests(state);
    // The row is stored while the controller is finalizing. It has real words, so it is the
    // unfinished take, not a blank text, that keeps the comparison from being made.
    DictationResult early = result("This is hell are you");
    store(early);
    EXPECT_EQ(coordinator().stage(), Stage::speaking);
    EXPECT_FALSE(coordinator().comparison());

    // The copy keeps the id and creation time, which makes it the same take with a better text,
    // not a second dictation.
    DictationResult final = early;
    final.rawText = final.finalText = OnboardingCoordinator::practiceText;
    // The final record has to be in place before the states run on to idle, since that is when the
    // take is compared. The test does not store it in the history again, so the row saved there
    // above is still the early text, and the comparison must take its words from this record.
    m().dictation().setLastResult(final);
    m().dictation().showStateForTests(DictationState::cleaning());
    m().dictation().showStateForTests(DictationState::inserting());
    m().dictation().showStateForTests(DictationState::idle());
    ASSERT_TRUE(runUntil([&] { return coordinator().comparison().has_value(); }));
    EXPECT_EQ(coordinator().comparison()->polishedText, final.finalText);
    EXPECT_EQ(coordinator().comparison()->rawTranscript, final.rawText);
    // Nothing moves the flow on by itself: the field the take was written into stays.
    EXPECT_EQ(coordinator().stage(), Stage::speaking);
}

// Covers two ways a row can fall outside the round: it is older than the round, or it arrives
// while another step is current.
TEST_F(PracticeFixture, OnlyANewDictationOfThisRoundCounts) {
    // Stored before startSpeaking(), so it becomes the round's baseline. The history is then not
    // empty, which is why the message expected below differs from the one for no dictation at all.
    store(result("Dictated long before the practice."));
    startSpeaking();
    evaluateSpeechPractice(session());
    EXPECT_EQ(message(),
              "That result predates this practice round. Complete a new dictation in the field above.");

    // An entry made while another step is current: no hint, no comparison.
    coordinator().setStage(Stage::typing);
    session().setPracticeMessage(std::nullopt);
    // On the speaking step this same text would complete the comparison, as an earlier test shows.
    // Here the stage alone makes the difference.
    store(result(OnboardingCoordinator::practiceText));
    EXPECT_EQ(session().practiceMessage(), std::nullopt);
    EXPECT_FALSE(coordinator().comparison());
}

// ---- Texts and numbers ----

TEST(PracticeTexts, ShortcutStepFollowsTheState) {
    // The release flag is still false, yet finalizing already marks the second row as done and
    // makes the third one current.
    const auto rows =
        p::shortcutInstructions(ModifierShortcut::rightOption, true, false, DictationState::finalizing());
    EXPECT_EQ(rows[0].title, QStringLiteral("Find Right Alt"));
    EXPECT_TRUE(rows[0].done);
    EXPECT_EQ(rows[1].detail, QStringLiteral("When the key lights up, say: “This is my Tolvane shortcut.”"));
    EXPECT_TRUE(rows[1].done && !rows[1].current);
    EXPECT_TRUE(!rows[2].done && rows[2].current);
    // The flags are the same as above, but while listening the second row is still the current
    // one. The marker follows the dictation state and not the flags alone.
    EXPECT_TRUE(
        p::shortcutInstructions(ModifierShortcut::control, true, false, DictationState::listening())[1]
            .current);

    // The speaking step's phase, and whether "I finished but nothing happened" waits.
    const struct {
        // Failed, held-back and canceled takes return to ready, just like idle, so the user can
        // try again. In each row isInProgress is true exactly when the phase is not ready; a new
        // state should keep the two in step.
        DictationState state;
        p::SpeakingPhase phase;
        bool inProgress;
    } states[] = {
        {DictationState::idle(), p::SpeakingPhase::ready, false},
        {DictationState::arming(), p::SpeakingPhase::speaking, true},
        {DictationState::fallback("Whisper"), p::SpeakingPhase::speaking, true},
        {DictationState::finalizing(), p::SpeakingPhase::finishing, true},
        {DictationState::inserting(), p::SpeakingPhase::finishing, true},
        {DictationState::failed("No microphone"), p::SpeakingPhase::ready, false},
        {DictationState::polishHeldBack("Ultra"), p::SpeakingPhase::ready, false},
        {DictationState::canceled(), p::SpeakingPhase::ready, false},
    };
    for (const auto& s : states) {
        EXPECT_EQ(p::speakingPhase(s.state), s.phase) << s.state.displayText();
        EXPECT_EQ(p::isInProgress(s.state), s.inProgress) << s.state.displayText();
    }
    EXPECT_EQ(p::speakingBanner(p::SpeakingPhase::ready, ModifierShortcut::control).title,
              QStringLiteral("Your turn: hold Left Ctrl now"));
    // A written take is not asked for again: the banner names the engine that wrote it; a new take
    // in progress still shows its phase.
    OnboardingComparison written;
    written.speechModelName = "Deepgram Nova";
    written.speechOnDevice = false;
    EXPECT_EQ(p::speakingBanner(p::SpeakingPhase::ready, ModifierShortcut::control, &written).title,
              QStringLiteral("Written by Deepgram Nova"));
    EXPECT_EQ(p::speakingBanner(p::SpeakingPhase::speaking, ModifierShortcut::control, &written).title,
              QStringLiteral("Keep holding and speak"));
    EXPECT_TRUE(p::speakingSubtitle(ModifierShortcut::rightOption)
                    .startsWith(QStringLiteral("Click the field, hold Right Alt, speak the text below")));
}

TEST(PracticeTexts, TroubleshootingTipsFollowInputMonitoringAndSecureInput) {
    const QString tap =
        QStringLiteral("Hold the key down while you speak — a quick tap is too short to record.");
    const QString focus = QStringLiteral("Click inside the practice field first so it has focus.");
    const QString monitoring =
        QStringLiteral("Keyboard access is still off, so the key press never reaches Tolvane.");
    const QString secure =
        QStringLiteral("A password field somewhere has secure input active. Close it and try again.");
    // The first argument says that keyboard access is on, the second that secure input is active.
    // The two general tips come first in each case, and when both problems apply the access tip
    // goes before the secure-input tip.
    EXPECT_EQ(p::troubleshootingTips(true, false), QStringList({tap, focus}));
    EXPECT_EQ(p::troubleshootingTips(false, false), QStringList({tap, focus, monitoring}));
    EXPECT_EQ(p::troubleshootingTips(true, true), QStringList({tap, focus, secure}));
    EXPECT_EQ(p::troubleshootingTips(false, true), QStringList({tap, focus, monitoring, secure}));
    EXPECT_EQ(p::troubleshootingHeadline(ModifierShortcut::function),
              QStringLiteral("Nothing happening when you hold Right Ctrl?"));
}

TEST(PracticeTexts, WordCountSplitsAtWhiteSpaceAsTheSubmitCheckDoes) {
    const struct {
        const char* text;
        std::size_t words;
    } cases[] = {
        {"", 0},
        {"word", 1},
        {"   two \n\n\t  words \n ", 2},
        {"one two three four five", 5},
        {"one two three four five six", 6},
        {"I\u2019ll re-check it, okay?", 4},
        {"\u00A0a\u3000b\u2028c", 3}, // no-break, ideographic and line-separator spaces
    };
    for (const auto& c : cases) {
        EXPECT_EQ(p::typedWordCount(c.text), c.words) << c.text;
        // Two separate functions do the counting, one for the number shown and one for the submit
        // check. They must agree on both sides of the limit: five words fail in both and six pass
        // in both. Otherwise the step could offer a submit that the coordinator refuses.
        EXPECT_EQ(c.words >= p::minimumTypedWords, OnboardingCoordinator::typedWordCount(c.text) >= 6)
            << c.text;
    }
    EXPECT_EQ(p::wordCountText(1), QStringLiteral("1 words"));
    EXPECT_EQ(p::wordCountText(0), QStringLiteral("0 words"));
}

TEST(PracticeTexts, ResultNumbersRoundAsShownAndNeverBreakOnBadValues) {
    // Seconds choose their precision before rounding: 9.96 is below ten, so it keeps one decimal
    // and reads "10.0 sec", while 12.5 gets none and reads "13 sec". Halves round away from zero,
    // so 412.5 becomes 413. Percentages are clamped, so -0.3 gives 0% and 1.7 gives 100%. A null
    // text marks values whose exact digits are not compared.
    const struct {
        QString (*format)(double);
        double value;
        const char* text;
    } cases[] = {
        {p::secondsText, 4.26, "4.3 sec"}, {p::secondsText, 9.96, "10.0 sec"},
        {p::secondsText, 12.5, "13 sec"},  {p::secondsText, 38, "38 sec"},
        {p::paceText, 45.5, "46 wpm"},     {p::paceText, 0.4, "0 wpm"},
        {p::percentText, 0.999, "100%"},   {p::percentText, 0.8, "80%"},
        {p::percentText, 0, "0%"},         {p::percentText, -0.3, "0%"},
        {p::percentText, 1.7, "100%"},     {p::millisecondsText, 412.5, "413 ms"},
        {p::secondsText, nan, "—"},        {p::paceText, inf, "—"},
        {p::percentText, nan, "—"},        {p::millisecondsText, -inf, "—"},
        {p::paceText, 1e300, nullptr},     {p::millisecondsText, -1e19, nullptr},
    };
    // For the null rows only the length is checked. -1e19 has 20 digits and lies below the
    // smallest 64-bit integer, about -9.2e18, so converting it to one would be undefined behavior.
    for (const auto& c : cases) {
        const QString text = c.format(c.value);
        if (c.text)
            EXPECT_EQ(text, QString::fromUtf8(c.text)) << c.value;
        else
            EXPECT_GT(text.size(), 19) << c.value; // every digit, no integer conversion
    }
    // Small costs keep four decimals so that they do not shrink to zero: 0.0032 stays "$0.0032",
    // and an exact 0 is also shown as "$0.0000". From one cent two decimals are used, so 1.234
    // becomes "$1.23".
    const struct {
        const char* dollars;
        const char* text;
    } costs[] = {{"0.0032", "$0.0032"}, {"0.01", "$0.01"}, {"0", "$0.0000"}, {"1.234", "$1.23"}};
    for (const auto& c : costs)
        EXPECT_EQ(p::estimatedCostText(*Decimal::parse(c.dollars)), QString::fromUtf8(c.text)) << c.dollars;
}

TEST(PracticeTexts, ResultsHeadingAndRowsTellTheComparison) {
    // Speed is told with the accuracy beside it, and a take much less accurate than the typing
    // says so.
    const struct {
        // A speedup is claimed from 1.1 on; 1.09 gives the neutral heading. Speech at 95% against
        // 98% typed gets the plain wording and 61% against 98% the warning, while 90% against 50%
        // shows that being more accurate than the typing never warns. A non-finite multiple gives
        // the neutral heading whatever the accuracies are.
        double multiple;
        double typed;
        double spoken;
        const char* heading;
    } headings[] = {
        {1.1, 1, 1, "Speaking was 1.1× faster in this trial, at 100% accuracy."},
        {1.09, 1, 1, "You now have a personal baseline."},
        {3.456, 0.98, 0.95, "Speaking was 3.5× faster in this trial, at 95% accuracy."},
        {2.0, 0.98, 0.61, "Speaking was 2.0× faster in this trial, but only 61% accurate against typing’s 98%."},
        {2.0, 0.5, 0.9, "Speaking was 2.0× faster in this trial, at 90% accuracy."},
        {nan, 1, 0.2, "You now have a personal baseline."},
        {inf, 1, 1, "You now have a personal baseline."},
    };
    OnboardingComparison c;
    for (const auto& h : headings) {
        c.speedMultiple = h.multiple;
        c.typedAccuracy = h.typed;
        c.speechAccuracy = h.spoken;
        EXPECT_EQ(p::resultsHeading(c), QString::fromUtf8(h.heading)) << h.multiple << " " << h.spoken;
    }
    // Without a comparison there is nothing to judge, and this text differs from the neutral
    // heading of a finished round.
    EXPECT_EQ(p::resultsHeading(std::nullopt), QStringLiteral("Your first result needs a new round."));

    // The comparison is reused and still holds the infinite multiple of the last heading row. The
    // checks below read just the time and release rows, which are filled from the values set here.
    c.typedDurationSeconds = 38;
    c.spokenDurationSeconds = 9.4;
    const auto rows = p::comparisonRows(c);
    EXPECT_EQ(rows[0].accessibleName(), QStringLiteral("Time: typed 38 sec, spoken 9.4 sec"));
    // The release time has not been set so far. A missing measurement gets words of its own, not
    // the dash or a zero.
    EXPECT_EQ(rows[3].spoken, QStringLiteral("Not measured"));
    // 240.4 is rounded to 240 ms. Typing has no release to measure, so its side shows a dash even
    // when the spoken side has a value.
    c.releaseToInsertionMilliseconds = 240.4;
    EXPECT_EQ(p::comparisonRows(c)[3].accessibleName(),
              QStringLiteral("Release to insertion: typed —, spoken 240 ms"));
    // The label uses the display names of the levels, not the enumerators: high reads "Refine" and
    // none reads "Raw".
    EXPECT_EQ(p::polishedPassageLabel(CleanupLevel::high), QStringLiteral("After Refine polish"));
    EXPECT_EQ(p::polishedPassageLabel(CleanupLevel::none), QStringLiteral("After Raw polish"));
}

TEST(PracticeTexts, TourAndReadyMessageNameTheEverydayShortcut) {
    EXPECT_TRUE(p::readyMessage(ModifierShortcut::rightOption)
                    .startsWith(QStringLiteral("Use Right Alt anywhere you can edit text.")));
    EXPECT_TRUE(
        p::readyMessage(ModifierShortcut::function).startsWith(QStringLiteral("Use Right Ctrl anywhere")));
    // The places as the sidebar and the menu name them; Style promises voices only where a polish
    // service can apply them.
    for (const bool service : {false, true}) {
        QStringList titles;
        for (const auto& place : p::tourPlaces(service))
            titles << place.title;
        // The order is part of the check, since the lines around it pick places by index, and it
        // must be the same with and without a polish service.
        EXPECT_EQ(titles, QStringList({"History", "Tolvane menu", "Writing Studio", "Insights", "Settings"}));
        EXPECT_TRUE(p::tourPlaces(service)[1].detail.startsWith(
            QStringLiteral("Choose the speech engine, Cleanup and polish strength in the Tolvane menu")));
        // Index 2 is Writing Studio. The note about cloud polish has to appear without a service
        // and be gone with one, so both directions are tested.
        EXPECT_EQ(
            p::tourPlaces(service)[2].detail.contains(QStringLiteral("Applying them needs cloud polish")),
            !service);
    }
}

// ---- The step views ----

class PracticeStepView : public PracticeFixture {
protected:
    // The step of `stage`, shown in an active window of its own.
    QWidget& show(Stage stage) {
        // The stage is set before the page is built, so that the new step finds the coordinator
        // already on its own stage.
        coordinator().setStage(stage);
        // The new page is built before the assignment destroys the previous one. References and
        // pointers taken from the earlier page, including those from editor() and button(), are
        // invalid after that.
        page_ = makePracticeStep(stage, session());
        // EXPECT is used because the ASSERT macros return without a value, which a function
        // returning a reference cannot do.
        EXPECT_TRUE(page_);
        page_->resize(980, 900);
        page_->show();
        page_->activateWindow();
        // Keyboard focus needs an active window, so activation is requested and then waited for
        // before any key is sent.
        QApplication::setActiveWindow(page_.get());
        EXPECT_TRUE(QTest::qWaitForWindowActive(page_.get()));
        return *page_;
    }
    PracticeEditor* editor() { return page_->findChild<PracticeEditor*>(); }
    // Matches the whole visible text and returns null if no button carries it. pressReturn() uses
    // its target unchecked, so the title has to exist on the current page.
    QPushButton* button(const QString& title) {
        for (auto* candidate : page_->findChildren<QPushButton*>())
            if (candidate->text() == title)
                return candidate;
        return nullptr;
    }
    // Return with the keyboard focus on `target`.
    void pressReturn(QWidget* target) {
        target->setFocus();
        QTest::keyClick(target, Qt::Key_Return);
        settle();
    }

    // The page works on the session, so it must go first. As a member of the derived class it is
    // destroyed before session_ in the base.
    std::unique_ptr<QWidget> page_;
};

TEST_F(PracticeStepView, EachFieldKeepsOnlyTheEditsOfItsOwnStep) {
    const struct {
        Stage stage;
        const char* name;
        // A pointer to the coordinator's getter lets the same checks run for each of the three
        // fields, each of which keeps its text apart.
        const std::string& (OnboardingCoordinator::*text)() const;
    } fields[] = {
        {Stage::shortcutPractice, "Shortcut practice field", &OnboardingCoordinator::shortcutPracticeText},
        {Stage::typing, "Type the practice sentences", &OnboardingCoordinator::typedText},
        {Stage::speaking, "Speak the practice sentences into this field", &OnboardingCoordinator::spokenText},
    };
    for (const auto& f : fields) {
        // Clears the texts left by the previous row, so that the exact comparison with "Kept
        // words" starts from an empty field.
        coordinator().resetPractice();
        show(f.stage);
        ASSERT_TRUE(editor()) << f.name;
        EXPECT_EQ(editor()->accessibleName(), QString::fromUtf8(f.name));
        editor()->insertPlainText(QStringLiteral("Kept words"));
        EXPECT_EQ((coordinator().*f.text)(), "Kept words") << f.name;

        // A late insertion after the flow moved on is dropped; the field shows the model again.
        coordinator().setStage(Stage::configuration);
        // The page of the old step is still on screen, so the text does reach the widget, as a
        // slow insertion would. Both checks follow without a wait: the model stays as it was and
        // the field is put back to it at once.
        editor()->insertPlainText(QStringLiteral(" and a late insertion"));
        EXPECT_EQ((coordinator().*f.text)(), "Kept words") << f.name;
        EXPECT_EQ(editor()->toPlainText(), QStringLiteral("Kept words")) << f.name;
    }
}

TEST_F(PracticeStepView, ReturnPressesTheDefaultActionOnlyOutsideThePracticeField) {
    // The shortcut step: nothing before a release, then on to the daily setup.
    show(Stage::shortcutPractice);
    // The focus is on Back on purpose: Return must run the step's default action and not press the
    // focused button. Before a release has been observed that action does nothing, so the stage
    // stays.
    pressReturn(button(QStringLiteral("Back")));
    EXPECT_EQ(coordinator().stage(), Stage::shortcutPractice);
    session().setShortcutPressObserved(true);
    session().setShortcutReleaseObserved(true);
    // In the field Return belongs to the text. The field was empty, so one line break is its whole
    // content, and the flow stays although the default action is now available.
    pressReturn(editor());
    EXPECT_EQ(coordinator().shortcutPracticeText(), "\n");
    EXPECT_EQ(coordinator().stage(), Stage::shortcutPractice);
    // With the same button focused as before, the flow now moves on to configuration. The observed
    // press and release make the difference.
    pressReturn(button(QStringLiteral("Back")));
    EXPECT_EQ(coordinator().stage(), Stage::configuration);
    EXPECT_EQ(m().preferences().onboardingLastStep(), 4);

    // Typing: a line break in the field, the submit once six words are there.
    show(Stage::typing);
    // Five words are one short of the limit, so the Return that follows must not submit.
    editor()->insertPlainText(QStringLiteral("one two three four five"));
    pressReturn(button(QStringLiteral("Back")));
    EXPECT_EQ(coordinator().stage(), Stage::typing);
    // This line break also separates "five" from "six" below; without it they would run together
    // and the count would stay at five.
    pressReturn(editor());
    editor()->insertPlainText(QStringLiteral("six"));
    EXPECT_EQ(coordinator().typedText(), "one two three four five\nsix");
    EXPECT_EQ(coordinator().stage(), Stage::typing);
    pressReturn(button(QStringLiteral("Back")));
    EXPECT_EQ(coordinator().stage(), Stage::speaking);
    EXPECT_EQ(m().preferences().onboardingLastStep(), 6);

    // Speaking and results have no default action.
    show(Stage::speaking);
    // A focused button is not pressed by Return either: had "Type again" reacted, the stage would
    // have left speaking.
    pressReturn(button(QStringLiteral("Type again")));
    EXPECT_EQ(coordinator().stage(), Stage::speaking);
    show(Stage::results);
    pressReturn(button(QStringLiteral("Restart comparison")));
    EXPECT_EQ(coordinator().stage(), Stage::results);

    // The tour's Return finishes the onboarding, never returns to the results.
    show(Stage::dashboard);
    // If Return pressed the focused button, the flow would go back to the results. It ends the
    // onboarding instead, and the saved step goes back to 0.
    pressReturn(button(QStringLiteral("Back to my result")));
    EXPECT_FALSE(coordinator().isPresented());
    EXPECT_EQ(m().preferences().onboardingLastStep(), 0);
}

TEST_F(PracticeStepView, TheSpeakingStepNamesTheEngineThatWroteTheTakeAndWaitsForTheReader) {
    coordinator().setStage(Stage::typing);
    coordinator().updateTypedText(OnboardingCoordinator::practiceText, wallClock->now());
    ASSERT_TRUE(coordinator().finishTyping(std::nullopt, wallClock->now()));
    QWidget& page = show(Stage::speaking);
    auto* banner = page.findChild<QWidget*>(QStringLiteral("speakingStatusBanner"));
    ASSERT_TRUE(banner);
    // Checked before the take exists, so that the later banner text can be put down to the
    // comparison.
    EXPECT_FALSE(banner->accessibleName().startsWith(QStringLiteral("Written by")));

    DictationResult take;
    take.id = Uuid::random();
    take.createdAt = wallClock->now();
    take.rawText = take.finalText = OnboardingCoordinator::practiceText;
    take.audioDurationSeconds = 9;
    take.speechModelID = "local.parakeet-mlx-0.6b-v2";
    take.cleanupModelID = "deterministic.local";
    // The comparison is made directly on the coordinator, without a history row or a state change,
    // so the page must follow the coordinator itself.
    ASSERT_TRUE(coordinator().makeComparison(take));
    // Said once, at the top of the step, where no window size scrolls it away.
    EXPECT_EQ(banner->accessibleName(),
              QStringLiteral("Written by Whisper, on this computer. Read it in the field below. When you are "
                             "ready, see how it compares with your typing."));
    // Nothing was typed or inserted into the editor here; the text of the take reaches the field
    // through the coordinator.
    EXPECT_EQ(editor()->toPlainText().toStdString(), OnboardingCoordinator::practiceText);
    EXPECT_EQ(coordinator().stage(), Stage::speaking);

    // The pointer is kept across the state changes below, so the button has to be enabled and
    // disabled in place, not rebuilt.
    QPushButton* next = button(QStringLiteral("See the comparison"));
    ASSERT_TRUE(next);
    EXPECT_TRUE(next->isEnabled());
    // While a take is under way the comparison may still change: the way on waits.
    m().dictation().showStateForTests(DictationState::arming());
    EXPECT_FALSE(next->isEnabled());
    // Canceling the new take leaves the earlier comparison valid, so the way on opens again
    // without another dictation.
    m().dictation().showStateForTests(DictationState::canceled());
    EXPECT_TRUE(next->isEnabled());
    next->click();
    EXPECT_EQ(coordinator().stage(), Stage::results);
    EXPECT_EQ(m().preferences().onboardingLastStep(), 7);
}

TEST_F(PracticeStepView, TheSubmitRefusalIsShownAndAnnouncedUnderTheField) {
    show(Stage::typing);
    // The spy needs the session, which show() has created by now, and must be attached before the
    // announcement to count it.
    QSignalSpy spoken(&session(), &OnboardingSession::practiceMessageAnnounced);
    // The button is disabled below six words; the refusal is what a forced submit gets.
    session().announcePracticeMessage(
        QStringLiteral("Type at least the first six words of the practice text before "
                       "continuing."));
    auto* label = page_->findChild<PracticeMessageLabel*>();
    ASSERT_TRUE(label);
    // isVisible() is true only when the parents are shown as well, so this relies on show() having
    // put the page on screen.
    EXPECT_TRUE(label->isVisible());
    // A screen reader must be given the same words as the eye.
    EXPECT_EQ(label->accessibleName(), label->text());
    EXPECT_EQ(spoken.count(), 1);
    // Clearing the message hides the label, so the step does not keep an empty or outdated line
    // under the field.
    session().setPracticeMessage(std::nullopt);
    EXPECT_FALSE(label->isVisible());
}

} // namespace
