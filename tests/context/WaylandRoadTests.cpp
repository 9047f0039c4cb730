// Which clipboard and which keys serve a take on a Wayland session: an Xwayland window keeps the
// X11 road; a Wayland window gets the Wayland clipboard where the compositor lets us set it, and
// our paste keys only where that clipboard holds the text they paste.
#include <gtest/gtest.h>

#include "context/ActiveProgramSecureInput.h"
#include "context/ContextFixture.h"
#include "platform/linux/atspi/AccessibilitySecureInputProbe.h"

using namespace tolvane;
using namespace tolvane::testing;

namespace {

enum class Keys { none, x11, wayland };

struct RoadCase {
    const char* name;
    bool xwaylandWindow;
    bool waylandClipboard; // the compositor offers data-control
    bool waylandKeys;      // and a way to send keys
    bool captureFails;     // the user's Wayland copy cannot be read whole
    InsertionOutcome outcome;
    Keys keysFrom;
    bool textOnWaylandClipboard;
};

const RoadCase kRoads[] = {
    {"an Xwayland window keeps the X11 road", true, true, true, false, InsertionOutcome::pasteboardPaste,
     Keys::x11, false},
    {"a Wayland window with keys and data-control is pasted into", false, true, true, false,
     InsertionOutcome::pasteboardPaste, Keys::wayland, true},
    {"a Wayland window without keys gets the text on its own clipboard", false, true, false, false,
     InsertionOutcome::copiedForManualInsertion, Keys::none, true},
    {"without data-control the X11 clipboard, no keys even where they exist", false, false, true, false,
     InsertionOutcome::copiedForManualInsertion, Keys::none, false},
    {"a Wayland copy that cannot be read whole is left alone, the text kept in History", false, true, false,
     true, InsertionOutcome::failed, Keys::none, false},
    {"nor is it touched where our keys could paste", false, true, true, true, InsertionOutcome::failed,
     Keys::none, false},
};

class WaylandRoad : public ::testing::TestWithParam<RoadCase> {};

TEST_P(WaylandRoad, choosesTheClipboardTheWindowReads) {
    const auto& row = GetParam();
    FakeDesk desk;
    // A window whose field shows nothing (a Chromium page): only its program's read proves a paste.
    desk.windows->identifiers[FakeDesk::kPid] = "com.microsoft.VSCode";
    desk.ax->at(desk.application).focusedUIElement.reset();
    desk.ax->at(desk.field).focused = false;
    if (!row.xwaylandWindow)
        desk.windows->windows = std::vector<WindowListEntry>{}; // Xwayland lists no Wayland window
    const PasteboardSnapshot x11Copy{{PasteboardItemSnapshot{{{kPlainTextType, bytesOf("x11 copy")}}}}};
    const PasteboardSnapshot waylandCopy{{PasteboardItemSnapshot{
        {{kPlainTextType, bytesOf("USERCOPY-kw1a")}, {"text/html", bytesOf("<b>USERCOPY-kw1a</b>")}}}}};
    desk.pasteboard->userCopies(x11Copy);
    auto waylandPasteboard = std::make_shared<FakePasteboard>();
    waylandPasteboard->sleeps = desk.time.sleeps;
    waylandPasteboard->userCopies(waylandCopy);
    waylandPasteboard->captureFails = row.captureFails;
    auto waylandKeys = std::make_shared<FakeKeystrokes>();
    // The focused program pastes what its clipboard serves it.
    std::string pasted;
    desk.keystrokes->onPaste = [&] {
        pasted += desk.pasteboard->readBy(4201).value_or("");
        return true;
    };
    waylandKeys->onPaste = [&] {
        pasted += waylandPasteboard->readBy(0).value_or("");
        return true;
    };
    TextInsertionService::Dependencies ports{
        desk.reader,      desk.ax,           desk.pasteboard, desk.keystrokes,
        desk.time.sleeps, desk.timeSource(), desk.wallClock,  true};
    if (row.waylandClipboard)
        ports.waylandPasteboard = waylandPasteboard;
    if (row.waylandKeys)
        ports.waylandKeystrokes = waylandKeys;
    const auto service = TextInsertionService::create(ports);
    service->inputEpochs().setSeesKeys(true); // the evdev monitor, which names no window here
    const auto target = desk.time.run(desk.reader->captureFocusedTarget(
        CaptureApplication{desk.application, FakeDesk::kPid, "com.microsoft.VSCode"}));
    ASSERT_EQ(target->windowIdentifier.has_value(), row.xwaylandWindow);

    const auto result = desk.time.run(service->insert("Hello", Uuid::random(), false, target));
    EXPECT_EQ(result.outcome, row.outcome);
    EXPECT_EQ(desk.keystrokes->pastesSent, row.keysFrom == Keys::x11 ? 1 : 0);
    EXPECT_EQ(waylandKeys->pastesSent, row.keysFrom == Keys::wayland ? 1 : 0);
    if (row.keysFrom != Keys::none) {
        EXPECT_EQ(pasted, "Hello");
    }
    if (row.outcome == InsertionOutcome::copiedForManualInsertion) {
        // The text the pill tells the user to paste is on the clipboard their window reads.
        EXPECT_EQ(result.advice, ClipboardAdvice::pasteWithControlV);
        const auto& reads = row.textOnWaylandClipboard ? *waylandPasteboard : *desk.pasteboard;
        EXPECT_EQ(reads.wouldRead(0x00c00001), "Hello");
    }
    // The other clipboard is left as the user had it; a copy that could not be read whole, both.
    EXPECT_EQ(row.textOnWaylandClipboard ? desk.pasteboard->contents : waylandPasteboard->contents,
              row.textOnWaylandClipboard ? x11Copy : waylandCopy);
    if (row.captureFails) {
        EXPECT_EQ(desk.pasteboard->contents, x11Copy);
    }

    if (row.keysFrom == Keys::wayland) {
        // A read ends nothing at once where readers cannot be told apart, however slow the
        // program is over its paste: the user's next key press or click does, before the read it
        // leads to.
        desk.time.advance(std::chrono::seconds(4));
        EXPECT_EQ(waylandPasteboard->wouldRead(0), "Hello");
        // A scroll leads to no paste of the user's own.
        service->endPastesAfterInput(std::nullopt, UserInput::wheel);
        desk.time.advance(std::chrono::milliseconds(500));
        EXPECT_EQ(waylandPasteboard->wouldRead(0), "Hello");
        service->inputEpochs().recordUnattributedInput(keymonitor::KeyEffect::paste);
        service->endPastesAfterInput(std::nullopt);
    }
    // Once the paste is over, the user's copy is back, every type.
    desk.time.advance(std::chrono::seconds(5));
    if (row.keysFrom == Keys::wayland) {
        EXPECT_EQ(waylandPasteboard->contents, waylandCopy);
    }
    desk.time.run(service->shutdown());
    EXPECT_EQ(waylandPasteboard->contents, waylandCopy);
}

// A Wayland window the accessibility bus does not know (a Chromium started before Tolvane), named
// by the compositor as the active one with its process: it is where the press looks, the password
// field the bus still names in the editor left behind refuses nothing, and the window gets the
// text pasted with its program's key on the Wayland road, one take after the other.
TEST(WaylandActiveWindowTarget, IsPastedIntoByItsProgramsKeyWhateverTheBusNamesElsewhere) {
    constexpr std::int32_t kOffBus = 4100;
    struct Case {
        const char* name;
        ProcessPortrait portrait;
        PasteShortcut shortcut;
    };
    const Case cases[] = {
        {"Chromium", {std::nullopt, "chromium", {{"chromium", "--type=zygote"}}}, PasteShortcut::controlV},
        {"foot", {std::nullopt, "foot", {}}, PasteShortcut::controlShiftV},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeDesk desk;
        desk.windows->windows = std::vector<WindowListEntry>{}; // Xwayland lists no Wayland window
        desk.windows->portraits[kOffBus] = c.portrait;
        desk.windows->identifiers[kOffBus] = c.name;
        WindowListEntry active;
        active.ownerProcess = kOffBus;
        active.title = "Notes";
        active.waylandWindow = true;
        desk.windows->active = active;
        desk.ax->at(desk.field).subrole = "AXSecureTextField";
        desk.ax->secureInput = true;
        ActiveProgramSecureInput secureInput(std::make_shared<AccessibilitySecureInputProbe>(desk.ax),
                                             desk.ax, desk.windows);
        EXPECT_FALSE(desk.time.run(secureInput.isSecureInputActive()));

        auto waylandPasteboard = std::make_shared<FakePasteboard>();
        waylandPasteboard->sleeps = desk.time.sleeps;
        auto waylandKeys = std::make_shared<FakeKeystrokes>();
        std::string pasted;
        waylandKeys->onPaste = [&] {
            pasted += waylandPasteboard->readBy(0).value_or("");
            return true;
        };
        TextInsertionService::Dependencies ports{
            desk.reader,      desk.ax,           desk.pasteboard, desk.keystrokes,
            desk.time.sleeps, desk.timeSource(), desk.wallClock,  true};
        ports.waylandPasteboard = waylandPasteboard;
        ports.waylandKeystrokes = waylandKeys;
        const auto service = TextInsertionService::create(ports);
        service->inputEpochs().setMonitoring(true);
        for (const std::string words : {"Bring the folder.", "Call me."}) {
            const auto application = desk.time.run(desk.reader->checkCapturePrivacy({}));
            EXPECT_EQ(application.processIdentifier, kOffBus);
            const auto target = desk.time.run(desk.reader->captureFocusedTarget(application));
            EXPECT_FALSE(target->windowIdentifier);
            EXPECT_EQ(target->pasteShortcut, c.shortcut);
            const auto result = desk.time.run(service->insert(words, Uuid::random(), false, target));
            EXPECT_EQ(result.outcome, InsertionOutcome::pasteboardPaste);
            EXPECT_EQ(waylandKeys->lastShortcut, c.shortcut);
            desk.time.advance(std::chrono::seconds(2));
        }
        EXPECT_EQ(pasted, "Bring the folder. Call me.");
        EXPECT_EQ(desk.keystrokes->pastesSent, 0);

        // Another Wayland window takes the focus: the target has lost it.
        const auto target = desk.time.run(
            desk.reader->captureFocusedTarget(desk.time.run(desk.reader->checkCapturePrivacy({}))));
        EXPECT_TRUE(desk.time.run(desk.reader->isTargetStillFocused(target)));
        active.ownerProcess = kOffBus + 1;
        desk.windows->active = active;
        EXPECT_FALSE(desk.time.run(desk.reader->isTargetStillFocused(target)));
        desk.time.run(service->shutdown());
    }
}

// The quit on a Wayland session: the user's copy given back passes on to whatever keeps it after
// us, and the log says which. An X copy goes to the X clipboard manager where one runs, and, as
// the compositor hands an X copy on only while its owner lives, to our keeper on the Wayland
// clipboard all the same.
struct QuitCase {
    const char* name;
    bool xwaylandWindow;
    bool managerRuns;
    bool keeperRuns; // tolvane-clipboard-keeper can serve it
    const char* logSays;
};

const QuitCase kQuits[] = {
    {"a Wayland copy given back goes to our keeper", false, false, true,
     "passes to tolvane-clipboard-keeper"},
    {"an X copy no manager keeps goes to our keeper", true, false, true,
     "passes to tolvane-clipboard-keeper"},
    {"an X copy a manager reads goes to our keeper too", true, true, true, "or the compositor, read"},
    {"without our keeper the log says the copy ends with us", false, false, false, "it ends with Tolvane"},
};

class WaylandQuit : public ::testing::TestWithParam<QuitCase> {};

TEST_P(WaylandQuit, handsTheUsersCopyOnAndSaysWhere) {
    const auto& row = GetParam();
    FakeDesk desk;
    desk.windows->identifiers[FakeDesk::kPid] = "com.microsoft.VSCode";
    desk.ax->at(desk.application).focusedUIElement.reset();
    desk.ax->at(desk.field).focused = false;
    if (!row.xwaylandWindow)
        desk.windows->windows = std::vector<WindowListEntry>{};
    const PasteboardSnapshot x11Copy{{PasteboardItemSnapshot{{{kPlainTextType, bytesOf("x11 copy")}}}}};
    const PasteboardSnapshot waylandCopy{{PasteboardItemSnapshot{{{"image/png", bytesOf("\x89PNG image")}}}}};
    desk.pasteboard->userCopies(x11Copy);
    desk.pasteboard->managerRuns = row.managerRuns;
    auto waylandPasteboard = std::make_shared<FakePasteboard>();
    waylandPasteboard->sleeps = desk.time.sleeps;
    waylandPasteboard->userCopies(waylandCopy);
    waylandPasteboard->keeperRuns = row.keeperRuns;
    // The window never reads the text (an xterm): it is left for the user, and given back at the quit.
    auto waylandKeys = std::make_shared<FakeKeystrokes>();
    desk.keystrokes->onPaste = [] { return true; };
    waylandKeys->onPaste = [] { return true; };
    TextInsertionService::Dependencies ports{
        desk.reader,      desk.ax,           desk.pasteboard, desk.keystrokes,
        desk.time.sleeps, desk.timeSource(), desk.wallClock,  true};
    ports.waylandPasteboard = waylandPasteboard;
    ports.waylandKeystrokes = waylandKeys;
    const auto service = TextInsertionService::create(ports);
    const auto target = desk.time.run(desk.reader->captureFocusedTarget(
        CaptureApplication{desk.application, FakeDesk::kPid, "com.microsoft.VSCode"}));
    EXPECT_EQ(desk.time.run(service->insert("Hello", Uuid::random(), false, target)).outcome,
              InsertionOutcome::copiedForManualInsertion);

    LogCapture log;
    desk.time.run(service->shutdown());
    EXPECT_EQ(desk.time.run(service->handOverClipboardToManager(std::chrono::seconds(1))),
              row.keeperRuns || row.managerRuns);
    const auto given = row.xwaylandWindow ? x11Copy : waylandCopy;
    EXPECT_EQ(waylandPasteboard->keptAfterQuit, row.keeperRuns ? std::optional(given) : std::nullopt);
    EXPECT_EQ(desk.pasteboard->handedToManager.has_value(), row.managerRuns);
    EXPECT_EQ(desk.pasteboard->compositorReadAwaited, std::optional(false))
        << "our keeper serves the Wayland clipboard: a compositor's read of the X one keeps nothing, and is not "
           "waited for";
    const auto lines = log.messages("clipboard");
    ASSERT_GE(lines.size(), 2u);
    EXPECT_NE(lines[0].find("the user's copy is given back"), std::string::npos) << lines[0];
    EXPECT_TRUE(std::any_of(lines.begin() + 1, lines.end(),
                            [&](const std::string& line) { return line.find(row.logSays) != std::string::npos; }))
        << lines.back();
}

// Under mutter and Weston nothing of ours serves the Wayland clipboard: a take left for the
// user's paste waits on the X one, and at the quit the user's copy given back there outlives us
// in the compositor's own read of it, which the hand-over waits for.
TEST(WaylandQuitWithoutAWaylandClipboard, waitsForTheCompositorsReadOfTheCopyGivenBack) {
    FakeDesk desk;
    // A Wayland window that shows no field: the take waits for the user's paste.
    desk.ax->at(desk.application).focusedUIElement.reset();
    desk.ax->at(desk.field).focused = false;
    desk.windows->windows = std::vector<WindowListEntry>{};
    const PasteboardSnapshot x11Copy{{PasteboardItemSnapshot{{{kPlainTextType, bytesOf("x11 copy")}}}}};
    desk.pasteboard->userCopies(x11Copy);
    desk.keystrokes->onPaste = [] { return true; };
    const auto service = TextInsertionService::create(TextInsertionService::Dependencies{
        desk.reader, desk.ax, desk.pasteboard, desk.keystrokes, desk.time.sleeps, desk.timeSource(), desk.wallClock,
        true});
    const auto target = desk.time.run(desk.reader->captureFocusedTarget(
        CaptureApplication{desk.application, FakeDesk::kPid, "org.gnome.TextEditor"}));
    EXPECT_EQ(desk.time.run(service->insert("Hello", Uuid::random(), false, target)).outcome,
              InsertionOutcome::copiedForManualInsertion);
    desk.time.run(service->shutdown());
    desk.time.run(service->handOverClipboardToManager(std::chrono::seconds(1)));
    EXPECT_EQ(desk.pasteboard->contents, x11Copy);
    EXPECT_EQ(desk.pasteboard->compositorReadAwaited, std::optional(true));
}

INSTANTIATE_TEST_SUITE_P(Quits, WaylandQuit, ::testing::ValuesIn(kQuits), [](const auto& info) {
    std::string name = info.param.name;
    for (auto& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return name;
});

INSTANTIATE_TEST_SUITE_P(Rows, WaylandRoad, ::testing::ValuesIn(kRoads), [](const auto& info) {
    std::string name = info.param.name;
    for (auto& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return name;
});

} // namespace
