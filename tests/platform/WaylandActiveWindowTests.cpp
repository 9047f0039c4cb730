// The active Wayland window as a wlroots compositor tells it, from a compositor of our own: which
// window is active as the user moves between them, and none once it closes.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <memory>
#include <optional>
#include <string>

#include "FakeKeyCompositor.h"
#include "platform/linux/wayland/WaylandActiveWindow.h"
#include "platform/linux/wayland/WaylandConnection.h"

using namespace tolvane;
using tolvane::testing::FakeKeyCompositor;

namespace {

class ActiveWaylandWindow : public ::testing::Test {
protected:
    void SetUp() override {
        static QTemporaryDir runtime;
        if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR"))
            qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
    }
    // The app id of the active window once the compositor's news has been read; "none" without.
    std::string active(WaylandActiveWindow& windows) {
        EXPECT_TRUE(connection->roundtrip());
        const auto facts = windows.active();
        return facts ? facts->appId + " " + facts->title : "none";
    }

    std::unique_ptr<FakeKeyCompositor> compositor;
    std::shared_ptr<WaylandConnection> connection;
};

TEST_F(ActiveWaylandWindow, FollowsTheFocusFromWindowToWindowAndEndsWithTheWindow) {
    compositor = std::make_unique<FakeKeyCompositor>(FakeKeyCompositor::Offer{.windows = true});
    // A window open before we ask is listed too.
    const int terminal = compositor->openWindow("foot", "~/src");
    compositor->activate(terminal);
    connection = std::make_shared<WaylandConnection>(compositor->socket());
    WaylandActiveWindow windows(connection);
    ASSERT_TRUE(windows.probe().available) << windows.probe().reason;
    EXPECT_EQ(active(windows), "foot ~/src");

    const int editor = compositor->openWindow("org.gnome.TextEditor", "Notes");
    EXPECT_EQ(active(windows), "foot ~/src");
    compositor->activate(editor);
    EXPECT_EQ(active(windows), "org.gnome.TextEditor Notes");
    compositor->activate(terminal);
    EXPECT_EQ(active(windows), "foot ~/src");
    compositor->closeWindow(terminal);
    EXPECT_EQ(active(windows), "none");
    compositor->activate(editor);
    EXPECT_EQ(active(windows), "org.gnome.TextEditor Notes");
    // The focus on Xwayland or on the desktop: no Wayland window is active.
    compositor->activate(0);
    EXPECT_EQ(active(windows), "none");
}

TEST_F(ActiveWaylandWindow, ACompositorThatListsNoWindowsSaysSo) {
    compositor = std::make_unique<FakeKeyCompositor>(FakeKeyCompositor::Offer{.virtualKeyboard = true});
    connection = std::make_shared<WaylandConnection>(compositor->socket());
    WaylandActiveWindow windows(connection);
    EXPECT_FALSE(windows.probe().available);
    EXPECT_NE(windows.probe().reason.find("desktop entry"), std::string::npos) << windows.probe().reason;
    EXPECT_FALSE(windows.active());
}

} // namespace
