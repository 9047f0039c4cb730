// Tolvane's entry: a developers' command-line mode when the arguments ask for one, otherwise
// the tray application, one running copy per user.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include <QApplication>
#include <QSessionManager>
#include <QThreadPool>
#include <QTimer>

#include "app/AppComposition.h"
#include "base/Error.h"
#include "base/Log.h"
#include "main/CommandLine.h"
#include "main/DisplayCheck.h"
#include "main/ExitDeadline.h"
#include "main/LoopWatch.h"
#include "platform/linux/atspi/AccessibilityStatusSwitch.h"
#include "platform/linux/MemoryReuse.h"
#include "platform/linux/instances/Relaunch.h"
#include "platform/linux/audio/SoundServerThread.h"
#include "storage/StoreWorkers.h"
#include "ui/components/Theme.h"
#include "ui/shell/QuitAlert.h"
#include "ui/shell/QuitSignals.h"
#include "ui/shell/WendralAppDelegate.h"
#include "ui/studio/UsageScreen.h"

namespace {

// Under Wayland with Xwayland, X11 gives the window list, synthetic keys, the clipboard and a
// recording pill that cannot take the focus, all of which Wayland keeps from us.
void preferXWayland() {
    const std::string platform = qEnvironmentVariable("QT_QPA_PLATFORM").toStdString();
    const std::string chosen =
        tolvane::preferredPlatforms(platform, qEnvironmentVariable("DISPLAY").toStdString(),
                                    qEnvironmentVariable("WAYLAND_DISPLAY").toStdString());
    if (chosen.empty())
        return;
    if (!platform.empty() && platform != chosen)
        tolvane::Logger("composition")
            .info("QT_QPA_PLATFORM=" + platform + " set aside for " + chosen +
                  ": a Wayland window of ours would take the focus from the field being dictated into");
    qputenv("QT_QPA_PLATFORM", QByteArray::fromStdString(chosen));
}

// How long the way out may take once the loop has ended. The quit guard has made every
// dictation safe by then; this is time for a secret-store write or a reading thread to finish,
// not for a prompt to be answered.
constexpr std::chrono::seconds teardownLimit{5};
// What a worker thread leaves of that limit when it makes the process end without it, with the
// loop's own status: the quit is done by then, so leaving it is no failure.
constexpr std::chrono::milliseconds teardownMargin{250};
// A quit nobody can answer (a signal, the session's end, another copy) is over within this,
// counted from the request, where nothing is stuck: the quit guard's limit on securing the
// dictation, the user's copy handed on beside it, then the way out's own steps, each given what
// is left. A worker thread still waiting then (on a keyring prompt nobody answers) is left
// behind, and the process ends cleanly.
constexpr std::chrono::milliseconds systemQuitBound{3000};
// The last resort, counted from the request as well: a session manager kills a program five
// seconds after asking, and seeing the process gone takes a moment more. A process held past
// this by something that does not answer ends with a status saying so.
constexpr std::chrono::milliseconds systemQuitLimit{4000};
constexpr const char* systemQuitWaiting =
    "a quit nobody could answer was still waiting 4 s after it was asked (typically on a keyring prompt "
    "nobody answered)";
constexpr const char* workerWaiting =
    "a worker thread that still waits (typically on a keyring prompt nobody answered)";

// What the workers left behind were doing, where they said (StoreWork); else the usual cause.
std::string workerWaitingNow() {
    std::string named;
    for (const std::string& work : tolvane::storeWorkUnderWay())
        named += (named.empty() ? "" : "; ") + work;
    return named.empty() ? std::string(workerWaiting) : "a worker thread that is still busy (" + named + ")";
}
// How long the event loop may go without running anything at all once a quit signal found it
// held; a loop that runs, however slowly, is left to finish the quit.
constexpr std::chrono::seconds loopStuckLimit{5};
// Our sound threads close their streams in milliseconds while the sound server answers.
constexpr std::chrono::milliseconds soundReleaseLimit{2000};
// The accessibility launcher answers at once when it runs; a quit does not wait longer on it.
constexpr std::chrono::milliseconds switchPutBackLimit{2000};
// What a system quit keeps of its bound for the steps after the accessibility switch.
constexpr std::chrono::milliseconds teardownShare{300};

// When the first quit nobody can answer was asked for; any thread.
class SystemQuitClock {
public:
    void mark(std::chrono::steady_clock::time_point at = std::chrono::steady_clock::now()) {
        std::int64_t none = 0;
        asked_.compare_exchange_strong(none, at.time_since_epoch().count());
    }
    // What is left of `bound` since that request, or nothing when no such quit was asked.
    std::optional<std::chrono::milliseconds> left(std::chrono::milliseconds bound) const {
        const std::int64_t asked = asked_.load();
        if (asked == 0)
            return std::nullopt;
        const auto at = std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(asked));
        const auto rest = std::chrono::duration_cast<std::chrono::milliseconds>(
            at + bound - std::chrono::steady_clock::now());
        return std::max(rest, std::chrono::milliseconds(0));
    }

private:
    std::atomic<std::int64_t> asked_{0};
};

const tolvane::Logger& quitLog() {
    static const tolvane::Logger logger("quit");
    return logger;
}

// The loop ends once the accessibility switch is put back (or the launcher took too long):
// the calls are asynchronous, so the windows go on drawing meanwhile.
void endLoopOncePutBack(tolvane::AccessibilityStatusSwitch* accessibility, int code,
                        std::chrono::milliseconds limit) {
    if (!accessibility) {
        QCoreApplication::exit(code);
        return;
    }
    QObject::connect(
        accessibility, &tolvane::AccessibilityStatusSwitch::settled, accessibility,
        [code] { QCoreApplication::exit(code); }, Qt::SingleShotConnection);
    QTimer::singleShot(limit, accessibility, [code] { QCoreApplication::exit(code); });
    accessibility->putBack();
}

// Ends every thread of ours that holds a stream or device watch of the sound server, each on
// its own thread, while the application still exists; true when one of them still waits for a
// server that does not answer (the process then ends without it).
bool releaseSoundThreads(std::chrono::milliseconds limit) {
    const std::vector<std::string> waiting = tolvane::releaseSoundServerThreads(limit);
    for (const std::string& name : waiting)
        quitLog().error(name + " still waits for the sound server, which does not answer; Tolvane ends "
                               "without closing its connection to it");
    return !waiting.empty();
}

// OpenSSL's exit cleanup frees the pool threads' state twice if they are still running. The
// pool goes with the application object, so this runs while it still exists. A pool thread
// that does not finish within `limit` is waiting on something that may never answer (a keyring
// prompt): the quit is done, so the process ends cleanly without it, and without the cleanup
// it would trip.
void waitForPoolThreads(const tolvane::ExitDeadline& deadline, std::chrono::milliseconds limit, int code) {
    // The store's own workers are where a wait for the keyring sits; their pool goes with the
    // application object as well, which would wait for them without end.
    const auto end = std::chrono::steady_clock::now() + limit;
    for (QThreadPool* pool : {QThreadPool::globalInstance(), tolvane::storeWorkers()}) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (pool && !pool->waitForDone(static_cast<int>(std::max(left.count(), std::int64_t{0}))))
            deadline.leaveBehind(workerWaitingNow(), code);
    }
}

std::chrono::milliseconds workerLimit(const tolvane::ExitDeadline& deadline,
                                      std::optional<std::chrono::milliseconds> systemQuitLeft) {
    const auto teardownLeft = std::max(deadline.remaining() - teardownMargin, std::chrono::milliseconds(0));
    return systemQuitLeft ? std::min(*systemQuitLeft, teardownLeft) : teardownLeft;
}

// libatspi serves its connections on GLib's default context from its own thread, so Qt's loop
// must not run on GLib, or Tolvane could neither read nor write other applications' fields.
void keepMainLoopOffGLib() {
    if (!qEnvironmentVariableIsSet("QT_NO_GLIB"))
        qputenv("QT_NO_GLIB", "1");
}

// Qt registers with the accessibility bus only if accessibility was on when the application
// object was made; the insertion service must reach our own practice fields over that bus
// even when the user switches a screen reader on later.
void joinAccessibilityBusAlways() {
    if (!qEnvironmentVariableIsSet("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"))
        qputenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
}

int runApplication(int& argc, char** argv, bool& soundServerHeld) {
    preferXWayland();
    keepMainLoopOffGLib();
    joinAccessibilityBusAlways();
    tolvane::waitForRelaunchPredecessor();
    // Before the application object, so its teardown is bounded too.
    tolvane::ExitDeadline deadline;
    SystemQuitClock systemQuit;
    auto pluginGuard = std::make_optional<tolvane::PlatformPluginGuard>();
    QApplication application(argc, argv);
    pluginGuard.reset();
    QApplication::setApplicationName(QStringLiteral("Tolvane"));
    QApplication::setDesktopFileName(QStringLiteral("tolvane"));
    // Closing the dashboard hides it; the tray item and the quit guard decide when we end.
    QApplication::setQuitOnLastWindowClosed(false);

    try {
        auto appearance = tolvane::makeSystemDesktopAppearance();
        tolvane::ui::Theme::instance().follow(*appearance);
        // Kept here, so the directory (and its folder watcher) goes before the application object.
        const auto applications = tolvane::makeSystemApplicationDirectory();
        tolvane::ui::installApplicationDirectory(applications);

        // Other applications' fields show on the accessibility bus only while this is on.
        const auto accessibilitySwitch = tolvane::makeSystemAccessibilitySwitch();
        auto environment =
            tolvane::ui::WendralAppDelegate::Environment::system(std::vector<std::string>(argv, argv + argc));
        environment.exit = [accessibility = accessibilitySwitch.get(), &systemQuit](int code) {
            const auto left = systemQuit.left(systemQuitBound - teardownShare);
            endLoopOncePutBack(accessibility, code,
                               left ? std::min(*left, switchPutBackLimit) : switchPutBackLimit);
        };
        environment.systemQuitAsked = [&deadline, &systemQuit] {
            systemQuit.mark();
            deadline.arm(systemQuitLimit, systemQuitWaiting);
        };
        tolvane::ui::WendralAppDelegate delegate(std::move(environment));
        // A quit the loop does not take up at once is watched from then on: a loop that keeps
        // running (a long task, the quit's own work) is left to finish; one that runs nothing
        // for the limit waits on something that does not answer, and the process ends.
        tolvane::LoopWatch loopWatch(loopStuckLimit, [&deadline] {
            deadline.endNow("its event loop ran nothing for " + std::to_string(loopStuckLimit.count()) +
                            " s after a quit signal");
        });
        // A signal the loop has not taken up yet is bounded from when it came, all the same.
        tolvane::ui::QuitSignals quitSignals(
            [&delegate] { delegate.requestQuit(tolvane::ui::QuitRoad::signal); },
            [&loopWatch, &deadline, &systemQuit] {
                systemQuit.mark(std::chrono::steady_clock::now() - tolvane::ui::QuitSignals::answerLimit);
                deadline.arm(systemQuitLimit - tolvane::ui::QuitSignals::answerLimit, systemQuitWaiting);
                loopWatch.start();
            });
        QObject::connect(&application, &QGuiApplication::commitDataRequest, &delegate,
                         [&delegate](QSessionManager& manager) { delegate.handleSessionEnd(manager); });
        // Inside the loop, so an exit asked for while deciding is not lost before exec() begins.
        QTimer::singleShot(0, &delegate, [&delegate] { delegate.handleDidFinishLaunching(); });
        const int code = application.exec();
        loopWatch.stop();
        // What a later start can do as well stops here rather than hold the way out.
        tolvane::setStoreWorkEnding(true);
        deadline.arm(teardownLimit);
        // A system quit's steps share what is left of its bound; the menu's have their own limits.
        const auto left = systemQuit.left(systemQuitBound);
        soundServerHeld = releaseSoundThreads(left ? std::min(*left, soundReleaseLimit) : soundReleaseLimit);
        waitForPoolThreads(deadline, workerLimit(deadline, systemQuit.left(systemQuitBound)), code);
        return code;
    } catch (const std::exception& error) {
        // Whatever escaped the launch: the user learns why, and nothing half-built runs on.
        const std::string message = tolvane::userMessageOf(error);
        std::cerr << message << '\n';
        tolvane::ui::showLaunchFailure(QString::fromStdString(message));
        deadline.arm(teardownLimit);
        tolvane::setStoreWorkEnding(true);
        soundServerHeld = releaseSoundThreads(soundReleaseLimit);
        waitForPoolThreads(deadline, workerLimit(deadline, std::nullopt), 1);
        return 1;
    }
}

} // namespace

int main(int argc, char** argv) {
    tolvane::keepFreedMemoryForReuse();
    if (const auto modeCode = tolvane::runCommandLineModeIfRequested(argc, argv))
        return *modeCode;
    // Before the application object: without a display Qt would abort with its own message.
    if (const auto reason = tolvane::missingDisplayReason()) {
        std::cerr << *reason << '\n';
        return 1;
    }
    bool soundServerHeld = false;
    const int code = runApplication(argc, argv, soundServerHeld);
    // Everything of ours has ended by now, the sound threads included. What is left are the
    // libraries' own exit-time destructors, and Qt Multimedia's tears its sound server
    // connection down while that connection's own thread still runs: libpulse then aborts on
    // its event list now and then (once in some twenty quits after a take), and a process that
    // did everything right ends by SIGABRT. The kernel closes the connection as well; the local
    // runtime ends when its input closes. So the process ends here, with the loop's status.
    if (soundServerHeld)
        quitLog().info("Tolvane ends without waiting for the sound server");
    std::fflush(nullptr);
    ::_exit(code);
}
