#include "ui/shell/WendralAppDelegate.h"

#include <gtest/gtest.h>

#include <QTest>
#include <QWidget>

#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "app/AppModelFixture.h"
#include "base/Log.h"
#include "base/async/Resolution.h"
#include "support/FakeRunningInstances.h"
#include "ui/shell/DashboardWindowController.h"
#include "ui/shell/TilingDesktop.h"

using namespace tolvane;
using namespace tolvane::ui;
using tolvane::testing::FakeRunningInstances;

namespace {

// Tells the fixture that observing has begun by writing to a flag the fixture owns; TearDown
// destroys the delegate while that flag still exists.
class ObservedPanel final : public RecordingPanel {
public:
    explicit ObservedPanel(bool& observing) : observing_(observing) {}
    void startObserving() override { observing_ = true; }

private:
    bool& observing_;
};

} // namespace

class LaunchTest : public tolvane::testing::AppModelFixture {
protected:
    // A delegate over the fixture's model, stand-in shell parts and a fake lock.
    WendralAppDelegate& delegate(std::vector<std::string> arguments = {"tolvane"}) {
        WendralAppDelegate::Environment environment;
        environment.arguments = std::move(arguments);
        // Counting the requests lets a test prove that a copy which gives way never asked for the
        // model.
        environment.model = [this]() -> AppModel& {
            ++modelRequests;
            return m();
        };
        environment.prepareUpdates = [] {};
        environment.updatesConfigured = [] { return false; };
        environment.canCheckForUpdates = [] { return false; };
        environment.checkForUpdates = [] {};
        environment.parts.dashboardContent = [](AppModel&, MenuBarActions) {
            return std::make_unique<QWidget>();
        };
        environment.parts.recordingPanel = [this](AppModel&) -> std::unique_ptr<RecordingPanel> {
            return std::make_unique<ObservedPanel>(pillObserving);
        };
        environment.parts.menuBar = [this](AppModel&, MenuBarActions actions) {
            // Stays empty until the delegate builds its menu, so its presence shows that this step
            // was reached. Afterwards a test calls the actions directly, as a click on the menu
            // would.
            menuActions = std::move(actions);
            return std::make_unique<QObject>();
        };
        environment.instances = instances;
        environment.sleeps = time.sleeps;
        // An invented pid and path, so the outcome does not depend on where the test program
        // itself lives.
        environment.self = RunningCopy{400, "/home/ada/Downloads/tolvane/tolvane"};
        // Answers before it returns, so the delegate gets the user's choice while it is still
        // asking. An alertAnswer of true means discard and quit, false means keep the program
        // open.
        environment.askDiscard = [this](QWidget*, const std::string&,
                                        std::function<void(bool)> answered) -> std::function<void()> {
            ++alerts;
            answered(alertAnswer);
            return {};
        };
        // Records the code and lets the test go on. Keeping a list shows a repeated exit: {0, 0}
        // fails where {0} is expected.
        environment.exit = [this](int code) { exitCodes.push_back(code); };
        environment.reportFatal = [](const std::string&) {};
        environment.desktopTiles = [this] { return tiling; };
        launched = std::make_unique<WendralAppDelegate>(std::move(environment));
        return *launched;
    }
    // The delegate works on the fixture's model and fields, so it is destroyed first.
    void TearDown() override { launched.reset(); }

    // False also when there is no delegate or no window yet, so it can be asked at whatever stage
    // a launch has reached.
    bool dashboardShown() const {
        return launched && launched->dashboardWindow() && launched->dashboardWindow()->window()->isVisible();
    }

    std::shared_ptr<FakeRunningInstances> instances = std::make_shared<FakeRunningInstances>();
    std::unique_ptr<WendralAppDelegate> launched;
    int modelRequests = 0;
    bool pillObserving = false;
    std::optional<MenuBarActions> menuActions;
    std::vector<int> exitCodes;
    int alerts = 0;
    bool alertAnswer = false;
    bool tiling = false;
};

TEST_F(LaunchTest, TheCopyHoldingTheLockBuildsEverythingAndShowsTheDashboard) {
    auto& app = delegate();
    app.handleDidFinishLaunching();
    settle();
    ASSERT_TRUE(app.isRunning());
    EXPECT_TRUE(dashboardShown());
    EXPECT_TRUE(pillObserving);
    ASSERT_TRUE(menuActions);
    EXPECT_TRUE(exitCodes.empty());

    // Hidden first, so that only the menu's action can account for the window being visible again.
    app.dashboardWindow()->window()->hide();
    menuActions->openDashboard();
    EXPECT_TRUE(dashboardShown());
}

TEST_F(LaunchTest, OnATilingDesktopTheDashboardOpensAtStartOnlyUntilTolvaneIsSetUp) {
    tiling = true;
    for (const bool setUp : {false, true}) {
        SCOPED_TRACE(setUp ? "set up" : "first start");
        // The old model goes before the preferences are stored, and both happen before this
        // round's delegate asks for its model.
        destroy();
        storePreferences(setUp ? R"({"onboardingCompletedVersion": 3})" : "{}");
        auto& app = delegate();
        app.handleDidFinishLaunching();
        settle();
        ASSERT_TRUE(app.isRunning());
        // With tiling on, the first round (not set up) must show the window and the second (set
        // up) must keep it hidden.
        EXPECT_EQ(dashboardShown(), !setUp);
        // Started again, or asked for from the menu, it opens.
        app.handleReopen();
        EXPECT_TRUE(dashboardShown());
        // Dropped here because the next round begins by destroying the model this delegate uses.
        launched.reset();
    }
}

TEST(TilingDesktop, TheDesktopsNamesOrATilingCompositorsSocketTellIt) {
    struct Case {
        std::map<std::string, std::string> environment;
        bool tiles;
    };
    // XDG_CURRENT_DESKTOP is a list separated by colons, so "X-Generic:i3" has to match on its
    // second name. SWAYSOCK is enough by itself, with no desktop named, and an empty environment
    // means no tiling.
    const Case cases[] = {
        {{{"XDG_CURRENT_DESKTOP", "sway"}}, true},
        {{{"XDG_CURRENT_DESKTOP", "Hyprland"}}, true},
        {{{"XDG_CURRENT_DESKTOP", "ubuntu:GNOME"}}, false},
        {{{"XDG_CURRENT_DESKTOP", "KDE"}}, false},
        {{{"SWAYSOCK", "/run/user/1000/sway-ipc.sock"}}, true},
        {{{"XDG_CURRENT_DESKTOP", "X-Generic:i3"}}, true},
        {{}, false},
    };
    for (const auto& c : cases) {
        // The lookup is passed in, so the cases need not touch the real environment of the test
        // process.
        const bool tiles = desktopTilesWindows([&](const char* name) -> std::optional<std::string> {
            const auto found = c.environment.find(name);
            return found == c.environment.end() ? std::nullopt : std::optional(found->second);
        });
        // The label is the case's first value; the empty case has none, and reading begin() there
        // would be undefined.
        EXPECT_EQ(tiles, c.tiles) << (c.environment.empty() ? "nothing" : c.environment.begin()->second);
    }
}

TEST_F(LaunchTest, ALosingCopyBuildsNothingAndHandsOverItsAddress) {
    instances->nextClaim = RunningInstances::Claim::heldByAnother;
    instances->holderCopy = RunningCopy{900, "/usr/bin/tolvane"};
    // Filled in place: GCC 12 at -O2 takes the copy of an exchange whose holder is empty for a
    // read of the holder's uninitialised fields (-Wmaybe-uninitialized false positive).
    InstanceExchange& accepted = instances->exchanges.emplace_back();
    // The holder's prepared reply: it answered, and it accepted the request. That is what lets
    // this copy leave with code 0.
    accepted.outcome = InstanceExchange::Outcome::answered;
    accepted.answer = InstanceAnswer::accepted;

    auto& app = delegate({"tolvane", "wendral://auth/callback?code=5"});
    app.handleDidFinishLaunching();
    settle();
    EXPECT_EQ(exitCodes, std::vector<int>{0});
    // Giving way must happen before the model is asked for, so that two copies never work on the
    // same data.
    EXPECT_EQ(modelRequests, 0);
    EXPECT_FALSE(app.isRunning());
    // An assertion that stops the test, since the lines below index the first request.
    ASSERT_EQ(instances->sent.size(), 1u);
    EXPECT_EQ(instances->sent[0].verb, InstanceVerb::openURL);
    EXPECT_EQ(instances->sent[0].url, "wendral://auth/callback?code=5");
}

// The lock is held by another copy here too, yet no reply is prepared: this mode must neither ask
// that copy nor exit.
TEST_F(LaunchTest, PreviewingSignInRunsBesideAnotherCopy) {
    instances->nextClaim = RunningInstances::Claim::heldByAnother;
    auto& app = delegate({"tolvane", "--preview-sign-in"});
    app.handleDidFinishLaunching();
    settle();
    EXPECT_TRUE(app.isRunning());
    EXPECT_TRUE(instances->sent.empty());
    EXPECT_TRUE(exitCodes.empty());
}

TEST_F(LaunchTest, TheFirstWendralAddressGoesToTheSignIn) {
    struct Case {
        const char* what;
        std::vector<QUrl> urls;
        bool handed;
    };
    const Case cases[] = {
        {"none has the scheme", {QUrl("https://example.com/a"), QUrl("mailto:ada@example.com")}, false},
        {"capitals, after another scheme",
         {QUrl("https://example.com/a"), QUrl("WENDRAL://auth/callback?code=1"),
          QUrl("wendral://auth/other")},
         true},
    };
    for (const auto& c : cases) {
        auto& app = delegate();
        app.openURLs(c.urls); // before the application is built: ignored
        EXPECT_FALSE(app.isRunning()) << c.what;
        app.completeLaunch();
        settle();
        m().setStartupIssue(std::nullopt);
        // Hidden so that dashboardShown() afterwards tells whether the address brought the window
        // back.
        app.dashboardWindow()->window()->hide();

        // No sign-in waits for the address, so the model answers it with a notice.
        app.openURLs(c.urls);
        // Read before settle(), so the notice and the window must both be there by the time
        // openURLs() returns.
        EXPECT_EQ(!notice().empty(), c.handed) << c.what;
        EXPECT_EQ(dashboardShown(), c.handed) << c.what;
        settle();
        // The delegate goes before make() gives the next case a fresh model.
        launched.reset();
        make();
    }
}

TEST_F(LaunchTest, AnotherCopysRequestsAreAnswered) {
    auto& app = delegate();
    app.handleDidFinishLaunching();
    settle();
    app.dashboardWindow()->window()->hide();

    // deliver() gives back the answers collected for the request. Comparing the whole list catches
    // a missing answer as well as a second one.
    EXPECT_EQ(*instances->deliver({InstanceVerb::reopen, "", "", ""}), std::vector{InstanceAnswer::accepted});
    EXPECT_TRUE(dashboardShown());
    // An address of another scheme is accepted like the rest, and the copy keeps running.
    EXPECT_EQ(*instances->deliver({InstanceVerb::openURL, "https://example.com", "", ""}),
              std::vector{InstanceAnswer::accepted});
    EXPECT_TRUE(exitCodes.empty());

    // Nothing is at risk: the copy quits and lets the lock go for the asker.
    EXPECT_EQ(*instances->deliver({InstanceVerb::quit, "", "", ""}), std::vector{InstanceAnswer::quitting});
    // The quitting answer is checked before pending work runs and the exit after it, so the asker
    // hears before the program ends.
    settle();
    EXPECT_EQ(exitCodes, std::vector<int>{0});
    // The lock has to be free again, or the copy that asked could not take it.
    EXPECT_FALSE(instances->holding);
}

TEST_F(LaunchTest, TheTraysQuitEndsTheProgramWhenNothingIsAtRisk) {
    auto& app = delegate();
    app.handleDidFinishLaunching();
    settle();
    ASSERT_TRUE(menuActions);
    LogCapture log;
    menuActions->quit();
    // A second click while the first quit is under way must not lead to a second exit, which would
    // show as {0, 0}.
    menuActions->quit();
    settle();
    EXPECT_EQ(exitCodes, std::vector<int>{0});
    // The log says who asked and how the quit ended.
    const auto lines = log.messages("quit");
    // A lower bound, since the second click may add lines of its own; the two checked are the
    // first.
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], "Quit Tolvane was chosen from the menu");
    EXPECT_EQ(lines[1], "Quit with no dictation unfinished and no audio held in memory: Tolvane quits now");
}

// The menu shows Ctrl+Q beside "Quit Tolvane": the key quits from the dashboard too.
TEST_F(LaunchTest, CtrlQQuitsFromTheDashboard) {
    auto& app = delegate();
    app.handleDidFinishLaunching();
    settle();
    QWidget* window = app.dashboardWindow()->window();
    window->show();
    window->activateWindow();
    // Qt matches shortcuts against the active window, so a key sent earlier could be lost.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    QTest::keyClick(window, Qt::Key_Q, Qt::ControlModifier);
    settle();
    EXPECT_EQ(exitCodes, std::vector<int>{0});
}

// Another copy asking us to quit gets its answer once the unfinished dictation is as safe as it
// can be made, and is never held up by a question nobody at that copy can answer; the menu's
// quit asks, and carries the user's choice.
TEST_F(LaunchTest, AnotherCopysQuitNeverWaitsForAQuestionAndTheMenusCarriesTheUsersChoice) {
    struct Case {
        const char* what;
        bool fromMenu;
        bool discard;
        std::vector<InstanceAnswer> answers;
        std::vector<int> exits;
        int alerts;
    };
    // The first row gets held, then quitting, and exits without a question. The two menu rows have
    // no answers to compare, are asked once each, and exit only if the user chose to discard.
    const Case cases[] = {
        {"another copy", false, false, {InstanceAnswer::held, InstanceAnswer::quitting}, {0}, 0},
        {"menu, Keep Tolvane open", true, false, {}, {}, 1},
        {"menu, Discard audio and quit", true, true, {}, {0}, 1},
    };
    for (const auto& c : cases) {
        exitCodes.clear();
        auto& app = delegate();
        app.completeLaunch();
        settle();
        // A dictation whose audio cannot be saved yet.
        auto secured = std::make_shared<Resolution<bool>>();
        // Shared because the recovery's callbacks keep their own hold on it, apart from this
        // round's variable.
        auto discarded = std::make_shared<bool>(false);
        QuitGuard::Recovery recovery;
        recovery.needed = [] { return true; };
        // Waits until the test resolves it, which leaves time to look at the state while the
        // dictation is still unsaved.
        recovery.secure = [secured] { return secured->value(); };
        recovery.discard = [discarded]() -> QCoro::Task<void> {
            *discarded = true;
            // The inner lambda captures nothing because it is a temporary: a coroutine that used
            // its captures after this statement would read freed memory.
            return []() -> QCoro::Task<void> { co_return; }();
        };
        app.quitGuard().setRecovery(recovery);

        alertAnswer = c.discard;
        // Stays null in the menu rows, which skips the comparison of answers below.
        std::shared_ptr<std::vector<InstanceAnswer>> answers;
        if (c.fromMenu) {
            ASSERT_TRUE(menuActions);
            menuActions->quit();
        } else {
            answers = instances->deliver({InstanceVerb::quit, "", "", ""});
            settle();
            // The other copy must hear held at once, while the saving is still pending, so it
            // knows to wait.
            EXPECT_EQ(*answers, std::vector{InstanceAnswer::held}) << c.what;
        }
        EXPECT_TRUE(exitCodes.empty()) << c.what;

        // False means the audio could not be saved. For another copy the quit goes ahead
        // regardless; from the menu this is the point where the user is asked.
        secured->resolve(false);
        settle();
        if (answers) {
            EXPECT_EQ(*answers, c.answers) << c.what;
        }
        // In the first row the program quits and yet discard() must not have been called, since
        // nobody chose to throw the audio away.
        EXPECT_EQ(*discarded, c.discard) << c.what;
        EXPECT_EQ(exitCodes, c.exits) << c.what;
        EXPECT_EQ(alerts, c.alerts) << c.what;
        alerts = 0;
        launched.reset();
    }
}
