// What becomes of the clipboard we serve when we go, on the private desktop of
// scripts/with-desktop: a clipboard manager that speaks the CLIPBOARD_MANAGER protocol keeps it.
#include <gtest/gtest.h>

#include <QProcess>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "platform/linux/x11/X11Pasteboard.h"
#include "platform/linux/x11/X11SelectionReply.h"
#include "support/EventLoop.h"
#include "support/ExternalTools.h"
#include "support/FakeClipboardManager.h"

// Xlib last: it defines macros (Status, Bool) that Qt headers refuse to follow.
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <poll.h>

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

// How a compositor's X side reads each new copy on the X clipboard, as the copy it keeps.
enum class CompositorRead {
    never,
    atOnce,
    // As mutter on a busy machine: it takes the answer off its property only after a while,
    // what it read is its own only a few turns of its loop after that, and a copy whose owner
    // went before then leaves it nothing.
    throughAMomentLater,
};

// A Wayland compositor's X side as Weston's is one: it holds the clipboard manager's selection
// and answers a save at once, having read nothing for it; it reads each new copy on the X
// clipboard itself, as the copy it keeps for Wayland programs. On its own display connection
// and thread.
class CompositorXSide {
public:
    explicit CompositorXSide(CompositorRead read) : read_(read) {
        display_ = XOpenDisplay(nullptr);
        window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
        XSetSelectionOwner(display_, atom("CLIPBOARD_MANAGER"), window_, CurrentTime);
        holds_ = XGetSelectionOwner(display_, atom("CLIPBOARD_MANAGER")) == window_;
        int error = 0;
        if (XFixesQueryExtension(display_, &fixesEvent_, &error))
            XFixesSelectSelectionInput(display_, window_, atom("CLIPBOARD"),
                                       XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask |
                                           XFixesSelectionClientCloseNotifyMask);
        XFlush(display_);
        thread_ = std::thread([this] { run(); });
    }
    ~CompositorXSide() {
        stop_ = true;
        thread_.join();
        XCloseDisplay(display_);
    }
    CompositorXSide(const CompositorXSide&) = delete;
    CompositorXSide& operator=(const CompositorXSide&) = delete;
    bool holdsTheManagersSelection() const { return holds_ && fixesEvent_ >= 0; }
    std::string kept() {
        std::lock_guard guard(lock_);
        return kept_;
    }
    // As Weston's read is lost when a paste reads the clipboard at the same moment.
    void loseWhatItRead() {
        std::lock_guard guard(lock_);
        kept_.clear();
    }

private:
    Atom atom(const char* name) { return XInternAtom(display_, name, False); }
    void run() {
        while (!stop_) {
            const auto now = std::chrono::steady_clock::now();
            if (answered_ != None && now >= takeAt_)
                keep(std::exchange(answered_, None));
            if (reading_ && now >= throughAt_) {
                std::lock_guard guard(lock_);
                kept_ = *std::exchange(reading_, std::nullopt);
            }
            if (!XPending(display_)) {
                pollfd fd{ConnectionNumber(display_), POLLIN, 0};
                poll(&fd, 1, reading_ || answered_ != None ? 5 : 50);
                continue;
            }
            XEvent event;
            XNextEvent(display_, &event);
            if (event.type == fixesEvent_ + XFixesSelectionNotify) {
                const auto& notify = reinterpret_cast<const XFixesSelectionNotifyEvent&>(event);
                if (notify.owner == None) {
                    // The owner went before the read was through: nothing is kept.
                    reading_.reset();
                    answered_ = None;
                } else if (read_ != CompositorRead::never && notify.owner != window_) {
                    if (read_ == CompositorRead::throughAMomentLater) {
                        std::lock_guard guard(lock_);
                        kept_.clear();
                    }
                    XConvertSelection(display_, atom("CLIPBOARD"), atom("UTF8_STRING"), atom("KEPT"), window_,
                                      notify.selection_timestamp);
                }
            } else if (event.type == SelectionNotify && event.xselection.property != None) {
                if (read_ == CompositorRead::throughAMomentLater) {
                    answered_ = event.xselection.property;
                    takeAt_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(150);
                } else {
                    keep(event.xselection.property);
                }
            } else if (event.type == SelectionRequest) {
                // A save is answered at once: the manager's selection is held, not served.
                const auto& request = event.xselectionrequest;
                XSelectionEvent reply = x11selection::refusalTo(request);
                if (request.target == atom("SAVE_TARGETS"))
                    reply.property = request.property;
                XSendEvent(display_, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
            }
            XFlush(display_);
        }
    }
    void keep(Atom property) {
        Atom type = None;
        int format = 0;
        unsigned long count = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        XGetWindowProperty(display_, window_, property, 0, 1 << 16, True, AnyPropertyType, &type, &format, &count,
                           &after, &data);
        // Two reads answered into the one property before the first answer is taken: the second
        // answer finds the property taken with the first, and the copy kept stays the first's.
        if (type == None)
            return;
        std::string read(data && format == 8 ? reinterpret_cast<const char*>(data) : "",
                         data && format == 8 ? count : 0);
        if (data)
            XFree(data);
        if (read_ == CompositorRead::throughAMomentLater) {
            reading_ = std::move(read);
            throughAt_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(30);
            return;
        }
        std::lock_guard guard(lock_);
        kept_ = std::move(read);
    }

    Display* display_ = nullptr;
    Window window_ = None;
    int fixesEvent_ = -1;
    bool holds_ = false;
    const CompositorRead read_;
    Atom answered_ = None; // an answer not yet taken off its property
    std::chrono::steady_clock::time_point takeAt_;
    std::optional<std::string> reading_;
    std::chrono::steady_clock::time_point throughAt_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::mutex lock_;
    std::string kept_;
};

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
            EXPECT_EQ(runTask(ours.handOverToManager(std::chrono::milliseconds(500), false)), answers);
        }
        if (answers) {
            EXPECT_EQ(readWithXclip(), text);
        }
    }
}

// Under a Wayland compositor our copy lives on in the compositor's own read of it. Weston's X
// side holds the manager's selection and answers a save at once, before it reads anything, and
// loses its read of a copy when a paste reads the clipboard at the same moment: the quit's
// hand-over is kept only once the compositor has read the copy given back, read afresh at the
// quit whatever became of its earlier read, and has had its moment to be through with that read
// (mutter's is its own only a few turns of its loop later).
TEST(ClipboardManagerTest, UnderACompositorTheQuitWaitsForItsReadOfTheCopyGivenBack) {
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        GTEST_SKIP() << "No X display: run the desktop tests through scripts/with-desktop.";
    const std::string text = "handed over";
    const PasteboardSnapshot copy{{PasteboardItemSnapshot{{{"UTF8_STRING", {text.begin(), text.end()}}}}}};
    const struct {
        const char* name;
        CompositorRead read;
        bool readLostBeforeTheQuit;
        bool kept;
    } cases[] = {
        {"it reads each new copy", CompositorRead::atOnce, false, true},
        {"its read of the copy given back was lost", CompositorRead::atOnce, true, true},
        {"it is through with its read only a moment later", CompositorRead::throughAMomentLater, false, true},
        {"it reads nothing", CompositorRead::never, false, false},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        CompositorXSide compositor(each.read);
        ASSERT_TRUE(compositor.holdsTheManagersSelection());
        {
            X11Pasteboard ours;
            const auto count = runTask(ours.activity()).changeCount;
            ASSERT_TRUE(runTask(ours.restore(count, copy)));
            if (each.readLostBeforeTheQuit) {
                ASSERT_TRUE(waitUntil([&] { return compositor.kept() == text; }));
                compositor.loseWhatItRead();
            }
            EXPECT_EQ(runTask(ours.handOverToManager(std::chrono::milliseconds(500), true)), each.kept);
        }
        if (each.read != CompositorRead::never) {
            EXPECT_TRUE(waitUntil([&] { return compositor.kept() == text; })) << compositor.kept();
        }
    }
}

} // namespace
} // namespace tolvane::testing
