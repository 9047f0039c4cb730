/*
 * Checks the dashboard at two levels. Plain functions that choose the screen, the notices, the
 * readiness wording and the navigation are fed tables of cases; then a real DashboardView is
 * driven over a fixture's model. There a model change, a key or a click goes in, settle lets
 * pending work run, and the screen, notice bars, sidebar or page is read back. Replaced widgets
 * are deleted later by Qt, so tests flush those deletions before asking whether an old one is
 * gone.
 */
#include "cloud/SupabaseAuthClient.h"
#include "ui/shell/DashboardNavigation.h"
#include "ui/shell/DashboardPages.h"
#include "ui/shell/DashboardSidebar.h"
#include "ui/shell/DashboardStatus.h"
#include "ui/shell/DashboardView.h"
#include "ui/shell/DashboardWorkbench.h"
#include "ui/shell/StatusMenuModel.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QEnterEvent>
#include <QPointer>
#include <QTest>
#include <tuple>

#include "app/AccountFixture.h"
#include "app/AppModelFixture.h"
#include "app/OnboardingCoordinator.h"
#include "support/StandInPages.h"
#include "ui/components/LiveInstrument.h"
#include "ui/components/PageComponents.h"
#include "ui/components/Palette.h"

using namespace tolvane;
using namespace tolvane::ui;
using tolvane::testing::AccountFixture;
using tolvane::testing::AppModelFixture;

namespace {

QStringList plainArguments() { return {QStringLiteral("tolvane")}; }
QStringList previewArguments() { return {QStringLiteral("tolvane"), QStringLiteral("--preview-sign-in")}; }

// Matches the exact text and skips hidden buttons. A button inside a hidden parent also counts as
// hidden, so the view must be shown first. Gives null when nothing matches, which press turns into
// a failure.
QPushButton* buttonTitled(QWidget* root, const QString& title) {
    for (QPushButton* button : root->findChildren<QPushButton*>())
        if (button->text() == title && button->isVisible())
            return button;
    return nullptr;
}

// Runs the deletions queued by deleteLater, for all objects since the receiver is null. Plain
// event processing leaves them waiting, so without this a QPointer to a replaced widget could
// still be set when a test looks at it.
void flushDeletes() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace

// ---- What the window shows ----

TEST(DashboardRules, SignInFollowsTheArgumentsTheOfflineChoiceAndTheAccount) {
    const auto signedIn = CustomerAccountState::signedIn({});
    struct Case {
        const char* what;
        QStringList arguments;
        bool continuedOffline;
        bool configured; // the deployment names an account service
        CustomerAccountState account;
        bool showsSignIn;
    };
    // The preview argument outranks everything else: with it, sign-in shows even to someone signed
    // in or continuing offline. Without it, sign-in needs a configured service, no offline choice
    // and an account that is not signed in. The unavailable account shows the difference:
    // configured, it gives true, as a restore may still be pending; not configured, it gives
    // false.
    const Case cases[] = {
        {"signed out", plainArguments(), false, true, CustomerAccountState::signedOut(), true},
        {"verifying", plainArguments(), false, true, CustomerAccountState::verifying(), true},
        {"failed", plainArguments(), false, true, CustomerAccountState::failed("no"), true},
        {"restore pending", plainArguments(), false, true, CustomerAccountState::unavailable(), true},
        {"signed in", plainArguments(), false, true, signedIn, false},
        {"continued offline", plainArguments(), true, true, CustomerAccountState::signedOut(), false},
        {"no account service", plainArguments(), false, false, CustomerAccountState::unavailable(), false},
        {"preview, no account service", previewArguments(), false, false, CustomerAccountState::unavailable(),
         true},
        {"preview, continued offline", previewArguments(), true, true, CustomerAccountState::signedOut(),
         true},
        {"preview, signed in", previewArguments(), false, true, signedIn, true},
        {"preview only as a whole argument",
         {QStringLiteral("tolvane"), QStringLiteral("--preview-sign-in=1")},
         false,
         true,
         signedIn,
         false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(showsSignIn(c.arguments, c.continuedOffline, c.configured, c.account), c.showsSignIn)
            << c.what;

    // The first argument is onboarding and wins over the second, sign-in. The workbench is what
    // remains when both are false.
    EXPECT_EQ(dashboardScreen(true, true), DashboardScreen::onboarding);
    EXPECT_EQ(dashboardScreen(true, false), DashboardScreen::onboarding);
    EXPECT_EQ(dashboardScreen(false, true), DashboardScreen::signIn);
    EXPECT_EQ(dashboardScreen(false, false), DashboardScreen::workbench);
}

TEST(DashboardRules, NoticeChoice) {
    using Source = DashboardNotice::Source;
    const std::string readFailure = "Local history could not be read: the keyring is locked.";
    struct Case {
        const char* what;
        bool granted;
        std::optional<std::string> dictation;
        std::optional<std::string> startup;
        std::optional<DashboardNotice> expected;
        // Tells which of the two texts came last. It matters only when both may show: with a
        // startup issue as the newest but already closed, the dictation notice shows all the same.
        // Rows that leave it out take dictation as the newest.
        Source newest = Source::dictation;
    };
    // The last flag of an expected notice says whether a retry is offered, and it depends on the
    // text. The history read failure gets one when the message opens with it, but not when "Sorry.
    // " stands in front. A dictation notice gets one when its recording is still held in memory.
    const Case cases[] = {
        {"nothing", true, std::nullopt, std::nullopt, std::nullopt},
        {"the newer dictation notice shows", true, "Pasted instead.", readFailure,
         DashboardNotice{Source::dictation, QStringLiteral("Pasted instead."), false}},
        // A refusal just made (Style's Refine card) is not hidden under an older recovery notice.
        {"the newer startup issue shows", true, "Recovered your last dictation.",
         "Refine polish is unavailable right now.",
         DashboardNotice{Source::startupIssue, QStringLiteral("Refine polish is unavailable right now."),
                         false},
         Source::startupIssue},
        {"the older one shows once the newer is closed", true, "Recovered your last dictation.", std::nullopt,
         DashboardNotice{Source::dictation, QStringLiteral("Recovered your last dictation."), false},
         Source::startupIssue},
        {"dictation notice waits without permissions", false, "Pasted instead.", "Model selected.",
         DashboardNotice{Source::startupIssue, QStringLiteral("Model selected."), false}},
        {"nothing without permissions and issue", false, "Pasted instead.", std::nullopt, std::nullopt},
        {"history read failure retries", true, std::nullopt, readFailure,
         DashboardNotice{Source::startupIssue, QString::fromStdString(readFailure), true}},
        {"the words later in the text do not", true, std::nullopt, "Sorry. " + readFailure,
         DashboardNotice{Source::startupIssue, QString::fromStdString("Sorry. " + readFailure), false}},
        {"a recording held in memory offers the retry", true,
         "No speech was detected. The audio is still held in memory and encrypted saving will retry "
         "automatically.",
         readFailure,
         DashboardNotice{
             Source::dictation,
             QStringLiteral("No speech was detected. The audio is still held in memory and encrypted "
                            "saving will retry automatically."),
             true}},
        {"so does sleep's", true,
         "Sleep interrupted dictation. The audio remains in memory and encrypted saving will retry after "
         "wake.",
         std::nullopt,
         DashboardNotice{
             Source::dictation,
             QStringLiteral("Sleep interrupted dictation. The audio remains in memory and encrypted "
                            "saving will retry after wake."),
             true}},
        {"another issue", true, std::nullopt, "Local data could not be read: locked.",
         DashboardNotice{Source::startupIssue, QStringLiteral("Local data could not be read: locked."),
                         false}},
    };
    const std::string memoryOnly = "Local storage could not open. This session is using temporary memory only.";
    const std::string unsafe = "Your dictations are not safe if Tolvane crashes: it cannot write to the folder "
                               "\u201c/data/Tolvane/Takes\u201d (Read-only file system).";
    // Each case is checked four times: with no lasting condition, with unsafe takes, with
    // temporary memory, and with both. When both hold, the single lasting line names the temporary
    // memory, so that one has precedence. The second half of the pair must equal c.expected all
    // four times.
    for (const Case& c : cases) {
        EXPECT_EQ(dashboardNotices(c.granted, c.dictation, c.startup, c.newest),
                  (DashboardNotices{std::nullopt, c.expected}))
            << c.what;
        // A lasting condition keeps its own line and changes nothing of the passing one.
        for (const auto& [takesNotSafe, lastingIssue, lasting] :
             {std::tuple{std::optional<std::string>(unsafe), std::optional<std::string>(),
                         DashboardNotice{Source::takesNotSafe, QString::fromStdString(unsafe), false}},
              std::tuple{std::optional<std::string>(), std::optional<std::string>(memoryOnly),
                         DashboardNotice{Source::startupIssue, QString::fromStdString(memoryOnly), false}},
              std::tuple{std::optional<std::string>(unsafe), std::optional<std::string>(memoryOnly),
                         DashboardNotice{Source::startupIssue, QString::fromStdString(memoryOnly), false}}})
            EXPECT_EQ(dashboardNotices(c.granted, c.dictation, c.startup, c.newest, takesNotSafe, lastingIssue),
                      (DashboardNotices{lasting, c.expected}))
                << c.what << " beside " << lasting.text.toStdString();
    }
}

TEST(DashboardRules, StatusRowShortcutLabel) {
    // The labels do not follow the enum's names: function reads as Right Ctrl and rightOption as
    // Right Alt. The same labels go into sentences elsewhere, such as the card's "Hold Right Ctrl
    // anywhere to talk" for function.
    const std::pair<ModifierShortcut, const char*> cases[] = {
        {ModifierShortcut::function, "Right Ctrl"},
        {ModifierShortcut::control, "Left Ctrl"},
        {ModifierShortcut::rightOption, "Right Alt"},
    };
    for (const auto& [shortcut, label] : cases)
        EXPECT_EQ(statusRowContent(Readiness{}, shortcut).shortcutLabel, QString::fromUtf8(label)) << label;
}

// The sidebar, the menu's status line and the Dictation card say the same thing about
// readiness; a take shows itself in the menu and the card but is never a setup problem.
TEST(DashboardRules, OneReadinessAnswerInTheSidebarTheMenuAndTheCard) {
    const ReadinessFacts ready{
        std::nullopt,     false, "Universal Streaming", std::nullopt, ModifierShortcut::function,
        Capability::yes(), std::nullopt};
    // Hands change a copy of the ready facts, so each variant differs from ready only in what its
    // lambda sets, and ready itself stays as it is for the other rows. Most variants break one
    // thing; secureAndOff breaks two, to settle which problem is named first.
    const auto with = [&](auto change) {
        ReadinessFacts facts = ready;
        change(facts);
        return facts;
    };
    const ReadinessFacts keyboardMissing =
        with([](ReadinessFacts& f) { f.missingSetup = "Allow Keyboard access."; });
    const ReadinessFacts secure = with([](ReadinessFacts& f) { f.secureInputActive = true; });
    const ReadinessFacts unreachable =
        with([](ReadinessFacts& f) { f.speechUnreachable = "not configured in this copy of Tolvane"; });
    const ReadinessFacts everydayOff = with([](ReadinessFacts& f) { f.everyday = ModifierShortcut::off; });
    const ReadinessFacts keyUnreadable =
        with([](ReadinessFacts& f) { f.everydayKey = Capability::no("Tolvane cannot read any keyboard."); });
    const ReadinessFacts secureAndOff = with([](ReadinessFacts& f) {
        f.secureInputActive = true;
        f.everyday = ModifierShortcut::off;
    });
    struct Case {
        const char* what;
        ReadinessFacts facts;
        DictationState state;
        const char* sidebar;
        const char* menu;
        bool menuChecked;
        const char* card;
        const char* hint;
    };
    // Readiness alone decides the sidebar text. The menu and the card let a listening, finishing
    // or failed take speak first and fall back to readiness when idle or canceled. The check mark
    // needs both readiness and no failure. So an Ultra take with the everyday key off gives
    // "Everyday shortcut is off" in the sidebar, "Listening" in the menu and the card, and no
    // check mark.
    const Case cases[] = {
        {"ready", ready, DictationState::idle(), "Ready everywhere", "Ready", true, "Ready",
         "Hold Right Ctrl anywhere to talk"},
        {"listening", ready, DictationState::listening(), "Ready everywhere", "Listening", true, "Listening",
         "Let go when you're done"},
        {"finishing after the key is up", ready, DictationState::finalizing(), "Ready everywhere",
         "Finishing transcript", true, "Finishing transcript", "Your text is on its way"},
        {"a failure", ready, DictationState::failed("The microphone is busy."), "Ready everywhere",
         "The microphone is busy.", false, "The microphone is busy.", "Hold Right Ctrl anywhere to talk"},
        {"setup", keyboardMissing, DictationState::idle(), "Finish setup", "Finish setup", false,
         "Finish setup", "Allow Keyboard access."},
        {"secure input", secure, DictationState::idle(), "Secure input active", "Secure input active", false,
         "Secure input active",
         "A password field has the keyboard. Dictation starts again once you leave it."},
        {"engine unreachable", unreachable, DictationState::idle(), "Speech cannot connect",
         "Speech cannot connect", false, "Speech cannot connect",
         "Universal Streaming is not configured in this copy of Tolvane. Choose an on-device speech engine "
         "under Speech in the Tolvane menu."},
        {"everyday off", everydayOff, DictationState::idle(), "Everyday shortcut is off",
         "Everyday shortcut is off", false, "Everyday shortcut is off", "Choose a key for it in Settings"},
        {"an Ultra take with the everyday key off", everydayOff, DictationState::listening(),
         "Everyday shortcut is off", "Listening", false, "Listening", "Let go when you're done"},
        {"key unreadable", keyUnreadable, DictationState::canceled(), "Shortcut unavailable",
         "Shortcut unavailable", false, "Shortcut unavailable", "Tolvane cannot read any keyboard."},
        {"the first problem wins", secureAndOff, DictationState::idle(), "Secure input active",
         "Secure input active", false, "Secure input active",
         "A password field has the keyboard. Dictation starts again once you leave it."},
    };
    // Readiness is worked out once per case, and that one answer is handed to the sidebar row, the
    // menu and the card. A mismatch between them therefore lies in how each words the answer, not
    // in how it read the facts.
    for (const Case& c : cases) {
        const Readiness answer = readiness(c.facts);
        const StatusRowContent row = statusRowContent(answer, c.facts.everyday);
        EXPECT_EQ(row.text.toStdString(), c.sidebar) << c.what;
        EXPECT_EQ(row.ready, answer.ready()) << c.what;
        EXPECT_EQ(row.remedy.toStdString(), answer.remedy) << c.what;
        // Where no pill can show, a ready row does not promise one.
        const StatusRowContent pillless = statusRowContent(answer, c.facts.everyday, false);
        EXPECT_EQ(pillless.text.toStdString(), answer.ready() ? "Ready" : c.sidebar) << c.what;
        // Compared with answer.ready() instead of simply expected, so the check works both ways: a
        // ready row must carry the sentence, and a row with a problem must keep its own remedy
        // free of it.
        EXPECT_EQ(pillless.remedy.contains(QStringLiteral("No recording pill")), answer.ready()) << c.what;
        // In a Wayland session a window that hides its fields gets the text on the clipboard.
        for (const bool pillShown : {true, false}) {
            const StatusRowContent wayland = statusRowContent(answer, c.facts.everyday, pillShown, true);
            EXPECT_EQ(wayland.text.toStdString(), answer.ready() ? "Ready" : c.sidebar) << c.what;
            EXPECT_EQ(wayland.remedy.contains(QStringLiteral(
                          "waits on the clipboard: press Ctrl+V (Ctrl+Shift+V in a terminal).")),
                      answer.ready())
                << c.what;
            // On Wayland a ready row without a pill carries both sentences, this one and the
            // clipboard one; with a pill it carries the clipboard one alone.
            EXPECT_EQ(wayland.remedy.contains(QStringLiteral("No recording pill")), answer.ready() && !pillShown)
                << c.what;
        }

        // Dictations waiting in memory for the database pause History, not dictation; whatever
        // stands in the way of dictation is still said first.
        const StatusRowContent paused = statusRowContent(answer, c.facts.everyday, true, false, true);
        EXPECT_EQ(paused.text.toStdString(), answer.ready() ? "History paused" : c.sidebar) << c.what;
        // Here the row's flag parts from answer.ready(): dictation may still work, but a row that
        // says History is paused must not look ready.
        EXPECT_FALSE(paused.ready) << c.what;
        EXPECT_EQ(paused.remedy.toStdString(),
                  answer.ready() ? std::string(Take::heldRowSentence) : answer.remedy)
            << c.what;

        StatusMenuSnapshot snapshot;
        snapshot.readiness = answer;
        snapshot.state = c.state;
        // The status line is the first item of the menu, and taking front() relies on that order.
        const StatusMenuItem status = statusMenuItems(snapshot).front();
        EXPECT_EQ(status.title.toStdString(), c.menu) << c.what;
        EXPECT_EQ(status.symbol == QStringLiteral("checkmark.circle.fill"), c.menuChecked) << c.what;

        const LiveInstrumentContent card = liveInstrumentContent(c.state, c.facts.everyday, answer);
        EXPECT_EQ(card.title.toStdString(), c.card) << c.what;
        EXPECT_EQ(card.hint.toStdString(), c.hint) << c.what;
    }
}

TEST(DashboardRules, OnlyQtOnWaylandItselfShowsNoPill) {
    // The decision rests on the Qt platform name, not on the session: a program that runs through
    // X11 inside a Wayland session reports xcb and keeps its pill. Both Wayland names are listed
    // because a comparison with "wayland" alone would miss "wayland-egl".
    for (const char* platform : {"xcb", "offscreen"})
        EXPECT_TRUE(pillShownOnPlatform(QString::fromLatin1(platform))) << platform;
    for (const char* platform : {"wayland", "wayland-egl"})
        EXPECT_FALSE(pillShownOnPlatform(QString::fromLatin1(platform))) << platform;
}

TEST(DashboardRules, SevenDestinationsInSidebarOrder) {
    // The position in this list sets the digit, so moving an entry changes its shortcut as well.
    // Titles differ from the enum's names in places: home is History, styles is Writing Studio and
    // usage is Insights. The last flag is true for settings alone.
    const std::vector<NavigationItem> expected = {
        {DashboardDestination::home, "History", "microphone", "Ctrl+1", false},
        {DashboardDestination::dictionary, "Dictionary", "character.book.closed", "Ctrl+2", false},
        {DashboardDestination::snippets, "Snippets", "text.badge.plus", "Ctrl+3", false},
        {DashboardDestination::styles, "Writing Studio", "paintbrush", "Ctrl+4", false},
        {DashboardDestination::scratchpad, "Scratchpad", "note.text", "Ctrl+5", false},
        {DashboardDestination::usage, "Insights", "chart.bar", "Ctrl+6", false},
        {DashboardDestination::settings, "Settings", "gearshape", "Ctrl+7", true},
    };
    EXPECT_EQ(navigationItems(), expected);

    // The first argument is selected, the second hovered. Selection wins, so hovering a selected
    // row keeps 1.0 and does not drop it to 0.5. With neither there is no fill at all, which is
    // nullopt and not an opacity of zero.
    EXPECT_EQ(navigationFill(true, false), NavigationFill{1.0});
    EXPECT_EQ(navigationFill(true, true), NavigationFill{1.0});
    EXPECT_EQ(navigationFill(false, true), NavigationFill{0.5});
    EXPECT_EQ(navigationFill(false, false), std::nullopt);
}

// ---- The view over a real model ----

class DashboardTest : public AppModelFixture {
protected:
    // The dashboard on screen over a started model; onboarding already done unless asked.
    DashboardView& show(QStringList arguments = plainArguments(), bool onboardingDone = true) {
        // Done before the view is built, so that onboarding is not the first screen it shows.
        if (onboardingDone)
            m().onboarding().setPresented(false);
        // On a second call the new view is built first and the old one destroyed after it, so a
        // reference returned by an earlier call no longer holds.
        view = std::make_unique<DashboardView>(m(), tolvane::testing::standInPages(), std::move(arguments));
        view->show();
        settle();
        return *view;
    }
    // The workbench, entered by continuing without an account.
    DashboardWorkbench& workbench() {
        // A test that needs other arguments calls show itself first; otherwise the defaults apply.
        // row comes through here on each call, so the lines below run again and again on an open
        // workbench and must leave it, and its page, as they are.
        if (!view)
            show();
        view->continueOffline();
        flushDeletes();
        EXPECT_NE(view->workbench(), nullptr);
        return *view->workbench();
    }
    DashboardNavigationLabel* row(DashboardDestination destination) {
        return workbench().sidebar()->row(destination);
    }
    // Clicks a visible button and returns only after the work it set off has run and replaced
    // widgets are deleted, so callers can read the new screen at once. A failed ASSERT leaves this
    // function only; the calling test goes on to its next line.
    void press(const QString& title) {
        QPushButton* button = buttonTitled(view.get(), title);
        ASSERT_NE(button, nullptr) << title.toStdString();
        button->click();
        settle();
        flushDeletes();
    }
    // The view holds on to the model, so it goes first, while the fixture's model still exists.
    // Deletions it leaves queued are run here too, for the same reason.
    void TearDown() override {
        view.reset();
        flushDeletes();
    }

    std::unique_ptr<DashboardView> view;
};

// This copy's deployment names no account service: there is nothing to sign in to, so no
// gate stands between onboarding and the workbench, at the first launch or any later one.
TEST_F(DashboardTest, OnboardingComesFirstThenTheWorkbenchWithoutAnAccountService) {
    // Checked before anything is shown, because the test goes on to claim that showing the
    // dashboard is what starts the model.
    ASSERT_FALSE(m().started());
    ASSERT_FALSE(m().auth().isConfigured());
    DashboardView& dashboard = show(plainArguments(), false);
    EXPECT_TRUE(m().started()) << "showing the dashboard starts the model";
    ASSERT_TRUE(m().onboarding().isPresented());
    EXPECT_EQ(dashboard.screen(), DashboardScreen::onboarding) << "signed out, yet onboarding shows";
    // The window keeps its least size; the content asks for no more than a laptop's work area
    // under a panel and a title bar leaves it.
    EXPECT_LE(dashboard.minimumSizeHint().width(), 1280);
    // The hint comes from the layouts and the plain minimum is set on the window; either one alone
    // could keep the window from fitting, so both are held to 1280 by 670.
    EXPECT_LE(dashboard.minimumSizeHint().height(), 670);
    EXPECT_LE(dashboard.minimumWidth(), 1280);
    EXPECT_LE(dashboard.minimumHeight(), 670);

    press(QStringLiteral("Get started"));
    EXPECT_FALSE(m().onboarding().isPresented());
    EXPECT_EQ(dashboard.screen(), DashboardScreen::workbench);
    settle();
    EXPECT_EQ(m().account().accountState().kind(), CustomerAccountState::Case::unavailable);
    EXPECT_EQ(dashboard.screen(), DashboardScreen::workbench) << "the finished restore brings no gate";

    // A second view over the same model plays a later launch. Nobody has told this one to continue
    // offline, so it reaches the workbench only because there is no account service.
    DashboardView relaunched(m(), tolvane::testing::standInPages(), plainArguments());
    EXPECT_EQ(relaunched.screen(), DashboardScreen::workbench);

    // Onboarding replayed replaces the workbench; when it ends, the offline choice still holds.
    m().onboarding().setPresented(true);
    EXPECT_EQ(dashboard.screen(), DashboardScreen::onboarding);
    m().onboarding().setPresented(false);
    EXPECT_EQ(dashboard.screen(), DashboardScreen::workbench);
}

// A polish level tried in the daily setup that cannot be served moves the model to Settings;
// the onboarding still ends on the page the dashboard had when it began.
TEST_F(DashboardTest, TheOnboardingEndsWhereItBeganWhateverWasTriedOnTheWay) {
    // With local only switched on, the ultra level chosen below is refused, and that refusal is
    // what moves the model to Settings.
    m().preferences().setLocalOnlyValue(true);
    DashboardView& dashboard = show(plainArguments(), false);
    ASSERT_EQ(dashboard.screen(), DashboardScreen::onboarding);
    const DashboardDestination before = m().selectedDestination();
    // Guards the premise: had the model stood on Settings from the start, ending there would not
    // tell a restored page from one left where the refusal put it.
    ASSERT_NE(before, DashboardDestination::settings);
    m().onboarding().setStage(OnboardingStage::configuration);
    m().engines().selectCleanupLevel(CleanupLevel::ultra);
    ASSERT_EQ(m().selectedDestination(), DashboardDestination::settings) << "the refusal points at Settings";

    m().onboarding().complete(wallClock->now());
    ASSERT_EQ(dashboard.screen(), DashboardScreen::workbench);
    EXPECT_EQ(m().selectedDestination(), before);
}

TEST_F(DashboardTest, PreviewKeepsSignInAfterContinuingOffline) {
    DashboardView& dashboard = show(previewArguments());
    press(QStringLiteral("Continue without an account"));
    // The offline choice is recorded as usual, but the screen does not follow it, because the
    // preview argument is asked first.
    EXPECT_TRUE(dashboard.continuedOffline());
    EXPECT_EQ(dashboard.screen(), DashboardScreen::signIn);
    m().onboarding().setPresented(true);
    EXPECT_EQ(dashboard.screen(), DashboardScreen::onboarding);
}

class DashboardAccountTest : public AccountFixture {};

TEST_F(DashboardAccountTest, SignedInShowsTheWorkbenchUnlessPreviewing) {
    m().onboarding().setPresented(false);
    // Both views watch the same model, so one sign-in reaches the two together and only their
    // arguments can explain why their screens differ.
    DashboardView plain(m(), tolvane::testing::standInPages(), plainArguments());
    DashboardView preview(m(), tolvane::testing::standInPages(), previewArguments());
    EXPECT_EQ(plain.screen(), DashboardScreen::signIn);

    signInAs("ada@example.com");
    EXPECT_EQ(plain.screen(), DashboardScreen::workbench);
    EXPECT_EQ(preview.screen(), DashboardScreen::signIn);

    time.run(m().account().signOut());
    EXPECT_EQ(plain.screen(), DashboardScreen::signIn) << "a sign-out brings the sign-in screen back";
    flushDeletes();
}

TEST_F(DashboardTest, TheNoticeFollowsTheDictationNoticeAndTheStartupIssue) {
    DashboardWorkbench& bench = workbench();
    // Without a notice there is no bar at all, so the pointer is null, not a hidden widget. A new
    // notice may bring a new bar, which is why the bar is asked for again at each step and never
    // kept.
    EXPECT_EQ(bench.noticeBar(), nullptr);

    m().setStartupIssue("Local history could not be read: the keyring is locked.");
    ASSERT_NE(bench.noticeBar(), nullptr);
    ASSERT_NE(bench.noticeBar()->actionButton(), nullptr);
    EXPECT_EQ(bench.noticeBar()->actionButton()->text(), QStringLiteral("Try again"));

    m().dictation().setLastNotice("Tolvane pasted the text instead of typing it.");
    ASSERT_NE(bench.noticeBar(), nullptr);
    EXPECT_EQ(bench.noticeBar()->notice()->accessibleName(),
              QStringLiteral("Tolvane pasted the text instead of typing it."));
    // This text offers no retry, so the bar has no action button and gives null for it.
    EXPECT_EQ(bench.noticeBar()->actionButton(), nullptr);

    // Closing the dictation notice reveals the startup issue.
    bench.noticeBar()->dismissButton()->click();
    flushDeletes();
    // Dismissing clears the notice in the model and not merely the bar. That is what lets the
    // startup issue, still set from before, come up next.
    EXPECT_FALSE(m().dictation().lastNotice().has_value());
    ASSERT_NE(bench.noticeBar(), nullptr);
    EXPECT_EQ(bench.noticeBar()->notice()->accessibleName(),
              QStringLiteral("Local history could not be read: the keyring is locked."));

    // A newer startup issue (a refusal just made) shows over an older dictation notice.
    m().dictation().setLastNotice("Tolvane pasted the text instead of typing it.");
    m().setStartupIssue("Refine polish is unavailable right now.");
    ASSERT_NE(bench.noticeBar(), nullptr);
    EXPECT_EQ(bench.noticeBar()->notice()->accessibleName(),
              QStringLiteral("Refine polish is unavailable right now."));
    // Cleared and then set again, the dictation notice becomes the newer of the two and would
    // normally show. Only the missing permission can then hold it back.
    m().dictation().clearNotice();

    // Without a required permission the dictation notice waits behind the startup issue.
    m().dictation().setLastNotice("Tolvane pasted the text instead of typing it.");
    // The probe holds what the system would answer; refresh has the model ask again, and the bar
    // is read after that.
    permissionProbe->set(PermissionKind::microphone, PermissionState::denied);
    m().permissions().refresh();
    ASSERT_NE(bench.noticeBar(), nullptr);
    EXPECT_EQ(bench.notice()->source, DashboardNotice::Source::startupIssue);

    bench.noticeBar()->dismissButton()->click();
    flushDeletes();
    EXPECT_FALSE(m().startupIssue().has_value());
    EXPECT_EQ(bench.noticeBar(), nullptr) << "the dictation notice is still pending, but not shown";
    // The dismiss button closed only the notice that was showing. The dictation notice behind it
    // was not lost, so it can still show once the permission is back.
    EXPECT_TRUE(m().dictation().lastNotice().has_value());
}

// The session runs on temporary memory: the store's notice keeps its own line for the whole run,
// and the notices of takes and of the start pass in the line under it, each replacing the last.
TEST_F(DashboardTest, TheNoticeOfASessionInMemoryKeepsItsLineWhileOthersPassBesideIt) {
    // The data folder is a plain file, so no database can be made inside it.
    QFile blocker(folder.path() + "/share");
    // The file has to be there before workbench shows the view, because showing the view starts
    // the model.
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    DashboardWorkbench& bench = workbench();
    view->resize(980, 680);
    const QString memoryOnly =
        QStringLiteral("Local storage could not open. This session is using temporary memory only.");
    // Both helpers ask the bench afresh on each call, since a bar may have been replaced or
    // removed in between. An empty string means that there is no bar.
    const auto lastingSays = [&] {
        return bench.lastingNoticeBar() ? bench.lastingNoticeBar()->notice()->accessibleName() : QString();
    };
    const auto passingSays = [&] {
        return bench.noticeBar() ? bench.noticeBar()->notice()->accessibleName() : QString();
    };
    ASSERT_EQ(lastingSays(), memoryOnly);
    EXPECT_EQ(passingSays(), QString());

    const QString engine = QStringLiteral("PocketSphinx wrote this dictation because Whisper could not start.");
    const QString tray = QStringLiteral("The desktop shows no tray icons: start Tolvane again to reopen this window.");
    m().dictation().setLastNotice(engine.toStdString());
    EXPECT_EQ(passingSays(), engine);
    EXPECT_EQ(lastingSays(), memoryOnly);
    m().setStartupIssue(tray.toStdString());
    EXPECT_EQ(passingSays(), tray);
    EXPECT_EQ(lastingSays(), memoryOnly);
    settle();
    QTest::mouseMove(bench.sidebar(), bench.sidebar()->rect().center());
    settle();
    // The passing bar begins where the lasting one ends, so its top equals the other's height. The
    // pointer was moved to the sidebar first because the page makes room only once the pointer is
    // off it.
    EXPECT_EQ(bench.noticeBar()->y(), bench.lastingNoticeBar()->height()) << "the lasting line stays on top";
    EXPECT_EQ(bench.reservedNoticeHeight(), bench.lastingNoticeBar()->height() + bench.noticeBar()->height());

    // Closing a passing notice brings the one before it back, and leaves the lasting one.
    bench.noticeBar()->dismissButton()->click();
    flushDeletes();
    EXPECT_EQ(passingSays(), engine);
    bench.noticeBar()->dismissButton()->click();
    flushDeletes();
    EXPECT_EQ(passingSays(), QString());
    EXPECT_EQ(lastingSays(), memoryOnly);
    // Closed by the user, it goes.
    bench.lastingNoticeBar()->dismissButton()->click();
    flushDeletes();
    EXPECT_EQ(lastingSays(), QString());
}

TEST_F(DashboardTest, NothingUnderThePointerMovesWhenANoticeComesOrGoes) {
    DashboardWorkbench& bench = workbench();
    view->resize(980, 680);
    settle();
    QWidget* page = bench.page();
    ASSERT_NE(page, nullptr);
    // Measured in the view's coordinates: the page's own position is relative to its parent and
    // would not change if the parent were the one that moved.
    const auto pageTop = [&] { return page->mapTo(view.get(), QPoint(0, 0)).y(); };
    const int restingTop = pageTop();

    // The pointer is on the page when a notice arrives: it lies over the page's top margin and
    // the page stays where it is.
    QTest::mouseMove(page, page->rect().center());
    m().setStartupIssue("Work email is now shaping your polished writing.");
    ASSERT_NE(bench.noticeBar(), nullptr);
    settle();
    EXPECT_EQ(pageTop(), restingTop);
    EXPECT_TRUE(bench.noticeBar()->isVisible());
    EXPECT_EQ(bench.noticeBar()->mapTo(view.get(), QPoint(0, 0)).y(), restingTop);

    // Once the pointer has left the panel, the page makes room under the notice.
    QTest::mouseMove(bench.sidebar(), bench.sidebar()->rect().center());
    settle();
    // The room reserved is exactly the bar's height. With a resting top of 20 and a bar 44 high,
    // for instance, the page now starts at 64 and the bar covers none of it.
    EXPECT_EQ(bench.reservedNoticeHeight(), bench.noticeBar()->height());
    EXPECT_EQ(pageTop(), restingTop + bench.noticeBar()->height());

    // Dismissed with the pointer on it: the notice's place stays empty until the pointer goes.
    const int heldTop = pageTop();
    QTest::mouseMove(bench.noticeBar()->dismissButton());
    bench.noticeBar()->dismissButton()->click();
    flushDeletes();
    EXPECT_EQ(bench.noticeBar(), nullptr);
    // The bar is gone but its room is still held, so whatever the user was about to click stays
    // where it was. The room is given back only after the move to the sidebar below.
    EXPECT_EQ(pageTop(), heldTop);
    QTest::mouseMove(bench.sidebar(), bench.sidebar()->rect().center());
    settle();
    EXPECT_EQ(bench.reservedNoticeHeight(), 0);
    EXPECT_EQ(pageTop(), restingTop);
}

// A page that appears under a pointer that has not moved since (the setup's last button was
// clicked there, a shortcut chose the page) holds nothing the user aimed at: a notice that comes
// with it takes its room at once instead of lying over the page's heading.
TEST_F(DashboardTest, APageThatAppearsUnderAStillPointerMakesRoomForItsNotice) {
    DashboardWorkbench& bench = workbench();
    view->resize(980, 680);
    settle();
    ASSERT_NE(bench.page(), nullptr);
    // The pointer is placed before the page changes and does not move again. A move after the new
    // page appeared would count as aiming at it, and the notice would then lie over the page as in
    // the test above.
    QTest::mouseMove(bench.page(), bench.page()->rect().center());
    settle();
    m().setSelectedDestination(DashboardDestination::usage);
    settle();
    // Fetched only now, because changing the destination replaces the page and the earlier one
    // must not be measured.
    QWidget* page = bench.page();
    ASSERT_EQ(bench.pageDestination(), DashboardDestination::usage);
    const int restingTop = page->mapTo(view.get(), QPoint(0, 0)).y();

    m().setStartupIssue("The desktop shows no tray icons: start Tolvane again to reopen this window.");
    ASSERT_NE(bench.noticeBar(), nullptr);
    settle();
    EXPECT_EQ(bench.reservedNoticeHeight(), bench.noticeBar()->height());
    EXPECT_EQ(page->mapTo(view.get(), QPoint(0, 0)).y(), restingTop + bench.noticeBar()->height());
}

TEST_F(DashboardTest, StatusRowStaysReadyDuringADictation) {
    m().preferences().setShortcut(ModifierShortcut::rightOption);
    DashboardStatusRow* status = workbench().sidebar()->statusRow();
    // The shortcut becomes usable some time after the start. Reading the row sooner could find a
    // problem in it, so the test first waits until a dictation could begin.
    ASSERT_TRUE(runUntil([&] { return m().shortcuts().canStartDictation(); }));
    EXPECT_EQ(status->content(), (StatusRowContent{true, "Ready everywhere", "Right Alt", {}}));

    m().dictation().showStateForTests(DictationState::listening());
    EXPECT_EQ(status->content().text, QStringLiteral("Ready everywhere"));
    m().dictation().showStateForTests(DictationState::idle());
    EXPECT_EQ(status->content().text, QStringLiteral("Ready everywhere"));

    // History paused while dictations wait for the database, and ready again once they are in.
    m().dictation().setHistoryPaused(true);
    EXPECT_EQ(status->content().text, QStringLiteral("History paused"));
    EXPECT_FALSE(status->content().ready);
    m().dictation().setHistoryPaused(false);
    EXPECT_EQ(status->content(), (StatusRowContent{true, "Ready everywhere", "Right Alt", {}}));

    m().preferences().setShortcut(ModifierShortcut::control);
    // status is still the pointer taken at the beginning, so this also shows that a changed
    // preference updates the row in place.
    EXPECT_EQ(status->content().shortcutLabel, QStringLiteral("Left Ctrl"));
    m().preferences().setShortcut(ModifierShortcut::off);
    EXPECT_EQ(status->content().text, QStringLiteral("Everyday shortcut is off"));
}

TEST_F(DashboardTest, ChoosingTheShownDestinationChangesNothing) {
    DashboardWorkbench& bench = workbench();
    // Should the page be destroyed, the QPointer turns null and the comparison below fails. A raw
    // pointer could match by chance if a new page were given the old one's address.
    QPointer<QWidget> page = bench.page();
    ASSERT_NE(page, nullptr);
    // Counting begins only now, so changes made while the workbench opened do not add to the zero
    // expected below.
    countNotifications();
    row(DashboardDestination::home)->click();
    bench.sidebar()->brandButton()->click();
    flushDeletes();
    EXPECT_EQ(notifications(AppModel::Field::selectedDestination), 0);
    EXPECT_EQ(bench.page(), page.data());

    // The brand button goes home from elsewhere.
    row(DashboardDestination::usage)->click();
    EXPECT_EQ(m().selectedDestination(), DashboardDestination::usage);
    bench.sidebar()->brandButton()->click();
    EXPECT_EQ(m().selectedDestination(), DashboardDestination::home);
}

TEST_F(DashboardTest, LeavingADestinationDiscardsItsPage) {
    DashboardWorkbench& bench = workbench();
    row(DashboardDestination::dictionary)->click();
    QPointer<QWidget> dictionary = bench.page();
    ASSERT_NE(dictionary, nullptr);
    EXPECT_EQ(bench.pageDestination(), DashboardDestination::dictionary);

    row(DashboardDestination::snippets)->click();
    flushDeletes();
    EXPECT_TRUE(dictionary.isNull()) << "Dictionary to Snippets starts the library page afresh";
    QPointer<QWidget> phrases = bench.page();

    // Going back does not revive the first Dictionary page, which is already destroyed; a third
    // page is built, and the Snippets page goes in its turn.
    row(DashboardDestination::dictionary)->click();
    flushDeletes();
    EXPECT_TRUE(phrases.isNull());
    EXPECT_NE(bench.page(), nullptr);
    // A page that is merely not null could still be an empty container, so it must also have
    // widgets inside.
    EXPECT_EQ(bench.page()->findChildren<QWidget*>().isEmpty(), false);
}

TEST_F(DashboardTest, ControlDigitsChooseDestinationsInFullListOrder) {
    workbench();
    // Qt triggers a window's shortcuts only while that window is active, so the keys below would
    // do nothing without this wait.
    view->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
    // Settings comes first because home is already shown at the start: Ctrl+1 as the first key
    // would pass even if it did nothing.
    const std::pair<Qt::Key, DashboardDestination> cases[] = {
        {Qt::Key_7, DashboardDestination::settings}, {Qt::Key_1, DashboardDestination::home},
        {Qt::Key_2, DashboardDestination::dictionary}, {Qt::Key_3, DashboardDestination::snippets},
        {Qt::Key_4, DashboardDestination::styles}, {Qt::Key_5, DashboardDestination::scratchpad},
        {Qt::Key_6, DashboardDestination::usage},
    };
    for (const auto& [key, destination] : cases) {
        QTest::keyClick(view.get(), key, Qt::ControlModifier);
        EXPECT_EQ(m().selectedDestination(), destination) << key;
        EXPECT_TRUE(row(destination)->isSelected());
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(row(destination));
        ASSERT_NE(accessible, nullptr);
        EXPECT_TRUE(accessible->state().selected);
        EXPECT_EQ(accessible->text(QAccessible::Name), navigationItem(destination).title);
    }
    // The last key was Ctrl+6, so home, chosen earlier in the loop, must have given up its
    // selected state. Checking only the newly selected rows would miss one that stays marked.
    EXPECT_FALSE(QAccessible::queryAccessibleInterface(row(DashboardDestination::home))->state().selected);
}

TEST_F(DashboardTest, HoverFillsAnUnselectedRowAtHalfOpacity) {
    DashboardWorkbench& bench = workbench();
    view->resize(1100, 760);
    settle();
    // Grabs the whole sidebar, not the row by itself, so that a half-transparent fill is seen over
    // the surface behind it. The point lies 16 pixels in from the row's right edge at half its
    // height, mapped into the sidebar's coordinates.
    const auto fillAt = [&](DashboardDestination destination) {
        DashboardNavigationLabel* label = row(destination);
        // The row's right end is empty space, so only its background shows there.
        const QPoint inside = label->mapTo(bench.sidebar(), QPoint(label->width() - 16, label->height() / 2));
        return bench.sidebar()->grab().toImage().pixelColor(inside);
    };
    // Computes the colour that painting over at this opacity should leave on an opaque ground. The
    // fill's own alpha is multiplied by the opacity: an opaque 200 at 0.5 over 100 gives 100 * 0.5
    // + 200 * 0.5 = 150 in that channel.
    const auto blend = [](QColor under, QColor over, double opacity) {
        const double a = over.alphaF() * opacity;
        return QColor::fromRgbF(under.redF() * (1 - a) + over.redF() * a, under.greenF() * (1 - a) + over.greenF() * a,
                                under.blueF() * (1 - a) + over.blueF() * a);
    };
    // Allows each channel to be off by 2 of 255, since painting and this calculation may round
    // differently.
    const auto near = [](QColor a, QColor b) {
        return std::abs(a.red() - b.red()) <= 2 && std::abs(a.green() - b.green()) <= 2 &&
               std::abs(a.blue() - b.blue()) <= 2;
    };
    const QColor surface = Palette::surface().current();
    const QColor fill = Palette::fill().current();

    // Sends the events straight to the widget, so the result does not hang on where the pointer
    // is. sendEvent returns after the event has been handled, which is why the events can live on
    // the stack.
    const auto hover = [](QWidget* widget, bool inside) {
        if (inside) {
            QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
            QApplication::sendEvent(widget, &enter);
        } else {
            QEvent leave(QEvent::Leave);
            QApplication::sendEvent(widget, &leave);
        }
    };

    EXPECT_TRUE(near(fillAt(DashboardDestination::styles), surface));
    hover(row(DashboardDestination::styles), true);
    EXPECT_TRUE(near(fillAt(DashboardDestination::styles), blend(surface, fill, 0.5)));
    hover(row(DashboardDestination::styles), false);
    EXPECT_TRUE(near(fillAt(DashboardDestination::styles), surface));

    // Home is the selected row, so hovering it must keep the full fill and not weaken it to half.
    hover(row(DashboardDestination::home), true);
    EXPECT_TRUE(near(fillAt(DashboardDestination::home), blend(surface, fill, 1.0)));
}

TEST_F(DashboardTest, TryAgainAsksTheKeyringAgainAndReloadsTheHistory) {
    // A history row sealed with a key that a previous run kept in the keyring.
    m().onboarding().setPresented(false);
    DictationResult saved;
    saved.id = Uuid::random();
    saved.createdAt = wallClock->now();
    saved.rawText = saved.finalText = "Meeting notes";
    saved.speechModelID = "assemblyai.streaming";
    saved.cleanupModelID = "deterministic.local";
    // Written through the first run's store, so the key that seals the row is in the keyring
    // before that run ends.
    m().store().history().saveDictation(saved);
    destroy();

    // This run the unlock prompt is dismissed, and the vault remembers that.
    for (const auto& [address, data] : secrets->items)
        secrets->lockedItems.insert(address);
    // The next run gets the same data and the same keyring, so the row and its key are still
    // there. All stored items were locked beforehand, so it makes no difference which of them
    // holds the history's key.
    make();
    DashboardWorkbench& bench = workbench();
    // Asks for the history so that the locked key is met. The failure is reported later, hence the
    // wait for the notice; its text is printed if the wait runs out.
    m().localData().refreshHistory(0);
    ASSERT_TRUE(runUntil([&] { return notice().starts_with("Local history could not be read:"); })) << notice();
    ASSERT_NE(bench.noticeBar(), nullptr);
    ASSERT_NE(bench.noticeBar()->actionButton(), nullptr);

    // Unlocked now; only a retry that forgets the remembered refusal can read the row.
    secrets->lockedItems.clear();
    bench.noticeBar()->actionButton()->click();
    flushDeletes();
    // The bar goes as soon as the retry is pressed, while the row itself arrives later and has to
    // be waited for.
    EXPECT_EQ(bench.noticeBar(), nullptr);
    ASSERT_TRUE(runUntil([&] { return m().localData().history().size() == 1; })) << notice();
    // Getting the words back shows that the retry used the key the row was sealed with; a freshly
    // made key could not open it.
    EXPECT_EQ(m().localData().history().front().finalText, "Meeting notes");
    EXPECT_EQ(notice(), "");
}
