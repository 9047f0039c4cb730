/*
 * Works out whether the desktop asks for a dark style, high contrast and reduced motion, and
 * reports later changes. start() reads three sources once, blocking: the environment, the settings
 * portal over D-Bus, and the gsettings program for whatever the portal left open. Each source
 * keeps its own set of values in sources_, and resolve() merges them into current_. Afterwards
 * portal signals and the output of gsettings monitor processes update their own set and go through
 * publish(), which emits a change only when the merged result differs.
 */
#include "platform/linux/desktop/XdgDesktopAppearance.h"

#include "platform/linux/ChildProcesses.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVariant>
#include <QProcess>

#include "base/Log.h"

namespace tolvane {

namespace {

const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString settingsInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString appearanceNamespace = QStringLiteral("org.freedesktop.appearance");
const QString gnomeInterface = QStringLiteral("org.gnome.desktop.interface");
const QString gnomeAccessibility = QStringLiteral("org.gnome.desktop.a11y.interface");
// Bounds each blocking wait by itself. The waits add up, as start() can make several in a row.
constexpr int callTimeoutMs = 2000;

using SettingsTable = QMap<QString, QVariantMap>;

Logger& log() {
    static Logger logger("appearance");
    return logger;
}

// Settings values arrive wrapped once or (from older portals) twice in a variant.
QVariant unwrapped(QVariant value) {
    for (int depth = 0; depth < 4 && value.metaType() == QMetaType::fromType<QDBusVariant>(); ++depth)
        value = value.value<QDBusVariant>().variant();
    return value;
}

std::optional<unsigned> asUnsigned(const QVariant& value) {
    bool ok = false;
    const unsigned number = value.toUInt(&ok);
    if (!ok)
        return std::nullopt;
    return number;
}

// Strict about the type, because QVariant::toBool() would also turn numbers and strings into an
// answer.
std::optional<bool> asBool(const QVariant& value) {
    if (value.metaType() != QMetaType::fromType<bool>())
        return std::nullopt;
    return value.toBool();
}

std::string trimmed(std::string_view text) {
    const auto begin = text.find_first_not_of(" \t\r\n");
    if (begin == std::string_view::npos)
        return {};
    const auto end = text.find_last_not_of(" \t\r\n");
    return std::string(text.substr(begin, end - begin + 1));
}

std::optional<bool> printedBool(std::string_view printed) {
    const std::string value = trimmed(printed);
    if (value == "true")
        return true;
    if (value == "false")
        return false;
    return std::nullopt;
}

} // namespace

namespace appearance_readings {

// Returns whether the value was understood. An unknown key, a wrong type or a number out of range
// leaves `into` untouched, so at the first reading the field stays unset and start() asks GNOME
// for it. Of the colour schemes, 1 gives dark, while 0 and 2 give light.
bool applyPortalSetting(AppearanceOverrides& into, const QString& nameSpace, const QString& key,
                        const QVariant& raw) {
    const QVariant value = unwrapped(raw);
    if (nameSpace == appearanceNamespace) {
        if (key == QLatin1String("color-scheme")) {
            const auto scheme = asUnsigned(value);
            if (!scheme || *scheme > 2)
                return false;
            // "No preference" is the desktop's answer, and its default look is light.
            into.dark = *scheme == 1;
            return true;
        }
        if (key == QLatin1String("contrast")) {
            const auto contrast = asUnsigned(value);
            if (!contrast || *contrast > 1)
                return false;
            into.highContrast = *contrast == 1;
            return true;
        }
        if (key == QLatin1String("reduced-motion")) {
            const auto reduced = asUnsigned(value);
            if (!reduced || *reduced > 1)
                return false;
            into.reduceMotion = *reduced == 1;
            return true;
        }
        return false;
    }
    if (nameSpace == gnomeInterface && key == QLatin1String("enable-animations")) {
        const auto enabled = asBool(value);
        if (!enabled)
            return false;
        // The setting says the opposite of the field: animations off means reduced motion.
        into.reduceMotion = !*enabled;
        return true;
    }
    return false;
}

// Reads what gsettings prints, where a string keeps its single quotes, so the comparison includes
// them: 'prefer-dark' matches, the bare word does not. As with portal values, an unusable reading
// returns false and changes nothing.
bool applyGnomeSetting(AppearanceOverrides& into, std::string_view key, std::string_view printed) {
    if (key == "color-scheme") {
        const std::string value = trimmed(printed);
        if (value == "'prefer-dark'")
            into.dark = true;
        else if (value == "'default'" || value == "'prefer-light'")
            into.dark = false;
        else
            return false;
        return true;
    }
    if (key == "high-contrast" || key == "enable-animations") {
        const auto value = printedBool(printed);
        if (!value)
            return false;
        if (key == "high-contrast")
            into.highContrast = *value;
        else
            into.reduceMotion = !*value;
        return true;
    }
    return false;
}

// Splits at the first colon: the line color-scheme: 'prefer-dark' gives the key color-scheme and
// the value 'prefer-dark', both trimmed. A line without a colon or with a blank key gives none.
std::optional<std::pair<std::string, std::string>> parseMonitorLine(std::string_view line) {
    const auto colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0)
        return std::nullopt;
    std::string key = trimmed(line.substr(0, colon));
    if (key.empty())
        return std::nullopt;
    return std::pair{std::move(key), trimmed(line.substr(colon + 1))};
}

} // namespace appearance_readings

// One gsettings monitor process and the bytes of a line that has not ended yet. Held by pointer in
// monitors_, so the address captured by the output handler stays valid when the vector grows.
struct XdgDesktopAppearance::Monitor {
    std::unique_ptr<QProcess> process;
    QByteArray pending;
};

XdgDesktopAppearance::XdgDesktopAppearance(QObject* parent) : XdgDesktopAppearance(Options{}, parent) {}

XdgDesktopAppearance::XdgDesktopAppearance(Options options, QObject* parent)
    : DesktopAppearance(parent), options_(std::move(options)) {
    qDBusRegisterMetaType<SettingsTable>();
    // The change slot is found by its signature's type names, which resolve only once the
    // variant type is registered; nothing else may have registered it this early.
    qRegisterMetaType<QDBusVariant>();
}

XdgDesktopAppearance::~XdgDesktopAppearance() {
    for (auto& monitor : monitors_) {
        // Disconnected first, since killing and waiting can still emit signals, and their handlers
        // belong to an object that is being destroyed.
        monitor->process->disconnect(this);
        monitor->process->kill();
        monitor->process->waitForFinished(callTimeoutMs);
    }
}

// Later calls do nothing. The portal has to be read before GNOME, because its unset fields decide
// which gsettings keys are read and which schemas are monitored. The first result goes into
// current_ without a signal.
void XdgDesktopAppearance::start() {
    if (started_)
        return;
    started_ = true;

    std::vector<std::string> rejected;
    sources_.overrides = readAppearanceOverrides(options_.environment, &rejected);
    for (const auto& entry : rejected)
        log().error("Ignoring " + entry + ": it is not one of the values this setting accepts");

    portalAnswered_ = readPortal();

    // GNOME's settings fill in whatever the portal left open.
    if (!sources_.portal.dark)
        readGnome(gnomeInterface, QStringLiteral("color-scheme"));
    if (!sources_.portal.reduceMotion)
        readGnome(gnomeInterface, QStringLiteral("enable-animations"));
    if (!sources_.portal.highContrast)
        readGnome(gnomeAccessibility, QStringLiteral("high-contrast"));
    // Monitors start only if at least one gsettings key was read. One monitor on the interface
    // schema covers both colour scheme and animations; high contrast lives in a schema of its own.
    if (gnomeAnswered_) {
        if (!sources_.portal.dark || !sources_.portal.reduceMotion)
            monitorGnome(gnomeInterface);
        if (!sources_.portal.highContrast)
            monitorGnome(gnomeAccessibility);
    }

    if (!portalAnswered_ && !gnomeAnswered_)
        log().error(probe().reason);
    current_ = sources_.resolve();
}

Capability XdgDesktopAppearance::probe() const {
    if (portalAnswered_ || gnomeAnswered_)
        return Capability::yes();
    return Capability::no(
        "Neither the desktop's settings portal (xdg-desktop-portal) nor GNOME's settings answer, so "
        "Tolvane cannot follow the light or dark style. It stays light; set TOLVANE_COLOR_SCHEME=dark "
        "to choose the dark style.");
}

// Returns whether the portal gave at least one usable value. The subscription stays in place even
// when the reading fails.
bool XdgDesktopAppearance::readPortal() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return false;
    // Subscribed before reading, so a change between the two is not lost. The match names no
    // sender, so no owner lookup runs in the background; the slot checks the sender itself.
    if (!bus.connect(QString(), portalPath, settingsInterface, QStringLiteral("SettingChanged"), this,
                     SLOT(portalSettingChanged(QString, QString, QDBusVariant))))
        log().error("Cannot follow the settings portal's changes: " + bus.lastError().message().toStdString());

    QDBusMessage call = QDBusMessage::createMethodCall(portalService, portalPath, settingsInterface,
                                                       QStringLiteral("ReadAll"));
    call << QStringList{appearanceNamespace, gnomeInterface};
    const QDBusMessage reply = bus.call(call, QDBus::Block, callTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        if (reply.errorName() != QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown"))
            log().info("The settings portal did not answer: " + reply.errorMessage().toStdString());
        return false;
    }
    // The reply carries the sender's unique bus name, as signals do, so portalSettingChanged() can
    // compare the two; the well-known name used for the call would not match.
    portalOwner_ = reply.service();
    const auto table = qdbus_cast<SettingsTable>(reply.arguments().constFirst());
    bool answered = false;
    // GNOME's namespace first, so the freedesktop reduced-motion, the more direct answer, wins.
    for (const QString& nameSpace : {gnomeInterface, appearanceNamespace}) {
        const QVariantMap values = table.value(nameSpace);
        // The |= still calls the function after an earlier success, so each value is applied,
        // which a short-circuiting || would not do.
        for (auto entry = values.cbegin(); entry != values.cend(); ++entry)
            answered |= appearance_readings::applyPortalSetting(sources_.portal, nameSpace, entry.key(),
                                                                entry.value());
    }
    // Lets later signals keep the same precedence: without it, a change of GNOME's animations
    // would overwrite the freedesktop value in the same field.
    portalHasReducedMotion_ = table.value(appearanceNamespace).contains(QStringLiteral("reduced-motion"));
    return answered;
}

// Runs gsettings once and stores the value straight into sources_.gnome without publishing, since
// start() resolves afterwards. A program that is missing, too slow or exits with an error counts
// as no answer.
bool XdgDesktopAppearance::readGnome(const QString& schema, const QString& key) {
    QProcess process;
    process.start(options_.gsettingsProgram, {QStringLiteral("get"), schema, key});
    if (!process.waitForFinished(callTimeoutMs)) {
        process.kill();
        process.waitForFinished(callTimeoutMs);
        return false;
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return false;
    const QByteArray printed = process.readAllStandardOutput();
    const bool answered = appearance_readings::applyGnomeSetting(
        sources_.gnome, key.toStdString(), std::string_view(printed.constData(), static_cast<std::size_t>(printed.size())));
    gnomeAnswered_ |= answered;
    return answered;
}

void XdgDesktopAppearance::monitorGnome(const QString& schema) {
    auto monitor = std::make_unique<Monitor>();
    monitor->process = std::make_unique<QProcess>();
    Monitor* raw = monitor.get();
    // Both handlers are connected before the process starts, so a failure to start is logged too.
    connect(raw->process.get(), &QProcess::readyReadStandardOutput, this, [this, raw] { readMonitorOutput(*raw); });
    connect(raw->process.get(), &QProcess::errorOccurred, this, [schema](QProcess::ProcessError) {
        log().info("Stopped following " + schema.toStdString() + ": gsettings monitor ended");
    });
    endsWithThisProgram(*raw->process);
    raw->process->start(options_.gsettingsProgram, {QStringLiteral("monitor"), schema});
    monitors_.push_back(std::move(monitor));
}

// Output arrives in pieces that need not end at a line break: color-sch, followed by eme:
// 'prefer-dark' and a line break, is joined in `pending` and handled on the second call. One call
// can also bring several lines, each applied and published in turn.
void XdgDesktopAppearance::readMonitorOutput(Monitor& monitor) {
    monitor.pending += monitor.process->readAllStandardOutput();
    // A single setting's line is short; anything longer is not ours to keep.
    if (monitor.pending.size() > 64 * 1024)
        monitor.pending.clear();
    qsizetype newline = 0;
    while ((newline = monitor.pending.indexOf('\n')) >= 0) {
        const QByteArray line = monitor.pending.left(newline);
        monitor.pending.remove(0, newline + 1);
        const auto entry = appearance_readings::parseMonitorLine(
            std::string_view(line.constData(), static_cast<std::size_t>(line.size())));
        if (!entry)
            continue;
        // Keys the portal answers stay the portal's.
        AppearanceOverrides reading = sources_.gnome;
        if (!appearance_readings::applyGnomeSetting(reading, entry->first, entry->second))
            continue;
        sources_.gnome = reading;
        publish();
    }
}

void XdgDesktopAppearance::portalSettingChanged(const QString& nameSpace, const QString& key,
                                                const QDBusVariant& value) {
    // Only the portal that answered the first reading speaks for the desktop.
    if (!calledFromDBus() || (!portalOwner_.isEmpty() && message().service() != portalOwner_))
        return;
    // While the portal gives the freedesktop reduced-motion, GNOME's animations do not count.
    if (nameSpace == gnomeInterface && portalHasReducedMotion_)
        return;
    AppearanceOverrides reading = sources_.portal;
    if (!appearance_readings::applyPortalSetting(reading, nameSpace, key, value.variant()))
        return;
    // The key may arrive for the first time after an initial reading that lacked it; from then on
    // GNOME's animation signals are ignored.
    if (nameSpace == appearanceNamespace && key == QLatin1String("reduced-motion"))
        portalHasReducedMotion_ = true;
    sources_.portal = reading;
    publish();
}

// A portal signal and a monitor line can report the same switch, and comparing the merged results
// keeps the second from emitting again. current_ is set before the signal, so code that runs in
// response already finds the new value there.
void XdgDesktopAppearance::publish() {
    const AppearanceSettings next = sources_.resolve();
    if (next == current_)
        return;
    current_ = next;
    emit changed(current_);
}

} // namespace tolvane
