/*
 * Checks the tray menu, the tray icon and the controller that shows both, in three layers. The
 * first works on plain data: a hand-filled snapshot goes through a pure function and the returned
 * items are compared, with no model or widget involved. The second builds the items from a real
 * model and sends chosen actions back through perform, so a test reads the model, acts, lets
 * queued work settle and reads again. The third runs the controller with Qt offscreen, where no
 * tray host exists, and looks at the real QMenu, its pixels and the icon under a clock the test
 * moves by hand.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QActionGroup>
#include <QImage>
#include <QKeySequence>
#include <QMenu>
#include <QSystemTrayIcon>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "app/AppModelFixture.h"
#include "app/OnboardingCoordinator.h"
#include "base/Log.h"
#include "model/ModelCatalog.h"
#include "speech/ParakeetRuntime.h"
#include "ui/components/LiveInstrument.h"
#include "ui/components/Palette.h"
#include "ui/components/ProgramStyle.h"
#include "ui/components/Symbols.h"
#include "ui/components/Theme.h"
#include "ui/shell/MenuBarController.h"
#include "ui/shell/StatusMenuModel.h"

namespace tolvane::testing {
namespace {

using ui::MenuBarActions;
using ui::MenuBarController;
using ui::ProgramStyle;
using ui::StatusMenuAction;
using ui::StatusMenuItem;
using ui::StatusMenuModel;
using ui::StatusMenuSnapshot;

// The top level as one line per item: "—" for a separator, a submenu's title with its items.
std::vector<std::string> outline(const std::vector<StatusMenuItem>& items) {
    // Children are not visited, so a submenu takes one line and line n describes items[n]. Tests
    // that index the items directly rely on that.
    std::vector<std::string> lines;
    for (const StatusMenuItem& item : items)
        lines.push_back(item.kind == StatusMenuItem::Kind::separator ? std::string("—")
                                                                     : item.title.toStdString());
    return lines;
}

// Finds the first submenu whose title starts with the prefix; the rest of the title names the
// current choice and varies. The result refers into items, so a caller passing a temporary must
// copy it or finish with it in the same expression.
const StatusMenuItem& submenu(const std::vector<StatusMenuItem>& items, const char* prefix) {
    for (const StatusMenuItem& item : items)
        if (item.kind == StatusMenuItem::Kind::submenu && item.title.startsWith(QString::fromUtf8(prefix)))
            return item;
    // Static, so the reference returned after a failed search stays valid. ADD_FAILURE marks the
    // test failed without leaving it, and the caller goes on with a default item.
    static const StatusMenuItem missing;
    ADD_FAILURE() << "no submenu " << prefix;
    return missing;
}

// The common starting point: a cloud speech engine, a cloud cleanup model and a level that model
// runs. Each test changes just the fields it is about, and what is not set here keeps the
// snapshot's own default.
StatusMenuSnapshot ready() {
    StatusMenuSnapshot s;
    s.speechModelID = "assemblyai.streaming";
    s.cleanupModelID = "cloud.fast-primary";
    s.cleanupLevel = CleanupLevel::high;
    return s;
}

TEST(StatusMenuItems, ReadyMenuInOrderWithKeysAndDisabledStatusLine) {
    const auto items = ui::statusMenuItems(ready());
    EXPECT_EQ(outline(items),
              (std::vector<std::string>{"Ready", "—", "Speech · Universal Streaming",
                                        "Cleanup · AI Cleanup (Tolvane cloud)", "Polish · Refine",
                                        "Local only", "—", "Open Tolvane", "Quit Tolvane"}));
    // Indices count separators too: 0 is the status line, 5 is "Local only", 7 and 8 are the last
    // two. A new item above them shifts these numbers.
    EXPECT_FALSE(items[0].enabled);
    EXPECT_EQ(items[0].symbol, "checkmark.circle.fill");
    EXPECT_EQ(items[7].shortcut, "") << "nothing outside the open menu hears a key for it";
    EXPECT_EQ(items[7].action, StatusMenuAction::openDashboard);
    EXPECT_EQ(items[8].shortcut, "Ctrl+Q");
    EXPECT_EQ(items[8].action, StatusMenuAction::quit);
    EXPECT_TRUE(items[5].checkable);
    EXPECT_FALSE(items[5].checked);
}

// The first item is the whole status line, so each row sets readiness and dictation state and
// reads only front(). An empty readiness means no problem, which lets the state decide the title.
TEST(StatusMenuItems, StatusLine) {
    const Readiness secure{
        Readiness::Problem::secureInput, "Secure input active", "Leave the password field.", {}};
    const Readiness setup{Readiness::Problem::setup, "Finish setup", "Allow Microphone.", {}};
    struct Case {
        const char* name;
        Readiness readiness;
        DictationState state;
        const char* title;
        const char* symbol;
        const char* toolTip;
        // A problem Settings mends is an item that opens it, not a greyed line.
        bool opensSetup = false;
    };
    const Case cases[] = {
        {"secure input", secure, DictationState::idle(), "Secure input active", "exclamationmark.circle.fill",
         "Leave the password field."},
        {"setup unfinished", setup, DictationState::idle(), "Finish setup", "exclamationmark.circle.fill",
         "Allow Microphone.", true},
        {"listening", {}, DictationState::listening(), "Listening", "checkmark.circle.fill", ""},
        {"failed shows its message",
         {},
         DictationState::failed("Microphone unavailable"),
         "Microphone unavailable",
         "exclamationmark.circle.fill",
         ""},
        {"ready", {}, DictationState::idle(), "Ready", "checkmark.circle.fill", ""},
    };
    for (const Case& c : cases) {
        StatusMenuSnapshot s = ready();
        s.readiness = c.readiness;
        s.state = c.state;
        const StatusMenuItem status = ui::statusMenuItems(s).front();
        EXPECT_EQ(status.title.toStdString(), c.title) << c.name;
        EXPECT_EQ(status.symbol.toStdString(), c.symbol) << c.name;
        EXPECT_EQ(status.toolTip.toStdString(), c.toolTip) << c.name;
        // One flag drives both expectations, because the line is enabled exactly when it has
        // something to do. Secure input is a problem too, yet its line stays disabled with no
        // action: the user mends it by leaving the field.
        EXPECT_EQ(status.enabled, c.opensSetup) << c.name;
        EXPECT_EQ(status.action, c.opensSetup ? StatusMenuAction::finishSetup : StatusMenuAction::none)
            << c.name;
    }
}

// Covers the level submenu: which level the title names, which child is ticked and which the
// current cleanup model can run. These are separate answers, and the first row shows them
// disagreeing.
TEST(StatusMenuItems, PolishLevels) {
    struct Case {
        const char* cleanupModelID;
        CleanupLevel stored;
        const char* title;
        std::vector<bool> checked; // Raw, Clean, Refine, Ultra
        std::vector<bool> enabled;
    };
    // In the first row medium is stored: the title reads "Refine", but no child is ticked, since
    // the children carry none, light, high and ultra and none of them equals medium. The two
    // deterministic.local rows enable the first two levels, the cloud rows the last three.
    const Case cases[] = {
        {"cloud.fast-primary",
         CleanupLevel::medium,
         "Polish · Refine",
         {false, false, false, false},
         {false, true, true, true}},
        {"cloud.fast-primary",
         CleanupLevel::ultra,
         "Polish · Ultra",
         {false, false, false, true},
         {false, true, true, true}},
        {"deterministic.local",
         CleanupLevel::light,
         "Polish · Clean",
         {false, true, false, false},
         {true, true, false, false}},
        {"deterministic.local",
         CleanupLevel::none,
         "Polish · Raw",
         {true, false, false, false},
         {true, true, false, false}},
    };
    for (const Case& c : cases) {
        StatusMenuSnapshot s = ready();
        s.cleanupModelID = c.cleanupModelID;
        s.cleanupLevel = c.stored;
        // Copied by value, because the vector returned by statusMenuItems is gone at the end of
        // this statement.
        const StatusMenuItem levels = submenu(ui::statusMenuItems(s), "Polish · ");
        EXPECT_EQ(levels.title.toStdString(), c.title);
        // Fatal, since the loop below indexes four children without a bounds check.
        ASSERT_EQ(levels.children.size(), 4u);
        const char* titles[] = {"Raw", "Clean", "Refine", "Ultra"};
        // The stored values differ from the shown titles: Raw is none, Clean is light, Refine is
        // high and Ultra is ultra. Both arrays must keep the order of the flags in the table.
        const char* values[] = {"none", "light", "high", "ultra"};
        for (std::size_t i = 0; i < 4; ++i) {
            const StatusMenuItem& item = levels.children[i];
            // A disabled level carries its reason in the title. With deterministic.local and i = 2
            // the expected text is "Refine (needs an AI Cleanup model)"; with the cloud model and
            // i = 0 it is "Raw (needs Built-in cleanup)".
            EXPECT_EQ(item.title.toStdString(),
                      std::string(titles[i]) + (c.enabled[i] ? ""
                                                : i == 0     ? " (needs Built-in cleanup)"
                                                             : " (needs an AI Cleanup model)"));
            EXPECT_EQ(item.value, QVariant(QString::fromUtf8(values[i])));
            EXPECT_EQ(item.action, StatusMenuAction::selectCleanupLevel);
            EXPECT_EQ(item.checked, c.checked[i]) << c.title << " " << titles[i];
            EXPECT_EQ(item.enabled, c.enabled[i]) << c.cleanupModelID << " " << titles[i];
            EXPECT_FALSE(item.toolTip.isEmpty());
        }
    }
    EXPECT_EQ(submenu(ui::statusMenuItems(ready()), "Polish · ").children[3].toolTip,
              "Award-caliber editorial polish that preserves facts and intent.");

    // A greyed level says why, and where nothing could run it, that too.
    StatusMenuSnapshot local = ready();
    // The level stays at high, which this model does not run, so the Refine child has to explain
    // itself.
    local.cleanupModelID = "deterministic.local";
    EXPECT_EQ(submenu(ui::statusMenuItems(local), "Polish · ").children[2].toolTip,
              "Built-in cleanup does not run Refine. Choose an AI Cleanup model under Cleanup.");
    // Where this copy has no cloud polish, one short reason, in the title and the tooltip.
    local.cloudUnreachable = "not configured in this copy of Tolvane";
    const StatusMenuItem noService = submenu(ui::statusMenuItems(local), "Polish · ");
    EXPECT_EQ(noService.children[2].title, "Refine (needs cloud polish)");
    EXPECT_EQ(noService.children[2].toolTip, "Refine needs cloud polish, which this copy does not have.");
    EXPECT_EQ(noService.children[3].toolTip, "Ultra needs cloud polish, which this copy does not have.");
    // Raw is the built-in cleanup's own: an AI Cleanup model is not what it needs.
    StatusMenuSnapshot cloud = ready();
    cloud.cleanupModelID = "cloud.fast-primary";
    EXPECT_EQ(submenu(ui::statusMenuItems(cloud), "Polish · ").children[0].toolTip,
              "AI Cleanup (Tolvane cloud) does not run Raw. Choose Built-in cleanup under Cleanup.");
    // A stored cloud model this copy cannot reach runs nothing: the levels are the built-in
    // cleanup's, which runs in its place.
    cloud.cloudUnreachable = "not configured in this copy of Tolvane";
    const StatusMenuItem unreachable = submenu(ui::statusMenuItems(cloud), "Polish · ");
    // The same pattern as the deterministic.local rows above, although the snapshot still stores
    // cloud.fast-primary.
    const bool enabled[] = {true, true, false, false};
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_EQ(unreachable.children[i].enabled, enabled[i]) << i;
    EXPECT_EQ(unreachable.children[2].toolTip, "Refine needs cloud polish, which this copy does not have.");
}

// The ticks follow the stored id, while the title needs some name to show. The two part ways once
// the stored id is not in the catalog.
TEST(StatusMenuItems, EngineSubmenusCheckTheChosenModelAndNameTheFirstForAnUnknownOne) {
    StatusMenuSnapshot s = ready();
    const auto known = ui::statusMenuItems(s);
    const StatusMenuItem& speech = submenu(known, "Speech · ");
    // Fatal, because the loop uses one index for both the children and the catalog.
    ASSERT_EQ(speech.children.size(), catalog::productionSpeechModels().size());
    for (std::size_t i = 0; i < speech.children.size(); ++i) {
        EXPECT_EQ(speech.children[i].value,
                  QVariant(QString::fromStdString(catalog::productionSpeechModels()[i].id)));
        EXPECT_EQ(speech.children[i].checked, catalog::productionSpeechModels()[i].id == s.speechModelID);
    }
    QStringList titles;
    for (const StatusMenuItem& item : speech.children)
        titles << item.title;
    // The loop above compares with the catalog and would follow any change to it; these literals
    // pin the names and their order as the user reads them.
    EXPECT_EQ(titles, (QStringList{"Universal Streaming", "PocketSphinx (on this computer)",
                                   "Whisper (on this computer)"}));

    // Ids that match no catalog entry, such as a preference might still hold after a model has
    // been withdrawn.
    s.speechModelID = "retired.engine";
    s.cleanupModelID = "retired.polish";
    const auto unknown = ui::statusMenuItems(s);
    const QString firstSpeech = QString::fromStdString(catalog::productionSpeechModels().front().displayName);
    const QString firstCleanup =
        QString::fromStdString(catalog::productionCleanupModels().front().displayName);
    // The title falls back to the first catalog model, yet no child may be ticked below, because
    // the user did not choose that model.
    EXPECT_EQ(submenu(unknown, "Speech · ").title, QStringLiteral("Speech · ") + firstSpeech);
    EXPECT_EQ(submenu(unknown, "Cleanup · ").title, QStringLiteral("Cleanup · ") + firstCleanup);
    for (const char* prefix : {"Speech · ", "Cleanup · "})
        for (const StatusMenuItem& item : submenu(unknown, prefix).children)
            EXPECT_FALSE(item.checked) << item.title.toStdString();
}

TEST(StatusMenuItems, ModelsThisCopyCannotReachAreLeftOutUnlessChosen) {
    StatusMenuSnapshot s = ready();
    s.speechModelID = "apple.speech-transcriber";
    s.cleanupModelID = "deterministic.local";
    s.cloudUnreachable = "not configured in this copy of Tolvane";
    // Recognises an item by the id it carries, not by its title, because a title can gain a suffix
    // with a reason.
    const auto isCloud = [](const StatusMenuItem& item) {
        return item.value == QVariant(QStringLiteral("assemblyai.streaming")) ||
               item.value == QVariant(QStringLiteral("cloud.fast-primary"));
    };
    const auto items = ui::statusMenuItems(s);
    for (const char* prefix : {"Speech · ", "Cleanup · "}) {
        // Without this check an empty submenu would pass the loop below with nothing examined.
        EXPECT_FALSE(submenu(items, prefix).children.empty()) << prefix;
        for (const StatusMenuItem& item : submenu(items, prefix).children) {
            EXPECT_FALSE(isCloud(item)) << item.title.toStdString();
            EXPECT_TRUE(item.enabled) << item.title.toStdString();
        }
    }
    EXPECT_EQ(items.front().title, QStringLiteral("Ready"));
    // Nothing can leave this computer: "Local only" shows on, whatever is stored, and cannot be unticked.
    const auto localOnly = std::find_if(
        items.begin(), items.end(), [](const StatusMenuItem& item) { return item.title == "Local only"; });
    // Fatal, because the iterator is dereferenced next.
    ASSERT_NE(localOnly, items.end());
    EXPECT_TRUE(localOnly->checked);
    EXPECT_FALSE(localOnly->enabled);
    // The stored choice is still off, so the tick seen above comes from the unreachable cloud and
    // not from the preference.
    EXPECT_FALSE(s.localOnly);

    // A chosen one stays, marked and with its reason, and cannot be chosen again.
    StatusMenuSnapshot chosen = s;
    chosen.cleanupModelID = "cloud.fast-primary";
    // A named copy rather than a temporary: the iterator found below points into its children and
    // has to stay valid to the end of the test.
    const StatusMenuItem cleanup = submenu(ui::statusMenuItems(chosen), "Cleanup · ");
    const auto kept = std::find_if(cleanup.children.begin(), cleanup.children.end(), isCloud);
    ASSERT_NE(kept, cleanup.children.end());
    EXPECT_TRUE(kept->checked);
    EXPECT_FALSE(kept->enabled);
    EXPECT_TRUE(kept->title.endsWith(QStringLiteral(" (not configured in this copy of Tolvane)")))
        << kept->title.toStdString();

    // The chosen engine is one of them: the status line does not say "Ready".
    s.speechModelID = "assemblyai.streaming";
    // Readiness is worked out by the real function from facts, not written by hand, so the texts
    // below cover both steps. The reason in cloudUnreachable is worded to follow "is": "Universal
    // Streaming is not configured in this copy of Tolvane."
    s.readiness = readiness(ReadinessFacts{std::nullopt, false, "Universal Streaming", s.cloudUnreachable,
                                           ModifierShortcut::function, Capability::yes(), std::nullopt});
    const auto unreachable = ui::statusMenuItems(s);
    EXPECT_EQ(unreachable.front().title, QStringLiteral("Speech cannot connect"));
    EXPECT_EQ(
        unreachable.front().toolTip,
        QStringLiteral("Universal Streaming is not configured in this copy of Tolvane. Choose an on-device "
                       "speech engine under Speech in the Tolvane menu."));
    EXPECT_EQ(unreachable.front().symbol, QStringLiteral("exclamationmark.circle.fill"));
}

// Sections that appear only when they have something to offer. Each brings its own separator, so
// an absent section must not leave two separators in a row.
TEST(StatusMenuItems, OptionalSections) {
    struct Case {
        // The four flags and two texts feed the snapshot; tail is the expected outline from the
        // separator after "Local only" to the end.
        const char* name;
        bool offer, undo;
        std::optional<std::string> lastNotice, startupIssue;
        bool updatesConfigured, canCheck;
        std::vector<std::string> tail; // after "Local only"
    };
    // The order of the sections is fixed: polish offer, undo, notice, then updates. A controller
    // notice wins over a startup issue, so "Other" is absent from its row. "Check for Updates…"
    // shares the last section with Open and Quit and adds no separator of its own.
    const Case cases[] = {
        {"nothing pending: a single separator",
         false,
         false,
         {},
         {},
         false,
         false,
         {"—", "Open Tolvane", "Quit Tolvane"}},
        {"offer",
         true,
         false,
         {},
         {},
         false,
         false,
         {"—", "Apply Ultra polish", "Keep original text", "—", "Open Tolvane", "Quit Tolvane"}},
        {"undo",
         false,
         true,
         {},
         {},
         false,
         false,
         {"—", "Undo selection edit", "—", "Open Tolvane", "Quit Tolvane"}},
        {"startup issue without a controller notice",
         false,
         false,
         {},
         "Local history could not be read: disk",
         false,
         false,
         {"—", "Local history could not be read: disk", "—", "Open Tolvane", "Quit Tolvane"}},
        {"controller notice first",
         false,
         false,
         "Focus changed. Your text is saved in History.",
         "Other",
         false,
         false,
         {"—", "Focus changed. Your text is saved in History.", "—", "Open Tolvane", "Quit Tolvane"}},
        {"updates configured",
         false,
         false,
         {},
         {},
         true,
         true,
         {"—", "Check for Updates…", "Open Tolvane", "Quit Tolvane"}},
        {"everything",
         true,
         true,
         "Notice",
         {},
         true,
         false,
         {"—", "Apply Ultra polish", "Keep original text", "—", "Undo selection edit", "—", "Notice", "—",
          "Check for Updates…", "Open Tolvane", "Quit Tolvane"}},
    };
    for (const Case& c : cases) {
        StatusMenuSnapshot s = ready();
        s.ultraOfferPending = c.offer;
        s.canUndoVoiceEdit = c.undo;
        s.lastNotice = c.lastNotice;
        s.startupIssue = c.startupIssue;
        s.updatesConfigured = c.updatesConfigured;
        s.canCheckForUpdates = c.canCheck;
        const auto items = ui::statusMenuItems(s);
        const auto lines = outline(items);
        // Skips the six lines every row shares: status, separator, Speech, Cleanup, Polish and
        // "Local only".
        EXPECT_EQ(std::vector<std::string>(lines.begin() + 6, lines.end()), c.tail) << c.name;
        // These checks apply only to items that are present; the comparison of the tail above is
        // what proves that they are.
        for (const StatusMenuItem& item : items) {
            if (item.title == "Apply Ultra polish") {
                EXPECT_EQ(item.shortcut, "Ctrl+U");
                EXPECT_EQ(item.symbol, "wand.and.stars");
            }
            if (item.title == "Undo selection edit") {
                EXPECT_EQ(item.shortcut, "Shift+Ctrl+Z");
                EXPECT_EQ(item.symbol, "arrow.uturn.backward");
            }
            // The optional is tested before it is read, since most rows have no controller notice.
            if (c.lastNotice && item.title.toStdString() == *c.lastNotice) {
                // Enabled, so a tray host draws it in full ink; it opens where it is shown in full.
                EXPECT_TRUE(item.enabled);
                EXPECT_EQ(item.action, StatusMenuAction::openDashboard);
                EXPECT_EQ(item.toolTip, item.title);
            }
            if (item.title == "Check for Updates…") {
                EXPECT_EQ(item.enabled, c.canCheck) << c.name;
            }
        }
    }
}

// The icon depends on the dictation state alone. Of the states listed, only listening pulses, and
// it shares the plain "waveform" symbol with idle and canceled, so the pulse is what tells them
// apart.
TEST(StatusIcon, FollowsTheState) {
    struct Case {
        DictationState state;
        const char* symbol;
        bool pulsing;
    };
    const Case cases[] = {
        {DictationState::idle(), "waveform", false},
        {DictationState::arming(), "waveform.badge.mic", false},
        {DictationState::listening(), "waveform", true},
        {DictationState::finalizing(), "waveform.badge.magnifyingglass", false},
        {DictationState::cleaning(), "waveform.badge.magnifyingglass", false},
        {DictationState::inserting(), "text.cursor", false},
        {DictationState::canceled(), "waveform", false},
        {DictationState::fallback("Nova-3"), "waveform.badge.exclamationmark", false},
        {DictationState::failed("No microphone"), "exclamationmark.triangle", false},
        {DictationState::polishHeldBack("Refine"), "shield.lefthalf.filled", false},
    };
    for (const Case& c : cases) {
        // Tooltip and accessible description come from the same display text; the tooltip only
        // puts the program's name before it.
        const ui::StatusIconSpec spec = ui::statusIconSpec(c.state);
        const QString display = QString::fromStdString(c.state.displayText());
        EXPECT_EQ(spec.symbol.toStdString(), c.symbol);
        EXPECT_EQ(spec.accessibleDescription, display);
        EXPECT_EQ(spec.toolTip, QStringLiteral("Tolvane · ") + display);
        EXPECT_EQ(spec.pulsing, c.pulsing) << c.symbol;
        // Every symbol of the tray has a drawing even where the icon theme has none.
        EXPECT_FALSE(ui::fallbackIconPath(spec.symbol).isEmpty()) << c.symbol;
    }
    // Symbols used by menu items, which the table of states above does not reach.
    for (const char* symbol :
         {"checkmark.circle.fill", "exclamationmark.circle.fill", "wand.and.stars", "arrow.uturn.backward"})
        EXPECT_FALSE(ui::fallbackIconPath(QString::fromUtf8(symbol)).isEmpty()) << symbol;
}

// ---- Over the real model ----

// A model whose permissions were read and whose speech engine needs no further setup: a cloud
// engine, in a copy whose deployment names the service that reaches it.
void makeReady(AppModel& model, FakeBundleInfo& bundle) {
    // The address only has to be present for the cloud engine to count as reachable.
    bundle.values[std::string(DeploymentConfiguration::brokerBaseURLKey)] = "https://broker.example.com";
    model.preferences().setSpeechModelID("assemblyai.streaming");
    // Reads the permission probe again, so a test that wants other permissions sets the probe
    // before calling makeReady. Callers run settle() afterwards and only then read the menu.
    model.permissions().refresh();
}

class TrayModelTest : public AppModelFixture {
protected:
    // Builds a new StatusMenuModel and a new list on each call, so the result shows the model as
    // it is now and nothing from an earlier call.
    std::vector<StatusMenuItem> items() { return StatusMenuModel(m()).items(false, false); }
};

// Two separate models are used: the first shows secure input coming and going, the second starts
// with its permissions denied.
TEST_F(TrayModelTest, StatusLineReadsSecureInputAndSetupFromTheModel) {
    makeReady(m(), *bundle);
    settle();
    EXPECT_EQ(items().front().title, "Ready");
    // No settle() is needed before the next read, because the flag is looked up while the items
    // are being built.
    secureInput->active = true;
    EXPECT_EQ(items().front().title, "Secure input active");
    EXPECT_EQ(items().front().symbol, "exclamationmark.circle.fill");
    secureInput->active = false;

    // Set before make() and makeReady, whose refresh reads the probe; the new model then sees the
    // permissions as denied.
    permissionProbe->setAll(PermissionState::denied);
    makeReady(make(), *bundle);
    settle();
    EXPECT_EQ(items().front().title, "Finish setup");
    // Chosen, it opens the window on Settings, where the permissions are allowed.
    int opened = 0;
    MenuBarActions actions;
    actions.openDashboard = [&opened] { ++opened; };
    // The action is taken from the item itself, so this follows the path of a click: the line must
    // carry the right action and perform must handle it. Only openDashboard is filled in, as
    // nothing else is called.
    StatusMenuModel(m()).perform(items().front().action, {}, actions);
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(m().selectedDestination(), DashboardDestination::settings);
}

// A level is accepted by the exact text of its stored value. Anything else has to leave the
// preference untouched rather than fall back to some default level.
TEST_F(TrayModelTest, LevelValuesMustBeExactRawValues) {
    m().preferences().setCleanupModelID("cloud.fast-primary");
    // Light is stored first so that a rejected value is visible as no change.
    m().preferences().setCleanupLevel(CleanupLevel::light);
    const StatusMenuModel menu(m());
    const MenuBarActions none;
    // A shown title instead of a value, a trailing space, wrong case, empty text, a number and no
    // value at all. Qt would turn the 2 into text on request, so a conversion that succeeds is not
    // enough.
    for (const QVariant& bad :
         {QVariant(QStringLiteral("Raw")), QVariant(QStringLiteral("ultra ")),
          QVariant(QStringLiteral("ULTRA")), QVariant(QString()), QVariant(2), QVariant()}) {
        menu.perform(StatusMenuAction::selectCleanupLevel, bad, none);
        settle();
        EXPECT_EQ(m().preferences().cleanupLevel(), CleanupLevel::light) << bad.toString().toStdString();
    }
    struct Case {
        const char* value;
        CleanupLevel stored;
    };
    // The order makes each step a real change: light to ultra, ultra to light, light to high. The
    // value medium is accepted but stored as high, the level the menu calls Refine.
    for (const Case& c : {Case{"ultra", CleanupLevel::ultra}, Case{"light", CleanupLevel::light},
                          Case{"medium", CleanupLevel::high}}) {
        menu.perform(StatusMenuAction::selectCleanupLevel, QString::fromUtf8(c.value), none);
        settle();
        EXPECT_EQ(m().preferences().cleanupLevel(), c.stored) << c.value;
    }
}

// Whisper chosen where its environment is missing: the menu names PocketSphinx, which writes
// the takes, with the reason, and Whisper's own item says it is unavailable; so does the
// Dictation card, where "Hold … to talk" would otherwise stand.
TEST_F(TrayModelTest, AnUnavailableWhisperIsNamedWithTheEngineThatServes) {
    // The hook is installed before this test first calls m(), so the services are already changed
    // when the model is used.
    adjustServices = [](AppModelServices& services) {
        // Clears the fixture's speech source, so that the runtime set below decides whether
        // Whisper can serve.
        services.speechSourceOverride = nullptr;
        // The runtime is given a lookup that finds no environment, which makes the engine
        // unavailable whatever is installed on the machine running the test.
        services.localRuntime =
            std::make_shared<ParakeetRuntime>([] { return std::optional<ParakeetRuntime::Environment>(); });
    };
    m().permissions().refresh();
    m().preferences().setSpeechModelID("local.parakeet-mlx-0.6b-v2");
    // Ids and shown names differ here: this id is displayed as PocketSphinx, and the Whisper item
    // carries the parakeet id chosen above. The tests compare ids for what is stored and names for
    // what is shown.
    m().preferences().setFallbackOrder({"apple.speech-transcriber"});
    m().engines().refreshAvailability();
    settle();
    // Kept in a variable because speech below is a reference into it.
    const auto menu = items();
    const StatusMenuItem& speech = submenu(menu, "Speech · ");
    EXPECT_EQ(speech.title, QStringLiteral("Speech · PocketSphinx (Whisper is not installed)"));
    const auto whisper =
        std::find_if(speech.children.begin(), speech.children.end(), [](const StatusMenuItem& item) {
            return item.value == QVariant(QStringLiteral("local.parakeet-mlx-0.6b-v2"));
        });
    ASSERT_NE(whisper, speech.children.end());
    // The tick stays with the user's choice, while the submenu's title names the engine that does
    // the work.
    EXPECT_TRUE(whisper->checked);
    EXPECT_TRUE(whisper->title.endsWith(QStringLiteral(" · unavailable"))) << whisper->title.toStdString();
    EXPECT_EQ(whisper->toolTip, QStringLiteral("Whisper is not installed."));

    const Readiness readiness = m().shortcuts().readiness();
    // A fallback that serves counts as ready, so the reason travels in the note and not as a
    // problem. The same note must then reach the dashboard's hint and the tooltip of the status
    // line.
    ASSERT_TRUE(readiness.ready()) << readiness.title;
    EXPECT_EQ(readiness.note, "Whisper is not installed, so PocketSphinx writes your dictations.");
    EXPECT_EQ(ui::liveInstrumentContent(DictationState::idle(), ModifierShortcut::function, readiness).hint,
              QStringLiteral("Whisper is not installed, so PocketSphinx writes your dictations."));
    EXPECT_EQ(menu.front().toolTip, QString::fromStdString(readiness.note));
}

// Engine choices arrive as a QVariant, and only one that holds text may change a preference.
TEST_F(TrayModelTest, EngineSelectionsNeedText) {
    m().preferences().setSpeechModelID("assemblyai.streaming");
    m().preferences().setCleanupModelID("cloud.fast-primary");
    const StatusMenuModel menu(m());
    const MenuBarActions none;

    // Qt can convert the number 7 to the text "7", so this tells a value that is text from one
    // that merely converts to it. The empty QVariant covers an action that carries no value.
    menu.perform(StatusMenuAction::selectSpeech, QVariant(7), none);
    menu.perform(StatusMenuAction::selectCleanup, QVariant(), none);
    settle();
    EXPECT_EQ(m().preferences().speechModelID(), "assemblyai.streaming");
    EXPECT_EQ(m().preferences().cleanupModelID(), "cloud.fast-primary");

    // The same calls with text do take effect, which shows that the refusals above were due to the
    // values.
    menu.perform(StatusMenuAction::selectCleanup, QStringLiteral("deterministic.local"), none);
    menu.perform(StatusMenuAction::selectSpeech, QStringLiteral("apple.speech-transcriber"), none);
    settle();
    EXPECT_EQ(m().preferences().cleanupModelID(), "deterministic.local");
    EXPECT_EQ(m().preferences().speechModelID(), "apple.speech-transcriber");
}

// The tray's "Local only" and the Settings switch are one operation of the model: from the
// same start both leave the same choices and the same notice.
TEST_F(TrayModelTest, LocalOnlyIsTheSameOperationAsTheSettingsSwitch) {
    // Everything the switch may touch, gathered into one value so that the two ways of switching
    // can be compared as a whole.
    struct Outcome {
        bool localOnly;
        std::string speech;
        std::string cleanup;
        std::optional<std::string> notice;
        // Compares all four members, so a difference in the notice alone fails the test.
        bool operator==(const Outcome&) const = default;
    };
    const auto outcome = [this] {
        return Outcome{m().preferences().localOnly(), m().preferences().speechModelID(),
                       m().preferences().cleanupModelID(), m().startupIssue()};
    };
    const StatusMenuModel menu(m());
    // Puts back the same start for both runs. It clears the notice as well, or a notice left by
    // the first run could pass for one from the second.
    const auto start = [this] {
        m().preferences().setLocalOnlyValue(false);
        m().preferences().setSpeechModelID("assemblyai.streaming");
        m().preferences().setCleanupModelID("cloud.fast-primary");
        m().setStartupIssue(std::nullopt);
        settle();
    };

    start();
    menu.perform(StatusMenuAction::toggleLocalOnly, {}, MenuBarActions{});
    settle();
    // Taken before start() runs again and overwrites the preferences.
    const Outcome fromTray = outcome();
    start();
    m().engines().setLocalOnly(true);
    settle();
    const Outcome fromSettings = outcome();
    EXPECT_EQ(fromTray, fromSettings);
    EXPECT_TRUE(fromTray.localOnly);
    EXPECT_EQ(fromTray.speech, "apple.speech-transcriber") << "a cloud speech engine moves on-device";
    EXPECT_EQ(fromTray.cleanup, "cloud.fast-primary") << "the polish model stays";
    EXPECT_EQ(fromTray.notice, "Local-only mode is on, so speech moved from Universal Streaming to "
                               "PocketSphinx.");
    const StatusMenuItem speech = submenu(items(), "Speech · ");
    const auto pocketSphinx =
        std::find_if(speech.children.begin(), speech.children.end(), [](const StatusMenuItem& item) {
            return item.value == QVariant(QStringLiteral("apple.speech-transcriber"));
        });
    ASSERT_NE(pocketSphinx, speech.children.end());
    EXPECT_TRUE(pocketSphinx->checked);

    // And off again, from either place.
    menu.perform(StatusMenuAction::toggleLocalOnly, {}, MenuBarActions{});
    settle();
    const Outcome offFromTray = outcome();
    // Goes on and then off again, so that the Settings path also ends with the step of turning it
    // off and leaves its own notice to compare.
    m().engines().setLocalOnly(true);
    m().engines().setLocalOnly(false);
    settle();
    EXPECT_EQ(offFromTray, outcome());
    EXPECT_FALSE(offFromTray.localOnly);
    // No service in this copy: turning it off says so.
    EXPECT_EQ(offFromTray.notice,
              "Local-only mode is off. Cloud speech and polish are not configured in this "
              "copy of Tolvane, so everything still runs on this computer.");
}

// Pending offers and undo belong to the dictation controller. The items must appear and vanish
// with its state, with no copy kept by the menu.
TEST_F(TrayModelTest, OfferAndUndoItemsFollowTheController) {
    DictationController& dictation = m().dictation();
    // Searches a freshly built list each time. The text is read as UTF-8, as the titles may hold
    // characters outside ASCII.
    const auto has = [this](const char* title) {
        for (const StatusMenuItem& item : items())
            if (item.title == QString::fromUtf8(title))
                return true;
        return false;
    };
    EXPECT_FALSE(has("Apply Ultra polish"));
    dictation.polish().setPendingUltraPolishOffer(UltraPolishOffer{Uuid::random(), "Polished.", {}});
    EXPECT_TRUE(has("Apply Ultra polish"));
    EXPECT_TRUE(has("Keep original text"));
    // Dismissing goes through the menu's own action, and the check on the controller shows that
    // the offer itself is dropped, not just its items.
    StatusMenuModel(m()).perform(StatusMenuAction::dismissUltraPolish, {}, MenuBarActions{});
    settle();
    EXPECT_FALSE(dictation.polish().pendingUltraPolishOffer());
    EXPECT_FALSE(has("Apply Ultra polish"));

    EXPECT_FALSE(has("Undo selection edit"));
    dictation.polish().setCanUndoVoiceEdit(true);
    EXPECT_TRUE(has("Undo selection edit"));
}

// Opening, quitting and checking for updates are handed to callbacks. Each counter shows that its
// callback ran exactly as often as asked.
TEST_F(TrayModelTest, ShellActionsGoToTheApplication) {
    int opened = 0, quits = 0, checks = 0;
    // Captured by reference, so flipping it later changes the answer of the callback already
    // stored in actions.
    bool configured = false;
    MenuBarActions actions;
    actions.openDashboard = [&] { ++opened; };
    actions.quit = [&] { ++quits; };
    actions.updatesConfigured = [&] { return configured; };
    actions.canCheckForUpdates = [] { return true; };
    actions.checkForUpdates = [&] { ++checks; };
    const StatusMenuModel menu(m());
    // canCheckForUpdates already answers true here, so it is the missing configuration alone that
    // stops the check, even when the action is sent directly.
    menu.perform(StatusMenuAction::checkForUpdates, {}, actions);
    EXPECT_EQ(checks, 0);
    configured = true;
    menu.perform(StatusMenuAction::checkForUpdates, {}, actions);
    menu.perform(StatusMenuAction::openDashboard, {}, actions);
    menu.perform(StatusMenuAction::quit, {}, actions);
    EXPECT_EQ(checks, 1);
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(quits, 1);
}

// ---- The controller, offscreen (no tray host) ----

class TrayControllerTest : public AppModelFixture {
protected:
    // The controller uses the model, so it goes first; the fixture's own part is torn down only
    // after this body. The theme is one instance for the whole process, and a test that changed it
    // must not colour the next.
    ~TrayControllerTest() override {
        controller.reset();
        ui::Theme::instance().apply({});
    }
    // Builds the controller on the first call and returns the same one afterwards. Tests use that:
    // whatever must hold when it starts, such as the theme or the onboarding, is set before tray()
    // is first called.
    MenuBarController& tray() {
        if (!controller)
            controller = std::make_unique<MenuBarController>(m(), actions);
        return *controller;
    }
    // Matches the full text among the top-level actions only and returns null when there is none,
    // so callers check the result before using it.
    QAction* action(QMenu& menu, const QString& text) {
        for (QAction* a : menu.actions())
            if (a->text() == text)
                return a;
        return nullptr;
    }
    // The strongest opacity anywhere in the icon. Dimming scales opacity, so this one number tells
    // a dim icon from a full one whatever its shape; an icon that draws nothing gives 0.
    static int maxAlpha(const QIcon& icon) {
        const QImage image = icon.pixmap(QSize(32, 32)).toImage().convertToFormat(QImage::Format_ARGB32);
        int best = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                best = std::max(best, qAlpha(image.pixel(x, y)));
        return best;
    }

    int opened = 0;
    int quits = 0;
    // Filled by position, so the lambdas must stay in the order in which MenuBarActions declares
    // its members. The two that return bool look alike to the compiler, and swapping them would go
    // unnoticed.
    MenuBarActions actions{[this] { ++opened; }, [this] { ++quits; }, [] { return false; },
                           [] { return false; }, [] {}};
    std::unique_ptr<MenuBarController> controller;
};

// During the onboarding the notice would stand on every step, where nothing acts on it: it
// comes once the window shows the workbench it is about.
TEST_F(TrayControllerTest, WithoutATrayHostTheNoticeWaitsForTheOnboardingToEnd) {
    // A precondition of the test: on a desktop with a real tray the notice would have no reason to
    // appear.
    ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable()) << "offscreen has no tray host";
    // Has to come before tray(), because the controller must find the onboarding already showing
    // when it starts.
    m().onboarding().setPresented(true);
    tray();
    settle();
    EXPECT_NE(notice(), MenuBarController::noTrayNotice.toStdString());
    // The controller already exists, so the notice has to follow from the onboarding ending and
    // not from a check made once at the start.
    m().onboarding().complete(m().services().wallClock->now());
    settle();
    EXPECT_EQ(notice(), MenuBarController::noTrayNotice.toStdString());
}

TEST_F(TrayControllerTest, WithoutATrayHostTheUserIsTold) {
    ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable()) << "offscreen has no tray host";
    m().onboarding().setPresented(false);
    // Capturing starts before tray() builds the controller, so that a line written during
    // construction is caught.
    LogCapture log;
    tray();
    settle();
    EXPECT_EQ(notice(), MenuBarController::noTrayNotice.toStdString());
    // Working without a tray is no error: one information line says it.
    std::vector<LogRecord> lines;
    // Filtered by message, so that other log lines written at the same time do not disturb the
    // count.
    for (const LogRecord& record : log.records())
        if (record.message == MenuBarController::noTrayNotice.toStdString())
            lines.push_back(record);
    // Exactly one: a second line would mean that the notice is reported again. It is fatal because
    // lines[0] is read next.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, LogLevel::info);
    EXPECT_EQ(lines[0].subsystem, "tolvane");
}

// Follows the items into real Qt actions: text, enabled state, shortcut, grouping and the
// callbacks they trigger.
TEST_F(TrayControllerTest, MenuRendersTheItemsAndRunsTheirActions) {
    makeReady(m(), *bundle);
    settle();
    QMenu& menu = tray().menu();
    QStringList texts;
    for (QAction* a : menu.actions())
        texts << (a->isSeparator() ? QStringLiteral("—") : a->text());
    EXPECT_EQ(texts.first(), "Ready");
    EXPECT_FALSE(menu.actions().first()->isEnabled());
    EXPECT_TRUE(texts.contains("Local only"));
    QAction* open = action(menu, QStringLiteral("Open Tolvane"));
    QAction* quit = action(menu, QStringLiteral("Quit Tolvane"));
    ASSERT_TRUE(open && quit);
    // Nothing is there to open with a key from the dashboard itself: no shortcut is shown.
    EXPECT_TRUE(open->shortcut().isEmpty());
    EXPECT_EQ(quit->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));
    // Found by prefix, since the rest of the title names the current level. Requiring a menu
    // leaves out plain items and separators.
    QAction* levels = nullptr;
    for (QAction* a : menu.actions())
        if (a->menu() && a->text().startsWith(QStringLiteral("Polish · ")))
            levels = a;
    ASSERT_TRUE(levels);
    EXPECT_EQ(levels->menu()->actions().size(), 4);
    // One choice among the levels: an exclusive group, which the style draws as radio marks.
    for (QAction* level : levels->menu()->actions()) {
        ASSERT_TRUE(level->actionGroup()) << level->text().toStdString();
        EXPECT_TRUE(level->actionGroup()->isExclusive());
    }
    QAction* localOnly = action(menu, QStringLiteral("Local only"));
    ASSERT_TRUE(localOnly);
    EXPECT_TRUE(localOnly->isCheckable());
    // Were it in the levels' exclusive group, ticking it would untick a level.
    EXPECT_EQ(localOnly->actionGroup(), nullptr) << "a check box of its own";
    // The status line is read, not chosen: disabled for tray hosts, a label in our own menus.
    EXPECT_TRUE(menu.actions().first()->property(ProgramStyle::menuLabelProperty).toBool());
    EXPECT_FALSE(open->property(ProgramStyle::menuLabelProperty).toBool());

    // trigger() runs an action as a click would, without the menu having to be open.
    open->trigger();
    quit->trigger();
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(quits, 1);
}

// Drawn by the program's style in dark as in light: an edge, separators and the "Local only"
// box that stand out from the menu, and the status line in label ink rather than greyed.
TEST_F(TrayControllerTest, TheMenuShowsItsStructureInBothAppearances) {
    // Relative luminance as used for WCAG contrast: each channel is made linear and then weighted
    // by how bright the eye finds it. A channel of 0.5 becomes about 0.21, and white as a whole
    // comes to 1.
    const auto luminance = [](const QColor& c) {
        const auto channel = [](double v) {
            return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    };
    // Runs from 1 for equal colours to 21 for black on white: (1 + 0.05) / (0 + 0.05). Taking the
    // lighter one first makes the order of the arguments irrelevant.
    const auto contrast = [&](const QColor& a, const QColor& b) {
        const double la = luminance(a), lb = luminance(b);
        return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
    };
    makeReady(m(), *bundle);
    // Leaves the box unticked, so that its edge alone has to make it visible.
    m().preferences().setLocalOnlyValue(false);
    settle();
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        ui::Theme::instance().apply({dark, false, true});
        QMenu& menu = tray().menu();
        // The second pass reuses the controller made in the first, so the menu is filled again
        // under the new appearance. Actions and their geometry are looked up only after this and
        // adjustSize(), as both can change with it.
        tray().rebuildMenu();
        menu.adjustSize();
        // Renders the menu into a picture without opening it, so the following checks look at what
        // is drawn and not only at the colours the style names.
        const QImage image = menu.grab().toImage().convertToFormat(QImage::Format_RGB32);
        const QColor background = ProgramStyle::menuBackground();
        EXPECT_GE(contrast(ProgramStyle::menuSeparator(), background), 1.5);
        EXPECT_GE(contrast(ProgramStyle::menuEdge(), background), 1.8);
        EXPECT_GE(contrast(ProgramStyle::menuIndicatorEdge(), background), 3.0);

        // The first separator's line is drawn in the separator colour across the menu.
        QAction* separator = nullptr;
        for (QAction* a : menu.actions())
            if (a->isSeparator()) {
                separator = a;
                break;
            }
        ASSERT_TRUE(separator);
        const QRect line = menu.actionGeometry(separator);
        // Starts at 1, the contrast of the background with itself. One column through the middle
        // is read over the full height of the row, so the line is found wherever it lies within
        // it.
        double strongest = 1;
        for (int y = line.top(); y <= line.bottom(); ++y)
            strongest = std::max(strongest, contrast(image.pixelColor(line.center().x(), y), background));
        EXPECT_GE(strongest, 1.5);

        // The unchecked "Local only" box has an edge that shows.
        const QRect localOnly = menu.actionGeometry(action(menu, QStringLiteral("Local only")));
        // Searches a square at the left end of the row, as wide as the row is high, where the box
        // is drawn. Its exact position may change within that square.
        double edge = 1;
        for (int y = localOnly.top(); y <= localOnly.bottom(); ++y)
            for (int x = localOnly.left(); x < localOnly.left() + localOnly.height(); ++x)
                edge = std::max(edge, contrast(image.pixelColor(x, y), background));
        EXPECT_GE(edge, 2.5);

        // The status line's text is in a label's ink, not the tertiary ink of a greyed item
        // (its symbol, left of the text, is left out).
        const QRect status = menu.actionGeometry(menu.actions().first());
        // Starts two row heights from the left to pass the symbol: with a row of 20 pixels the
        // scan begins 40 pixels in.
        double text = 1;
        for (int y = status.top(); y <= status.bottom(); ++y)
            for (int x = status.left() + 2 * status.height(); x <= status.right(); ++x)
                text = std::max(text, contrast(image.pixelColor(x, y), background));
        const double label = contrast(ui::Palette::inkSecondary().current(), background);
        // Smoothed letter edges may not reach the full ink, so nine tenths is enough. With a label
        // contrast of 6 the text needs 5.4, and the next line makes sure that the greyed ink lies
        // below that bar, or the check could not tell the two inks apart.
        EXPECT_GE(text, label * 0.9);
        EXPECT_GT(label * 0.9, contrast(ui::Palette::inkTertiary().current(), background));
    }
}

// A closed menu follows the model at once. An open one is left alone, so that items do not move
// under the pointer, and catches up when it hides.
TEST_F(TrayControllerTest, ChangesWhileClosedReachTheMenuAndAnyClickOpensIt) {
    tray();
    m().dictation().polish().setCanUndoVoiceEdit(true);
    settle();
    QAction* undo = action(tray().menu(), QStringLiteral("Undo selection edit"));
    ASSERT_TRUE(undo);
    EXPECT_EQ(undo->shortcut(), QKeySequence(Qt::SHIFT | Qt::CTRL | Qt::Key_Z));

    for (auto reason : {QSystemTrayIcon::Trigger, QSystemTrayIcon::MiddleClick, QSystemTrayIcon::Context}) {
        // There is no tray host to click, so the test emits the signal the host would cause.
        emit tray().statusItem().activated(reason);
        settle();
        EXPECT_TRUE(tray().menu().isVisible()) << reason;
        // An open menu keeps its items.
        m().dictation().polish().setCanUndoVoiceEdit(false);
        settle();
        EXPECT_TRUE(action(tray().menu(), QStringLiteral("Undo selection edit"))) << reason;
        // Hiding is what lets the change made while the menu was open through; the undo item must
        // be gone afterwards.
        tray().menu().hide();
        settle();
        EXPECT_FALSE(action(tray().menu(), QStringLiteral("Undo selection edit"))) << reason;
        // Restores the item, so that the next kind of click starts from the same state.
        m().dictation().polish().setCanUndoVoiceEdit(true);
        settle();
    }
}

// Time moves only through advance(), so the edges of the pulse can be tested to the millisecond.
// The icon turns every 800 ms, beginning at full strength.
TEST_F(TrayControllerTest, IconFollowsTheStateAndPulsesWhileListening) {
    tray();
    m().dictation().showStateForTests(DictationState::inserting());
    settle();
    EXPECT_EQ(tray().iconSpec().symbol, "text.cursor");
    EXPECT_EQ(tray().statusItem().toolTip(), "Tolvane · Inserting");
    EXPECT_FALSE(tray().isPulsing());

    m().dictation().showStateForTests(DictationState::listening());
    settle();
    EXPECT_EQ(tray().statusItem().toolTip(), "Tolvane · Listening");
    ASSERT_TRUE(tray().isPulsing());
    // Measured before time moves, as the full strength the later values are compared with.
    const int full = maxAlpha(tray().statusItem().icon());
    // An empty icon would have 0 here, and the comparison with 40 percent of it would prove
    // nothing.
    ASSERT_GT(full, 0);
    // One millisecond short of the turn, then exactly on it, which pins the interval at 800 from
    // both sides.
    time.advance(std::chrono::milliseconds(799));
    EXPECT_FALSE(tray().pulseIsDim());
    time.advance(std::chrono::milliseconds(1));
    EXPECT_TRUE(tray().pulseIsDim());
    // Dimmed to 40 percent, give or take 3 for rounding: a full alpha of 255 gives 102, so 99 to
    // 105 passes.
    EXPECT_NEAR(maxAlpha(tray().statusItem().icon()), full * 0.4, 3);
    // The next turns fall at 1600 ms, back to full, and at 2400 ms, dim again, which shows that
    // the pulse repeats.
    time.advance(std::chrono::milliseconds(800));
    EXPECT_FALSE(tray().pulseIsDim());
    time.advance(std::chrono::milliseconds(800));
    EXPECT_TRUE(tray().pulseIsDim());

    // Leaves listening while the icon is dim, the harder moment: stopping must also bring it back
    // to full strength rather than freeze it as it is.
    m().dictation().showStateForTests(DictationState::finalizing());
    settle();
    EXPECT_FALSE(tray().isPulsing());
    EXPECT_FALSE(tray().pulseIsDim());
    EXPECT_EQ(maxAlpha(tray().statusItem().icon()), full);
    // No sleep may be left waiting, or the pulse would wake once more after the state has changed.
    EXPECT_EQ(time.sleeps->pendingSleeps(), 0u);
}

TEST_F(TrayControllerTest, ReduceMotionKeepsTheIconSteady) {
    // Applied before tray() builds the controller, so that no pulse has begun before the setting
    // is seen.
    ui::Theme::instance().apply({false, false, true});
    tray();
    m().dictation().showStateForTests(DictationState::listening());
    settle();
    EXPECT_FALSE(tray().isPulsing());
    // Counted once listening has settled. Comparing with this number instead of zero allows for
    // sleeps that are not the icon's, while a pulse that kept scheduling itself would add to it.
    const std::size_t sleeping = time.sleeps->pendingSleeps();
    time.advance(std::chrono::milliseconds(1700));
    EXPECT_FALSE(tray().pulseIsDim());
    EXPECT_LE(time.sleeps->pendingSleeps(), sleeping);
}

} // namespace
} // namespace tolvane::testing
