// Who the real X clipboard serves what: programs are told apart by the process the X server
// records for each client, on the private desktop of scripts/with-desktop.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <thread>

#include <QProcess>
#include <QThread>

#include "base/Log.h"
#include "platform/linux/x11/X11Pasteboard.h"
#include "platform/linux/x11/X11SelectionReply.h"
#include "platform/linux/x11/X11WindowList.h"
#include "support/EventLoop.h"
#include "support/OverBudgetLines.h"
#include "support/ExternalTools.h"
#include "support/XTestUser.h"

// Xlib last: it defines macros (Status, Bool) that Qt headers refuse to follow.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <poll.h>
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

// A reader of its own connection that asks as a program's paste does: which types there are,
// then the text, whenever it likes.
class SlowReader {
public:
    SlowReader() : display_(XOpenDisplay(nullptr)) {
        if (display_)
            window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
    }
    ~SlowReader() {
        if (display_)
            XCloseDisplay(display_);
    }
    SlowReader(const SlowReader&) = delete;
    SlowReader& operator=(const SlowReader&) = delete;
    bool ready() const { return display_ != nullptr; }
    // The types offered, as a count; 0 when the owner refused.
    unsigned long askTypes() {
        const auto answer = convert("TARGETS");
        return answer ? answer->size() / sizeof(Atom) : 0;
    }
    std::string readText() { return convert("UTF8_STRING").value_or("(refused)"); }

private:
    std::optional<std::string> convert(const char* target) {
        const Atom clipboard = XInternAtom(display_, "CLIPBOARD", False);
        const Atom property = XInternAtom(display_, "SLOW_READER", False);
        XConvertSelection(display_, clipboard, XInternAtom(display_, target, False), property, window_,
                          CurrentTime);
        XFlush(display_);
        XEvent event;
        bool answered = false;
        waitUntil([&] {
            while (!answered && XPending(display_)) {
                XNextEvent(display_, &event);
                answered = event.type == SelectionNotify;
            }
            return answered;
        });
        if (!answered || event.xselection.property == None)
            return std::nullopt;
        Atom type = None;
        int format = 0;
        unsigned long count = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        XGetWindowProperty(display_, window_, property, 0, 65536, True, AnyPropertyType, &type, &format,
                           &count, &after, &data);
        std::string bytes;
        if (data) {
            bytes.assign(reinterpret_cast<const char*>(data), count * static_cast<unsigned long>(format / 8));
            XFree(data);
        }
        return bytes;
    }
    Display* display_ = nullptr;
    Window window_ = 0;
};

// A program that owns the clipboard on a connection of its own and takes its time over each type
// asked of it, as one converting its copy to every type does (an image editor, a spreadsheet).
class SlowOwner {
public:
    SlowOwner(int types, std::chrono::milliseconds perType) : types_(types), perType_(perType) {
        Display* display = XOpenDisplay(nullptr);
        if (!display)
            return;
        display_ = display;
        window_ = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
        XSetSelectionOwner(display, XInternAtom(display, "CLIPBOARD", False), window_, CurrentTime);
        XSync(display, False);
        thread_ = std::thread([this] { serve(); });
    }
    ~SlowOwner() {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        if (display_)
            XCloseDisplay(display_);
    }
    SlowOwner(const SlowOwner&) = delete;
    SlowOwner& operator=(const SlowOwner&) = delete;
    bool ready() const { return display_ != nullptr; }
    // How many of its types it was asked for.
    int typesAsked() const { return asked_.load(); }
    static std::string typeName(int n) { return "application/x-kind-" + std::to_string(n); }

private:
    void serve() {
        const Atom targets = XInternAtom(display_, "TARGETS", False);
        std::vector<Atom> offered{targets};
        for (int n = 0; n < types_; ++n)
            offered.push_back(XInternAtom(display_, typeName(n).c_str(), False));
        while (!stop_) {
            pollfd fd{ConnectionNumber(display_), POLLIN, 0};
            if (!XPending(display_) && poll(&fd, 1, 20) <= 0)
                continue;
            XEvent event;
            XNextEvent(display_, &event);
            if (event.type != SelectionRequest)
                continue;
            const auto& request = event.xselectionrequest;
            if (request.target == targets) {
                XChangeProperty(display_, request.requestor, request.property, XA_ATOM, 32, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(offered.data()),
                                static_cast<int>(offered.size()));
            } else {
                ++asked_;
                std::this_thread::sleep_for(perType_);
                const std::string bytes = "converted";
                XChangeProperty(display_, request.requestor, request.property, request.target, 8,
                                PropModeReplace, reinterpret_cast<const unsigned char*>(bytes.data()),
                                static_cast<int>(bytes.size()));
            }
            XSelectionEvent reply = x11selection::refusalTo(request);
            reply.property = request.property;
            XSendEvent(display_, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
            XFlush(display_);
        }
    }
    int types_;
    std::chrono::milliseconds perType_;
    Display* display_ = nullptr;
    Window window_ = 0;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<int> asked_{0};
};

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

// The program we pasted into is served its dictation for the reads of that one paste: a slow
// reader that asks which types there are and reads the text 300 ms later, with no input between,
// still gets it, and so does a reader that was only asking when the user pressed a key. Once it
// has read the text, the user's next key press or click in its window ends the route before the
// read it leads to: their own paste there gets their copy, and so does every later read. The
// clipboard's own thread sees those keys, in the server's order, with no word from elsewhere.
TEST_F(ClipboardReaderTest, APastesRouteEndsWithThatPasteAtTheUsersNextInputThere) {
    XTestUser user;
    if (!user.ready())
        GTEST_SKIP() << "The X server offers no XTest master device of our own here.";
    user.showOwnedWindow();
    X11WindowList windows;
    ASSERT_TRUE(waitUntil([&] { return windows.frontmostProcess() == getpid(); }))
        << "the window manager never focused our window";
    const auto active = windows.activeWindow();
    ASSERT_TRUE(active);
    const auto program = runTask(pasteboard->programOf(active->number));

    for (const bool keyWhileAsking : {false, true}) {
        SCOPED_TRACE(keyWhileAsking ? "a key pressed between the question and the read" : "no input between");
        ASSERT_TRUE(runTask(pasteboard->writeTextFor("dictated", program, textSnapshot("user copy"))));
        SlowReader paste;
        ASSERT_TRUE(paste.ready());
        EXPECT_GT(paste.askTypes(), 0u);
        if (keyWhileAsking) {
            user.key(XK_a, true);
            user.key(XK_a, false);
        }
        // The program takes its time; nothing but the user's input could end the route meanwhile.
        QThread::msleep(300);
        EXPECT_EQ(paste.readText(), "dictated");
        EXPECT_EQ(paste.readText(), "dictated") << "a second read of the same paste";

        // The user's own Ctrl+V there: the key is seen before the read it leads to.
        user.key(XK_Control_L, true);
        user.key(XK_v, true);
        user.key(XK_v, false);
        user.key(XK_Control_L, false);
        SlowReader theirs;
        EXPECT_EQ(theirs.readText(), "user copy");
        EXPECT_EQ(paste.readText(), "user copy");
    }

    // A click there ends a read route as a key does; a modifier alone (the next take's key) does not.
    ASSERT_TRUE(runTask(pasteboard->writeTextFor("dictated", program, textSnapshot("user copy"))));
    SlowReader paste;
    EXPECT_EQ(paste.readText(), "dictated");
    user.key(XK_Control_R, true);
    user.key(XK_Control_R, false);
    EXPECT_EQ(paste.readText(), "dictated");
    user.button(1);
    EXPECT_EQ(paste.readText(), "user copy");
}

// The user's copy is taken within one budget for the whole of it: ten types at 50 ms each are
// taken whole; ten at 150 ms each cannot be, so the capture stops asking once the budget is spent
// (before the owner has been asked for all ten), leaves the copy to its owner as one too large to
// set aside, and says so. The clipboard's thread answers the program meanwhile.
TEST_F(ClipboardReaderTest, AUsersCopyIsTakenWithinOneBudgetOrLeftAsTooLarge) {
    struct Row {
        std::chrono::milliseconds perType;
        bool whole;
    };
    for (const auto& row :
         {Row{std::chrono::milliseconds(50), true}, Row{std::chrono::milliseconds(150), false}}) {
        SCOPED_TRACE(std::to_string(row.perType.count()) + " ms a type");
        SlowOwner owner(10, row.perType);
        ASSERT_TRUE(owner.ready());
        LogCapture log;
        using Taken = std::optional<std::optional<PasteboardSnapshot>>;
        const auto taken = std::make_shared<Taken>();
        auto capturing = [](std::shared_ptr<X11Pasteboard> from,
                            std::shared_ptr<Taken> into) -> QCoro::Task<void> {
            into->emplace(co_await from->capture({}));
        }(pasteboard, taken);
        // The clipboard's own thread answers meanwhile, however slow the owner is.
        runTask(pasteboard->activity());
        if (!row.whole)
            EXPECT_FALSE(taken->has_value()) << "the capture was over before the clipboard answered";
        ASSERT_TRUE(waitUntil([&] { return taken->has_value(); }));
        const auto copy = **taken;
        const auto lines = log.messages("clipboard");
        const auto told = overBudgetLines(lines, 10);
        if (row.whole) {
            ASSERT_TRUE(copy);
            ASSERT_EQ(copy->items.size(), 1u);
            EXPECT_EQ(copy->items.front().values.size(), 10u);
            EXPECT_EQ(copy->items.front().values.at(SlowOwner::typeName(9)), bytesOf("converted"));
            EXPECT_EQ(told, 0);
        } else {
            EXPECT_FALSE(copy);
            EXPECT_LT(owner.typesAsked(), 10) << "asked on past the budget";
            EXPECT_EQ(told, 1) << "the log says why the copy was left alone";
        }
    }
}

// A program that took the clipboard from our text and is slow to hand its own text over: the look
// at who did what reads that text on a connection of its own, and the clipboard's thread answers
// the program meanwhile.
TEST_F(ClipboardReaderTest, ALookAtASlowOwnersTextLeavesTheClipboardsThreadFree) {
    ASSERT_TRUE(runTask(pasteboard->writeText("dictated")));
    SlowOwner owner(1, std::chrono::milliseconds(800));
    ASSERT_TRUE(owner.ready());
    using Looked = std::optional<PasteboardActivity>;
    const auto looked = std::make_shared<Looked>();
    auto looking = [](std::shared_ptr<X11Pasteboard> on, std::shared_ptr<Looked> into) -> QCoro::Task<void> {
        into->emplace(co_await on->activity());
    }(pasteboard, looked);
    runTask(pasteboard->programOf(0));
    EXPECT_FALSE(looked->has_value()) << "the clipboard's thread waited on the owner";
    ASSERT_TRUE(waitUntil([&] { return looked->has_value(); }));
    EXPECT_EQ((*looked)->ownerText, "converted");
    EXPECT_EQ((*looked)->takers.size(), 1u);
}

} // namespace
} // namespace tolvane::testing
