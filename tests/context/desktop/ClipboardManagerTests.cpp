// What becomes of the clipboard we serve when we go, on the private desktop of
// scripts/with-desktop: a clipboard manager that speaks the CLIPBOARD_MANAGER protocol keeps it.
#include <gtest/gtest.h>

#include <QProcess>
#include <QScopeGuard>

#include "platform/linux/x11/X11Pasteboard.h"
#include "support/EventLoop.h"
#include "support/ExternalTools.h"
#include "support/FakeClipboardManager.h"

namespace tolvane::testing {
namespace {

std::string readWithXclip() {
    QProcess process;
    process.start(QStringLiteral("xclip"),
                  {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard")});
    if (!process.waitForFinished(10000) || process.exitCode() != 0)
        return "(nothing)";
    return process.readAllStandardOutput().toStdString();
}

// The user's copy we serve outlives us where a clipboard manager runs, every type of it; where
// none runs it goes with us.
TEST(ClipboardManagerTest, TheCopyWeServeOutlivesUsOnlyWhereAClipboardManagerRuns) {
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        GTEST_SKIP() << "No X display: run the desktop tests through scripts/with-desktop.";
    if (const auto missing = missingTool({"xclip"}))
        GTEST_SKIP() << missing->toStdString() << " is not installed (scripts/install-deps installs it).";
    const std::string text = "kept copy \xC3\xA9";
    const PasteboardSnapshot copy{
        {PasteboardItemSnapshot{{{"UTF8_STRING", {text.begin(), text.end()}},
                                 {"text/html", {'<', 'b', '>', 'k', '<', '/', 'b', '>'}}}}}};
    for (const bool managed : {true, false}) {
        SCOPED_TRACE(managed ? "with a clipboard manager" : "without one");
        std::unique_ptr<FakeClipboardManager> manager;
        if (managed) {
            manager = std::make_unique<FakeClipboardManager>();
            ASSERT_TRUE(manager->owns());
        }
        {
            X11Pasteboard ours;
            const auto count = runTask(ours.activity()).changeCount;
            ASSERT_TRUE(runTask(ours.restore(count, copy)));
            ASSERT_EQ(readWithXclip(), text);
        }
        EXPECT_EQ(readWithXclip(), managed ? text : "(nothing)");
    }
}

// The quit asks the manager itself, and bounds the wait: a manager that answers keeps the copy
// before we go; one that never answers is not waited for past the limit, and keeps nothing.
// Under a Wayland compositor the copy lives on in the compositor's read of it, whoever holds
// the manager's selection: Weston's X side holds it and answers a save at once, having read
// nothing, so that answer alone is no kept copy; a read of the copy given back is.
TEST(ClipboardManagerTest, TheQuitsHandOverIsAnsweredOrGivenUpWithinItsLimit) {
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        GTEST_SKIP() << "No X display: run the desktop tests through scripts/with-desktop.";
    if (const auto missing = missingTool({"xclip"}))
        GTEST_SKIP() << missing->toStdString() << " is not installed (scripts/install-deps installs it).";
    using Answer = FakeClipboardManager::Answer;
    const std::string text = "handed over";
    const PasteboardSnapshot copy{{PasteboardItemSnapshot{{{"UTF8_STRING", {text.begin(), text.end()}}}}}};
    const struct {
        const char* name;
        Answer answer;
        bool underCompositor;
        bool readBeforeTheQuit;
        bool kept;
    } cases[] = {
        {"a manager that answers", Answer::savesThenAnswers, false, false, true},
        {"a manager that never answers", Answer::never, false, false, false},
        {"Weston's X side, the copy not yet read", Answer::atOnceReadingNothing, true, false, false},
        {"Weston's X side, the copy read", Answer::atOnceReadingNothing, true, true, true},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        FakeClipboardManager manager(each.answer);
        ASSERT_TRUE(manager.owns());
        const QByteArray waylandBefore = qgetenv("WAYLAND_DISPLAY");
        const auto putBack = qScopeGuard([&] {
            if (waylandBefore.isNull())
                qunsetenv("WAYLAND_DISPLAY");
            else
                qputenv("WAYLAND_DISPLAY", waylandBefore);
        });
        if (each.underCompositor)
            qputenv("WAYLAND_DISPLAY", "tolvane-test-compositor");
        else
            qunsetenv("WAYLAND_DISPLAY");
        {
            X11Pasteboard ours;
            const auto count = runTask(ours.activity()).changeCount;
            ASSERT_TRUE(runTask(ours.restore(count, copy)));
            if (each.readBeforeTheQuit)
                ASSERT_EQ(readWithXclip(), text);
            EXPECT_EQ(runTask(ours.handOverToManager(std::chrono::milliseconds(500))), each.kept);
        }
        if (each.answer == Answer::savesThenAnswers) {
            EXPECT_EQ(readWithXclip(), text);
        }
    }
}

} // namespace
} // namespace tolvane::testing
