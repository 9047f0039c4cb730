#include "ContextFixture.h"

#include <unistd.h>

#include "base/Text.h"
#include "context/ActiveProgramSecureInput.h"
#include "context/BrowserEngine.h"
#include "context/WindowIdentityResolver.h"
#include "model/WendralError.h"
#include "platform/linux/atspi/AccessibilitySecureInputProbe.h"

namespace tolvane::testing {
namespace {

using ReaderTest = ContextFixture;

AppExclusion exclusion(std::string bundle, std::string name, bool context, bool dictation) {
    return AppExclusion{Uuid::random(), std::move(bundle), std::move(name), context, dictation};
}

// Tolvane's own windows are no target unless one of its own text fields has the focus: a
// button or a list of the dashboard is refused at key down, however a field elsewhere in the
// window (or one dictated into before) could be found.
TEST_F(ReaderTest, OurOwnWindowsTakeTextOnlyInTheirFocusedField) {
    const auto own = static_cast<std::int32_t>(::getpid());
    for (const auto& element : {application, window, field})
        ax->at(element).pid = own;
    windows->identifiers[own] = "tolvane";
    const auto button = ax->add("/button", FakeElement{.pid = own, .role = "AXButton", .focused = true});
    ax->at(window).children.push_back(button);
    const CaptureApplication ours{application, own, "tolvane"};

    // Dictated into the practice field once: the reader now knows that field.
    EXPECT_EQ(time.run(reader->captureFocusedTarget(ours))->element, field);
    struct Case {
        const char* name;
        std::function<void()> arrange;
    };
    const Case cases[] = {
        {"a button has the focus",
         [&] {
             ax->at(field).focused = false;
             ax->at(application).focusedUIElement = button;
         }},
        {"nothing in the window has the focus",
         [&] {
             ax->at(field).focused = false;
             ax->at(application).focusedUIElement.reset();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        for (const bool atKeyDown : {true, false}) {
            try {
                if (atKeyDown)
                    time.run(reader->checkCapturePrivacy({}));
                else
                    time.run(reader->captureFocusedTarget(ours));
                ADD_FAILURE() << (atKeyDown ? "key down" : "capture") << " was not refused";
            } catch (const WendralError& error) {
                EXPECT_EQ(error.userMessage(), "No editable text field is focused.");
            }
        }
    }
    ax->at(field).focused = true;
    ax->at(application).focusedUIElement = field;
    EXPECT_EQ(time.run(reader->checkCapturePrivacy({})).processIdentifier, own);
    EXPECT_EQ(time.run(reader->captureFocusedTarget(ours))->element, field);
}

TEST_F(ReaderTest, PrivacyPrecheckRefusesWithTheUsersSentence) {
    struct Case {
        const char* name;
        std::function<void(FakeDesk&)> arrange;
        std::vector<AppExclusion> exclusions;
        std::string message;
    };
    const Case cases[] = {
        {"untrusted", [](FakeDesk& t) { t.ax->trusted = false; }, {}, "Accessibility permission is required."},
        {"first exclusion blocks",
         [](FakeDesk&) {},
         {exclusion("com.example.editor", "Editor", false, true), exclusion("com.example.editor", "Other", false, false)},
         "Dictation is disabled for Editor."},
        {"password field",
         [](FakeDesk& t) { t.ax->at(t.field).subrole = "AXSecureTextField"; },
         {},
         "Dictation is unavailable in secure text fields."},
    };
    for (const auto& c : cases) {
        FakeDesk fresh;
        c.arrange(fresh);
        try {
            fresh.time.run(fresh.reader->checkCapturePrivacy(c.exclusions));
            ADD_FAILURE() << c.name << ": no refusal";
        } catch (const WendralError& error) {
            EXPECT_EQ(error.userMessage(), c.message) << c.name;
        }
    }
    // The second exclusion never counts, even when it would block.
    const auto allowed = time.run(reader->checkCapturePrivacy(
        {exclusion("com.example.editor", "Editor", true, false), exclusion("com.example.editor", "Editor", true, true)}));
    EXPECT_EQ(allowed.processIdentifier, kPid);
    EXPECT_EQ(allowed.bundleIdentifier, "com.example.editor");
    // Without a focused application the frontmost one stands in.
    ax->focusedApp.reset();
    EXPECT_EQ(time.run(reader->checkCapturePrivacy({})).application, application);
}

TEST_F(ReaderTest, CapturesTheFocusedFieldWithItsSignatureAndWindow) {
    const auto target = capture();
    EXPECT_EQ(target->element, field);
    EXPECT_EQ(target->kind, FocusedTargetKind::editableElement);
    EXPECT_EQ(target->windowIdentifier, 4201u);
    EXPECT_EQ(target->bundleIdentifier, "com.example.editor");
    EXPECT_EQ(target->elementSignature,
              "812:" + std::to_string(field.stableHash()) + ":AXTextArea:unknown-subrole");
    // A directly reported focus is taken as it is, editable or not.
    ax->at(field).settable = false;
    ax->at(field).role = "AXGroup";
    EXPECT_EQ(capture()->element, field);
}

TEST_F(ReaderTest, SearchesTheWindowWhenNoFocusIsReported) {
    const auto inner = ax->add("/inner", FakeElement{.pid = kPid, .role = "AXTextField", .value = "x", .focused = true});
    const auto group = ax->add("/group", FakeElement{.pid = kPid, .role = "AXGroup", .children = {inner}});
    ax->at(window).children = {group, ax->add("/button", FakeElement{.pid = kPid, .role = "AXButton"})};
    ax->at(field).focused = false;
    ax->at(application).focusedUIElement.reset();
    EXPECT_EQ(capture()->element, inner);
    // A cycle in the tree ends the search instead of looping; the take then waits on the clipboard.
    ax->at(inner).focused = false;
    ax->at(group).children.push_back(window);
    EXPECT_FALSE(capture()->pasteShortcut);
}

TEST_F(ReaderTest, KnownEditorsFallBackToTheirWindowAndClearTheCache) {
    windows->identifiers[kPid] = "com.microsoft.VSCode";
    capture(); // caches the field
    ax->at(field).role = "AXGroup";
    ax->at(field).settable = false;
    const auto target =
        time.run(reader->captureFocusedTarget(CaptureApplication{application, kPid, "com.microsoft.VSCode"}));
    EXPECT_EQ(target->kind, FocusedTargetKind::opaqueEditorWindow);
    EXPECT_EQ(target->element, window);
    // Outside the table the same situation without any focus leaves the take on the clipboard.
    ax->at(application).focusedUIElement.reset();
    ax->at(field).focused = false;
    EXPECT_FALSE(
        time.run(reader->captureFocusedTarget(CaptureApplication{application, kPid, "com.example.editor"}))->pasteShortcut);
    EXPECT_EQ(compatibilityProfile(std::string("code"))->displayName, "Visual Studio Code");
    EXPECT_FALSE(compatibilityProfile(std::string("com.microsoft.vscode")));
    EXPECT_FALSE(compatibilityProfile(std::nullopt));
}

// A Chromium window shows no field of its page until a screen reader asks: the window itself is
// the target, with its window-manager number where a paste reaches it (X11) and without one
// where it does not (a Wayland window Xwayland does not list), for the clipboard.
TEST_F(ReaderTest, AChromiumWindowShowingNoFieldIsAWindowTarget) {
    ax->at(application).focusedUIElement.reset();
    ax->at(field).focused = false;
    ax->at(field).settable = false;
    ax->at(field).role = "AXGroup";
    EXPECT_FALSE(capture()->pasteShortcut); // an ordinary program showing no field: the clipboard
    struct Case {
        const char* name;
        std::function<void(FakeDesk&)> arrange;
    };
    const Case engines[] = {
        {"its toolkit says so", [](FakeDesk& t) { t.ax->at(t.application).web = true; }},
        // An Electron app whose toolkit name is its own.
        {"its helpers say so",
         [](FakeDesk& t) { t.windows->portraits[kPid].helperArguments = {{"/opt/Slack/slack", "--type=zygote"}}; }},
    };
    for (const auto& c : engines) {
        for (const bool listed : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (listed ? ", X11" : ", Wayland"));
            FakeDesk desk;
            desk.ax->at(desk.application).focusedUIElement.reset();
            desk.ax->at(desk.field).focused = false;
            desk.ax->at(desk.field).settable = false;
            desk.ax->at(desk.field).role = "AXGroup";
            c.arrange(desk);
            if (!listed)
                desk.windows->windows = std::vector<WindowListEntry>{};
            const auto target = desk.capture();
            EXPECT_EQ(target->kind, FocusedTargetKind::opaqueEditorWindow);
            EXPECT_EQ(target->element, desk.window);
            EXPECT_EQ(target->windowIdentifier, listed ? std::optional<std::uint32_t>(4201) : std::nullopt);
            EXPECT_TRUE(desk.time.run(desk.reader->isTargetStillFocused(target)));
        }
    }
}

TEST(BrowserEngine, KnownByItsHelpersElseByItsName) {
    struct Case {
        const char* name;
        ProcessPortrait portrait;
        bool engine;
    };
    const Case cases[] = {
        {"Chromium's zygote", {"Chromium", "chromium", {{"/usr/lib/chromium/chromium", "--type=zygote", "--no-sandbox"}}}, true},
        {"an Electron app under another name", {"Patchwork", "patchwork", {{"patchwork", "--type=renderer"}}}, true},
        {"a browser whose helpers cannot be read", {"Brave-browser", std::nullopt, {}}, true},
        {"an executable alone", {std::nullopt, "code", {}}, true},
        {"an ordinary program", {"Gedit", "gedit", {{"gedit-helper", "--type=text"}}}, false},
        {"nothing readable", {}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(runsBrowserEngine(c.portrait), c.engine) << c.name;
}

TEST(TerminalProgram, KnownByItsDesktopEntryElseByItsClassOrExecutable) {
    struct Case {
        ProcessPortrait portrait;
        std::optional<bool> entry;
        bool terminal;
    };
    const Case cases[] = {
        {{"Xfce4-terminal", "xfce4-terminal", {}}, std::nullopt, true},
        {{"Gnome-terminal", "gnome-terminal-server", {}}, std::nullopt, true},
        {{"org.wezfurlong.wezterm", std::nullopt, {}}, std::nullopt, true},
        {{std::nullopt, "kitty", {}}, std::nullopt, true},
        // No desktop entry on Debian: known by its name.
        {{std::nullopt, "weston-terminal", {}}, std::nullopt, true},
        // Its entry says what it is, whatever it is called.
        {{"St", "st", {}}, true, true},
        {{"Mousepad", "mousepad", {}}, false, false},
        // It pastes the primary selection only: not a terminal that takes Ctrl+Shift+V, whatever
        // its entry says.
        {{"XTerm", "xterm", {}}, std::nullopt, false},
        {{"XTerm", "xterm", {}}, true, false},
        {{"UXTerm", "uxterm", {}}, true, false},
        {{"Mousepad", "mousepad", {}}, std::nullopt, false},
        {{}, std::nullopt, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(runsTerminal(c.portrait, c.entry), c.terminal) << c.portrait.windowClass.value_or("?");
}

// A browser started before the accessibility bus was switched on never joins it: the window
// manager's active window names it, and that window is the target. Its password fields cannot
// be seen; its exclusion still counts.
TEST_F(ReaderTest, ABrowserOffTheBusIsFoundByTheWindowManager) {
    constexpr std::int32_t browser = 900;
    const WindowListEntry page{5100, browser, "Mail - Chromium", ScreenRect{0, 0, 1200, 800}, 0};
    windows->windows = std::vector<WindowListEntry>{page, {4201, kPid, "Notes", ScreenRect{10, 20, 800, 600}, 0}};
    windows->active = page;
    windows->frontmost = browser;
    windows->identifiers[browser] = "chromium";
    windows->portraits[browser].helperArguments = {{"/usr/lib/chromium/chromium", "--type=zygote"}};
    struct Case {
        const char* name;
        std::function<void()> arrange;
    };
    // Whether the bus names no focus at all, or still names the window left behind.
    const Case cases[] = {
        {"nothing focused on the bus", [&] { ax->focusedApp.reset(); }},
        {"the bus still names the editor", [&] { ax->focusedApp = application; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        const auto found = time.run(reader->checkCapturePrivacy({}));
        EXPECT_EQ(found.processIdentifier, browser);
        EXPECT_EQ(found.bundleIdentifier, "chromium");
        const auto target = time.run(reader->captureFocusedTarget(found));
        EXPECT_EQ(target->kind, FocusedTargetKind::opaqueEditorWindow);
        EXPECT_EQ(target->windowIdentifier, 5100u);
        EXPECT_EQ(target->processIdentifier, browser);
        EXPECT_TRUE(time.run(reader->isTargetStillFocused(target)));
        EXPECT_EQ(time.run(reader->readFocusedContext(target, {})).windowTitle, "Mail - Chromium");
        try {
            time.run(reader->checkCapturePrivacy({exclusion("chromium", "Chromium", false, true)}));
            ADD_FAILURE() << "the exclusion did not count";
        } catch (const WendralError& error) {
            EXPECT_EQ(error.userMessage(), "Dictation is disabled for Chromium.");
        }
        // Another window of the browser, or another program, in front: no longer the target.
        windows->active = WindowListEntry{5101, browser, "Chat - Chromium", {}, 0};
        EXPECT_FALSE(time.run(reader->isTargetStillFocused(target)));
        windows->active = page;
        EXPECT_TRUE(time.run(reader->isTargetStillFocused(target)));
    }
}

// A window that shows no field loses no take: a terminal is pasted into with its own shortcut,
// a browser with Ctrl+V, and any other window (or none the desktop can name) gets the text on
// the clipboard. Only our own windows are refused at the press.
TEST_F(ReaderTest, WindowsThatShowNoFieldAreTargetsStill) {
    constexpr std::int32_t other = 900;
    const auto own = static_cast<std::int32_t>(::getpid());
    const WindowListEntry front{5100, other, "Shell", ScreenRect{0, 0, 1200, 800}, 0};
    const auto terminal = ax->add("/terminal", FakeElement{.pid = kPid, .role = "AXTextArea", .subrole = "AXTerminal",
                                                           .value = "$ ", .selection = TextRange{2, 0}, .focused = true});
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::int32_t process;
        std::optional<std::uint32_t> window;
        std::optional<PasteShortcut> shortcut;
    };
    const Case cases[] = {
        {"xterm off the bus", [&] { windows->portraits[other] = {"XTerm", "xterm", {}}; }, other, 5100u,
         PasteShortcut::shiftInsert},
        {"a terminal off the bus while the bus names the editor",
         [&] {
             ax->focusedApp = application;
             windows->portraits[other] = {"Xfce4-terminal", "xfce4-terminal", {}};
         },
         other, 5100u, PasteShortcut::controlShiftV},
        {"a browser off the bus", [&] { windows->portraits[other] = {"Chromium", "chromium", {}}; }, other, 5100u,
         PasteShortcut::controlV},
        {"a terminal on the bus",
         [&] {
             ax->focusedApp = application;
             windows->active = WindowListEntry{4201, kPid, "Notes", ScreenRect{10, 20, 800, 600}, 0};
             ax->at(field).focused = false;
             ax->at(application).focusedUIElement = terminal;
         },
         kPid, 4201u, PasteShortcut::controlShiftV},
        {"a program on the bus with nothing focused in it",
         [&] {
             ax->focusedApp = application;
             windows->active = WindowListEntry{4201, kPid, "Notes", ScreenRect{10, 20, 800, 600}, 0};
             ax->at(field).focused = false;
             ax->at(application).focusedUIElement.reset();
             ax->at(window).children.clear();
         },
         kPid, 4201u, std::nullopt},
        {"a window the desktop cannot name", [&] { windows->active.reset(); }, 0, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ax->focusedApp.reset();
        windows->frontmost.reset();
        windows->active = front;
        windows->portraits.clear();
        windows->identifiers[other] = "other";
        c.arrange();
        const auto found = time.run(reader->checkCapturePrivacy({}));
        const auto target = time.run(reader->captureFocusedTarget(found));
        EXPECT_EQ(target->kind, FocusedTargetKind::opaqueEditorWindow);
        EXPECT_EQ(target->processIdentifier, c.process);
        EXPECT_EQ(target->windowIdentifier, c.window);
        EXPECT_EQ(target->pasteShortcut, c.shortcut);
    }
    // A one-line field of a terminal program (a dialog's) is a field like any other.
    windows->portraits[kPid] = {"Xfce4-terminal", "xfce4-terminal", {}};
    ax->at(application).focusedUIElement = field;
    ax->at(field).focused = true;
    ax->at(field).role = "AXTextField";
    EXPECT_EQ(capture()->kind, FocusedTargetKind::editableElement);
    // Its screen, shown without the terminal role, is the terminal's still.
    ax->at(field).focused = false;
    ax->at(application).focusedUIElement =
        ax->add("/screen", FakeElement{.pid = kPid, .role = "AXTextArea", .value = "$ ", .focused = true});
    EXPECT_EQ(capture()->pasteShortcut, PasteShortcut::controlShiftV);
    // Our own window, with no field of ours the bus can show.
    ax->focusedApp.reset();
    windows->active = WindowListEntry{5200, own, "Tolvane", {}, 0};
    try {
        time.run(reader->checkCapturePrivacy({}));
        ADD_FAILURE() << "our own window was not refused";
    } catch (const WendralError& error) {
        EXPECT_EQ(error.userMessage(), "No editable text field is focused.");
    }
}

// The bus keeps naming the field last focused in a program it sees (a browser's) while the user
// types in a window it does not see: that window is the target, whatever program it is, and the
// field left behind neither refuses the press nor takes the text. A field the bus names is still
// focused only while no such window has the keyboard.
TEST_F(ReaderTest, TheActiveWindowOffTheBusIsTheTargetWhateverTheBusNamesElsewhere) {
    constexpr std::int32_t other = 900;
    const WindowListEntry editor{4201, kPid, "Notes", ScreenRect{10, 20, 800, 600}, 0};
    const WindowListEntry offBus{5100, other, "Shell", ScreenRect{0, 0, 1200, 800}, 0};
    windows->windows = std::vector<WindowListEntry>{offBus, editor};
    windows->identifiers[other] = "other";
    struct Case {
        const char* name;
        ProcessPortrait portrait;
        bool pastesNoClipboard;
    };
    const Case cases[] = {
        {"xterm", {"XTerm", "xterm", {}}, true},
        {"another X program", {"XClock", "xclock", {}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        windows->portraits[other] = c.portrait;
        windows->active = offBus;
        ax->at(field).subrole = "AXSecureTextField"; // a password field left focused in the other program
        const auto found = time.run(reader->checkCapturePrivacy({}));
        EXPECT_EQ(found.processIdentifier, other);
        const auto target = time.run(reader->captureFocusedTarget(found));
        EXPECT_EQ(target->processIdentifier, other);
        EXPECT_EQ(target->windowIdentifier, 5100u);
        // xterm's own key pastes its primary selection; the other has none.
        EXPECT_EQ(target->pasteShortcut,
                  c.pastesNoClipboard ? std::optional(PasteShortcut::shiftInsert) : std::nullopt);
        EXPECT_EQ(target->pastesNoClipboard, c.pastesNoClipboard);
        EXPECT_TRUE(time.run(reader->isTargetStillFocused(target)));

        ax->at(field).subrole.reset();
        windows->active = editor;
        const auto inField = capture();
        ASSERT_EQ(inField->kind, FocusedTargetKind::editableElement);
        EXPECT_TRUE(time.run(reader->isTargetStillFocused(inField)));
        windows->active = offBus;
        EXPECT_FALSE(time.run(reader->isTargetStillFocused(inField))) << "the user went to the other window";
        windows->active = editor;
        EXPECT_TRUE(time.run(reader->isTargetStillFocused(inField))) << "and came back";
    }
}

// Every decision at the press starts from the window the user is in: the password field, the
// excluded program and the target are those of the program that owns the active window. A
// password field the bus still names in a program the user has left refuses nothing.
TEST_F(ReaderTest, ThePressDecidesByTheProgramTheUserIsIn) {
    constexpr std::int32_t browser = 900;
    const WindowListEntry editorWindow{4201, kPid, "Notes", ScreenRect{10, 20, 800, 600}, 0};
    const WindowListEntry browserWindow{5100, browser, "Page", ScreenRect{0, 0, 1200, 800}, 0};
    windows->windows = std::vector<WindowListEntry>{browserWindow, editorWindow};
    windows->identifiers[browser] = "chromium";
    windows->portraits[browser] = {"Chromium", "chromium", {}};
    enum class Browser { offTheBus, onTheBus };
    struct Case {
        const char* name;
        bool passwordInEditor;
        std::optional<WindowListEntry> active;
        Browser browserOnBus;
        std::vector<AppExclusion> exclusions;
        bool secureInput;    // what the press's secure-input probe answers
        std::string verdict; // the precheck's: the program found, or the user's sentence
    };
    const Case cases[] = {
        {"password field in the program the user is in",
         true,
         editorWindow,
         Browser::offTheBus,
         {},
         true,
         "Dictation is unavailable in secure text fields."},
        {"password field left behind, the user in a program off the bus",
         true,
         browserWindow,
         Browser::offTheBus,
         {},
         false,
         "pid 900"},
        {"password field left behind, the user in a program on the bus",
         true,
         browserWindow,
         Browser::onTheBus,
         {},
         false,
         "pid 900"},
        {"no window named active: the bus's word stands",
         true,
         std::nullopt,
         Browser::offTheBus,
         {},
         true,
         "Dictation is unavailable in secure text fields."},
        {"the program the user is in is excluded",
         false,
         browserWindow,
         Browser::offTheBus,
         {exclusion("chromium", "Chromium", false, true)},
         false,
         "Dictation is disabled for Chromium."},
        {"the program the user left is excluded",
         false,
         browserWindow,
         Browser::onTheBus,
         {exclusion("com.example.editor", "Editor", false, true)},
         false,
         "pid 900"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeDesk desk;
        desk.windows->windows = windows->windows;
        desk.windows->identifiers = windows->identifiers;
        desk.windows->portraits = windows->portraits;
        desk.windows->active = c.active;
        if (c.passwordInEditor) {
            desk.ax->at(desk.field).subrole = "AXSecureTextField";
            desk.ax->secureInput = true;
        }
        if (c.browserOnBus == Browser::onTheBus)
            desk.ax->add("/browser", FakeElement{.pid = browser, .role = "AXApplication"});
        ActiveProgramSecureInput probe(std::make_shared<AccessibilitySecureInputProbe>(desk.ax), desk.ax,
                                       desk.windows);
        EXPECT_EQ(desk.time.run(probe.isSecureInputActive()), c.secureInput);
        std::string verdict;
        try {
            const auto found = desk.time.run(desk.reader->checkCapturePrivacy(c.exclusions));
            verdict = "pid " + std::to_string(found.processIdentifier);
            // The target is in that program too.
            EXPECT_EQ(desk.time.run(desk.reader->captureFocusedTarget(found))->processIdentifier,
                      found.processIdentifier);
        } catch (const WendralError& error) {
            verdict = error.userMessage();
        }
        EXPECT_EQ(verdict, c.verdict);
    }
}

TEST_F(ReaderTest, SecureFieldIsCachedButNeverReturned) {
    ax->at(field).subrole = "AXSecureTextField";
    EXPECT_THROW(capture(), WendralError);
    ax->at(field).subrole.reset();
    ax->at(application).focusedUIElement.reset();
    ax->at(field).focused = false;
    // The cached element no longer has the focus either: no field, so the clipboard.
    const auto target = capture();
    EXPECT_NE(target->element, field);
    EXPECT_FALSE(target->pasteShortcut);
}

TEST(WindowIdentity, ScoresFramesAndTitles) {
    using WindowIdentityResolver::resolveWindowIdentifier;
    const ScreenRect frame{100, 100, 400, 300};
    const std::vector<WindowListEntry> two{
        {1, 7, "Other", ScreenRect{102, 100, 400, 300}, 0},
        {2, 7, "Doc", ScreenRect{100, 105, 400, 300}, 0},
        {3, 7, "Doc", ScreenRect{100, 100, 400, 300}, 3},
        {4, 9, "Doc", ScreenRect{100, 100, 400, 300}, 0},
    };
    struct Case {
        const char* name;
        std::optional<std::string> title;
        std::optional<ScreenRect> frame;
        std::optional<std::vector<WindowListEntry>> list;
        std::optional<std::uint32_t> expected;
    };
    const Case cases[] = {
        {"equal title wins at distance 5 over 102", "Doc", frame, two, 2u},
        {"no title: nearer frame wins", std::nullopt, frame, two, 1u},
        {"tie goes to the front-most", std::nullopt, frame,
         std::vector<WindowListEntry>{{5, 7, {}, ScreenRect{101, 100, 400, 300}, 0}, {6, 7, {}, ScreenRect{99, 100, 400, 300}, 0}},
         5u},
        {"beyond 12 points", "Doc", frame,
         std::vector<WindowListEntry>{{5, 7, "Doc", ScreenRect{113, 100, 400, 300}, 0}, {6, 7, "Doc", ScreenRect{0, 0, 1, 1}, 0}},
         std::nullopt},
        {"unknown frame with two windows", "Doc", std::nullopt, two, std::nullopt},
        {"only one ordinary window", std::nullopt, std::nullopt,
         std::vector<WindowListEntry>{{8, 7, {}, {}, 0}, {9, 7, {}, {}, 20}}, 8u},
        {"no list", "Doc", frame, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(resolveWindowIdentifier(7, c.title, c.frame, c.list), c.expected) << c.name;
}

TEST_F(ReaderTest, ContextKeepsToItsBudgets) {
    ax->at(window).title = std::string(100, 't');
    const std::string selection(5000, 's');
    const std::string before(1500, 'b');
    const std::string after(1500, 'a');
    setField(std::string(200, 'x') + before + selection + after, TextRange{1700, 5000});
    const auto context = time.run(reader->readFocusedContext(capture(), {}));
    EXPECT_EQ(context.targetBundleIdentifier, "com.example.editor");
    EXPECT_EQ(context.windowTitle->size(), 100u);
    EXPECT_FALSE(context.browserURL);
    EXPECT_EQ(context.selectedText->size(), 4000u);
    EXPECT_EQ(context.textBeforeCursor, before);
    EXPECT_EQ(context.textAfterCursor->size(), 400u);

    setField("Hello", TextRange{0, 0});
    const auto atStart = time.run(reader->readFocusedContext(capture(), {}));
    EXPECT_FALSE(atStart.textBeforeCursor);
    EXPECT_EQ(atStart.textAfterCursor, "Hello");

    const auto blocked = time.run(reader->readFocusedContext(capture(), {exclusion("com.example.editor", "E", true, false)}));
    EXPECT_EQ(blocked, DictationContext{.targetBundleIdentifier = "com.example.editor"});
}

TEST_F(ReaderTest, SelectionSnapshotRefusesWithItsSentences) {
    using E = VoiceEditEligibilityError;
    struct Case {
        const char* name;
        std::function<void(FakeDesk&)> arrange;
        std::optional<E::Case> refusal;
    };
    const std::string longText(8001, 'w');
    const Case cases[] = {
        {"whitespace only", [](FakeDesk& t) { t.setField("a   \nb", {1, 4}); }, E::Case::noSelection},
        {"nothing selected", [](FakeDesk& t) { t.setField("abc", {1, 0}); }, E::Case::noSelection},
        {"8,000 characters", [](FakeDesk& t) { t.setField(std::string(8000, 'w'), {0, 8000}); }, std::nullopt},
        {"8,001 characters", [&](FakeDesk& t) { t.setField(longText, {0, 8001}); }, E::Case::selectionTooLong},
        {"not settable",
         [](FakeDesk& t) {
             t.setField("abc", {0, 3});
             t.ax->at(t.field).settable = false;
         },
         E::Case::unsupportedEditor},
        {"text and range disagree",
         [](FakeDesk& t) {
             t.setField("abc", {0, 3});
             t.ax->at(t.field).selectedTextOverride = "ab";
         },
         E::Case::unsupportedEditor},
        {"emoji counts one character but two units", [](FakeDesk& t) { t.setField("a\U0001F600", {0, 3}); },
         std::nullopt},
        {"cut from the value when the selected text is unreadable",
         [](FakeDesk& t) {
             t.setField("hello world", {6, 5});
             t.ax->at(t.field).selectedTextReadable = false;
         },
         std::nullopt},
    };
    for (const auto& c : cases) {
        FakeDesk fresh;
        c.arrange(fresh);
        const auto target = fresh.capture();
        try {
            const auto snapshot = fresh.time.run(fresh.reader->captureSelectedText(target, {}));
            EXPECT_FALSE(c.refusal) << c.name;
            EXPECT_EQ(snapshot.range, fresh.ax->at(fresh.field).selection) << c.name;
        } catch (const E& error) {
            ASSERT_TRUE(c.refusal) << c.name << ": " << error.what();
            EXPECT_EQ(error.kind(), *c.refusal) << c.name;
        }
    }
    EXPECT_EQ(E(E::Case::unsupportedEditor).userMessage(),
              "This editor cannot safely replace a selected passage. Your text was not changed.");
    EXPECT_EQ(E(E::Case::selectionTooLong).userMessage(), "Edit selection supports up to 8,000 characters at a time.");
    EXPECT_EQ(E(E::Case::noSelection).userMessage(), "Select some text before using Edit selection.");
}

TEST_F(ReaderTest, FocusTestFollowsApplicationWindowAndElement) {
    const auto target = capture();
    EXPECT_TRUE(time.run(reader->isTargetStillFocused(target)));
    const auto other = ax->add("/other", FakeElement{.pid = kPid, .role = "AXTextField", .focused = true});
    ax->at(application).focusedUIElement = other;
    EXPECT_FALSE(time.run(reader->isTargetStillFocused(target)));
    ax->at(application).focusedUIElement = field;
    windows->windows = std::vector<WindowListEntry>{{4202, kPid, "Notes", {}, 0}};
    EXPECT_FALSE(time.run(reader->isTargetStillFocused(target))); // another window now
    windows->windows = std::vector<WindowListEntry>{{4201, kPid, "Notes", {}, 0}};
    ax->focusedApp = ax->add("/app2", FakeElement{.pid = 900, .role = "AXApplication"});
    EXPECT_FALSE(time.run(reader->isTargetStillFocused(target)));
}

} // namespace
} // namespace tolvane::testing
