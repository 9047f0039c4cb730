// What becomes of the clipboard we serve when we go, on the private desktop of
// scripts/with-desktop: a clipboard manager that speaks the CLIPBOARD_MANAGER protocol keeps it.
#include <gtest/gtest.h>

#include <QProcess>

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
TEST(ClipboardManagerTest, TheQuitsHandOverIsAnsweredOrGivenUpWithinItsLimit) {
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        GTEST_SKIP() << "No X display: run the desktop tests through scripts/with-desktop.";
    if (const auto missing = missingTool({"xclip"}))
        GTEST_SKIP() << missing->toStdString() << " is not installed (scripts/install-deps installs it).";
    const std::string text = "handed over";
    const PasteboardSnapshot copy{{PasteboardItemSnapshot{{{"UTF8_STRING", {text.begin(), text.end()}}}}}};
    for (const bool answers : {true, false}) {
        SCOPED_TRACE(answers ? "a manager that answers" : "a manager that never answers");
        FakeClipboardManager manager(answers);
        ASSERT_TRUE(manager.owns());
        {
            X11Pasteboard ours;
            const auto count = runTask(ours.activity()).changeCount;
            ASSERT_TRUE(runTask(ours.restore(count, copy)));
            EXPECT_EQ(runTask(ours.handOverToManager(std::chrono::milliseconds(500))), answers);
        }
        if (answers) {
            EXPECT_EQ(readWithXclip(), text);
        }
    }
}

} // namespace
} // namespace tolvane::testing
