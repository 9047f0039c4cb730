/*
 * Answers whether the microphone, accessibility, keyboard watching and speech recognition are
 * usable on this machine, and offers what can be done when one is not. Each read looks at the live
 * system or at a callback from Options and returns a state with a reason worded for the user. Only
 * speech consent is state of its own: an atomic that requests and recorded use change and that
 * reads turn into text. Accessibility reads and requests block on the session bus, up to a timeout
 * for each call.
 */
#include "platform/linux/LinuxPermissionProbe.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <linux/input.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <QAudioDevice>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QMediaDevices>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>

#include "base/Log.h"
#include "platform/linux/InputGroupAdvice.h"

namespace tolvane {

namespace {
const QString a11yService = QStringLiteral("org.a11y.Bus");
const QString a11yPath = QStringLiteral("/org/a11y/bus");
constexpr int busTimeoutMs = 1500;

PermissionReading granted() {
    return {PermissionState::granted, {}};
}
PermissionReading denied(std::string reason) {
    return {PermissionState::denied, std::move(reason)};
}

// Blocks the calling thread for at most busTimeoutMs. A timeout or a missing service comes back as
// an error message, so callers check for ReplyMessage before they use the arguments.
QDBusMessage callA11y(const QString& interface, const QString& method, const QVariantList& arguments) {
    QDBusMessage call = QDBusMessage::createMethodCall(a11yService, a11yPath, interface, method);
    call.setArguments(arguments);
    return QDBusConnection::sessionBus().call(call, QDBus::Block, busTimeoutMs);
}

// The kernel fills the key bitmap as an array of unsigned long. With 64-bit words KEY_Z (44) is
// bit 44 of word 0; with 32-bit words it is bit 12 of word 1. A bit past the end reads as not set.
bool testBit(const std::vector<unsigned long>& bits, unsigned bit) {
    constexpr unsigned perWord = sizeof(unsigned long) * 8;
    return bit / perWord < bits.size() && (bits[bit / perWord] >> (bit % perWord)) & 1UL;
}

// A keyboard in the sense of the shortcut monitor: it reports letter keys and Control.
bool isKeyboard(int fd) {
    // Rounds up to whole words: KEY_MAX is 767, so 64-bit words give 831 / 64 = 12 of them, which
    // is exactly 768 bits.
    std::vector<unsigned long> keys((KEY_MAX + 1 + sizeof(unsigned long) * 8 - 1) /
                                    (sizeof(unsigned long) * 8));
    // The ioctl fails on anything that is not an event device, which then counts as no keyboard.
    if (::ioctl(fd, EVIOCGBIT(EV_KEY, static_cast<int>(keys.size() * sizeof(unsigned long))), keys.data()) <
        0)
        return false;
    return testBit(keys, KEY_A) && testBit(keys, KEY_Z) && testBit(keys, KEY_LEFTCTRL);
}

// The command, then what it gives away.
const std::string inputGroupAdvice = std::string(kJoinInputGroupAdvice) + ". " + kInputGroupWarning;

// Whose settings application opens which page, per desktop.
struct SettingsPage {
    QString program;
    QStringList arguments;
};

std::optional<SettingsPage> settingsPage(const std::string& desktop, PermissionKind kind) {
    // XDG_CURRENT_DESKTOP may be a colon-separated list such as "ubuntu:GNOME", so the lowercased
    // text is searched for a name and not compared whole.
    const QString name = QString::fromStdString(desktop).toLower();
    const bool gnome = name.contains(QLatin1String("gnome")) || name.contains(QLatin1String("unity"));
    const bool kde = name.contains(QLatin1String("kde"));
    switch (kind) {
    case PermissionKind::microphone:
        if (gnome)
            return SettingsPage{QStringLiteral("gnome-control-center"), {QStringLiteral("sound")}};
        if (kde)
            return SettingsPage{QStringLiteral("systemsettings"), {QStringLiteral("kcm_pulseaudio")}};
        return std::nullopt;
    case PermissionKind::accessibility:
        if (gnome)
            return SettingsPage{QStringLiteral("gnome-control-center"), {QStringLiteral("universal-access")}};
        if (kde)
            return SettingsPage{QStringLiteral("systemsettings"), {QStringLiteral("kcm_access")}};
        return std::nullopt;
    case PermissionKind::inputMonitoring:
    case PermissionKind::speechRecognition:
        // No desktop has a page for either: the remedy is a group membership or a package.
        break;
    }
    return std::nullopt;
}
} // namespace

// Turns the optional stored answer into the atomic's numbers: true gives 1, false gives 0 and no
// answer gives -1.
LinuxPermissionProbe::LinuxPermissionProbe(Options options)
    : options_(std::move(options)),
      speechConsent_(options_.storedSpeechConsent ? (*options_.storedSpeechConsent ? 1 : 0) : -1) {}

LinuxPermissionProbe::Options LinuxPermissionProbe::Options::fromEnvironment() {
    auto variable = [](const char* name) {
        const char* value = std::getenv(name);
        return std::string(value ? value : "");
    };
    Options options;
    const std::string session = variable("XDG_SESSION_TYPE");
    // An unset variable and an empty one are treated alike. With DISPLAY set to ":0", an empty
    // session type gives true, while "wayland" or "tty" gives false.
    options.x11Session = session == "x11" || (session.empty() && !variable("DISPLAY").empty());
    options.currentDesktop = variable("XDG_CURRENT_DESKTOP");
    return options;
}

bool LinuxPermissionProbe::defaultCaptureSourceListed() {
    return !QMediaDevices::defaultAudioInput().isNull();
}

PermissionReadings LinuxPermissionProbe::currentStates() {
    // The values are positional, so their order has to follow the members of PermissionReadings.
    return {readMicrophone(), readAccessibility(), readInputMonitoring(), readSpeechRecognition()};
}

PermissionReading LinuxPermissionProbe::readMicrophone() const {
    // Without a callback the microphone reads as denied.
    if (options_.captureSourceListed && options_.captureSourceListed())
        return granted();
    return denied("No microphone is listed. Connect one, or choose an input device in your sound settings, "
                  "and check that PipeWire or PulseAudio runs.");
}

PermissionReading LinuxPermissionProbe::readAccessibility() const {
    // Asks for the bus address before the switch, because the two failures have different
    // remedies: a package to install here, a setting to turn on below.
    const QDBusMessage address = callA11y(QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress"), {});
    if (address.type() != QDBusMessage::ReplyMessage || address.arguments().isEmpty() ||
        address.arguments().constFirst().toString().isEmpty())
        return denied("The accessibility bus does not answer, so Tolvane cannot read or type into other "
                      "applications. Install at-spi2-core, then log out and back in.");
    const QDBusMessage enabled =
        callA11y(QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"),
                 {QStringLiteral("org.a11y.Status"), QStringLiteral("IsEnabled")});
    // Properties.Get wraps its result in a D-Bus variant, which has to be unwrapped before toBool.
    // A failed call counts as turned off.
    const bool on = enabled.type() == QDBusMessage::ReplyMessage && !enabled.arguments().isEmpty() &&
                    qvariant_cast<QDBusVariant>(enabled.arguments().constFirst()).variant().toBool();
    if (!on)
        return denied("Assistive technologies are turned off. Click Allow, or turn them on in your desktop's "
                      "accessibility settings.");
    return granted();
}

PermissionReading LinuxPermissionProbe::readInputMonitoring() const {
    if (options_.x11Session) {
        // On X11 a granted XInput2 reading settles the matter. Otherwise its reason is dropped and
        // the evdev reading decides, both the state and the text the user sees.
        PermissionReading x = readXInput2();
        if (x.state == PermissionState::granted)
            return x;
    }
    return readEvdevKeyboards(options_.inputDeviceFolder);
}

PermissionReading LinuxPermissionProbe::readEvdevKeyboards(const std::filesystem::path& folder) {
    bool refused = false;
    std::error_code error;
    // With the error code passed in, a folder that cannot be opened gives an empty loop and ends
    // in the "No keyboard" reason.
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        const std::string name = entry.path().filename().string();
        // Keeps names that start with "event", such as event3; mouse0 or js0 are passed over.
        if (name.rfind("event", 0) != 0)
            continue;
        const int fd = ::open(entry.path().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            // What a refused device is cannot be known without opening it, so the refusal is only
            // remembered. One readable keyboard later in the folder still grants; the flag just
            // picks the reason when there is none.
            refused = refused || errno == EACCES || errno == EPERM;
            continue;
        }
        const bool keyboard = isKeyboard(fd);
        ::close(fd);
        if (keyboard)
            return granted();
    }
    if (refused)
        return denied("Tolvane may not read the keyboard in this session. To let it, " + inputGroupAdvice);
    return denied("No keyboard was found that Tolvane can read. Connect one; if one is connected, " +
                  inputGroupAdvice);
}

PermissionReading LinuxPermissionProbe::readSpeechRecognition() const {
    // The model comes before consent: without it an earlier agreement is of no use, and the reason
    // names the package to install.
    if (!options_.speechModelInstalled || !options_.speechModelInstalled())
        return denied("The on-device speech model is not installed. Install the pocketsphinx-en-us package.");
    switch (speechConsent_.load()) {
    case 1:
        return granted();
    case 0:
        // Not denied: only a request asks again, and callers do not request what is denied
        // (they send the user to the settings, which for our own question do not exist).
        return {PermissionState::notDetermined,
                "You declined on-device speech recognition. Click Allow to be asked again."};
    case consentAsking:
        return {PermissionState::notDetermined, "Tolvane is asking whether it may recognize speech on this "
                                                "computer: answer its question to go on."};
    default:
        return {PermissionState::notDetermined, "Tolvane has not asked yet whether it may recognize speech "
                                                "on this computer."};
    }
}

QCoro::Task<void> LinuxPermissionProbe::requestMicrophone() {
    // Nothing to ask on Linux: whether a source is listed is all there is.
    co_return;
}

void LinuxPermissionProbe::requestAccessibility() {
    // Set takes the new value wrapped in a variant, hence the QDBusVariant inside the QVariant. A
    // failure is only logged; callers learn the outcome from the next currentStates.
    const QDBusMessage reply =
        callA11y(QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Set"),
                 {QStringLiteral("org.a11y.Status"), QStringLiteral("IsEnabled"),
                  QVariant::fromValue(QDBusVariant(true))});
    if (reply.type() != QDBusMessage::ReplyMessage)
        Logger("permissions")
            .error("Could not turn on assistive technologies: " + reply.errorMessage().toStdString());
}

void LinuxPermissionProbe::requestInputMonitoring() {
    // No prompt exists: the remedy is the input group, which manualInstructions explains.
}

QCoro::Task<void> LinuxPermissionProbe::requestSpeechRecognition() {
    // Without a prompt or an installed model nothing is asked, and the consent stays as it was.
    if (!options_.consentPrompt || !options_.speechModelInstalled || !options_.speechModelInstalled())
        co_return;
    // The local copy keeps the prompt alive while the coroutine is suspended. The probe itself
    // must also outlive the wait, because its members are used afterwards.
    const std::shared_ptr<ConsentPrompt> prompt = options_.consentPrompt;
    // While the question is open, what the step says is that it is asked, not that it is not.
    const int before = speechConsent_.exchange(consentAsking);
    bool agreed = false;
    try {
        agreed = co_await prompt->askSpeechRecognitionConsent();
    } catch (...) {
        // A prompt that throws gave no answer, so the earlier state returns and nothing is
        // persisted. Otherwise the reading would stay at "is asking".
        speechConsent_.store(before);
        throw;
    }
    speechConsent_.store(agreed ? 1 : 0);
    if (options_.persistSpeechConsent)
        options_.persistSpeechConsent(agreed);
}

bool LinuxPermissionProbe::noteSpeechRecognitionUsed() {
    // Use counts as agreement. The exchange hands back the old value, so of several calls at once
    // only one sees the change, persists it and returns true.
    if (speechConsent_.exchange(1) == 1)
        return false;
    if (options_.persistSpeechConsent)
        options_.persistSpeechConsent(true);
    return true;
}

bool LinuxPermissionProbe::openSettings(PermissionKind kind) {
    const auto page = settingsPage(options_.currentDesktop, kind);
    if (!page)
        return false;
    // Looked up first so that a desktop without its settings application gives false. True means
    // that the program was started, not that the page was shown.
    const QString program = QStandardPaths::findExecutable(page->program);
    if (program.isEmpty())
        return false;
    return QProcess::startDetached(program, page->arguments);
}

std::string LinuxPermissionProbe::manualInstructions(PermissionKind kind) const {
    switch (kind) {
    case PermissionKind::microphone:
        return "Open Settings → Sound and choose your microphone as the input device.";
    case PermissionKind::accessibility:
        return "Open Settings → Accessibility and turn on assistive technologies; applications started before "
               "that show their fields only after a restart.";
    case PermissionKind::inputMonitoring:
        return "To let Tolvane see your shortcut keys, " + inputGroupAdvice;
    case PermissionKind::speechRecognition:
        break;
    }
    // Only advice that applies to what is installed: the package once, the question after.
    if (options_.speechModelInstalled && options_.speechModelInstalled())
        return "Click Allow, then choose Allow when Tolvane asks whether it may recognize speech on this "
               "computer.";
    return "Install the pocketsphinx-en-us package, then click Allow and let Tolvane recognize speech on "
           "this computer.";
}

} // namespace tolvane
