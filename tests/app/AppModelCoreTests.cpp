/*
 * Checks what starting the application model changes: the page it opens, the key lanes it picks,
 * the prewarm result it records and the notice it shows. The start tests arrange the fakes or a
 * preferences file first, because the first call to m() builds the model from them. They then call
 * start() and let queued work finish with settle() or runUntil() before reading state. The version
 * label needs a model but no start, and the authentication URL is computed by a static function
 * without a model.
 */
#include "app/AppCoreFixture.h"

#include <map>
#include <optional>
#include <string>

#include "app/AppPreferences.h"
#include "app/ModifierShortcutMonitor.h"
#include "cloud/DeploymentConfiguration.h"

namespace tolvane {
namespace {

using namespace std::chrono_literals;
using Field = AppModel::Field;

using AppModelStart = testing::AppCoreFixture;

TEST_F(AppModelStart, RunsOnceHoweverOftenItIsCalled) {
    // Builds the model if there is none yet and connects the counter, so it has to come before
    // start() or the notifications raised there would be missed.
    countNotifications();
    m().start();
    m().start();
    settle();
    EXPECT_TRUE(m().started());
    EXPECT_EQ(notifications(Field::started), 1);
    EXPECT_EQ(notifications(Field::recoveryWakeObserver), 1);
    EXPECT_EQ(notifications(Field::maintenanceTask), 1);
    EXPECT_EQ(notifications(Field::permissionMonitorTask), 1);
    EXPECT_EQ(cueSoundPreparations, 1);
}

// One stored page name with the page selected before and after start. The last field is false when
// the page stays the same, whether the name was unknown or already selected.
struct PageCase {
    const char* stored;
    DashboardDestination before;
    DashboardDestination after;
    bool notified;
};

// WithParamInterface adds only the parameter; TestWithParam would bring in a second
// ::testing::Test base beside the fixture's.
class DebugPage : public testing::AppCoreFixture, public ::testing::WithParamInterface<PageCase> {};

TEST_P(DebugPage, OpensTheNamedPageAtStart) {
    const PageCase c = GetParam();
    // The name is pasted into the JSON unescaped, so a case must not contain quotes or
    // backslashes. The file has to exist before m() opens the preferences.
    storePreferences(QByteArray(R"({"debug.page": ")") + c.stored + R"("})");
    // Selected before counting begins, so this change is not mistaken for one made by start().
    m().setSelectedDestination(c.before);
    countNotifications();
    m().start();
    settle();
    EXPECT_EQ(m().selectedDestination(), c.after);
    EXPECT_EQ(notifications(Field::selectedDestination), c.notified ? 1 : 0);
}

// Matching is case-sensitive: "Settings" leaves home selected, while "settings" opens the page and
// notifies once. "usage" is a valid name, but the page is already selected, so nobody is notified.
INSTANTIATE_TEST_SUITE_P(
    AppModelStart, DebugPage,
    ::testing::Values(PageCase{"settings", DashboardDestination::home, DashboardDestination::settings, true},
                      PageCase{"Settings", DashboardDestination::home, DashboardDestination::home, false},
                      PageCase{"nowhere", DashboardDestination::usage, DashboardDestination::usage, false},
                      PageCase{"usage", DashboardDestination::usage, DashboardDestination::usage, false}));

TEST_F(AppModelStart, WithoutTheMicrophoneTheRestStillStarts) {
    // Overrides the fixture's constructor, which grants every permission.
    permissionProbe->set(PermissionKind::microphone, PermissionState::denied);
    m().start();
    settle();
    EXPECT_FALSE(microphone->isRunning());
    EXPECT_EQ(cueSoundPreparations, 1);
    EXPECT_TRUE(m().started());
    EXPECT_TRUE(m().background().permissionsGrantedWhileRunning() == false);
}

// The microphone is granted, yet nothing is dictated: start and the permission polling leave
// the input closed, so no desktop shows the microphone in use.
TEST_F(AppModelStart, WithTheMicrophoneGrantedNothingOpensItUntilADictation) {
    permissionProbe->set(PermissionKind::microphone, PermissionState::granted);
    m().start();
    settle();
    m().permissions().refresh();
    settle();
    // Checks whether the input was ever opened, since isRunning() would miss one that was opened
    // and closed again.
    EXPECT_FALSE(microphone->everOpened);
    EXPECT_TRUE(m().started());
}

class SpeechPrewarm : public testing::AppCoreFixture, public ::testing::WithParamInterface<bool> {};

// A failing engine is given up on after 2 + 4 = 6 s of waiting, which fits in the 10 s that
// runUntil allows by default.
TEST_P(SpeechPrewarm, RecordsWhetherTheOnDeviceEngineWarmedUp) {
    const bool prepares = GetParam();
    recognizer->prepares = prepares;
    AppModel& app = m();
    app.start();
    // Three attempts, 2 s and 4 s apart, all on the virtual clock.
    ASSERT_TRUE(
        runUntil([&] { return app.preferences().defaults().contains("diagnostics.speechPrewarmed"); }));
    // The wait above ends when the key exists, not when it is true: a missing key would also read
    // as false here and pass for a recorded failure.
    EXPECT_EQ(app.preferences().defaults().value("diagnostics.speechPrewarmed").toBool(), prepares);
}

INSTANTIATE_TEST_SUITE_P(AppModelStart, SpeechPrewarm, ::testing::Bool());

TEST_F(AppModelStart, LanesStartOnLeftCtrlWhereRightCtrlNeverArrives) {
    keys->functionKeyUnavailable = "The Right Ctrl key never reaches this session.";
    // With a polish service Ultra listens, on Right Ctrl, and the notice says it cannot.
    bundle->values[std::string(DeploymentConfiguration::brokerBaseURLKey)] = "https://broker.example.com";
    AppModel& app = m();
    app.start();
    settle();
    // The two lanes trade places: by default everyday dictation is on function and Ultra on
    // control.
    EXPECT_EQ(app.preferences().shortcut(), ModifierShortcut::control);
    EXPECT_EQ(app.preferences().ultraShortcut(), ModifierShortcut::function);
    EXPECT_TRUE(app.shortcutMonitor().isRunning());
    EXPECT_FALSE(app.shortcuts().shortcutAvailability(ModifierShortcut::function).available);
    EXPECT_EQ(app.startupIssue(), "The Right Ctrl key never reaches this session.");
}

// Both faults are set, and the refused keyboard decides: the lanes are not swapped as they are
// when only the Right Ctrl key is unavailable.
TEST_F(AppModelStart, AnUnreadableKeyboardKeepsTheDefaultLanesAndSaysWhatIsMissing) {
    // A first Wayland login before joining the input group: no keyboard can be read at all.
    keys->refuses = true;
    keys->functionKeyUnavailable = "The Right Ctrl key never reaches this session.";
    AppModel& app = m();
    app.start();
    settle();
    EXPECT_EQ(app.preferences().shortcut(), ModifierShortcut::function);
    EXPECT_EQ(app.preferences().ultraShortcut(), ModifierShortcut::control);
    EXPECT_EQ(app.preferences().voiceEditShortcut(), ModifierShortcut::rightOption);
    // The defaults are in effect without having been written down as a stored choice.
    EXPECT_FALSE(app.preferences().defaults().contains("shortcut"));
    // What the status line shows in place of "Ready": the one thing to do.
    const Capability everyday = app.shortcuts().shortcutAvailability(app.preferences().shortcut());
    EXPECT_FALSE(everyday.available);
    EXPECT_EQ(everyday.reason, "no input access");
    EXPECT_EQ(app.shortcuts().keyboardAccess().reason, "no input access");
}

// Edit Selection defaults to the right Alt key, which an AltGr layout needs for typing characters.
// Only that lane is turned off, and the result is stored.
TEST_F(AppModelStart, AnAltGrLayoutStartsEditSelectionOff) {
    keys->rightAltIsAltGr = true;
    AppModel& app = m();
    app.start();
    settle();
    EXPECT_EQ(app.preferences().voiceEditShortcut(), ModifierShortcut::off);
    EXPECT_EQ(app.preferences().defaults().value("voiceEditShortcut").toString(), "Off");
    EXPECT_EQ(app.preferences().shortcut(), ModifierShortcut::function);
}

// The same missing key moves the lanes when nothing is stored. Here a stored everyday lane holds
// both in place, though the file says nothing about Ultra.
TEST_F(AppModelStart, AStoredLaneChoiceIsNeverChanged) {
    keys->functionKeyUnavailable = "The Right Ctrl key never reaches this session.";
    storePreferences(R"({"shortcut": "Hold Fn / Globe"})");
    AppModel& app = m();
    app.start();
    settle();
    EXPECT_EQ(app.preferences().shortcut(), ModifierShortcut::function);
    EXPECT_EQ(app.preferences().ultraShortcut(), ModifierShortcut::control);
    // The earlier build's Mac name is written back as the key's own.
    EXPECT_EQ(app.preferences().defaults().value("shortcut").toString(), "Hold Right Ctrl");
}

// An empty optional means the key is absent from the bundle, not present with an empty text.
struct VersionCase {
    std::optional<std::string> shortVersion;
    std::optional<std::string> build;
    const char* label;
};

class VersionLabel : public testing::AppCoreFixture, public ::testing::WithParamInterface<VersionCase> {};

TEST_P(VersionLabel, NamesVersionAndBuild) {
    const VersionCase c = GetParam();
    // Both keys are removed first, so a value the fake bundle may already hold cannot stand in for
    // an absent one.
    bundle->values.erase(std::string(DeploymentConfiguration::shortVersionKey));
    bundle->values.erase(std::string(DeploymentConfiguration::buildVersionKey));
    if (c.shortVersion)
        bundle->values[std::string(DeploymentConfiguration::shortVersionKey)] = *c.shortVersion;
    if (c.build)
        bundle->values[std::string(DeploymentConfiguration::buildVersionKey)] = *c.build;
    EXPECT_EQ(m().versionLabel(), c.label);
}

// Each half falls back by itself: "2.0" without a build gives "build local", and build "7" without
// a version gives "vdevelopment", as the "v" is put before the fallback too.
INSTANTIATE_TEST_SUITE_P(AppModelStart, VersionLabel,
                         ::testing::Values(VersionCase{"1.4", "212", "v1.4 \u00B7 build 212"},
                                           VersionCase{std::nullopt, std::nullopt,
                                                       "vdevelopment \u00B7 build local"},
                                           VersionCase{"2.0", std::nullopt, "v2.0 \u00B7 build local"},
                                           VersionCase{std::nullopt, "7", "vdevelopment \u00B7 build 7"}));

// An empty broker means no URL is configured; an empty origin means no result is expected.
struct OriginCase {
    std::optional<const char*> broker;
    std::optional<const char*> origin;
};

class AuthenticationProjectURL : public ::testing::TestWithParam<OriginCase> {};

TEST_P(AuthenticationProjectURL, IsTheBrokersOriginWithAnEmptyPath) {
    const OriginCase c = GetParam();
    std::optional<QUrl> broker;
    if (c.broker)
        broker = QUrl(QString::fromUtf8(*c.broker));
    const auto origin = AppModel::authenticationProjectURL(broker);
    // Has to be an ASSERT: if only one side had a value, the code below could dereference an empty
    // expected origin.
    ASSERT_EQ(origin.has_value(), c.origin.has_value());
    if (origin) {
        EXPECT_EQ(origin->toString().toStdString(), *c.origin);
        EXPECT_TRUE(origin->path().isEmpty());
    }
}

// Scheme, host and port 8443 survive, while path, query and fragment are dropped; even a lone "/"
// goes. A relative path has no host, and the unclosed bracket makes the URL invalid, so both give
// nothing.
INSTANTIATE_TEST_SUITE_P(
    AppModelStart, AuthenticationProjectURL,
    ::testing::Values(OriginCase{"https://broker.tolvane.test:8443/api/v1?x=1#top",
                                 "https://broker.tolvane.test:8443"},
                      OriginCase{"https://broker.tolvane.test/", "https://broker.tolvane.test"},
                      OriginCase{"http://127.0.0.1:9000/broker", "http://127.0.0.1:9000"},
                      OriginCase{"just/a/path", std::nullopt}, OriginCase{"http://[::1", std::nullopt},
                      OriginCase{std::nullopt, std::nullopt}));

} // namespace
} // namespace tolvane
