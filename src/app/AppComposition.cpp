#include "app/AppComposition.h"

#include <cstdlib>
#include <string>

#include <QCoreApplication>
#include <QGuiApplication>

#include "app/AppPreferences.h"
#include "app/CueTones.h"
#include "base/Log.h"
#include "cloud/DeploymentConfiguration.h"
#include "cloud/HttpTransport.h"
#include "cloud/SignedUpdateFeed.h"
#include "platform/desktop/DesktopExternalBrowser.h"
#include "platform/linux/AccessibilitySecureInputProbe.h"
#include "platform/linux/AtspiAccessibility.h"
#include "platform/linux/DeploymentFileBundleInfo.h"
#include "platform/linux/EvdevKeyMonitor.h"
#include "platform/linux/FileSecretStore.h"
#include "platform/linux/LibsecretSecretStore.h"
#include "platform/linux/LinuxPermissionProbe.h"
#include "platform/linux/LocalSocketRunningInstances.h"
#include "platform/linux/LogindSleepWakeMonitor.h"
#include "platform/linux/OwnKeystrokeWindow.h"
#include "platform/linux/PocketSphinxRecognizer.h"
#include "platform/linux/QtAudioInput.h"
#include "platform/linux/QtNetworkPathMonitor.h"
#include "platform/linux/QtSoundOutput.h"
#include "platform/linux/UnavailableSystemLanguageModel.h"
#include "platform/linux/X11Pasteboard.h"
#include "platform/linux/X11WindowList.h"
#include "platform/linux/X11WindowPresentation.h"
#include "platform/linux/XInputKeyMonitor.h"
#include "platform/linux/XTestKeystrokes.h"
#include "platform/linux/XdgApplicationDirectory.h"
#include "platform/linux/XdgAutostartLoginItems.h"
#include "platform/linux/XdgDesktopAppearance.h"
#include "speech/ParakeetRuntime.h"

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

struct SessionKind {
    bool x11 = false;
    // Why X11 backends were refused; empty on X11.
    std::string notX11;
};

// X11 when the session says so (or says nothing while DISPLAY is set) and Qt itself runs on
// X11; a Wayland session reads keys through evdev, because Xwayland sees keys only while one of
// its own windows has the focus.
SessionKind sessionKind(const LinuxPermissionProbe::Options& environment) {
    const char* type = std::getenv("XDG_SESSION_TYPE");
    const std::string sessionType = type ? type : "";
    if (!environment.x11Session)
        return {false, sessionType.empty() ? "no X11 display is set" : "the session is " + sessionType};
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        const std::string platform = QGuiApplication::platformName().toStdString();
        if (platform.starts_with("wayland"))
            return {false, "Qt runs on " + platform};
    }
    return {true, {}};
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

std::shared_ptr<KeyMonitorPort> chooseKeyMonitor(const SessionKind& session,
                                                 std::shared_ptr<WindowListPort> windows,
                                                 std::shared_ptr<OwnKeystrokeWindow> own) {
    auto evdev = std::make_shared<EvdevKeyMonitor>();
    if (session.x11) {
        auto xinput = std::make_shared<XInputKeyMonitor>(std::move(windows), std::move(own));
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
    report("key monitor", "evdev (XInput2 refused: " + session.notX11 + ")", evdev->probe());
    return evdev;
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
    const SessionKind session = sessionKind(environment);

    auto bundle = std::make_shared<DeploymentFileBundleInfo>();
    services.bundle = bundle;

    auto loginItems = std::make_shared<XdgAutostartLoginItems>(QCoreApplication::applicationFilePath());
    report("login items", "XDG autostart entry", loginItems->probe());
    AppPreferences::Options preferenceOptions;
    preferenceOptions.deploymentBrokerURL = DeploymentConfiguration::brokerBaseURLString(*bundle);
    preferenceOptions.loginItems = loginItems;
    // Whisper gets a tenth of the words wrong that PocketSphinx does on read speech and still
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
    compositionLog().info(speechModelInstalled ? "on-device speech: PocketSphinx with its US English model"
                                               : "on-device speech: PocketSphinx, whose US English model is "
                                                 "not installed (install pocketsphinx-en-us)");
    services.recognizer = recognizer;
    services.localRuntime = ParakeetRuntime::shared();
    compositionLog().info(ParakeetRuntime::describe(localRuntime));
    services.systemLanguageModel = std::make_shared<UnavailableSystemLanguageModel>();
    compositionLog().info(std::string("system language model: none (") +
                          UnavailableSystemLanguageModel::reason + ")");

    LinuxPermissionProbe::Options probeOptions = environment;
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

    auto windows = std::make_shared<X11WindowList>();
    report("window list", "X11 (EWMH)", windows->probe());
    services.windows = windows;
    auto own = std::make_shared<OwnKeystrokeWindow>();
    auto keystrokes = std::make_shared<XTestKeystrokes>(services.sleeps, own);
    report("keystrokes", "XTest", keystrokes->probe());
    services.keystrokes = keystrokes;
    auto pasteboard = std::make_shared<X11Pasteboard>();
    report("pasteboard", "X11 CLIPBOARD", pasteboard->probe());
    services.pasteboard = pasteboard;
    services.pasteOnlyIntoX11Windows = !session.x11;
    services.keyMonitor = chooseKeyMonitor(session, windows, own);

    auto accessibility = std::make_shared<AtspiAccessibility>();
    report("accessibility", "AT-SPI 2", accessibility->probe());
    services.accessibility = accessibility;
    services.secureInput = std::make_shared<AccessibilitySecureInputProbe>(accessibility);

    auto audio = std::make_shared<QtAudioInput>();
    report("audio input", "Qt Multimedia", audio->probe());
    services.audioInput = audio;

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
