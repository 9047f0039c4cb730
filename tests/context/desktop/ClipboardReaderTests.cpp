// Who the real X clipboard serves what: programs are told apart by the process the X server
// records for each client, on the private desktop of scripts/with-desktop.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include <QProcess>

#include "platform/linux/X11Pasteboard.h"
#include "platform/linux/X11WindowList.h"
#include "support/EventLoop.h"
#include "support/ExternalTools.h"

// Xlib last: it defines macros (Status, Bool) that Qt headers refuse to follow.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <unistd.h>

namespace tolvane::testing {
namespace {

std::vector<std::uint8_t> bytesOf(const std::string& text) { return {text.begin(), text.end()}; }

PasteboardSnapshot textSnapshot(const std::string& text) {
    return PasteboardSnapshot{{PasteboardItemSnapshot{{{"UTF8_STRING", bytesOf(text)}}}}};
}

// What `program` prints, given `input`.
std::string run(const QString& program, const QStringList& arguments, const QByteArray& input = {}) {
    QProcess process;
    process.start(program, arguments);
    if (!input.isEmpty())
        process.write(input);
    process.closeWriteChannel();
    if (!process.waitForFinished(10000))
        return "(silent)";
    return process.readAllStandardOutput().toStdString();
}

const QStringList kReadClipboard{"-o", "-selection", "clipboard"};

// The clipboard's text as a second connection of this process reads it.
std::string readThroughAnotherConnection() {
    X11Pasteboard secondConnection;
    const auto read = runTask(secondConnection.capture({}));
    if (!read || read->items.empty() || !read->items.front().values.count("UTF8_STRING"))
        return "(nothing)";
    const auto& bytes = read->items.front().values.at("UTF8_STRING");
    return std::string(bytes.begin(), bytes.end());
}

class ClipboardReaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            GTEST_SKIP() << "No X display: run the desktop tests through scripts/with-desktop.";
        if (const auto missing = missingTool({"xclip", "sh"}))
            GTEST_SKIP() << missing->toStdString() << " is not installed (scripts/install-deps installs it).";
        pasteboard = std::make_shared<X11Pasteboard>();
        ASSERT_TRUE(pasteboard->probe().available);
        before = runTask(pasteboard->capture({}));
    }
    void TearDown() override {
        // The desktop as we found it: whatever copy a test made goes, the earlier one comes back.
        if (pasteboard && before) {
            const auto count = runTask(pasteboard->activity()).changeCount;
            runTask(pasteboard->restore(count, *before));
        }
    }
    std::shared_ptr<X11Pasteboard> pasteboard;
    std::optional<PasteboardSnapshot> before;
};

// The target's program reads its dictation through any connection of its own and through a
// helper it starts to paste with; a process that helper starts in turn, like any other
// program, reads the user's copy.
TEST_F(ClipboardReaderTest, TheTargetsProgramReadsItsTextThroughItsOwnConnectionsAndHelpers) {
    // The target: a window of this process, on a connection of its own.
    Display* display = XOpenDisplay(nullptr);
    ASSERT_TRUE(display);
    const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    XSync(display, False);
    const auto program = runTask(pasteboard->programOf(static_cast<std::uint32_t>(window)));
    ASSERT_TRUE(runTask(pasteboard->writeTextFor("dictated", program, textSnapshot("user copy"))));

    EXPECT_EQ(readThroughAnotherConnection(), "dictated");

    EXPECT_EQ(run("xclip", kReadClipboard), "dictated");
    EXPECT_EQ(run("sh", {"-c", "xclip -o -selection clipboard; true"}), "user copy");
    // Only the target's reads were reads of a dictation.
    const auto activity = runTask(pasteboard->activity());
    EXPECT_FALSE(activity.readers.empty());
    EXPECT_TRUE(std::all_of(activity.readers.begin(), activity.readers.end(),
                            [&](std::uint64_t reader) { return reader == program; }));

    XDestroyWindow(display, window);
    XCloseDisplay(display);
}

// A short-lived client that copies after another one read our text may get the same client
// slot from the server; it is a different program all the same, and its copy is the user's.
TEST_F(ClipboardReaderTest, ACopyByANewShortLivedClientIsTheUsersNewCopy) {
    const auto written = runTask(pasteboard->writeText("dictated"));
    ASSERT_TRUE(written);
    EXPECT_EQ(run("xclip", kReadClipboard), "dictated");
    run("xclip", {"-i", "-selection", "clipboard"}, "newer");
    PasteboardActivity activity;
    ASSERT_TRUE(waitUntil([&] {
        activity = runTask(pasteboard->activity());
        return !activity.takers.empty();
    }));
    ASSERT_FALSE(activity.readers.empty());
    EXPECT_EQ(std::count(activity.readers.begin(), activity.readers.end(), activity.takers.front()), 0);
    EXPECT_EQ(activity.ownerText, "newer");
    EXPECT_FALSE(runTask(pasteboard->restore(*written, textSnapshot("older"))));
    EXPECT_EQ(run("xclip", kReadClipboard), "newer");
}

// While a paste is pending the user's copy is served marked as a secret; a program that takes
// it over, mark and all, hands back the user's copy as it was, without the mark, whatever type
// names it offers it under (a compositor bridging it to Wayland offers its own list). A password
// manager's own secret keeps its mark.
TEST_F(ClipboardReaderTest, TheUsersCopyComesBackWithoutTheMarkItWasServedWith) {
    const auto marked = [](std::map<std::string, std::vector<std::uint8_t>> values) {
        values[passwordManagerHintType] = bytesOf(passwordManagerHintValue);
        return PasteboardSnapshot{{PasteboardItemSnapshot{std::move(values)}}};
    };
    struct Row {
        const char* name;
        std::optional<PasteboardSnapshot> offered; // absent: the copy as it was served
        bool markKept;
    };
    const Row rows[] = {
        {"taken over as served", std::nullopt, false},
        {"re-offered under other type names",
         marked({{"text/plain;charset=utf-8", bytesOf("user copy")}, {"STRING", bytesOf("user copy")}}),
         false},
        {"a password manager's own secret", marked({{"UTF8_STRING", bytesOf("hunter2")}}), true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The dictation is for a program other than this process, which takes the copy over.
        const std::uint64_t elsewhere = ~std::uint64_t{0};
        ASSERT_TRUE(runTask(pasteboard->writeTextFor("dictated", elsewhere, textSnapshot("user copy"))));
        X11Pasteboard keeper;
        const auto kept = runTask(keeper.capture({}));
        ASSERT_TRUE(kept && !kept->items.empty());
        EXPECT_TRUE(kept->items.front().values.count(passwordManagerHintType));
        const auto offered = row.offered.value_or(*kept);
        ASSERT_TRUE(runTask(keeper.restore(runTask(keeper.activity()).changeCount, offered)));

        auto expected = offered;
        if (!row.markKept)
            expected.items.front().values.erase(passwordManagerHintType);
        EXPECT_EQ(runTask(pasteboard->capture({})), expected);
    }
}

// A read no look has reported yet still tells, after our next write, that it happened.
TEST_F(ClipboardReaderTest, AReadIsKeptUntilALookHasSeenIt) {
    ASSERT_TRUE(runTask(pasteboard->writeText("dictated")));
    EXPECT_EQ(run("xclip", kReadClipboard), "dictated");
    ASSERT_TRUE(runTask(pasteboard->writeText("dictated")));
    EXPECT_EQ(runTask(pasteboard->activity()).readers.size(), 1u);
    ASSERT_TRUE(runTask(pasteboard->writeText("dictated")));
    EXPECT_TRUE(runTask(pasteboard->activity()).readers.empty());
}

// A sandboxed program's window names the sandbox's own process in _NET_WM_PID, and any program
// may name any number there: the window list and the clipboard both go by the X server's record.
TEST_F(ClipboardReaderTest, AWindowNamingAnotherProcessIsMatchedToItsOwn) {
    Display* display = XOpenDisplay(nullptr);
    ASSERT_TRUE(display);
    const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 200, 100, 0, 0, 0);
    const unsigned long claimed = 2; // as a sandbox's own numbering starts
    XChangeProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&claimed), 1);
    XStoreName(display, window, "sandboxed");
    XMapWindow(display, window);
    XSync(display, False);

    X11WindowList windows;
    std::optional<WindowListEntry> listed;
    ASSERT_TRUE(waitUntil([&] {
        for (const auto& entry : windows.onScreenWindows().value_or(std::vector<WindowListEntry>{}))
            if (entry.number == window)
                listed = entry;
        return listed.has_value();
    })) << "the window manager never listed the window";
    EXPECT_EQ(listed->ownerProcess, getpid());

    // Served as a program of this process: the second connection of ours reads its text.
    const auto program = runTask(pasteboard->programOf(static_cast<std::uint32_t>(window)));
    ASSERT_TRUE(runTask(pasteboard->writeTextFor("dictated", program, textSnapshot("user copy"))));
    EXPECT_EQ(readThroughAnotherConnection(), "dictated");

    XDestroyWindow(display, window);
    XCloseDisplay(display);
}

} // namespace
} // namespace tolvane::testing
