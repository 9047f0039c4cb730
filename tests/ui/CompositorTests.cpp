// A take into a Wayland window on a nested Wayland compositor with Xwayland (scripts/test runs the
// "compositor" label in scripts/with-desktop around scripts/with-compositor, once for each
// nested compositor). Tolvane runs on Xwayland, as it does on such a desktop; the fields are
// native Wayland ones. Keys for the nested desktop are played on the outer X server, whose window the
// compositor reads its input from.
#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <QWindow>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "app/AppModelFixture.h"
#include "app/DesktopSession.h"
#include "context/AccessibilityContextReader.h"
#include "context/TextInsertionService.h"
#include "context/desktop/DesktopApp.h"
#include "dictation/DictationController.h"
#include "platform/linux/atspi/AccessibilityStatusSwitch.h"
#include "platform/linux/atspi/AtspiAccessibility.h"
#include "platform/linux/x11/X11Pasteboard.h"
#include "platform/linux/x11/X11WindowList.h"
#include "platform/linux/x11/XTestKeystrokes.h"
#include "platform/linux/wayland/WaylandConnection.h"
#include "platform/linux/wayland/WaylandPasteboard.h"
#include "support/EventLoop.h"
#include "support/FirefoxProfile.h"
#include "support/RecordingTerminal.h"
#include "ui/shell/RecordingPanelController.h"
#include "ui/shell/RecordingPillView.h"

using namespace tolvane;
using namespace tolvane::ui;
using namespace std::chrono_literals;

namespace {

QString compositor() {
    return qEnvironmentVariable("TOLVANE_COMPOSITOR", QStringLiteral("the compositor"));
}

// Whether this process serves the Wayland clipboard (KWin, sway): a clipboard tool may then read
// from us, and is waited for with the event loop running. Elsewhere the loop stays still, as the
// program's own looks at the clipboard would otherwise meet the tool's: Weston 10 ends when two X
// programs read the clipboard at once.
bool servesWaylandClipboard = false;

bool finishes(QProcess& process) {
    if (!servesWaylandClipboard) {
        if (process.waitForFinished(10000))
            return true;
    } else if (tolvane::testing::eventually([&] { return process.state() == QProcess::NotRunning; })) {
        return true;
    }
    process.kill();
    process.waitForFinished(5000);
    return false;
}

QString run(const QString& program, const QStringList& arguments,
            const QProcessEnvironment& environment = {}) {
    QProcess process;
    if (!environment.isEmpty())
        process.setProcessEnvironment(environment);
    process.start(program, arguments);
    if (!finishes(process))
        return {};
    return QString::fromUtf8(process.readAllStandardOutput());
}

// The user's Ctrl+V, on the outer X server, which the nested compositor hands to its focused
// window. The compositor passes Xwayland's new clipboard on asynchronously: a press that found
// nothing to paste left the field as it was, and the user presses again.
bool pasteUntil(const std::function<bool()>& pasted, const std::function<bool()>& unchanged,
                const QString& keys = QStringLiteral("ctrl+v")) {
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), qEnvironmentVariable("TOLVANE_OUTER_DISPLAY"));
    environment.remove(QStringLiteral("XAUTHORITY"));
    for (int press = 0; press < 3; ++press) {
        run(QStringLiteral("xdotool"), {QStringLiteral("key"), keys}, environment);
        if (tolvane::testing::eventually(pasted, 3000))
            return true;
        if (!unchanged())
            return false;
    }
    return false;
}

QProcessEnvironment waylandWindow() {
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("GDK_BACKEND"), QStringLiteral("wayland"));
    return environment;
}

// The desktop's accessibility switch on for a test, as a screen reader turns it on, and put back
// as found however the test ends.
class AccessibilityOn {
public:
    AccessibilityOn() : status_((state_.path() + QStringLiteral("/switch-on")).toStdString()) {
        settle(&AccessibilityStatusSwitch::turnOn);
    }
    ~AccessibilityOn() { settle(&AccessibilityStatusSwitch::putBack); }
    AccessibilityOn(const AccessibilityOn&) = delete;
    AccessibilityOn& operator=(const AccessibilityOn&) = delete;

private:
    void settle(void (AccessibilityStatusSwitch::*change)()) {
        bool done = false;
        const auto connection =
            QObject::connect(&status_, &AccessibilityStatusSwitch::settled, [&done] { done = true; });
        (status_.*change)();
        tolvane::testing::waitUntil([&] { return done; });
        QObject::disconnect(connection);
    }

    QTemporaryDir state_;
    AccessibilityStatusSwitch status_;
};

class CompositorTake : public tolvane::testing::AppModelFixture {
protected:
    void SetUp() override {
        if (const auto missing = qEnvironmentVariable("TOLVANE_COMPOSITOR_MISSING"); !missing.isEmpty())
            GTEST_SKIP() << missing.toStdString();
        if (qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") ||
            qEnvironmentVariableIsEmpty("TOLVANE_OUTER_DISPLAY"))
            GTEST_SKIP() << "no nested compositor: run inside scripts/with-desktop scripts/with-compositor";
        ASSERT_EQ(QGuiApplication::platformName(), QLatin1String("xcb"));
        ASSERT_TRUE(desktopSession().wayland);
        accessibility = std::make_shared<AtspiAccessibility>();
        if (!accessibility->probe().available || !tolvane::testing::runTask(accessibility->isTrusted()))
            GTEST_SKIP() << "no accessibility bus: run inside scripts/with-desktop";
        windows = std::make_shared<X11WindowList>();
        reader = std::make_shared<AccessibilityContextReader>(accessibility, windows);
        TextInsertionService::Dependencies ports{reader, accessibility, std::make_shared<X11Pasteboard>(),
                                                 std::make_shared<XTestKeystrokes>()};
        ports.pasteOnlyIntoX11Windows = true;
        // The Wayland clipboard where the compositor lets a program set it (KWin, sway), as the
        // program takes it; no keys into Wayland windows, as on KWin before our desktop entry
        // declares its fake input (WaylandPasteCompositorTests.cpp takes the keys' road).
        auto wayland = std::make_shared<WaylandPasteboard>(std::make_shared<WaylandConnection>());
        waylandClipboard = wayland->probe().available;
        servesWaylandClipboard = waylandClipboard;
        if (waylandClipboard)
            ports.waylandPasteboard = wayland;
        service = TextInsertionService::create(ports);
        service->inputEpochs().setMonitoring(true);
    }
    void TearDown() override {
        pill.reset();
        if (service)
            tolvane::testing::runTask(service->shutdown());
    }

    // Waits until the accessibility bus reports `pid`'s focused field (or window) as the target.
    FocusedTargetRef captureFrom(int pid, const std::function<void()>& focusAgain) {
        FocusedTargetRef target;
        tolvane::testing::eventually(
            [&] {
                try {
                    const auto application = tolvane::testing::runTask(reader->checkCapturePrivacy({}));
                    if (application.processIdentifier != pid) {
                        focusAgain();
                        return false;
                    }
                    target = tolvane::testing::runTask(reader->captureFocusedTarget(application));
                    return tolvane::testing::runTask(reader->isTargetStillFocused(target));
                } catch (const std::exception&) {
                    focusAgain();
                    return false;
                }
            },
            20000);
        return target;
    }

    // The focused window of `app` as a target no field of which shows, as a Chromium window
    // without a screen reader; `field` is the captured field in it.
    FocusedTargetRef windowOf(const tolvane::testing::DesktopApp& app, const FocusedTargetRef& field) {
        auto window = std::make_shared<FocusedTarget>(*field);
        window->kind = FocusedTargetKind::opaqueEditorWindow;
        window->element = *tolvane::testing::runTask(accessibility->elementAttribute(
            *tolvane::testing::runTask(accessibility->applicationForProcess(app.pid)),
            ElementAttribute::focusedWindow));
        return window;
    }

    void showPill() {
        pill = std::make_unique<RecordingPanelController>(m());
        pill->startObserving();
        m().dictation().showStateForTests(DictationState::arming());
        pill->acknowledgeShortcut();
        ASSERT_TRUE(
            tolvane::testing::waitUntil([&] { return pill->panel().windowHandle()->isExposed(); }, 10s));
        m().dictation().showStateForTests(DictationState::listening());
        settle();
    }

    std::shared_ptr<AtspiAccessibility> accessibility;
    std::shared_ptr<X11WindowList> windows;
    std::shared_ptr<AccessibilityContextReader> reader;
    std::shared_ptr<TextInsertionService> service;
    std::unique_ptr<RecordingPanelController> pill;
    bool waylandClipboard = false; // Wayland windows' takes go on the Wayland clipboard
};

} // namespace

// The pill shows as a window the compositor does not manage, so the Wayland field keeps the
// keyboard focus from the key press to the text's arrival; sampled every quarter second.
TEST_F(CompositorTake, AWaylandFieldKeepsTheFocusThroughATakeAndReceivesTheText) {
    tolvane::testing::DesktopApp app(TOLVANE_GTK_FIELDS_APP, waylandWindow());
    app.focus("view");
    const auto target = captureFrom(app.pid, [&] { app.focus("view"); });
    ASSERT_TRUE(target) << "the GTK field never had the focus on " << compositor().toStdString();
    ASSERT_FALSE(target->windowIdentifier) << "the field's window is an Xwayland one, not a Wayland one";
    app.set("view", "Hi ", 3);

    std::vector<bool> samples;
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, [&] { samples.push_back(app.get("view").focused); });
    sampler.start(250);

    showPill();
    ASSERT_EQ(pill->panel().windowKind(), RecordingPillView::WindowKind::unmanaged);
    const QString attributes =
        run(QStringLiteral("xwininfo"),
            {QStringLiteral("-id"), QString::number(pill->panel().winId()), QStringLiteral("-all")});
    EXPECT_TRUE(attributes.contains(QLatin1String("Override Redirect State: yes")))
        << attributes.toStdString();
    // The time a take's speech takes: any activation of the pill would show in the samples.
    tolvane::testing::waitUntil([] { return false; }, 1500ms);
    m().dictation().showStateForTests(DictationState::finalizing());
    m().dictation().showStateForTests(DictationState::cleaning());
    m().dictation().showStateForTests(DictationState::inserting());
    const auto result =
        tolvane::testing::runTask(service->insert("hello there", Uuid::random(), false, target));
    m().dictation().showStateForTests(DictationState::idle());
    settle();
    tolvane::testing::waitUntil([] { return false; }, 750ms);
    sampler.stop();

    EXPECT_EQ(result.outcome, InsertionOutcome::accessibilityReplacement) << compositor().toStdString();
    EXPECT_EQ(app.get("view").value, "Hi hello there");
    ASSERT_GE(samples.size(), 8u);
    EXPECT_EQ(std::count(samples.begin(), samples.end(), false), 0)
        << "the field lost the focus on " << compositor().toStdString() << " in " << samples.size()
        << " samples";
}

// Text no write can reach waits on the clipboard, and the compositor hands Xwayland's clipboard on
// to the Wayland window: the user's own Ctrl+V pastes it.
TEST_F(CompositorTake, TextLeftOnTheClipboardPastesIntoAWaylandWindow) {
    tolvane::testing::DesktopApp app(TOLVANE_GTK_FIELDS_APP, waylandWindow());
    app.focus("entry");
    const auto field = captureFrom(app.pid, [&] { app.focus("entry"); });
    ASSERT_TRUE(field);
    app.set("entry", "Hi ", 3);
    // The window as a target no field of which shows, as a Chromium window without a screen reader.
    auto window = std::make_shared<FocusedTarget>(*field);
    window->kind = FocusedTargetKind::opaqueEditorWindow;
    window->element = *tolvane::testing::runTask(accessibility->elementAttribute(
        *tolvane::testing::runTask(accessibility->applicationForProcess(app.pid)),
        ElementAttribute::focusedWindow));

    EXPECT_EQ(tolvane::testing::runTask(service->insert("from the clipboard", Uuid::random(), false, window))
                  .outcome,
              InsertionOutcome::copiedForManualInsertion);
    EXPECT_EQ(app.get("entry").value, "Hi ") << "nothing is typed into a window no paste reaches";
    EXPECT_TRUE(pasteUntil([&] { return app.get("entry").value == "Hi from the clipboard"; },
                           [&] { return app.get("entry").value == "Hi "; }))
        << compositor().toStdString() << ": the field holds " << app.get("entry").value;
}

// A terminal as a Wayland window: no paste of ours reaches it, so its take waits on the clipboard
// and the key named to the user is the terminal's own, Ctrl+Shift+V, which pastes it there.
TEST_F(CompositorTake, AWaylandTerminalsTakeNamesCtrlShiftVWhichPastesIt) {
    if (QStandardPaths::findExecutable(QStringLiteral("xfce4-terminal")).isEmpty())
        GTEST_SKIP() << "xfce4-terminal is not installed (scripts/install-deps installs it)";
    tolvane::testing::RecordingTerminal terminal(waylandWindow());
    ASSERT_TRUE(terminal.started());
    const auto receivedText = [&] { return terminal.received(); };
    ASSERT_TRUE(tolvane::testing::eventually([&] { return terminal.shellReady(); }, 30000));
    const auto target = captureFrom(terminal.pid(), [] {});
    ASSERT_TRUE(target);
    ASSERT_TRUE(target->isTerminal());
    const auto result =
        tolvane::testing::runTask(service->insert("call my mother", Uuid::random(), false, target));
    EXPECT_EQ(result.outcome, InsertionOutcome::copiedForManualInsertion);
    EXPECT_EQ(result.advice, ClipboardAdvice::pasteWithControlShiftV);
    EXPECT_EQ(receivedText(), "");
    EXPECT_TRUE(pasteUntil([&] { return receivedText().find("call my mother") != std::string::npos; },
                           [&] { return receivedText().empty(); }, QStringLiteral("ctrl+shift+v")))
        << compositor().toStdString() << ": the terminal got \"" << receivedText() << "\"";
}

// The dictation left for the user's own paste does not cost them what they had copied: taken
// before our text goes on the clipboard, it is back, byte for byte, at the next dictation (before
// that dictation's text is placed) or at the quit, whichever comes first; a window whose field
// shows nothing holds the text for the user until then, so their Ctrl+V never meets their
// earlier copy.
TEST_F(CompositorTake, TheUsersCopyIsBackAfterTheirPasteIntoAWaylandWindow) {
    for (const bool quits : {false, true}) {
        SCOPED_TRACE(quits ? "the quit" : "the next dictation");
        // The user copied in an X11 program; nested mutter hands a Wayland program's copy on to
        // Xwayland only lazily, which would leave nothing to keep.
        QProcessEnvironment x11;
        x11.insert(QStringLiteral("GDK_BACKEND"), QStringLiteral("x11"));
        tolvane::testing::DesktopApp copier(TOLVANE_GTK_FIELDS_APP, x11);
        ASSERT_EQ(copier.command("copy3"), "ok");
        const auto before = copier.command("clipboard");
        const std::string userText = "text/plain;charset=utf-8=7573657220636f707920c3a920f09f918d";
        ASSERT_NE(before.find(userText), std::string::npos) << before;
        tolvane::testing::DesktopApp app(TOLVANE_GTK_FIELDS_APP, waylandWindow());
        app.focus("entry");
        const auto field = captureFrom(app.pid, [&] { app.focus("entry"); });
        ASSERT_TRUE(field);
        app.set("entry", "Hi ", 3);
        // What the Wayland window itself reads before the take: KWin and sway hand an X program's
        // copy on to Wayland windows in their own time, or not while a Wayland window has the focus.
        const auto waylandBefore = app.command("clipboard");

        EXPECT_EQ(
            tolvane::testing::runTask(service->insert("kept words", Uuid::random(), false, windowOf(app, field))).outcome,
            InsertionOutcome::copiedForManualInsertion);
        // mutter hands the X11 clipboard on to its Wayland windows once it has seen the new owner,
        // which on a loaded machine can come after an immediate Ctrl+V: the user's paste is judged
        // once the window can read the dictation at all.
        if (compositor() == QLatin1String("mutter")) {
            EXPECT_TRUE(tolvane::testing::eventually(
                [&] { return app.command("clipboard").find("6b65707420776f726473") != std::string::npos; }, 10000))
                << "mutter never offered the dictation to its Wayland window: " << app.command("clipboard");
        }
        EXPECT_TRUE(pasteUntil([&] { return app.get("entry").value == "Hi kept words"; },
                               [&] { return app.get("entry").value == "Hi "; }))
            << compositor().toStdString() << ": the field holds " << app.get("entry").value;
        // Still the dictation on the clipboard the window reads: the earlier copy did not come back
        // under the user's own paste.
        if (waylandClipboard)
            EXPECT_EQ(run(QStringLiteral("wl-paste"), {QStringLiteral("--no-newline")}),
                      QStringLiteral("kept words"));
        else
            EXPECT_NE(copier.command("clipboard").find("6b65707420776f726473"), std::string::npos);
        if (quits) {
            // The restore at the quit; the clipboard's connection stays open, as the program's
            // does until it exits.
            tolvane::testing::runTask(service->shutdown());
        } else {
            app.focus("view");
            const auto next = captureFrom(app.pid, [&] { app.focus("view"); });
            ASSERT_TRUE(next);
            EXPECT_EQ(tolvane::testing::runTask(service->insert("next words", Uuid::random(), false, next)).outcome,
                      InsertionOutcome::accessibilityReplacement);
        }
        // Every type and byte of the user's copy for X11 programs, and its text for the Wayland
        // window on mutter; nothing of ours. Weston 10 does not hand a copy taken back over an
        // owner that kept the clipboard on to its Wayland windows. Where the take went on the
        // Wayland clipboard (KWin, sway), the copy is given back there, for the Wayland window,
        // and the compositor hands it on to X programs only once one of them has the focus.
        if (!waylandClipboard) {
            EXPECT_TRUE(
                tolvane::testing::eventually([&] { return copier.command("clipboard") == before; }, 10000))
                << compositor().toStdString() << ": " << copier.command("clipboard");
        }
        if (compositor() == QLatin1String("mutter")) {
            EXPECT_TRUE(tolvane::testing::eventually(
                [&] {
                    const auto now = app.command("clipboard");
                    return now.find("6b65707420776f726473") == std::string::npos &&
                           now.find(userText) != std::string::npos;
                },
                10000))
                << compositor().toStdString() << ": " << app.command("clipboard");
        } else if (waylandClipboard) {
            EXPECT_TRUE(tolvane::testing::eventually(
                [&] { return app.command("clipboard") == waylandBefore; }, 10000))
                << compositor().toStdString() << ": " << app.command("clipboard") << " instead of "
                << waylandBefore;
        }
    }
}

// The user copies in a Wayland program, a take into a Wayland window is left on the clipboard,
// they paste it there, other programs read the clipboard meanwhile, and Tolvane quits: the
// earlier copy is back once Tolvane is gone, because the quit waits (a second at most) for the
// compositor to read the copy given back, its only keeper after us.
TEST_F(CompositorTake, AWaylandCopyIsBackAfterATakeTheUsersPasteOtherReadsAndTheQuit) {
    using tolvane::testing::toHex;
    if (QStandardPaths::findExecutable(QStringLiteral("wl-copy")).isEmpty())
        GTEST_SKIP() << "wl-copy is not installed (scripts/install-deps installs wl-clipboard)";
    const std::string earlier = toHex("earlier words");
    ASSERT_TRUE(QProcess::startDetached(
        QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("printf 'earlier words' | wl-copy")}));
    const auto xclip = [] {
        return toHex(run(QStringLiteral("xclip"),
                         {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard")})
                         .toStdString());
    };
    const auto wlPaste = [] {
        return toHex(run(QStringLiteral("wl-paste"), {QStringLiteral("--no-newline")}).toStdString());
    };
    if (!tolvane::testing::eventually([&] { return xclip() == earlier; }, 10000))
        GTEST_SKIP() << compositor().toStdString()
                     << " never passed the Wayland program's copy on to X programs";

    tolvane::testing::DesktopApp app(TOLVANE_GTK_FIELDS_APP, waylandWindow());
    app.focus("entry");
    const auto field = captureFrom(app.pid, [&] { app.focus("entry"); });
    ASSERT_TRUE(field);
    app.set("entry", "Hi ", 3);
    EXPECT_EQ(
        tolvane::testing::runTask(service->insert("kept words", Uuid::random(), false, windowOf(app, field)))
            .outcome,
        InsertionOutcome::copiedForManualInsertion);
    EXPECT_TRUE(pasteUntil([&] { return app.get("entry").value == "Hi kept words"; },
                           [&] { return app.get("entry").value == "Hi "; }))
        << compositor().toStdString() << ": the field holds " << app.get("entry").value;
    // Other programs read the clipboard: a clipboard tool on each side, and the window itself.
    for (int round = 0; round < 3; ++round) {
        wlPaste();
        xclip();
        app.command("clipboard");
    }
    // The quit as the program makes it, to the end: the clipboard goes with its connection to
    // the display once whatever manager there is has had its second.
    tolvane::testing::runTask(service->shutdown());
    tolvane::testing::runTask(service->handOverClipboardToManager(1s));
    service.reset();
    EXPECT_TRUE(tolvane::testing::eventually([&] { return wlPaste() == earlier; }, 10000))
        << compositor().toStdString() << " after the quit, for Wayland programs: " << wlPaste();
    // Weston keeps the copy it read for its Wayland programs only: its X side is empty once we
    // are gone.
    if (compositor() == QLatin1String("mutter")) {
        EXPECT_TRUE(tolvane::testing::eventually([&] { return xclip() == earlier; }, 10000))
            << compositor().toStdString() << " after the quit, for X programs: " << xclip();
    }
}

// After paste takes into an Xwayland window the user's copy given back carries no mark of ours,
// though the compositor read it marked while the pastes were pending and re-offers it with a type
// list of its own: X11 programs get every type and byte as copied, Wayland programs no secret.
TEST_F(CompositorTake, TheCopyGivenBackAfterPasteTakesCarriesNoMarkOfOurs) {
    if (waylandClipboard)
        GTEST_SKIP()
            << compositor().toStdString()
            << " sets Xwayland's clipboard from the Wayland one as the focus moves between X and Wayland "
               "windows, so what X programs read after a give-back on X11 is the compositor's choice";
    if (compositor() == QLatin1String("weston"))
        GTEST_SKIP()
            << "Weston lists no X window opened after the program started: no paste of ours reaches one";
    QProcessEnvironment x11;
    x11.insert(QStringLiteral("GDK_BACKEND"), QStringLiteral("x11"));
    tolvane::testing::DesktopApp copier(TOLVANE_GTK_FIELDS_APP, x11);
    ASSERT_EQ(copier.command("copy3"), "ok");
    const auto before = copier.command("clipboard");
    tolvane::testing::DesktopApp app(TOLVANE_GTK_FIELDS_APP, x11);
    for (const char* words : {"first words", "second words"}) {
        SCOPED_TRACE(words);
        app.focus("entry");
        const auto field = captureFrom(app.pid, [&] { app.focus("entry"); });
        ASSERT_TRUE(field && field->windowIdentifier);
        const auto outcome =
            tolvane::testing::runTask(service->insert(words, Uuid::random(), false, windowOf(app, field)))
                .outcome;
        EXPECT_TRUE(outcome == InsertionOutcome::pasteboardPaste ||
                    outcome == InsertionOutcome::pasteboardPasteUnverified)
            << static_cast<int>(outcome);
        EXPECT_TRUE(tolvane::testing::eventually(
            [&] { return app.get("entry").value.find(words) != std::string::npos; }, 10000))
            << app.get("entry").value;
    }
    tolvane::testing::runTask(service->shutdown());
    EXPECT_TRUE(tolvane::testing::eventually([&] { return copier.command("clipboard") == before; }, 10000))
        << compositor().toStdString() << ": " << copier.command("clipboard");
    if (!QStandardPaths::findExecutable(QStringLiteral("wl-paste")).isEmpty()) {
        // The compositor passes the copy given back on to Wayland programs in its own time.
        const auto waylandTypes = [] {
            return run(QStringLiteral("wl-paste"), {QStringLiteral("--list-types")});
        };
        EXPECT_TRUE(tolvane::testing::eventually(
            [&] {
                const auto types = waylandTypes();
                return !types.isEmpty() && !types.contains(QLatin1String(passwordManagerHintType));
            },
            10000))
            << compositor().toStdString() << ": " << waylandTypes().toStdString();
    }
}

// A copy the user makes in a Wayland program after a take is theirs: the next paste into an
// Xwayland window neither replaces nor empties it, for Wayland and X programs alike, and neither
// does the quit. The compositor, which read the text we left, takes the X clipboard over for the
// new copy: that is no clipboard manager keeping our text alive.
TEST_F(CompositorTake, ACopyMadeInAWaylandProgramAfterATakeSurvivesTheNextPaste) {
    using tolvane::testing::toHex;
    if (waylandClipboard)
        GTEST_SKIP()
            << compositor().toStdString()
            << " sets Xwayland's clipboard from the Wayland one as the focus moves between X and Wayland "
               "windows, so what X programs read after a give-back on X11 is the compositor's choice";
    tolvane::testing::DesktopApp wayland(TOLVANE_GTK_FIELDS_APP, waylandWindow());
    wayland.focus("entry");
    const auto field = captureFrom(wayland.pid, [&] { wayland.focus("entry"); });
    ASSERT_TRUE(field);
    EXPECT_EQ(tolvane::testing::runTask(service->insert("left words", Uuid::random(), false, windowOf(wayland, field)))
                  .outcome,
              InsertionOutcome::copiedForManualInsertion);
    // The user copies in a Wayland program: wl-copy, which shows the compositor the input it
    // asks for a copy to be accepted, else the GTK window.
    const std::string newer = toHex("newer words");
    if (QStandardPaths::findExecutable(QStringLiteral("wl-copy")).isEmpty())
        ASSERT_EQ(wayland.command("copy " + newer), "ok");
    else
        ASSERT_TRUE(QProcess::startDetached(QStringLiteral("sh"),
                                            {QStringLiteral("-c"), QStringLiteral("printf 'newer words' | wl-copy")}));
    const auto xclip = [] {
        return toHex(run(QStringLiteral("xclip"), {QStringLiteral("-o"), QStringLiteral("-selection"),
                                                   QStringLiteral("clipboard")})
                         .toStdString());
    };

    QProcessEnvironment x11;
    x11.insert(QStringLiteral("GDK_BACKEND"), QStringLiteral("x11"));
    tolvane::testing::DesktopApp xapp(TOLVANE_GTK_FIELDS_APP, x11);
    if (!tolvane::testing::eventually([&] { return xclip() == newer; }, 10000))
        GTEST_SKIP() << compositor().toStdString() << " never passed the Wayland program's copy on to X programs";
    xapp.focus("entry");
    const auto xfield = captureFrom(xapp.pid, [&] { xapp.focus("entry"); });
    ASSERT_TRUE(xfield);
    // Weston keeps no window list on its X side: no window there has a number, and no paste of
    // ours reaches one.
    if (!xfield->windowIdentifier && compositor() == QLatin1String("weston"))
        GTEST_SKIP() << "weston lists no X window, so no paste reaches an Xwayland window there";
    ASSERT_TRUE(xfield->windowIdentifier) << "the X program's window is not in Xwayland's list";
    xapp.set("entry", "Hi ", 3);
    EXPECT_EQ(tolvane::testing::runTask(service->insert("pasted words", Uuid::random(), false, windowOf(xapp, xfield)))
                  .outcome,
              InsertionOutcome::pasteboardPaste)
        << compositor().toStdString();
    EXPECT_TRUE(tolvane::testing::eventually([&] { return xapp.get("entry").value == "Hi pasted words"; }));

    // The Wayland program, and an X program other than the one pasted into (which reads its own
    // paste until the user acts in it), read the newer copy; after the quit every program does.
    const auto holdsNewer = [&](const std::function<std::string()>& read) {
        return tolvane::testing::eventually(
            [&] {
                const auto now = read();
                return now.find(newer) != std::string::npos && now.find(toHex("pasted words")) == std::string::npos &&
                       now.find(toHex("left words")) == std::string::npos;
            },
            10000);
    };
    const auto waylandReads = [&] { return wayland.command("clipboard"); };
    const auto xappReads = [&] { return xapp.command("clipboard"); };
    EXPECT_TRUE(holdsNewer(waylandReads)) << compositor().toStdString() << ": " << waylandReads();
    EXPECT_TRUE(holdsNewer(xclip)) << compositor().toStdString() << ": " << xclip();
    tolvane::testing::runTask(service->shutdown());
    EXPECT_TRUE(holdsNewer(waylandReads)) << compositor().toStdString() << " after the quit: " << waylandReads();
    EXPECT_TRUE(holdsNewer(xclip)) << compositor().toStdString() << " after the quit: " << xclip();
    EXPECT_TRUE(holdsNewer(xappReads)) << compositor().toStdString() << " after the quit: " << xappReads();
}

// An image copied in a Wayland program, then a take whose text waits on the clipboard: after the
// quit the image is back as mutter offered it, byte for byte, and so where the take's text went on
// the Wayland clipboard itself (KWin, sway). Weston offers a Wayland image to X programs only as
// text, which could not come back as the user made it: the take stays in History and the image
// is never touched.
TEST_F(CompositorTake, AnImageCopiedInAWaylandProgramComesBackAsTheCompositorOfferedIt) {
    if (QStandardPaths::findExecutable(QStringLiteral("wl-copy")).isEmpty())
        GTEST_SKIP() << "wl-copy is not installed (scripts/install-deps installs wl-clipboard)";
    const QByteArray png = QByteArray::fromHex("89504e470d0a1a0a0000000d49484452000000010000000108060000001f15c489"
                                               "0000000d4944415478da63f8cfc0f01f0005000201d3a9a2bd0000000049454e44ae426082");
    QProcess copy;
    copy.start(QStringLiteral("wl-copy"), {QStringLiteral("--type"), QStringLiteral("image/png")});
    copy.write(png);
    copy.closeWriteChannel();
    ASSERT_TRUE(copy.waitForFinished(10000));
    const auto pasteAs = [](const QString& type) {
        QProcess paste;
        paste.start(QStringLiteral("wl-paste"), {QStringLiteral("--no-newline"), QStringLiteral("--type"), type});
        return finishes(paste) && paste.exitCode() == 0 ? paste.readAllStandardOutput() : QByteArray();
    };
    ASSERT_EQ(pasteAs(QStringLiteral("image/png")), png);
    // Passed on to X programs before the take, as the compositor offers it.
    const auto xTargets = [] {
        return run(QStringLiteral("xclip"), {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard"),
                                             QStringLiteral("-t"), QStringLiteral("TARGETS")});
    };
    tolvane::testing::eventually([&] { return !xTargets().isEmpty(); }, 10000);

    tolvane::testing::DesktopApp wayland(TOLVANE_GTK_FIELDS_APP, waylandWindow());
    wayland.focus("entry");
    const auto field = captureFrom(wayland.pid, [&] { wayland.focus("entry"); });
    ASSERT_TRUE(field);
    const bool seenAsText = compositor() != QLatin1String("mutter") && !waylandClipboard;
    EXPECT_EQ(tolvane::testing::runTask(service->insert("over an image", Uuid::random(), false, windowOf(wayland, field)))
                  .outcome,
              seenAsText ? InsertionOutcome::failed : InsertionOutcome::copiedForManualInsertion);
    tolvane::testing::runTask(service->shutdown());
    EXPECT_TRUE(tolvane::testing::eventually([&] { return pasteAs(QStringLiteral("image/png")) == png; }, 10000))
        << compositor().toStdString() << ": " << xTargets().toStdString();
    // Where the image stays, the next test finds a text copied over it, as a user would.
    if (seenAsText)
        QProcess::execute(QStringLiteral("wl-copy"), {QStringLiteral("after the image")});
}

// Chromium as a Wayland client, its textarea focused: with its page's fields shown (as a screen
// reader gets them shown) the text is written and read back; without, the text is on the clipboard.
TEST_F(CompositorTake, AChromiumTextareaReceivesTheTextOrTheClipboardHoldsIt) {
    const QString chromium = QStringLiteral("/usr/bin/chromium");
    if (!QFileInfo::exists(chromium))
        GTEST_SKIP() << "chromium is not installed: install the chromium package";
    const AccessibilityOn accessibilityOn;
    struct Case {
        const char* name;
        QStringList flags;
        bool fieldsShown;
    };
    const Case cases[] = {
        {"fields shown", {QStringLiteral("--force-renderer-accessibility")}, true},
        {"fields hidden", {}, false},
    };
    for (const auto& c : cases) {
        QTemporaryDir profile;
        QStringList arguments = {QStringLiteral("--ozone-platform=wayland"), QStringLiteral("--no-first-run"),
                                 QStringLiteral("--disable-gpu"),
                                 QStringLiteral("--user-data-dir=") + profile.path(),
                                 QStringLiteral("--password-store=basic")};
        if (::geteuid() == 0)
            arguments << QStringLiteral("--no-sandbox");
        arguments << c.flags
                  << QStringLiteral(
                         "data:text/html,<title>page</title><textarea id=t autofocus>Hi </textarea>"
                         "<script>t.focus();t.setSelectionRange(3,3)</script>");
        QProcess browser;
        browser.setProcessChannelMode(QProcess::ForwardedOutputChannel);
        browser.setStandardErrorFile(QProcess::nullDevice());
        browser.start(chromium, arguments);
        ASSERT_TRUE(browser.waitForStarted(10000));
        // Debian's chromium is a script that starts the browser as its child.
        const auto isChromium = [&](std::int32_t pid) {
            return pid == static_cast<std::int32_t>(browser.processId()) ||
                   QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid))
                       .contains(QLatin1String("chromium"));
        };
        FocusedTargetRef target;
        tolvane::testing::eventually(
            [&] {
                try {
                    const auto application = tolvane::testing::runTask(reader->checkCapturePrivacy({}));
                    if (!isChromium(application.processIdentifier))
                        return false;
                    target = tolvane::testing::runTask(reader->captureFocusedTarget(application));
                    // With its fields shown, the page's own field once the page has loaded.
                    return c.flags.isEmpty() || target->kind == FocusedTargetKind::editableElement;
                } catch (const std::exception&) {
                    return false;
                }
            },
            30000);
        ASSERT_TRUE(target) << c.name << ": Chromium's window never had the focus";
        EXPECT_FALSE(target->windowIdentifier) << c.name << ": Chromium runs on Xwayland";
        const auto result =
            tolvane::testing::runTask(service->insert("hello", Uuid::random(), false, target));
        if (c.fieldsShown) {
            // Written and read back, or (where Chromium takes no accessibility write) on the
            // clipboard, from which the user's own Ctrl+V pastes it into the page.
            ASSERT_TRUE(result.outcome == InsertionOutcome::accessibilityReplacement ||
                        result.outcome == InsertionOutcome::copiedForManualInsertion)
                << c.name << " on " << compositor().toStdString();
            const auto value = [&] {
                return tolvane::testing::runTask(
                    accessibility->stringAttribute(target->element, StringAttribute::value));
            };
            if (result.outcome == InsertionOutcome::copiedForManualInsertion)
                EXPECT_TRUE(
                    pasteUntil([&] { return value() == "Hi hello"; }, [&] { return value() == "Hi "; }))
                    << c.name << " on " << compositor().toStdString();
            else
                EXPECT_EQ(value(), "Hi hello") << c.name << " on " << compositor().toStdString();
        } else {
            EXPECT_EQ(result.outcome, InsertionOutcome::copiedForManualInsertion)
                << c.name << " on " << compositor().toStdString();
        }
        browser.terminate();
        if (!browser.waitForFinished(10000))
            browser.kill();
        browser.waitForFinished(5000);
    }
}

// A Wayland Chromium started while the desktop's accessibility was off (the default browser on
// GNOME, started before Tolvane) is a window neither the accessibility bus nor Xwayland's window
// list shows. The take is not refused: its text waits on the clipboard, and the user's own
// Ctrl+V pastes it into the page. The page tells its field's text on Chromium's log.
TEST_F(CompositorTake, AWaylandChromiumNothingShowsKeepsTheTakeOnTheClipboard) {
    const QString chromium = QStringLiteral("/usr/bin/chromium");
    if (!QFileInfo::exists(chromium))
        GTEST_SKIP() << "chromium is not installed: install the chromium package";
    const auto setSwitch = [](const char* value) {
        return run(QStringLiteral("dbus-send"),
                   {QStringLiteral("--session"), QStringLiteral("--print-reply"), QStringLiteral("--dest=org.a11y.Bus"),
                    QStringLiteral("/org/a11y/bus"), QStringLiteral("org.freedesktop.DBus.Properties.Set"),
                    QStringLiteral("string:org.a11y.Status"), QStringLiteral("string:IsEnabled"),
                    QStringLiteral("variant:boolean:") + QLatin1String(value)});
    };
    const bool wasOn = run(QStringLiteral("dbus-send"),
                           {QStringLiteral("--session"), QStringLiteral("--print-reply"),
                            QStringLiteral("--dest=org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                            QStringLiteral("org.freedesktop.DBus.Properties.Get"),
                            QStringLiteral("string:org.a11y.Status"), QStringLiteral("string:IsEnabled")})
                           .contains(QStringLiteral("true"));
    setSwitch("false");
    QTemporaryDir profile;
    const QString log = profile.filePath(QStringLiteral("chromium.log"));
    QStringList arguments = {QStringLiteral("--ozone-platform=wayland"), QStringLiteral("--no-first-run"),
                             QStringLiteral("--disable-gpu"), QStringLiteral("--enable-logging=stderr"),
                             QStringLiteral("--user-data-dir=") + profile.filePath(QStringLiteral("profile")),
                             QStringLiteral("--password-store=basic")};
    if (::geteuid() == 0)
        arguments << QStringLiteral("--no-sandbox");
    arguments << QStringLiteral("data:text/html,<title>page</title><textarea id=t autofocus>Hi </textarea><script>"
                                "t.focus();t.setSelectionRange(3,3);"
                                "t.oninput=()=>console.log('field:'+t.value+':end');console.log('field:loaded')"
                                "</script>");
    QProcess browser;
    browser.setStandardOutputFile(QProcess::nullDevice());
    browser.setStandardErrorFile(log);
    browser.start(chromium, arguments);
    ASSERT_TRUE(browser.waitForStarted(10000));
    const auto logged = [&](const char* text) {
        QFile file(log);
        return file.open(QIODevice::ReadOnly) && file.readAll().contains(text);
    };
    const bool loaded = tolvane::testing::eventually([&] { return logged("field:loaded"); }, 60000);
    // Chromium stays off the bus once it started without it; the rest of the desktop needs it back.
    setSwitch(wasOn ? "true" : "false");
    EXPECT_TRUE(loaded) << compositor().toStdString() << ": the page never loaded";
    if (loaded) {
        const auto application = tolvane::testing::runTask(reader->checkCapturePrivacy({}));
        const auto target = tolvane::testing::runTask(reader->captureFocusedTarget(application));
        EXPECT_FALSE(target->pasteShortcut) << compositor().toStdString();
        EXPECT_EQ(tolvane::testing::runTask(service->insert("hello", Uuid::random(), false, target)).outcome,
                  InsertionOutcome::copiedForManualInsertion);
        EXPECT_TRUE(pasteUntil([&] { return logged("field:Hi hello:end"); }, [&] { return !logged("field:Hi"); }))
            << compositor().toStdString() << ": the page never showed the text";
    }
    browser.terminate();
    if (!browser.waitForFinished(10000))
        browser.kill();
    browser.waitForFinished(5000);
}

// Firefox as a Wayland window shows its page's field, but takes no accessibility write: the take
// goes to the clipboard at once, without waiting for a write to show, and the user's own Ctrl+V
// pastes it.
TEST_F(CompositorTake, AWaylandFirefoxFieldGetsTheTakeOnTheClipboard) {
    const QString firefox = QStandardPaths::findExecutable(QStringLiteral("firefox-esr"));
    if (firefox.isEmpty())
        GTEST_SKIP() << "firefox-esr is not installed (scripts/install-deps)";
    const AccessibilityOn accessibilityOn;
    QTemporaryDir folder;
    const QString profile = folder.filePath(QStringLiteral("profile"));
    ASSERT_TRUE(tolvane::testing::writeQuietFirefoxProfile(profile));
    QFile page(folder.filePath(QStringLiteral("page.html")));
    ASSERT_TRUE(page.open(QIODevice::WriteOnly));
    page.write("<!doctype html><title>page</title><textarea id=t autofocus>Hi </textarea>"
               "<script>t.focus();t.setSelectionRange(3,3)</script>");
    page.close();
    QProcess browser;
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("MOZ_ENABLE_WAYLAND"), QStringLiteral("1"));
    browser.setProcessEnvironment(environment);
    browser.setStandardOutputFile(QProcess::nullDevice());
    browser.setStandardErrorFile(QProcess::nullDevice());
    browser.start(firefox, {QStringLiteral("--profile"), profile, QStringLiteral("--no-remote"),
                            QStringLiteral("--new-instance"), QUrl::fromLocalFile(page.fileName()).toString()});
    ASSERT_TRUE(browser.waitForStarted(10000));
    FocusedTargetRef target;
    tolvane::testing::eventually(
        [&] {
            try {
                const auto application = tolvane::testing::runTask(reader->checkCapturePrivacy({}));
                if (application.processIdentifier != static_cast<std::int32_t>(browser.processId()))
                    return false;
                target = tolvane::testing::runTask(reader->captureFocusedTarget(application));
                return target->kind == FocusedTargetKind::editableElement &&
                       tolvane::testing::runTask(accessibility->stringAttribute(target->element,
                                                                                StringAttribute::value)) == "Hi ";
            } catch (const std::exception&) {
                return false;
            }
        },
        60000);
    ASSERT_TRUE(target && target->kind == FocusedTargetKind::editableElement)
        << compositor().toStdString() << ": Firefox's field never had the focus";
    EXPECT_FALSE(target->windowIdentifier) << "Firefox runs on Xwayland";
    EXPECT_EQ(tolvane::testing::runTask(service->insert("hello", Uuid::random(), false, target)).outcome,
              InsertionOutcome::copiedForManualInsertion);
    const auto value = [&] {
        return tolvane::testing::runTask(accessibility->stringAttribute(target->element, StringAttribute::value));
    };
    EXPECT_TRUE(pasteUntil([&] { return value() == "Hi hello"; }, [&] { return value() == "Hi "; }))
        << compositor().toStdString() << ": the field holds " << value().value_or("nothing");
    browser.terminate();
    if (!browser.waitForFinished(10000))
        browser.kill();
    browser.waitForFinished(5000);
}
