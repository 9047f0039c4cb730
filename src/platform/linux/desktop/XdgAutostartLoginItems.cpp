/*
 * Turns starting at login on and off by writing or deleting one desktop file in the user's
 * autostart folder. Registering first runs probe() and throws its reason when the program path
 * cannot be used, then escapes the path into the Exec line and replaces the file as a whole. The
 * class keeps no on/off state of its own; the file on disk is the record.
 */
#include "platform/linux/desktop/XdgAutostartLoginItems.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace tolvane {

namespace {

QString configHomeFromEnvironment() {
    // The base directory rules ignore a relative $XDG_CONFIG_HOME.
    const QString fromEnvironment = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (!fromEnvironment.isEmpty() && QDir::isAbsolutePath(fromEnvironment))
        return fromEnvironment;
    return QDir::homePath() + QStringLiteral("/.config");
}

bool hasControlCharacter(const QString& text) {
    for (const QChar c : text)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return true;
    return false;
}

} // namespace

XdgAutostartLoginItems::XdgAutostartLoginItems(QString executable, QString configHome)
    : executable_(std::move(executable)),
      configHome_(configHome.isEmpty() ? configHomeFromEnvironment() : std::move(configHome)) {}

QString XdgAutostartLoginItems::entryPath() const {
    return configHome_ + QStringLiteral("/autostart/tolvane.desktop");
}

// The backslash doubling must come last, because it also doubles the backslashes that quoting has
// just added: /opt/a$b becomes "/opt/a\$b" after quoting and "/opt/a\\$b" in the file, and a
// backslash in the path ends up as four.
QString XdgAutostartLoginItems::execValue(const QString& executable) {
    // The command line quotes the whole path, so spaces and shell characters stay part of it;
    // inside the quotes only these four need a backslash.
    QString quoted;
    for (const QChar c : executable) {
        if (c == u'\\' || c == u'"' || c == u'`' || c == u'$')
            quoted += u'\\';
        quoted += c;
    }
    QString commandLine = u'"' + quoted + u'"';
    commandLine.replace(u'%', QStringLiteral("%%"));
    // The Exec key is a string value, whose own escaping is undone before the command line
    // is read.
    commandLine.replace(u'\\', QStringLiteral("\\\\"));
    return commandLine;
}

Capability XdgAutostartLoginItems::probe() {
    if (executable_.isEmpty() || !QDir::isAbsolutePath(executable_))
        return Capability::no(
            "Tolvane cannot tell where its own program file is, so it cannot start at login.");
    // A line feed in the path, for instance, would end the Exec line early.
    if (hasControlCharacter(executable_))
        return Capability::no("Tolvane's program path contains a control character, which an autostart entry "
                              "cannot hold.");
    return Capability::yes();
}

void XdgAutostartLoginItems::registerMainApplication() {
    if (const Capability capability = probe(); !capability.available)
        throw LoginItemError(capability.reason);
    const QString folder = QFileInfo(entryPath()).absolutePath();
    if (!QDir().mkpath(folder))
        throw LoginItemError("The folder " + folder.toStdString() + " could not be created.");

    const QString entry = QStringLiteral("[Desktop Entry]\n"
                                         "Type=Application\n"
                                         "Name=Tolvane\n"
                                         "Exec=%1\n"
                                         "Terminal=false\n"
                                         "X-GNOME-Autostart-enabled=true\n")
                              .arg(execValue(executable_));
    // QSaveFile writes to a temporary file and commit() renames it into place, so a failure on the
    // way leaves an earlier entry as it was.
    QSaveFile file(entryPath());
    if (!file.open(QIODevice::WriteOnly) || file.write(entry.toUtf8()) < 0 || !file.commit())
        throw LoginItemError("The autostart entry could not be written: " + file.errorString().toStdString());
}

void XdgAutostartLoginItems::unregisterMainApplication() {
    QFile file(entryPath());
    // exists() follows links and is false for a dangling one, so the link test is what lets such
    // an entry be removed. With neither a file nor a link there is nothing to do, and a second
    // call is no error.
    if (!QFileInfo::exists(entryPath()) && !QFileInfo(entryPath()).isSymLink())
        return;
    if (!file.remove())
        throw LoginItemError("The autostart entry could not be removed: " + file.errorString().toStdString());
}

} // namespace tolvane
