// The paste shortcut sent into a native Wayland window on a nested compositor, through the
// facility that compositor gives a program: KWin's fake input once our desktop entry declares
// it, sway's virtual keyboard; mutter and Weston give none, and say so.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <memory>
#include <string>

#include "context/desktop/DesktopApp.h"
#include "platform/linux/wayland/WaylandActiveWindow.h"
#include "platform/linux/wayland/WaylandConnection.h"
#include "platform/linux/wayland/WaylandKeystrokes.h"
#include "support/EventLoop.h"
#include "support/RecordingTerminal.h"

using namespace tolvane;

namespace {

class WaylandPasteKeys : public ::testing::Test {
protected:
    void SetUp() override {
        if (const auto missing = qEnvironmentVariable("TOLVANE_COMPOSITOR_MISSING"); !missing.isEmpty())
            GTEST_SKIP() << missing.toStdString();
        if (qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") || qEnvironmentVariableIsEmpty("TOLVANE_COMPOSITOR"))
            GTEST_SKIP() << "no nested compositor: run inside scripts/with-desktop scripts/with-compositor";
        compositor = qEnvironmentVariable("TOLVANE_COMPOSITOR").toStdString();
    }

    // Our desktop entry, naming this test program as Tolvane, where the compositor looks for it.
    static void installDesktopEntry() {
        QProcess install;
        install.start(QStringLiteral(TOLVANE_SOURCE_DIR "/scripts/install-desktop-entry"),
                      {QCoreApplication::applicationFilePath()});
        ASSERT_TRUE(install.waitForFinished(30000));
        ASSERT_EQ(install.exitCode(), 0) << install.readAllStandardError().toStdString();
        // KWin reads a newly installed entry in its own time: it is read once a fresh connection
        // is offered the keys.
        if (qEnvironmentVariable("TOLVANE_COMPOSITOR") == QLatin1String("kwin")) {
            ASSERT_TRUE(tolvane::testing::eventually(
                [] { return chooseWaylandKeystrokes(std::make_shared<WaylandConnection>()).keystrokes != nullptr; },
                20000))
                << "KWin never read the desktop entry that declares its fake input";
        }
    }

    std::string compositor;
};

TEST_F(WaylandPasteKeys, CtrlVPastesIntoTheFocusedWaylandFieldWhereTheCompositorAllowsIt) {
    struct Expected {
        const char* compositor;
        const char* facility; // null: none, and the refusal says why
    };
    static const Expected kExpected[] = {
        {"mutter", nullptr},
        {"weston", nullptr},
        {"kwin", "KDE's fake input (KWin)"},
        {"sway", "the compositor's virtual keyboard (wlroots)"},
    };
    const auto expected = std::ranges::find_if(kExpected, [&](const Expected& e) { return compositor == e.compositor; });
    ASSERT_NE(expected, std::end(kExpected)) << "no expectation for " << compositor;

    installDesktopEntry();
    auto connection = std::make_shared<WaylandConnection>();
    ASSERT_TRUE(connection->connected()) << connection->failure();
    const auto choice = chooseWaylandKeystrokes(connection);
    if (!expected->facility) {
        EXPECT_FALSE(choice.keystrokes) << compositor << " offers " << choice.keystrokes->facility();
        EXPECT_FALSE(choice.refused.empty());
        return;
    }
    ASSERT_TRUE(choice.keystrokes) << choice.refused;
    EXPECT_EQ(choice.keystrokes->facility(), expected->facility);

    // The field's own program puts the text on the Wayland clipboard; the field has the focus
    // once the compositor has given its window the keyboard.
    QProcessEnvironment wayland;
    wayland.insert(QStringLiteral("GDK_BACKEND"), QStringLiteral("wayland"));
    tolvane::testing::DesktopApp app(QStringLiteral(TOLVANE_GTK_FIELDS_APP), wayland);
    const std::string words = "pasted by keys on " + compositor;
    ASSERT_TRUE(tolvane::testing::eventually([&] {
        app.focus("entry");
        return app.get("entry").focused;
    })) << "the field's window never got the keyboard";
    app.command("copy " + tolvane::testing::toHex(words));

    const auto delivery = tolvane::testing::runTask(choice.keystrokes->postPaste(PasteShortcut::controlV, {}, {}));
    EXPECT_EQ(delivery, PasteDelivery::sent);
    EXPECT_TRUE(tolvane::testing::eventually([&] { return app.get("entry").value == words; }))
        << "the field holds \"" << app.get("entry").value << "\"";
}

TEST_F(WaylandPasteKeys, CtrlShiftVPastesIntoAWaylandTerminal) {
    if (QStandardPaths::findExecutable(QStringLiteral("xfce4-terminal")).isEmpty())
        GTEST_SKIP() << "xfce4-terminal is not installed (scripts/install-deps installs it)";
    installDesktopEntry();
    auto connection = std::make_shared<WaylandConnection>();
    ASSERT_TRUE(connection->connected()) << connection->failure();
    const auto choice = chooseWaylandKeystrokes(connection);
    if (compositor == "mutter" || compositor == "weston") {
        EXPECT_FALSE(choice.keystrokes);
        return;
    }
    ASSERT_TRUE(choice.keystrokes) << choice.refused;

    QProcessEnvironment wayland;
    wayland.insert(QStringLiteral("GDK_BACKEND"), QStringLiteral("wayland"));
    tolvane::testing::DesktopApp app(QStringLiteral(TOLVANE_GTK_FIELDS_APP), wayland);
    ASSERT_TRUE(tolvane::testing::eventually([&] {
        app.focus("entry");
        return app.get("entry").focused;
    }));
    const std::string words = "pasted into a terminal on " + compositor;
    app.command("copy " + tolvane::testing::toHex(words));

    tolvane::testing::RecordingTerminal terminal(wayland);
    ASSERT_TRUE(terminal.started());
    const auto receivedText = [&] { return terminal.received(); };
    // The terminal's window has the keyboard once the field's has lost it.
    ASSERT_TRUE(tolvane::testing::eventually(
        [&] { return terminal.shellReady() && !app.get("entry").focused; }, 30000));

    EXPECT_EQ(tolvane::testing::runTask(choice.keystrokes->postPaste(PasteShortcut::controlShiftV, {}, {})),
              PasteDelivery::sent);
    EXPECT_TRUE(tolvane::testing::eventually([&] { return receivedText() == words; }))
        << "the terminal got \"" << receivedText() << "\"";
}

TEST_F(WaylandPasteKeys, TheActiveWaylandWindowsApplicationIsKnownWhereTheCompositorTellsIt) {
    installDesktopEntry();
    auto connection = std::make_shared<WaylandConnection>();
    ASSERT_TRUE(connection->connected()) << connection->failure();
    WaylandActiveWindow windows(connection);
    if (compositor == "mutter" || compositor == "weston") {
        EXPECT_FALSE(windows.probe().available)
            << compositor << " tells of its windows through " << windows.facility();
        return;
    }
    ASSERT_TRUE(windows.probe().available) << windows.probe().reason;

    QProcessEnvironment wayland;
    wayland.insert(QStringLiteral("GDK_BACKEND"), QStringLiteral("wayland"));
    std::optional<WaylandWindowFacts> seen;
    {
        tolvane::testing::DesktopApp app(QStringLiteral(TOLVANE_GTK_FIELDS_APP), wayland);
        ASSERT_TRUE(tolvane::testing::eventually([&] {
            app.focus("entry");
            seen = windows.active();
            return seen && seen->title == "Tolvane GTK fields";
        })) << "the active window is "
            << (seen ? seen->title : "none");
        // GTK names its windows after the program's file.
        EXPECT_EQ(seen->appId, "tolvane_gtk_fields_app");
        // KWin knows the window's process; wlroots does not say.
        if (compositor == "kwin") {
            EXPECT_EQ(seen->pid, app.pid);
        }
    }
    EXPECT_TRUE(tolvane::testing::eventually([&] {
        seen = windows.active();
        return !seen || seen->title != "Tolvane GTK fields";
    })) << "a closed window is still the active one";
}

} // namespace
