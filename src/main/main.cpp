// Tolvane's entry: a developers' command-line mode when the arguments ask for one, otherwise
// the tray application, one running copy per user.
#include <algorithm>
#include <chrono>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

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
#include "platform/linux/AccessibilityStatusSwitch.h"
#include "platform/linux/MemoryReuse.h"
#include "platform/linux/Relaunch.h"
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

// OpenSSL's exit cleanup frees the pool threads' state twice if they are still running. The
// pool goes with the application object, so this runs while it still exists. A pool thread
// that does not finish in time is waiting on something that may never answer (a keyring
// prompt): the process ends without it, and without the cleanup it would trip.
void waitForPoolThreads(const tolvane::ExitDeadline& deadline) {
    auto* pool = QThreadPool::globalInstance();
    if (pool && !pool->waitForDone(static_cast<int>(deadline.remaining().count())))
        deadline.endNow("a worker thread was still waiting");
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

int runApplication(int& argc, char** argv) {
    preferXWayland();
    keepMainLoopOffGLib();
    joinAccessibilityBusAlways();
    tolvane::waitForRelaunchPredecessor();
    // Before the application object, so its teardown is bounded too.
    tolvane::ExitDeadline deadline;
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

        tolvane::ui::WendralAppDelegate delegate(tolvane::ui::WendralAppDelegate::Environment::system(
            std::vector<std::string>(argv, argv + argc)));
        // A quit the loop cannot take up (it waits on something that does not answer) is
        // bounded from the signal on: the loop may never end to start the teardown's clock.
        tolvane::ui::QuitSignals quitSignals(
            [&delegate] { delegate.requestQuit(); },
            [&deadline] { deadline.arm(teardownLimit, 0, "its event loop never took up the quit signal"); });
        QObject::connect(&application, &QGuiApplication::commitDataRequest, &delegate,
                         [&delegate](QSessionManager& manager) { delegate.handleSessionEnd(manager); });
        // Inside the loop, so an exit asked for while deciding is not lost before exec() begins.
        QTimer::singleShot(0, &delegate, [&delegate] { delegate.handleDidFinishLaunching(); });
        // Other applications' fields show on the accessibility bus only while this is on.
        auto accessibilitySwitch = tolvane::makeSystemAccessibilitySwitch();
        const int code = application.exec();
        accessibilitySwitch.reset();
        deadline.arm(teardownLimit, code);
        waitForPoolThreads(deadline);
        return code;
    } catch (const std::exception& error) {
        // Whatever escaped the launch: the user learns why, and nothing half-built runs on.
        const std::string message = tolvane::userMessageOf(error);
        std::cerr << message << '\n';
        tolvane::ui::showLaunchFailure(QString::fromStdString(message));
        deadline.arm(teardownLimit, 1);
        waitForPoolThreads(deadline);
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
    return runApplication(argc, argv);
}
