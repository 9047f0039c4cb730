/*
 * Checks the onboarding flow first as plain rules, then as a live screen. The rule tests walk
 * tables of inputs through functions that turn a stage, a permission set or model ids into texts
 * and flags. The screen tests set a stage on the fixture's model, build an OnboardingScreen over
 * it and drive it with clicks, keys and a clock moved by hand, then read the result back from the
 * session, the preferences or the widgets. Whatever shapes the model, such as replaced services or
 * the storage mode, has to be set before make(), and the screen has to go before the model does.
 * The theme and Qt's message handler belong to the whole process, so tests that change them put
 * them back.
 */
#include "ui/onboarding/OnboardingFrame.h"
#include "ui/onboarding/OnboardingHeader.h"
#include "ui/onboarding/OnboardingLogic.h"
#include "ui/onboarding/OnboardingScreen.h"
#include "ui/onboarding/OnboardingSession.h"
#include "ui/onboarding/OnboardingSteps.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QPointer>
#include <QTest>

#include "app/AppModelFixture.h"
#include "app/ModifierShortcutMonitor.h"
#include "app/OnboardingCoordinator.h"
#include "ui/components/Buttons.h"
#include "ui/components/FlowingChips.h"
#include "ui/components/PageComponents.h"
#include "ui/components/Theme.h"
#include "ui/onboarding/PracticeWidgets.h"

using namespace tolvane;
using namespace tolvane::ui;
using namespace tolvane::ui::onboarding;
using tolvane::testing::AppModelFixture;
using std::chrono::milliseconds;
using std::chrono::seconds;

namespace {

constexpr auto welcome = OnboardingStage::welcome;
constexpr auto interview = OnboardingStage::interview;
constexpr auto permissions = OnboardingStage::permissions;
constexpr auto shortcutPractice = OnboardingStage::shortcutPractice;
constexpr auto configuration = OnboardingStage::configuration;
constexpr auto typing = OnboardingStage::typing;
constexpr auto speaking = OnboardingStage::speaking;
constexpr auto results = OnboardingStage::results;
constexpr auto dashboard = OnboardingStage::dashboard;

// ---- Plain rules ----

TEST(OnboardingRail, EveryStageNamesItsStepAndFillsItsChapter) {
    // The arrays hold one entry per chapter in the order of OnboardingChapter's values, because
    // the loop casts its index to the enum. Reordering the chapters means reordering each row.
    struct Case {
        OnboardingStage stage;
        const char* title;
        const char* caption;
        std::array<double, 4> fills;
        std::array<const char*, 4> names;
    };
    // A chapter fills as its own steps are reached and keeps 1 afterwards. Set up has two steps
    // and reads 0.25 on the shortcut step, then 1 on the configuration step. A full chapter is not
    // yet a finished one: on the second step Start is at 1 but still says "current", and it turns
    // to "done" only when the third step opens the next chapter. A chapter not reached yet is
    // named without a suffix.
    const Case cases[] = {
        {welcome, "Welcome", "Step 1 of 9", {0.25, 0, 0, 0}, {"Start, current", "Access", "Set up", "Learn"}},
        {interview, "About you", "Step 2 of 9", {1, 0, 0, 0}, {"Start, current", "Access", "Set up", "Learn"}},
        {permissions, "Allow access", "Step 3 of 9", {1, 0.5, 0, 0}, {"Start, done", "Access, current", "Set up", "Learn"}},
        {shortcutPractice, "Learn the shortcut", "Step 4 of 9", {1, 1, 0.25, 0},
         {"Start, done", "Access, done", "Set up, current", "Learn"}},
        {configuration, "Choose your setup", "Step 5 of 9", {1, 1, 1, 0},
         {"Start, done", "Access, done", "Set up, current", "Learn"}},
        {typing, "Measure typing", "Step 6 of 9", {1, 1, 1, 0.25},
         {"Start, done", "Access, done", "Set up, done", "Learn, current"}},
        {speaking, "Try speaking", "Step 7 of 9", {1, 1, 1, 0.5},
         {"Start, done", "Access, done", "Set up, done", "Learn, current"}},
        {results, "See the difference", "Step 8 of 9", {1, 1, 1, 0.75},
         {"Start, done", "Access, done", "Set up, done", "Learn, current"}},
        {dashboard, "Know your workbench", "Step 9 of 9", {1, 1, 1, 1},
         {"Start, done", "Access, done", "Set up, done", "Learn, current"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(stageShortTitle(c.stage), QString::fromUtf8(c.title));
        EXPECT_EQ(stepCaption(c.stage), QString::fromUtf8(c.caption));
        for (int k = 0; k < 4; ++k) {
            const auto chapter = static_cast<OnboardingChapter>(k);
            // The fractions compare exactly up to rounding, and the streamed title and index tell
            // which row and chapter failed, since both loops share this one line.
            EXPECT_DOUBLE_EQ(chapterFillFraction(chapter, c.stage), c.fills[static_cast<std::size_t>(k)])
                << c.title << " chapter " << k;
            EXPECT_EQ(pillAccessibleName(chapter, c.stage), QString::fromUtf8(c.names[static_cast<std::size_t>(k)]));
        }
    }
}

// At most one notice shows. A startup issue wins even when a dictation notice is waiting, and the
// dictation's is held back while permissions are missing, so the row with granted set to false
// yields no notice at all.
TEST(OnboardingNotice, TheModelsNoticeComesFirstAndTheDictationsWaitsForThePermissions) {
    using S = FrameNotice::Source;
    const std::optional<std::string> none;
    // Both texts are startup issues, but only the unreadable history can be tried again. The
    // memory-only message gets no retry, so the offer depends on which issue it is and not just on
    // the source.
    const std::string unreadable = "Local history could not be read: the keyring is locked.";
    const std::string memoryOnly = "Local storage could not open. This session is using temporary memory only.";
    const std::string dictation = "Microphone unavailable.";
    struct Case {
        std::optional<std::string> issue;
        bool granted;
        std::optional<std::string> dictation;
        std::optional<S> source;
        bool retry;
    };
    const Case cases[] = {
        {unreadable, true, dictation, S::startupIssue, true},
        {memoryOnly, true, dictation, S::startupIssue, false},
        {none, true, dictation, S::dictationNotice, false},
        {none, false, dictation, std::nullopt, false},
        {none, true, none, std::nullopt, false},
    };
    for (const Case& c : cases) {
        const auto notice = chooseNotice(c.issue, c.granted, c.dictation);
        // This stops the test on a mismatch, so the dereferences below never meet an empty
        // optional. Rows that expect no notice end at the continue, and their retry value is not
        // looked at.
        ASSERT_EQ(notice.has_value(), c.source.has_value());
        if (!notice)
            continue;
        EXPECT_EQ(notice->source, *c.source);
        EXPECT_EQ(notice->offersRetry, c.retry) << notice->message.toStdString();
    }
}

// The view guides to the first missing permission in a fixed order: microphone, accessibility,
// input monitoring, and then speech recognition if the engine is the on-device one. Assets come
// after the permissions, and the restart after the assets.
TEST(PermissionsStepRules, OneBlockAtATimeAndTheForwardButtonFollowsTheSetup) {
    const auto g = PermissionState::granted;
    const auto d = PermissionState::denied;
    const auto n = PermissionState::notDetermined;
    using K = PermissionKind;
    struct Case {
        const char* what;
        PermissionInputs in;
        std::optional<K> guided;
        // Empty means that no banner may show. A value is compared as the banner's whole text.
        std::optional<const char*> banner; // text
        bool restartNotice;
        const char* primary;
        bool enabled;
    };
    // The arguments follow the field order of PermissionInputs, which is filled by position. Four
    // of the flags are neighbouring bools, so a swapped pair would still compile and only change
    // what a row means.
    auto inputs = [](PermissionState mic, PermissionState ax, PermissionState im, PermissionState sr, bool onDevice,
                     bool available = false, bool installing = false, bool whileRunning = false,
                     std::optional<std::string> status = std::nullopt) {
        return PermissionInputs{mic, ax, im, sr, onDevice, available, installing, whileRunning, std::move(status)};
    };
    // The "revoked" row shows that guidance goes by order and not by progress: input monitoring
    // and speech are granted, yet the denied accessibility is what it returns to. In "install
    // failed" the permissions came during this run, but the assets are still missing, so the
    // banner holds the forward button disabled and no restart is offered.
    const Case cases[] = {
        {"nothing", inputs(n, n, n, n, false), K::microphone, std::nullopt, false, "Waiting for permissions", false},
        {"microphone", inputs(g, d, n, n, false), K::accessibility, std::nullopt, false, "Waiting for permissions", false},
        {"revoked", inputs(g, d, g, g, false), K::accessibility, std::nullopt, false, "Waiting for permissions", false},
        {"two", inputs(g, g, n, n, false), K::inputMonitoring, std::nullopt, false, "Waiting for permissions", false},
        {"cloud engine", inputs(g, g, g, n, false), std::nullopt, std::nullopt, false, "Show me the shortcut", true},
        {"during this run", inputs(g, g, g, n, false, false, false, true), std::nullopt, std::nullopt, true,
         "Restart to finish setup", true},
        {"on-device, no speech", inputs(g, g, g, d, true), K::speechRecognition, std::nullopt, false,
         "Waiting for permissions", false},
        {"assets missing", inputs(g, g, g, g, true), std::nullopt,
         "The English speech assets still need to be installed once.", false, "Waiting for permissions", false},
        {"downloading", inputs(g, g, g, g, true, false, true, false, "Downloading Apple English assets\u2026"),
         std::nullopt, "Downloading Apple English assets\u2026", false, "Waiting for permissions", false},
        {"install failed", inputs(g, g, g, g, true, false, false, true, "Apple Speech assets could not install: disk"),
         std::nullopt, "Apple Speech assets could not install: disk", false, "Waiting for permissions", false},
        {"on-device ready", inputs(g, g, g, g, true, true), std::nullopt, std::nullopt, false, "Show me the shortcut",
         true},
    };
    for (const Case& c : cases) {
        const PermissionsView view = permissionsView(c.in);
        EXPECT_EQ(view.guided, c.guided) << c.what;
        // Both sides must agree on having a banner before the expected text is dereferenced inside
        // the branch.
        ASSERT_EQ(view.banner.has_value(), c.banner.has_value()) << c.what;
        if (view.banner) {
            EXPECT_EQ(view.banner->text, QString::fromUtf8(*c.banner)) << c.what;
            // The title is derived from the input and not from a column of its own: while an
            // install runs the button cancels it, otherwise it starts one, also after a failed
            // attempt.
            EXPECT_EQ(view.banner->buttonTitle, c.in.installingAssets ? "Cancel" : "Install assets") << c.what;
        }
        EXPECT_EQ(view.showsRestartNotice, c.restartNotice) << c.what;
        EXPECT_EQ(view.primaryTitle, QString::fromUtf8(c.primary)) << c.what;
        EXPECT_EQ(view.primaryEnabled, c.enabled) << c.what;
    }
    EXPECT_EQ(permissionBlockTexts(K::speechRecognition).stepTitle, "Enable PocketSphinx speech");
    // The aside lists them in the order the step guides through them.
    std::vector<K> listed;
    for (const SummaryRow& row : permissionSummaryRows())
        listed.push_back(row.kind);
    // Speech recognition is not in this list. Its row comes from speechSummaryRow(), so code that
    // needs all four rows has to add it.
    EXPECT_EQ(listed, (std::vector<K>{K::microphone, K::accessibility, K::inputMonitoring}));
    // The argument says whether the fourth permission, the speech one, is part of the text.
    // Without it the desktop is named as the one in control of them all.
    EXPECT_TRUE(permissionsSubtitle(false).startsWith("Your desktop controls these permissions."));
    EXPECT_TRUE(permissionsSubtitle(true).contains("Your desktop controls the first three of these permissions, and this app the fourth."));
    // back() is the input monitoring row, as the order checked above shows. The accessible name
    // joins the row's title, its detail and its state into three sentences.
    EXPECT_EQ(summaryRowAccessibleName(permissionSummaryRows().back(), SummaryState::notYetAllowed),
              "Keyboard access. Knows when the shortcut is held. Not yet allowed.");
}

// The aside says of each permission what is true for the engine in use: PocketSphinx's, which
// Tolvane asks for only when PocketSphinx is the engine, is never "not yet allowed" under another.
TEST(PermissionsStepRules, TheAsideSaysWhatIsAskedOfTheEngineInUse) {
    using K = PermissionKind;
    using S = SummaryState;
    const auto g = PermissionState::granted;
    const auto n = PermissionState::notDetermined;
    const auto d = PermissionState::denied;
    struct Case {
        const char* what;
        K kind;
        PermissionInputs in;
        S state;
    };
    // The inputs are positional: microphone, accessibility, input monitoring, speech, then whether
    // the engine is on-device. With that fifth value false, a speech permission that was declined
    // and one never requested both read as notAsked, while one granted earlier still reads as
    // allowed. The last row shows that the exemption is for speech alone.
    const Case cases[] = {
        {"Whisper, PocketSphinx never asked", K::speechRecognition, {g, g, g, n, false, false, false, false, {}}, S::notAsked},
        {"Whisper, PocketSphinx once declined", K::speechRecognition, {g, g, g, d, false, false, false, false, {}}, S::notAsked},
        {"Whisper, PocketSphinx allowed before", K::speechRecognition, {g, g, g, g, false, false, false, false, {}}, S::allowed},
        {"PocketSphinx, not yet asked", K::speechRecognition, {g, g, g, n, true, false, false, false, {}}, S::notYetAllowed},
        {"PocketSphinx, allowed", K::speechRecognition, {g, g, g, g, true, false, false, false, {}}, S::allowed},
        // Every engine needs the keyboard.
        {"Whisper, keyboard not allowed", K::inputMonitoring, {g, g, n, n, false, false, false, false, {}}, S::notYetAllowed},
    };
    for (const Case& c : cases)
        EXPECT_EQ(summaryRowState(c.kind, c.in), c.state) << c.what;
    // The notAsked state is spelled out as "Not needed by your speech engine", so a screen reader
    // does not announce it as something still to be done.
    EXPECT_EQ(summaryRowAccessibleName(speechSummaryRow(), S::notAsked),
              "PocketSphinx speech. Recognizes speech on this computer, when it is your engine. Not needed by "
              "your speech engine.");
}

// The row shown once nothing is left to guide agrees with the aside (which calls PocketSphinx's
// permission not needed under another engine) and with the button under it: the way on it names is
// the one the button takes.
TEST(PermissionsStepRules, TheCompleteRowAgreesWithTheAsideAndTheButton) {
    const auto g = PermissionState::granted;
    const auto n = PermissionState::notDetermined;
    struct Case {
        const char* what;
        PermissionInputs in;
        const char* title;
        const char* says;       // a sentence the detail must hold
        const char* neverSays;  // one it must not
    };
    // Each row has nothing left to guide, so the title stays the same and only the detail changes.
    // With assets missing the detail points to the install below and must not promise the shortcut
    // step, because the forward button is disabled then.
    const Case cases[] = {
        {"speech not asked", {g, g, g, n, false, false, false, false, {}}, "Permissions complete",
         "Continue to meet your shortcut.", "Restart"},
        {"every row", {g, g, g, g, false, false, false, false, {}}, "Permissions complete",
         "Continue to meet your shortcut.", "Restart"},
        // The notice and the button under the row ask for the restart; the row does not say it again.
        {"granted during this run", {g, g, g, n, false, false, false, true, {}}, "Permissions complete",
         "Tolvane detected every required permission.", "Restart"},
        {"assets missing", {g, g, g, g, true, false, false, false, {}}, "Permissions complete",
         "Install the speech assets below", "Continue to meet your shortcut."},
    };
    for (const Case& c : cases) {
        const PermissionsView view = permissionsView(c.in);
        // The complete texts have a meaning only when no permission is being guided, so a row that
        // breaks this ends the test before the texts are compared.
        ASSERT_FALSE(view.guided.has_value()) << c.what;
        EXPECT_EQ(view.completeTitle, QString::fromUtf8(c.title)) << c.what;
        EXPECT_TRUE(view.completeDetail.contains(QString::fromUtf8(c.says))) << c.what << ": "
                                                                             << view.completeDetail.toStdString();
        EXPECT_FALSE(view.completeDetail.contains(QString::fromUtf8(c.neverSays))) << c.what;
    }
}

// Stored ids can name models that no longer exist, and the summary must still show a usable name
// for each.
TEST(DailySetupRules, UnknownModelsFallBackAndMediumReadsAsRefine) {
    struct Case {
        std::string speech;
        std::string editor;
        std::vector<std::string> fallbacks;
        const char* speechName;
        const char* editorName;
        const char* fallback;
        bool localNote;
    };
    // In the second row the unknown speech id reads as Universal Streaming and the unknown editor
    // as Built-in cleanup. Its fallback list is searched past "gone.one" to the first id that is
    // known, which gives Flux. An empty list gives the text for no selection.
    const Case cases[] = {
        {"apple.speech-transcriber",
         "deterministic.local",
         {},
         "PocketSphinx",
         "Built-in cleanup",
         "No fallback selected",
         true},
        {"gone.model",
         "gone.editor",
         {"gone.one", "deepgram.flux"},
         "Universal Streaming",
         "Built-in cleanup",
         "Flux",
         true},
        {"assemblyai.streaming",
         "cloud.fast-primary",
         {"apple.speech-transcriber"},
         "Universal Streaming",
         "AI Cleanup (Tolvane cloud)",
         "PocketSphinx",
         true},
    };
    for (const Case& c : cases) {
        const DailySetupTexts texts = dailySetupTexts(c.speech, c.editor, c.fallbacks);
        EXPECT_EQ(texts.speechEngine, QString::fromUtf8(c.speechName));
        EXPECT_EQ(texts.cleanup, QString::fromUtf8(c.editorName));
        EXPECT_EQ(texts.fallback, QString::fromUtf8(c.fallback));
        // The second argument says that a polish service is available. With one, each of these
        // editors has a note about its levels, the unknown one included.
        EXPECT_EQ(!cleanupLevelsNote(c.editor, true).isEmpty(), c.localNote);
    }
    // A stored medium level is displayed under the name Refine, and its description is that of
    // Refine too, so both texts have to change together.
    EXPECT_EQ(levelDisplayName(shownLevel(CleanupLevel::medium)), "Refine");
    EXPECT_EQ(polishLevelDescription(CleanupLevel::medium),
              "Refines grammar, clarity, structure, and flow while preserving meaning.");
}

// ---- The screen over a real model ----

QPushButton* buttonTitled(QWidget* root, const QString& title) {
    // Hidden buttons are passed over, so a title that exists on a widget not shown does not count
    // as offered. The result is null when nothing matches, and callers assert on it before
    // clicking.
    for (QPushButton* button : root->findChildren<QPushButton*>())
        if (button->text() == title && button->isVisible())
            return button;
    return nullptr;
}

// Holds one screen over the fixture's model. Tests call show() to open a step, after() to let a
// delay pass, and reset the screen themselves when they loop over several cases.
class OnboardingScreenTest : public AppModelFixture {
public:
    // The stage is set before the screen is built, so the screen opens on that step instead of
    // moving to it. Without an argument the model's current stage stands. The screen gets the
    // fixture's sleeps, which is why its delays pass only when after() moves the clock.
    OnboardingScreen& show(std::optional<OnboardingStage> stage = std::nullopt) {
        if (stage)
            m().onboarding().setStage(*stage);
        screen = std::make_unique<OnboardingScreen>(m(), time.sleeps);
        screen->resize(980, 680);
        screen->show();
        settle();
        return *screen;
    }
    OnboardingSession& session() { return screen->session(); }
    // Moving the clock makes a delay due, and settling lets its effects reach the widgets, so
    // checks that follow see the finished state.
    void after(milliseconds span) {
        time.advance(span);
        settle();
    }
    // The key goes to the widget that has the focus, as a real one would. The screen itself is the
    // target only when nothing is focused.
    void pressReturn() {
        QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : screen.get();
        QTest::keyClick(target, Qt::Key_Return);
        settle();
    }

    // The screen is destroyed while the model it was built over still exists. Objects handed to
    // deleteLater() would otherwise wait for an event loop, so their deletions are carried out
    // here and cannot spill into the next test.
    void TearDown() override {
        screen.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    std::unique_ptr<OnboardingScreen> screen;
};

TEST_F(OnboardingScreenTest, FocusFollowsTheLastStageEnteredAfter180Milliseconds) {
    show(shortcutPractice);
    // One millisecond short of the delay, so the check proves that focus waits, and the single
    // millisecond after it proves when it comes.
    after(milliseconds(179));
    EXPECT_FALSE(session().focusedField().has_value());
    after(milliseconds(1));
    EXPECT_EQ(session().focusedField(), PracticeField::shortcut);

    // Rapid hops: only the last stage's field is focused, once its own delay has passed.
    session().moveTo(configuration);
    // The first hop is cut off at 100 ms, before its own 180 ms are over. After the next 100 ms,
    // 200 ms have passed since that hop but only 100 since the typing step was entered, so a timer
    // left over from the earlier stage would show up here. The last 80 ms complete the typing
    // step's own delay.
    after(milliseconds(100));
    session().moveTo(typing);
    after(milliseconds(100));
    // The shortcut field went with its step; the typing field is not focused before its delay.
    EXPECT_NE(session().focusedField(), PracticeField::typing);
    after(milliseconds(80));
    EXPECT_EQ(session().focusedField(), PracticeField::typing);
    // The configuration step has no practice field, so even after the full delay nothing is
    // focused, and the typing field does not linger as the focused one.
    session().moveTo(configuration);
    after(milliseconds(180));
    EXPECT_FALSE(session().focusedField().has_value());
}

// The timer belongs to one visit of the practice step: it starts on entry, ends on leaving, and an
// observed release stops it for good.
TEST_F(OnboardingScreenTest, StuckPanelAfterTwelveSecondsUnlessReleasedOrLeft) {
    struct Case {
        const char* what;
        std::function<void(OnboardingScreenTest&)> during; // after 5 s
        // How far the action itself moves the clock. It must equal the time spent in the lambda,
        // because it is subtracted below to land on 12 s.
        seconds duringTakes;
        bool stuckAt12;
        bool stuckAt20;
    };
    // In the last row the step is left at 5 s and entered again at 8 s, which starts a new count
    // of twelve seconds. At 12 s only 4 of them have passed, so no panel shows, and at 20 s all 12
    // have, so it does. The press flag on its own does not stop the count, only the release does.
    const Case cases[] = {
        {"nothing happens", [](OnboardingScreenTest&) {}, seconds(0), true, true},
        {"held, never released", [](OnboardingScreenTest& t) { t.session().setShortcutPressObserved(true); },
         seconds(0), true, true},
        {"released early",
         [](OnboardingScreenTest& t) {
             t.session().setShortcutPressObserved(true);
             t.session().setShortcutReleaseObserved(true);
         },
         seconds(0), false, false},
        {"left at 5 s, back at 8 s",
         [](OnboardingScreenTest& t) {
             t.session().moveTo(configuration);
             t.after(seconds(3));
             t.session().moveTo(shortcutPractice);
         },
         seconds(3), false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        show(shortcutPractice);
        after(seconds(5));
        c.during(*this);
        // Brings the total to 12 s whatever the action took: 5 + 0 + 7 for the first rows, 5 + 3 +
        // 4 for the one that leaves and returns.
        after(seconds(12) - seconds(5) - c.duringTakes);
        EXPECT_EQ(session().shortcutStuck(), c.stuckAt12);
        after(seconds(8));
        EXPECT_EQ(session().shortcutStuck(), c.stuckAt20);
        // The old screen goes and the model is moved off the practice step, so the next row enters
        // it afresh with nothing left from this one.
        screen.reset();
        m().onboarding().setStage(welcome);
    }
}

TEST_F(OnboardingScreenTest, SkippingDuringEitherWaitEndsTheFlowAndNothingFiresLater) {
    show(shortcutPractice);
    // At 50 ms both waits are still open, the 180 ms for the focus and the 12 s for the help
    // panel.
    after(milliseconds(50));
    QPointer<OnboardingScreen> guard(screen.get());
    QTest::mouseClick(screen->header()->skipButton(), Qt::LeftButton);
    EXPECT_FALSE(m().onboarding().isPresented());
    screen.reset(); // as the dashboard discards it
    // Longer than both waits, so a callback still pending from either one would come due here,
    // with the screen already destroyed.
    after(seconds(13));
    EXPECT_FALSE(guard);
}

TEST_F(OnboardingScreenTest, ReturnTakesEachOfTheFirstStepsForward) {
    struct Case {
        OnboardingStage from;
        OnboardingStage to;
    };
    // The practice step is absent because it needs a shortcut press and not Return. The
    // permissions row depends on the fixture's permissions counting as granted, since the forward
    // button is disabled otherwise.
    for (const Case& c : {Case{welcome, interview}, Case{interview, permissions}, Case{permissions, shortcutPractice},
                          Case{configuration, typing}}) {
        show(c.from);
        screen->activateWindow();
        // QApplication reports a focus widget only for the active window, so without this wait
        // Return could go to the screen instead of the step's button.
        ASSERT_TRUE(QTest::qWaitForWindowActive(screen.get()));
        pressReturn();
        EXPECT_EQ(m().onboarding().stage(), c.to) << static_cast<int>(c.from);
        // The step is stored as the stage's integer value. Renumbering the stages would make a
        // stored value point to a different step.
        EXPECT_EQ(m().preferences().onboardingLastStep(), static_cast<int>(c.to));
        screen.reset();
    }
}

TEST_F(OnboardingScreenTest, ChipsAreStoredAtOnce) {
    show(interview);
    // Looks a chip up by its label at the time of each click, so no pointer is kept between
    // clicks. It returns null if no chip has the label.
    auto chip = [this](const QString& label) {
        for (Chip* c : screen->findChildren<Chip*>())
            if (c->item() == label)
                return c;
        return static_cast<Chip*>(nullptr);
    };
    // The referral source is a single choice: the second click replaces the first, and clicking
    // the chosen chip again clears the stored value entirely.
    for (const char* label : {"Search", "YouTube"})
        QTest::mouseClick(chip(QString::fromUtf8(label)), Qt::LeftButton);
    EXPECT_EQ(m().preferences().onboardingReferralSource(), "YouTube");
    QTest::mouseClick(chip(QStringLiteral("YouTube")), Qt::LeftButton);
    EXPECT_FALSE(m().preferences().onboardingReferralSource().has_value());
    // Writing contexts are independent toggles. Notes goes on, Email goes on, Notes goes off
    // again, which leaves Email alone in the stored list.
    for (const char* label : {"Notes", "Email", "Notes"})
        QTest::mouseClick(chip(QString::fromUtf8(label)), Qt::LeftButton);
    EXPECT_EQ(m().preferences().onboardingWritingContexts(), std::vector<std::string>{"Email"});
    EXPECT_TRUE(chip(QStringLiteral("Email"))->isSelected());
}

// Puts the default theme back on leaving the scope, also when a failed ASSERT returns early. The
// theme is shared by the whole process, so reduced motion would otherwise carry over into later
// tests.
struct ThemeReset {
    ~ThemeReset() { Theme::instance().apply({}); }
};

TEST_F(OnboardingScreenTest, AChipsSelectionEasesInUnlessMotionIsReduced) {
    ThemeReset reset;
    for (const bool reduceMotion : {false, true}) {
        SCOPED_TRACE(reduceMotion ? "reduce motion" : "motion");
        // The third flag is reduced motion. It is applied before the screen is built, so the chips
        // start out under it.
        Theme::instance().apply({false, false, reduceMotion});
        show(interview);
        Chip* email = nullptr;
        for (Chip* c : screen->findChildren<Chip*>())
            if (c->item() == QStringLiteral("Email"))
                email = c;
        ASSERT_NE(email, nullptr);
        email->click();
        EXPECT_TRUE(email->isSelected()); // the answer and its announcement come at once
        // Read right after the click, before the event loop runs again: the animated blend cannot
        // have arrived yet, while the reduced one has to be at its end already.
        if (reduceMotion)
            EXPECT_DOUBLE_EQ(email->selectionBlend(), 1.0);
        else
            EXPECT_LT(email->selectionBlend(), 1.0);
        // Waits on the real event loop until the blend arrives, so this part does not depend on
        // the fixture's clock. The second click takes the chip off again and the blend has to
        // return all the way to 0.
        QTRY_COMPARE(email->selectionBlend(), 1.0);
        email->click();
        QTRY_COMPARE(email->selectionBlend(), 0.0);
        screen.reset();
    }
}

TEST_F(OnboardingScreenTest, TheTroubleshootingPanelSlidesInUnlessMotionIsReduced) {
    ThemeReset reset;
    for (const bool reduceMotion : {false, true}) {
        SCOPED_TRACE(reduceMotion ? "reduce motion" : "motion");
        Theme::instance().apply({false, false, reduceMotion});
        show(shortcutPractice);
        session().setShortcutStuck(true); // as the timer does after 12 s
        // Found by object name, so renaming the panel in the step breaks this lookup without a
        // compile error.
        auto* panel = screen->findChild<QWidget*>(QStringLiteral("shortcutTroubleshooting"));
        ASSERT_NE(panel, nullptr);
        // Under reduced motion no effect is attached at all, not even one that is already
        // finished. With motion the effect must be the sliding one and must still be on its way.
        if (reduceMotion) {
            EXPECT_EQ(panel->graphicsEffect(), nullptr);
        } else {
            auto* slide = qobject_cast<SlideInEffect*>(panel->graphicsEffect());
            ASSERT_NE(slide, nullptr);
            EXPECT_LT(slide->progress(), 1.0);
        }
        // Arrived: drawn in place, fully opaque, with nothing between it and the screen.
        QTRY_COMPARE(panel->graphicsEffect(), static_cast<QGraphicsEffect*>(nullptr));
        settle();
        EXPECT_TRUE(panel->isVisible());
        screen.reset();
        m().onboarding().setStage(welcome);
    }
}

TEST_F(OnboardingScreenTest, PermissionsWaitThenOfferARestartThatQuitsOnlyOnceTheCopyRuns) {
    int quits = 0;
    std::optional<std::string> spawnFailure = "No such file or directory. Quit Tolvane and open it again.";
    // The callbacks hold the two locals by reference. That lets the test change what a restart
    // does after the model is built: clearing spawnFailure later turns the same callback from
    // failing to succeeding.
    adjustServices = [&](AppModelServices& services) {
        services.spawnRelaunchedCopy = [&] {
            if (spawnFailure)
                throw Error(*spawnFailure);
        };
        services.quitApplication = [&] { ++quits; };
    };
    // The model has to start without permissions, because a restart is offered only for those
    // granted while it runs. The probe is therefore set before make().
    permissionProbe->setAll(PermissionState::notDetermined);
    make();
    // A cloud engine needs no on-device speech assets, so once the permissions are granted only
    // the restart remains between the user and the next step.
    m().preferences().setSpeechModelID("assemblyai.streaming");
    show(permissions);
    QPushButton* waiting = buttonTitled(screen.get(), QStringLiteral("Waiting for permissions"));
    ASSERT_NE(waiting, nullptr);
    EXPECT_FALSE(waiting->isEnabled());
    // The microphone comes first; on Linux its row opens the sound settings.
    EXPECT_NE(buttonTitled(screen.get(), QStringLiteral("Open Sound settings")), nullptr);
    // With a cloud engine chosen the aside still counts what Settings lists: four, PocketSphinx's too.
    const auto shows = [&](const QString& text) {
        // The text has to match a whole label, and isVisibleTo() leaves out labels hidden inside
        // the screen.
        const auto labels = screen->findChildren<QLabel*>();
        return std::any_of(labels.begin(), labels.end(), [&](const QLabel* label) {
            return label->text() == text && label->isVisibleTo(screen.get());
        });
    };
    EXPECT_TRUE(shows(QStringLiteral("Four permissions, four narrow jobs")));
    EXPECT_TRUE(shows(QStringLiteral("PocketSphinx speech")));
    // Only what the program can keep from dictation is promised: Chromium shows its page fields,
    // passwords included, to no accessibility client unless a screen reader is on or its own
    // accessibility is (the README names the flag that turns it on).
    EXPECT_TRUE(shows(QStringLiteral(
        "Fields a program marks as secret, such as passwords, are blocked wherever the program shows them to "
        "Tolvane: Chrome and apps built on it show theirs only while a screen reader or their own accessibility "
        "is on. Screenshots and whole-window capture are never part of dictation.")));

    permissionProbe->setAll(PermissionState::granted);
    // The grant is not seen at once. The model has to notice the changed probe, so the test runs
    // until it does before it looks for the button.
    ASSERT_TRUE(runUntil([&] { return m().background().permissionsGrantedWhileRunning(); }));
    QPushButton* restart = buttonTitled(screen.get(), QStringLiteral("Restart to finish setup"));
    ASSERT_NE(restart, nullptr);
    ASSERT_TRUE(restart->isEnabled());

    // The copy fails to start, so the running application must not quit, or the user would be left
    // with none. The notice is a fixed opening followed by the text of the thrown error.
    QTest::mouseClick(restart, Qt::LeftButton);
    settle();
    EXPECT_EQ(quits, 0);
    EXPECT_EQ(notice(), "Tolvane could not restart itself: No such file or directory. Quit Tolvane and open it again.");
    ASSERT_NE(screen->noticeBar(), nullptr);

    spawnFailure.reset();
    // The same button works for a second attempt, and this time the quit follows the successful
    // start exactly once. The stage stays on permissions, so restarting does not count as passing
    // the step.
    QTest::mouseClick(restart, Qt::LeftButton);
    settle();
    EXPECT_EQ(quits, 1);
    EXPECT_EQ(m().onboarding().stage(), permissions);
}

TEST_F(OnboardingScreenTest, PickingTheEverydayKeySwapsLanesAndReconfiguresTheMonitor) {
    // A Cleanup that runs Refine, so the stored medium level reads as Refine.
    m().preferences().setCleanupModelID("cloud.fast-primary");
    m().preferences().setCleanupLevel(CleanupLevel::medium);
    show(configuration);
    // The swap needs this starting point: the key picked below has to be the one the other lane
    // holds. If the defaults change, the test ends here instead of checking something else.
    ASSERT_EQ(m().preferences().shortcut(), ModifierShortcut::function);
    ASSERT_EQ(m().preferences().ultraShortcut(), ModifierShortcut::control);
    // The pickers are told apart by position, the everyday key first and the polish strength
    // second. Adding a combo box to the step changes these indexes.
    auto pickers = screen->findChildren<QComboBox*>();
    ASSERT_EQ(pickers.size(), 2);
    EXPECT_EQ(pickers[1]->currentText(), "Refine");

    QComboBox* shortcut = pickers[0];
    shortcut->setCurrentIndex(1);
    // Qt emits activated only for a choice made by the user, not for setCurrentIndex(), so the
    // test sends it by hand to stand for the pick.
    emit shortcut->activated(1); // "Hold Left Ctrl"
    settle();
    // Picking the key of the other lane trades the two, so the lanes never end up on the same key:
    // function and control become control and function. The running monitor has to follow, not
    // just the stored preference.
    EXPECT_EQ(m().preferences().shortcut(), ModifierShortcut::control);
    EXPECT_EQ(m().preferences().ultraShortcut(), ModifierShortcut::function);
    EXPECT_EQ(m().shortcutMonitor().shortcuts().at(ShortcutLane::everyday), ModifierShortcut::control);
    EXPECT_EQ(notice(), "");

    // From here on the faked keyboard refuses this key. Going back to it runs the same path as the
    // first pick, but now the reason has to reach the user in the notice bar.
    keys->functionKeyUnavailable = "This keyboard has no Right Ctrl key.";
    shortcut->setCurrentIndex(0);
    emit shortcut->activated(0); // "Hold Right Ctrl", which this keyboard lacks
    settle();
    EXPECT_EQ(notice(), "This keyboard has no Right Ctrl key.");
    ASSERT_NE(screen->noticeBar(), nullptr);
}

TEST_F(OnboardingScreenTest, TryAgainForgetsKeyFailuresOnlyForAKeyringVault) {
    for (const bool inMemory : {false, true}) {
        SCOPED_TRACE(inMemory ? "in memory" : "keyring");
        // The kind of vault is decided when the model is built, so this has to come before make().
        storeInMemory = inMemory;
        make();
        show(welcome);
        // Taken after the screen is up, so reads made while starting do not count toward the
        // comparison at the end.
        const int readsBefore = secrets->findCalls;
        // The user cancelled the keyring's unlock prompt: the vault remembers the refusal.
        secrets->findStatuses.assign(3, SecretStatus::userCanceled);
        // This message is one that chooseNotice() offers a retry for, which is what gives the
        // notice bar its action button.
        m().setStartupIssue("Local history could not be read: the keyring is locked.");
        settle();
        ASSERT_NE(screen->noticeBar(), nullptr);
        ASSERT_NE(screen->noticeBar()->actionButton(), nullptr);
        EXPECT_EQ(screen->noticeBar()->actionButton()->text(), "Try again");
        // The refusals are withdrawn before the click, so the retry finds a store that answers and
        // the notice can clear.
        secrets->findStatuses.clear();
        QTest::mouseClick(screen->noticeBar()->actionButton(), Qt::LeftButton);
        settle();
        EXPECT_EQ(notice(), "");
        EXPECT_EQ(screen->noticeBar(), nullptr);
        // Only a keyring vault goes back to the secret store; memory keys never came from it.
        if (inMemory) {
            // Trying again clears the notice here too, but without a single further lookup in the
            // secret store.
            EXPECT_EQ(secrets->findCalls, readsBefore);
        }
        screen.reset();
    }
}

} // namespace

namespace {

// The messages live in a function static because Qt takes the handler as a plain function pointer,
// so the lambda cannot capture a local list.
std::vector<std::string>& capturedWarnings() {
    static std::vector<std::string> warnings;
    return warnings;
}

} // namespace

// The chapter label fades in on a spring that overshoots its end; the opacity it paints with
// must not (Qt warns "QColor::setAlphaF: invalid value" on every frame past 1).
TEST(ChapterPillMotion, ALabelFadingInOnTheSpringNeverPaintsPastFullOpacity) {
    // The list outlives the test, so messages from an earlier run in the same process are dropped
    // first.
    capturedWarnings().clear();
    // Until the previous handler is put back, messages go into the list and are not printed. The
    // type is ignored, so the list holds every kind of message and not only warnings.
    const QtMessageHandler previous =
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& m) {
            capturedWarnings().push_back(m.toStdString());
        });
    {
        // The inner scope destroys the pill while the handler is still in place, so messages from
        // its destruction are caught as well.
        ChapterPill pill(OnboardingChapter::access, welcome);
        pill.resize(pill.sizeHint());
        // Going from welcome to permissions makes Access the current chapter, which is what brings
        // its label in. The second argument asks for the animated change.
        pill.setStage(permissions, true);
        ASSERT_TRUE(pill.isAnimating());
        int frames = 0;
        // Each round fits the pill to its current size hint and grabs it, which forces a paint at
        // that moment of the spring, including the frames past its end. The cap of 2000 rounds
        // keeps a spring that never rests from hanging the test.
        while (pill.isAnimating() && frames < 2000) {
            pill.resize(pill.sizeHint());
            (void)pill.grab();
            QTest::qWait(2);
            ++frames;
        }
        // Tells a spring that came to rest from a loop that ended at the cap.
        EXPECT_FALSE(pill.isAnimating());
    }
    qInstallMessageHandler(previous);
    // Only messages that name setAlphaF fail the test. Others from the platform or the style may
    // be in the list and do not matter here.
    for (const std::string& warning : capturedWarnings())
        EXPECT_EQ(warning.find("setAlphaF"), std::string::npos) << warning;
}
