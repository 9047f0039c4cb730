// The recording pill on a real X server with a window manager and the accessibility bus
// (scripts/with-desktop): it never takes the focus or the keys from the window the user types
// in, it tells the window manager what it is, and AT-SPI hears its name and its announcements.
#include "ui/shell/Announcer.h"
#include "ui/shell/FloatingPanelHints.h"
#include "ui/shell/RecordingPanelController.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QCoreApplication>
#include <QLineEdit>
#include <QProcess>
#include <QScopeGuard>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/AppModelFixture.h"
#include "dictation/DictationController.h"
#include "support/EventLoop.h"

using namespace tolvane;
using namespace tolvane::ui;
using namespace std::chrono_literals;

namespace {

QString run(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(10000))
        return {};
    return QString::fromUtf8(process.readAllStandardOutput());
}

class PillDesktop : public tolvane::testing::AppModelFixture {
protected:
    void SetUp() override {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            GTEST_SKIP() << "no X display: run inside scripts/with-desktop";
    }
    void TearDown() override { pill.reset(); }

    // A window with a text field that has the keyboard focus.
    void focusAField() {
        auto* layout = new QVBoxLayout(&window);
        field = new QLineEdit(&window);
        layout->addWidget(field);
        window.setWindowTitle(QStringLiteral("Pill focus test"));
        window.resize(400, 120);
        window.show();
        window.activateWindow();
        field->setFocus();
        ASSERT_TRUE(
            tolvane::testing::waitUntil([&] { return window.isActiveWindow() && field->hasFocus(); }, 10s))
            << "the test window never became active";
    }
    // The controller acknowledges a key press and starts listening.
    void startDictating() {
        pill = std::make_unique<RecordingPanelController>(m());
        pill->startObserving();
        m().dictation().showStateForTests(DictationState::arming());
        pill->acknowledgeShortcut();
        ASSERT_TRUE(
            tolvane::testing::waitUntil([&] { return pill->panel().windowHandle()->isExposed(); }, 10s));
        m().dictation().showStateForTests(DictationState::listening());
        settle();
    }

    QWidget window;
    QLineEdit* field = nullptr;
    std::unique_ptr<RecordingPanelController> pill;
};

} // namespace

TEST_F(PillDesktop, NeverTakesTheFocusOrTheKeysFromTheFocusedWindow) {
    focusAField();
    startDictating();
    ASSERT_TRUE(pill->panel().isVisible());
    // Give the window manager every chance to hand the focus over.
    tolvane::testing::waitUntil([] { return false; }, 300ms);
    EXPECT_TRUE(window.isActiveWindow());
    EXPECT_EQ(QGuiApplication::focusWindow(), window.windowHandle());

    // Real key events from the X server go to the field, not to the pill.
    run(QStringLiteral("xdotool"),
        {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), QStringLiteral("hello")});
    EXPECT_TRUE(tolvane::testing::waitUntil([&] { return field->text() == QLatin1String("hello"); }, 5s))
        << "the field holds " << field->text().toStdString();

    const QString windowId = QString::number(pill->panel().winId());
    const QString hints = run(QStringLiteral("xprop"), {QStringLiteral("-id"), windowId});
    EXPECT_TRUE(hints.contains(QLatin1String("_NET_WM_WINDOW_TYPE_NOTIFICATION"))) << hints.toStdString();
    EXPECT_TRUE(hints.contains(QLatin1String("Client accepts input or input focus: False")))
        << hints.toStdString();
    // On every desktop: window managers keep that as the desktop "all" (openbox drops the sticky state).
    EXPECT_TRUE(hints.contains(QLatin1String("_NET_WM_DESKTOP(CARDINAL) = 4294967295")))
        << hints.toStdString();
    EXPECT_TRUE(hints.contains(QLatin1String("_NET_WM_STATE_ABOVE"))) << hints.toStdString();

    // This desktop has no compositor, so the window is cut to the capsule: no black corners.
    ASSERT_FALSE(compositorRunning());
    const QRegion shape = pill->panel().mask();
    EXPECT_TRUE(shape.contains(RecordingPillView::capsuleRect.center()));
    EXPECT_FALSE(shape.contains(RecordingPillView::capsuleRect.topLeft()));
    EXPECT_FALSE(shape.contains(QPoint(2, 2))) << "the shadow's margin is cut away too";

    // On the bottom of the screen's usable area, centred.
    const QRect area = pill->panel().screen()->availableGeometry();
    const QRect frame = pill->panel().geometry();
    EXPECT_EQ(frame.x() + frame.width() / 2, area.x() + area.width() / 2);
    EXPECT_EQ(frame.y() + frame.height(), area.y() + area.height() - 44);
}

// Two windows of other programs under the desktop's window manager (openbox), the pill showing
// over them as it does while a take's advice stays up: Alt+Tab goes from one to the other each
// time, as it does with no pill at all. A window manager that counted the pill among the windows
// it cycles through would pick it, and the pill, which never takes the focus, would leave the
// user where they were.
TEST_F(PillDesktop, AltTabStillSwitchesWindowsWhileThePillShows) {
    const QString suffix = QString::number(QCoreApplication::applicationPid());
    std::vector<std::unique_ptr<QProcess>> programs;
    std::vector<QString> windows;
    for (const QString& title : {QStringLiteral("pill-alt-tab-editor-"), QStringLiteral("pill-alt-tab-terminal-")}) {
        auto& program = programs.emplace_back(std::make_unique<QProcess>());
        program->start(QStringLiteral("xterm"), {QStringLiteral("-T"), title + suffix});
        if (!program->waitForStarted(10000))
            GTEST_SKIP() << "xterm is not installed (scripts/install-deps)";
        // Once it shows: a window manager ignores a request to activate a window not yet mapped.
        windows.push_back(run(QStringLiteral("xdotool"),
                              {QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--onlyvisible"),
                               QStringLiteral("--name"), title + suffix})
                              .trimmed());
        ASSERT_FALSE(windows.back().isEmpty()) << "no window titled " << (title + suffix).toStdString();
    }
    const auto cleanup = qScopeGuard([&] {
        for (auto& program : programs) {
            program->terminate();
            program->waitForFinished(10000);
        }
    });
    const auto active = [] { return run(QStringLiteral("xdotool"), {QStringLiteral("getactivewindow")}).trimmed(); };
    // Asked again until the window manager says so: on a busy machine it may still be placing
    // the window it just mapped when the first request comes.
    const auto activate = [&](const QString& window) {
        return tolvane::testing::waitUntil(
            [&] {
                run(QStringLiteral("xdotool"), {QStringLiteral("windowactivate"), window});
                return active() == window;
            },
            20s);
    };
    // The editor, then the terminal: the editor is the window Alt+Tab goes back to.
    ASSERT_TRUE(activate(windows[0]));
    ASSERT_TRUE(activate(windows[1]));
    startDictating();
    ASSERT_TRUE(pill->panel().isVisible());
    for (int attempt = 1; attempt <= 3; ++attempt) {
        SCOPED_TRACE("Alt+Tab " + std::to_string(attempt));
        ASSERT_TRUE(activate(windows[1]));
        run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("alt+Tab")});
        EXPECT_TRUE(tolvane::testing::waitUntil([&] { return active() == windows[0]; }, 5s))
            << "the active window is " << active().toStdString();
        ASSERT_TRUE(pill->panel().isVisible());
    }
}

TEST_F(PillDesktop, TheAccessibilityBusHearsTheNameAndTheAnnouncement) {
    QProcess watch;
    watch.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    watch.start(QStringLiteral(TOLVANE_ATSPI_WATCH), {QString::number(QCoreApplication::applicationPid()),
                                                      QStringLiteral("Tolvane "), QStringLiteral("30")});
    ASSERT_TRUE(watch.waitForStarted(5000));
    QByteArray heard;
    QObject::connect(&watch, &QProcess::readyReadStandardOutput,
                     [&] { heard += watch.readAllStandardOutput(); });
    ASSERT_TRUE(tolvane::testing::waitUntil(
        [&] { return !heard.isEmpty() || watch.state() == QProcess::NotRunning; }, 10s));
    if (heard.startsWith("no accessibility bus"))
        GTEST_SKIP() << "no accessibility bus: run inside scripts/with-desktop";

    startDictating();
    const QByteArray expected = "Tolvane Recording\tTolvane is listening. Release the shortcut to insert.";
    EXPECT_TRUE(tolvane::testing::waitUntil([&] { return heard.contains(expected); }, 15s))
        << heard.toStdString();

    m().dictation().showStateForTests(DictationState::canceled());
    settle();
    EXPECT_TRUE(tolvane::testing::waitUntil(
        [&] { return heard.contains("Tolvane Canceled\tDictation canceled."); }, 15s))
        << heard.toStdString();
    watch.kill();
    watch.waitForFinished(5000);
}

TEST(AccessibleAnnouncer, TheDescriptionTakesTheSentenceAndEveryPostIsReported) {
    static std::vector<std::pair<QAccessible::Event, QString>> events;
    events.clear();
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "no X display: run inside scripts/with-desktop";
    // Qt reports nothing while no assistive technology listens.
    if (!QAccessible::isActive())
        GTEST_SKIP() << "no accessibility bus: run inside scripts/with-desktop";
    QAccessible::installUpdateHandler([](QAccessibleEvent* event) {
        if (event->accessibleInterface())
            events.emplace_back(event->type(), event->accessibleInterface()->text(QAccessible::Description));
    });
    QWidget widget;
    AccessibleAnnouncer announcer;
    announcer.announce(widget, "Dictation failed. No microphone.");
    announcer.announce(widget, "Dictation failed. No microphone.");
    QAccessible::installUpdateHandler(nullptr);
    EXPECT_EQ(widget.accessibleDescription(), "Dictation failed. No microphone.");
    const auto count = [](QAccessible::Event type) {
        return std::count_if(events.begin(), events.end(), [type](const auto& e) {
            return e.first == type && e.second == "Dictation failed. No microphone.";
        });
    };
    EXPECT_EQ(count(QAccessible::DescriptionChanged), 2) << "the same sentence twice is spoken twice";
    EXPECT_EQ(count(QAccessible::Alert), 2);
}
