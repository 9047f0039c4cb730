// The paste shortcut sent into a native Wayland window on a nested compositor, through the
// facility that compositor gives a program: KWin's fake input once our desktop entry declares
// it, sway's virtual keyboard; mutter and Weston give none, and say so.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>

#include <algorithm>
#include <memory>
#include <string>

#include "context/desktop/DesktopApp.h"
#include "platform/linux/wayland/WaylandConnection.h"
#include "platform/linux/wayland/WaylandKeystrokes.h"
#include "support/EventLoop.h"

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

} // namespace
