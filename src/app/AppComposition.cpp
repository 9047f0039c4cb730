#include "app/AppComposition.h"

#include <cstdlib>
#include <filesystem>
#include <string>

#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>

#include "app/AppPreferences.h"
#include "app/CueTones.h"
#include "app/DesktopSession.h"
#include "base/Log.h"
#include "cloud/DeploymentConfiguration.h"
#include "cloud/HttpTransport.h"
#include "cloud/SignedUpdateFeed.h"
#include "context/ActiveProgramSecureInput.h"
#include "platform/desktop/DesktopExternalBrowser.h"
#include "platform/linux/atspi/AccessibilitySecureInputProbe.h"
#include "platform/linux/atspi/AccessibilityStatusSwitch.h"
#include "platform/linux/atspi/AtspiAccessibility.h"
#include "platform/linux/DeploymentFileBundleInfo.h"
#include "platform/linux/EvdevKeyMonitor.h"
#include "platform/linux/secrets/FileSecretStore.h"
#include "platform/linux/secrets/LibsecretSecretStore.h"
#include "platform/linux/LinuxPermissionProbe.h"
#include "platform/linux/instances/LocalSocketRunningInstances.h"
#include "platform/linux/LogindSleepWakeMonitor.h"
#include "platform/linux/x11/OwnKeystrokeWindow.h"
#include "platform/linux/pocketsphinx/PocketSphinxRecognizer.h"
#include "platform/linux/audio/QtAudioInput.h"
#include "platform/linux/QtNetworkPathMonitor.h"
#include "platform/linux/audio/QtSoundOutput.h"
#include "platform/linux/UnavailableSystemLanguageModel.h"
#include "platform/linux/x11/X11Pasteboard.h"
#include "platform/linux/x11/X11WindowList.h"
#include "platform/linux/x11/X11WindowPresentation.h"
#include "platform/linux/x11/XInputKeyMonitor.h"
#include "platform/linux/x11/XTestKeystrokes.h"
#include "platform/linux/desktop/XdgApplicationDirectory.h"
#include "platform/linux/desktop/XdgAutostartLoginItems.h"
#include "platform/linux/desktop/XdgDesktopAppearance.h"
#include "platform/linux/wayland/WaylandActiveWindow.h"
#include "platform/linux/wayland/WaylandConnection.h"
#include "platform/linux/wayland/WaylandKeystrokes.h"
#include "platform/linux/wayland/WaylandPasteboard.h"
#include "platform/linux/wayland/WaylandSessionWindows.h"
#include "speech/ParakeetRuntime.h"
#include "speech/SpeechProviderFactory.h"

namespace tolvane {

namespace {

// One line per choice, naming what was refused and why: the line users paste into reports.
const Logger& compositionLog() {
    static const Logger logger("composition");
    return logger;
}

void report(std::string_view port, std::string_view chosen, const Capability& capability) {
    std::string line = std::string(port) + ": " + std::string(chosen);
    if (!capability.available)
        line += " (unavailable here: " + capability.reason + ")";
    compositionLog().info(line);
}

void reportSession(const DesktopSession& session) {
    std::string line = session.wayland ? "session: Wayland" : "session: X11";
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        const std::string platform = QGuiApplication::platformName().toStdString();
        if (session.wayland && session.qtOnX11)
            line += ", Tolvane's windows on Xwayland (" + platform + ")";
        else
            line += ", Tolvane's windows on Qt's " + platform + " platform";
    }
    compositionLog().info(line);
}

std::shared_ptr<SecretStore> chooseSecretStore(SecretStoreKind& kind) {
    auto keyring = std::make_shared<LibsecretSecretStore>();
    const Capability keyringCapability = keyring->probe();
    if (keyringCapability.available) {
        kind = SecretStoreKind::keyring;
        compositionLog().info("secret store: the desktop's Secret Service");
        return keyring;
    }
    kind = SecretStoreKind::privateFile;
    // The same folder the store settles on, so keys and the data sealed with them stay together.
    const auto folder = data_folder::settle(LocalStore::defaultDataFolder()) / "keys";
    compositionLog().error("secret store: private files under " + folder.string() +
                           ", which protect keys less than a keyring (Secret Service refused: " +
                           keyringCapability.reason + ")");
    return std::make_shared<FileSecretStore>(folder);
}

// The keys are counted for the process the window list names frontmost: the one answer the paste
// target is given too, so what the user types in a window spaces the next take into it.
std::shared_ptr<KeyMonitorPort> chooseKeyMonitor(const DesktopSession& session,
                                                 const std::shared_ptr<WindowListPort>& windows,
                                                 std::shared_ptr<OwnKeystrokeWindow> own, bool waylandWindowsNamed) {
    if (session.x11) {
        auto evdev = std::make_shared<EvdevKeyMonitor>();
        auto xinput = std::make_shared<XInputKeyMonitor>(windows, std::move(own));
        const Capability capability = xinput->probe();
        if (capability.available) {
            compositionLog().info(
                "key monitor: XInput2 raw events (evdev refused: an X11 session is read through "
                "X11, which tells our own keystrokes apart)");
            return xinput;
        }
        report("key monitor", "evdev, XInput2 refused: " + capability.reason, evdev->probe());
        return evdev;
    }
    // Where the compositor names no active window, X11's word alone would count a Wayland
    // window's keys for the Xwayland window last active: such keys go to no window.
    auto evdev = std::make_shared<EvdevKeyMonitor>(QStringLiteral("/dev/input"),
                                                   waylandWindowsNamed ? windows : nullptr);
    report("key monitor",
           std::string("evdev, ") +
               (waylandWindowsNamed ? "each input goes to the active window's process, as the paste target "
                                      "is told it"
                                    : "each input going to no window the compositor names") +
               " (XInput2 refused: " + session.notX11 + ")",
           evdev->probe());
    return evdev;
}

// The window the user is in, where X11 names none: the active window the compositor announces,
// with its process (from KWin itself, from sway's IPC). A Wayland window that shows nothing to
// accessibility is then still the target, and a field the bus names elsewhere is not. False
// where the compositor names no active window.
bool followWaylandActiveWindow(AppModelServices& services, const std::shared_ptr<WaylandActiveWindow>& active) {
    if (!active->probe().available) {
        compositionLog().info(
            "active window (Wayland windows): none; a Wayland window that shows nothing to "
            "accessibility cannot be told from the others, and its takes wait on the clipboard (" +
            active->probe().reason + ")");
        return false;
    }
    auto windows = WaylandSessionWindows::follow(services.windows, active);
    compositionLog().info("active window (Wayland windows): " + active->facility() + ", its process from " +
                          windows->processSource());
    services.windows = std::move(windows);
    return true;
}

// What reaches a Wayland window besides AT-SPI: our own connection to the compositor, its
// clipboard through data-control, and keys through its virtual keyboard or fake input. The keys
// are made once, at start: a new wlroots keyboard takes the focus from the window for a moment.
void chooseWaylandRoad(AppModelServices& services, const std::shared_ptr<WaylandConnection>& connection) {
    const auto keeper = ClipboardKeeperRoad::besideProgram();
    auto pasteboard = std::make_shared<WaylandPasteboard>(connection, keeper);
    const auto clipboard = pasteboard->probe();
    if (!clipboard.available) {
        compositionLog().info("pasteboard (Wayland windows): the X11 CLIPBOARD, which only some compositors "
                              "hand on to Wayland windows, for the user's own paste (data-control refused: " +
                              clipboard.reason + ")");
        compositionLog().info(
            "keystrokes (Wayland windows): none, as the clipboard they would paste from is not ours");
        return;
    }
    compositionLog().info(
        "pasteboard (Wayland windows): the Wayland clipboard through data-control; " +
        (keeper.program.empty()
             ? std::string("the user's copy we serve ends with us (no tolvane-clipboard-keeper "
                           "beside the program)")
             : "the user's copy we serve passes at the quit to " + keeper.program));
    services.waylandPasteboard = pasteboard;
    const std::weak_ptr<KeyMonitorPort> monitor = services.keyMonitor;
    auto held = [monitor] {
        const auto keys = monitor.lock();
        using namespace keymonitor;
        constexpr auto modifiers = flagShift | flagControl | flagOption | flagCommand;
        return keys && (keys->currentFlags() & modifiers) != 0;
    };
    auto choice = chooseWaylandKeystrokes(connection, services.sleeps, std::move(held));
    if (choice.keystrokes) {
        compositionLog().info("keystrokes (Wayland windows): " + choice.keystrokes->facility() +
                              (choice.refused.empty() ? "" : " (" + choice.refused + ")"));
        services.waylandKeystrokes = choice.keystrokes;
    } else {
        compositionLog().info(
            "keystrokes (Wayland windows): none, the text waits on the Wayland clipboard for "
            "the user's own paste (" +
            choice.refused + ")");
    }
}

// Set once on the main thread before the model is built, read when it is.
SystemDialogPorts& installedDialogs() {
    static SystemDialogPorts dialogs;
    return dialogs;
}

} // namespace

void installSystemDialogs(SystemDialogPorts dialogs) {
    installedDialogs() = std::move(dialogs);
}

SystemUpdateServices makeSystemUpdateServices() {
    SystemUpdateServices services;
    services.feed = std::make_shared<SignedUpdateFeed>(std::make_shared<DeploymentFileBundleInfo>(),
                                                       std::make_shared<HttpTransport>());
    services.browser = std::make_shared<DesktopExternalBrowser>();
    return services;
}

std::shared_ptr<WindowPresentation> makeSystemWindowPresentation() {
    const auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (!application || QGuiApplication::platformName() != QLatin1String("xcb"))
        return nullptr;
    return std::make_shared<X11WindowPresentation>();
}

AppModelServices makeSystemAppModelServices() {
    AppModelServices services;
    const LinuxPermissionProbe::Options environment = LinuxPermissionProbe::Options::fromEnvironment();
    const DesktopSession& session = desktopSession();
    reportSession(session);

    auto bundle = std::make_shared<DeploymentFileBundleInfo>();
    services.bundle = bundle;

    auto loginItems = std::make_shared<XdgAutostartLoginItems>(QCoreApplication::applicationFilePath());
    report("login items", "XDG autostart entry", loginItems->probe());
    AppPreferences::Options preferenceOptions;
    preferenceOptions.deploymentBrokerURL = DeploymentConfiguration::brokerBaseURLString(*bundle);
    preferenceOptions.loginItems = loginItems;
    // Whisper gets about a fifth of the words wrong that PocketSphinx does on read speech and still
    // gives the text within a second of release, so it serves where its runtime is installed.
    const auto localRuntime = ParakeetRuntime::installedEnvironment();
    if (localRuntime && ParakeetRuntime::runsWhisper(*localRuntime))
        preferenceOptions.onDeviceSpeechModelID = "local.parakeet-mlx-0.6b-v2";
    services.preferences = std::make_shared<AppPreferences>(
        AppPreferences::openStore(AppPreferences::defaultFilePath()), std::move(preferenceOptions));

    services.secrets = chooseSecretStore(services.secretStoreKind);
    services.storeOptions.secretStore = services.secrets;

    auto recognizer = std::make_shared<PocketSphinxRecognizer>();
    const bool speechModelInstalled = recognizer->assetStatus("en-US") == RecognizerAssetStatus::installed;
    // The engine that writes the takes is named first, then the id stored for it.
    const std::string whisperID = "local.parakeet-mlx-0.6b-v2";
    const std::string pocketSphinx = SpeechProviderFactory::logLabel("apple.speech-transcriber");
    const bool whisperRuns = localRuntime && ParakeetRuntime::runsWhisper(*localRuntime);
    if (services.preferences->speechModelID() == whisperID && whisperRuns)
        compositionLog().info("on-device speech: " + SpeechProviderFactory::logLabel(whisperID) + "; " +
                              pocketSphinx + " serves where Whisper cannot");
    else if (services.preferences->speechModelID() == whisperID)
        compositionLog().info("on-device speech: " + pocketSphinx + ", as Whisper (stored id " + whisperID +
                              ") cannot run here");
    else
        compositionLog().info("on-device speech: " + pocketSphinx);
    compositionLog().info(speechModelInstalled ? "PocketSphinx: its US English model is installed"
                                               : "PocketSphinx: its US English model is not installed "
                                                 "(install pocketsphinx-en-us)");
    services.recognizer = recognizer;
    services.localRuntime = ParakeetRuntime::shared();
    compositionLog().info(ParakeetRuntime::describe(localRuntime));
    services.systemLanguageModel = std::make_shared<UnavailableSystemLanguageModel>();
    compositionLog().info(std::string("system language model: none (") +
                          UnavailableSystemLanguageModel::reason + ")");

    auto audio = std::make_shared<QtAudioInput>();
    report("audio input", "Qt Multimedia", audio->probe());
    services.audioInput = audio;

    LinuxPermissionProbe::Options probeOptions = environment;
    // What the input's own thread last learnt from the sound server: reading permissions never
    // waits for a server that has stopped answering.
    probeOptions.captureSourceListed = [audio] { return audio->listing().defaultName.has_value(); };
    probeOptions.speechModelInstalled = [recognizer] {
        return recognizer->assetStatus("en-US") == RecognizerAssetStatus::installed;
    };
    // A stored "no" is no answer here: the user may still be asked again.
    if (services.preferences->speechRecognitionConsent())
        probeOptions.storedSpeechConsent = true;
    probeOptions.persistSpeechConsent =
        [weak = std::weak_ptr<AppPreferences>(services.preferences)](bool agreed) {
            if (const auto preferences = weak.lock())
                preferences->setSpeechRecognitionConsent(agreed);
        };
    probeOptions.x11Session = session.x11;
    probeOptions.consentPrompt = installedDialogs().consentPrompt;
    compositionLog().info(probeOptions.consentPrompt ? "speech consent: asked in a dialog"
                                                     : "speech consent: no dialog installed, never asked");
    services.permissionProbe = std::make_shared<LinuxPermissionProbe>(std::move(probeOptions));

    // On a Wayland desktop the X11 facilities reach Xwayland's windows only. A Wayland window
    // gets its text through AT-SPI where its field takes writes; otherwise on the Wayland clipboard
    // where the compositor lets us set it (data-control: KWin, wlroots), pasted by keys where it
    // also lets us send them, else on the X11 clipboard, which some compositors (mutter) hand on
    // to Wayland windows, for the user's own paste.
    const std::string reach = session.wayland ? ", Xwayland windows only" : "";
    // The desktop entries say which programs are terminals, whatever they are called.
    auto windows = std::make_shared<X11WindowList>(makeSystemApplicationDirectory());
    report("window list", "X11 (EWMH)" + reach, windows->probe());
    services.windows = windows;
    auto own = std::make_shared<OwnKeystrokeWindow>();
    auto keystrokes = std::make_shared<XTestKeystrokes>(services.sleeps, own);
    report("keystrokes", session.wayland ? "XTest Ctrl+V into Xwayland windows only" : "XTest",
           keystrokes->probe());
    services.keystrokes = keystrokes;
    const auto keeper = ClipboardKeeperRoad::besideProgram();
    auto pasteboard = std::make_shared<X11Pasteboard>(keeper);
    report("pasteboard",
           std::string(session.wayland ? "X11 CLIPBOARD through Xwayland, for Xwayland windows"
                                       : "X11 CLIPBOARD") +
               (keeper.program.empty()
                    ? "; where no clipboard manager answers, the user's copy we serve ends with us "
                      "(no tolvane-clipboard-keeper beside the program)"
                    : "; where no clipboard manager answers, the user's copy we serve passes at "
                      "the quit to " +
                          keeper.program),
           pasteboard->probe());
    services.pasteboard = pasteboard;
    auto primary = std::make_shared<X11Pasteboard>(ClipboardKeeperRoad{}, PasteSelection::primary);
    report("primary selection",
           "X11 PRIMARY, pasted by Shift+Insert into programs whose keys paste only it (xterm); the user's "
           "selection is served to every other program meanwhile",
           primary->probe());
    if (primary->probe().available)
        services.primaryPasteboard = primary;
    services.pasteOnlyIntoX11Windows = session.wayland;
    // One connection to the compositor, and one follower of its active window, serve the key
    // monitor's attribution, the target and the Wayland clipboard and keys alike.
    std::shared_ptr<WaylandConnection> connection;
    bool waylandWindowsNamed = false;
    if (session.wayland) {
        connection = std::make_shared<WaylandConnection>();
        waylandWindowsNamed =
            followWaylandActiveWindow(services, std::make_shared<WaylandActiveWindow>(connection));
    }
    services.keyMonitor = chooseKeyMonitor(session, services.windows, own, waylandWindowsNamed);
    if (session.wayland)
        chooseWaylandRoad(services, connection);

    auto accessibility = std::make_shared<AtspiAccessibility>();
    report("accessibility", "AT-SPI 2", accessibility->probe());
    services.accessibility = accessibility;
    services.secureInput = std::make_shared<ActiveProgramSecureInput>(
        std::make_shared<AccessibilitySecureInputProbe>(accessibility), accessibility, services.windows);

    auto sleepWake = std::make_shared<LogindSleepWakeMonitor>();
    report("sleep and wake", "systemd-logind", sleepWake->probe());
    services.sleepWake = sleepWake;
    auto network = std::make_shared<QtNetworkPathMonitor>();
    report("network path", "QNetworkInformation", network->probe());
    services.network = network;

    // The recording pill's cues, made once at start so the first dictation does not wait.
    auto sound = std::make_shared<QtSoundOutput>();
    report("sound output", "Qt Multimedia", sound->probe());
    services.prepareCueSounds = [sound] { prepareCueSounds(*sound); };

    services.transport = std::make_shared<HttpTransport>();
    auto browser = std::make_shared<DesktopExternalBrowser>();
    report("browser", "the desktop's default browser", browser->probe());
    services.browser = browser;
    services.saveFileChooser = installedDialogs().saveFileChooser;
    report("save dialog", "the toolkit's file dialog",
           services.saveFileChooser ? Capability::yes()
                                    : Capability::no("no dialog installed; exports fail"));
    return services;
}

std::unique_ptr<AccessibilityStatusSwitch> makeSystemAccessibilitySwitch() {
    // The user's state folder: the desktop keeps the switch in the user's settings, across
    // logins and restarts, and so must the word that Tolvane turned it on.
    const char* state = std::getenv("XDG_STATE_HOME");
    const std::filesystem::path folder =
        state && *state ? std::filesystem::path(state)
                        : std::filesystem::path(QDir::homePath().toStdString()) / ".local/state";
    auto status = std::make_unique<AccessibilityStatusSwitch>(folder / "Tolvane" / "accessibility-switch-on");
    QObject::connect(
        status.get(), &AccessibilityStatusSwitch::settled, status.get(), [switcher = status.get()] {
            compositionLog().info("accessibility switch (org.a11y.Status IsEnabled): " + switcher->outcome());
        });
    status->turnOn();
    return status;
}

std::shared_ptr<RunningInstances> makeSystemRunningInstances() {
    auto instances = std::make_shared<LocalSocketRunningInstances>();
    report("running copies", "a lock and socket under $XDG_RUNTIME_DIR/tolvane", instances->probe());
    return instances;
}

std::unique_ptr<DesktopAppearance> makeSystemDesktopAppearance() {
    auto appearance = std::make_unique<XdgDesktopAppearance>();
    appearance->start();
    report("appearance", "the XDG Settings portal, else GNOME's settings", appearance->probe());
    return appearance;
}

std::shared_ptr<ApplicationDirectory> makeSystemApplicationDirectory() {
    return std::make_shared<XdgApplicationDirectory>(XdgApplicationDirectory::systemDataFolders(),
                                                     XdgApplicationDirectory::messagesLocale());
}

} // namespace tolvane
