/*
 * Builds an in-memory index of installed applications from .desktop files and answers lookups by
 * desktop-file ID, window class or program name. The first lookup scans the folders in order of
 * precedence, and later ones reuse the result until the watcher reports a changed directory. That
 * report only sets a flag, so the next lookup pays for the new scan. Each scan refills all three
 * maps together, which keeps every ID in the two secondary maps a key of the main one.
 */
#include "platform/linux/desktop/XdgApplicationDirectory.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include "base/Text.h"
#include "platform/linux/desktop/DesktopEntry.h"

namespace tolvane {

namespace {

QString applicationsFolder(const QString& dataFolder) {
    return dataFolder + QStringLiteral("/applications");
}

// Asks for one byte more than the limit, 65537, so that a file of exactly 65536 bytes is told
// apart from a longer one and kept whole. A file that cannot be opened gives no value, while an
// overlong one without a line break gives an empty string.
std::optional<std::string> readEntryBytes(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QByteArray bytes = file.read(static_cast<qint64>(desktopEntryReadLimit) + 1);
    if (bytes.size() > static_cast<qsizetype>(desktopEntryReadLimit)) {
        // Cut at the last whole line: half a value would be read as the whole of it.
        bytes.truncate(static_cast<qsizetype>(desktopEntryReadLimit));
        const qsizetype lastBreak = bytes.lastIndexOf('\n');
        bytes.truncate(lastBreak < 0 ? 0 : lastBreak);
    }
    return bytes.toStdString();
}

} // namespace

XdgApplicationDirectory::XdgApplicationDirectory(QStringList dataFolders, std::string locale, QObject* parent)
    : QObject(parent), dataFolders_(std::move(dataFolders)), locale_(std::move(locale)) {
    const auto markStale = [this] { stale_ = true; };
    connect(&watcher_, &QFileSystemWatcher::directoryChanged, this, markStale);
}

QStringList XdgApplicationDirectory::systemDataFolders() {
    // The base directory rules ignore relative paths in these variables.
    QStringList folders;
    const QString home = qEnvironmentVariable("XDG_DATA_HOME");
    // An unset, empty or relative value fails the absolute-path test, so each falls back to the
    // folder under the home directory.
    folders << (QDir::isAbsolutePath(home) ? home : QDir::homePath() + QStringLiteral("/.local/share"));
    QString dirs = qEnvironmentVariable("XDG_DATA_DIRS");
    if (dirs.isEmpty())
        dirs = QStringLiteral("/usr/local/share:/usr/share");
    // Order is precedence, so a folder named twice keeps its first, stronger place.
    for (const QString& folder : dirs.split(u':', Qt::SkipEmptyParts))
        if (QDir::isAbsolutePath(folder) && !folders.contains(folder))
            folders << folder;
    return folders;
}

std::string XdgApplicationDirectory::messagesLocale() {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const QByteArray value = qgetenv(name);
        if (!value.isEmpty())
            return value.toStdString();
    }
    return {};
}

std::optional<ApplicationEntry> XdgApplicationDirectory::find(const std::string& identifier) {
    if (stale_)
        rebuild();
    if (const auto found = byId_.find(identifier); found != byId_.end())
        return found->second;
    // Both secondary maps have case-folded keys, so the identifier must be folded the same way to
    // match; the ID lookup above stays case-sensitive.
    const std::string folded = text::caseFolded(identifier);
    for (const auto* index : {&idByWindowClass_, &idByProgram_})
        if (const auto id = index->find(folded); id != index->end())
            if (const auto found = byId_.find(id->second); found != byId_.end())
                return found->second;
    return std::nullopt;
}

void XdgApplicationDirectory::rebuild() {
    stale_ = false;
    byId_.clear();
    idByWindowClass_.clear();
    idByProgram_.clear();
    // An ID seen in a folder of higher precedence hides the same ID further down, a Hidden entry too.
    std::map<std::string, bool> seen;
    QStringList watched;
    for (const QString& dataFolder : dataFolders_) {
        const QString folder = applicationsFolder(dataFolder);
        if (!QFileInfo(folder).isDir()) {
            // Watch the parent, so the folder's arrival is noticed.
            if (QFileInfo(dataFolder).isDir())
                watched << dataFolder;
            continue;
        }
        watched << folder;
        const QDir root(folder);
        QDirIterator files(folder, {QStringLiteral("*.desktop")}, QDir::Files | QDir::Readable,
                           QDirIterator::Subdirectories);
        QDirIterator folders(folder, QDir::Dirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        // The watcher does not look into subfolders, so each one is added by itself.
        while (folders.hasNext())
            watched << folders.next();
        while (files.hasNext()) {
            const QString path = files.next();
            // Below the folder, kde/konsole.desktop loses its last eight characters and becomes
            // kde-konsole.
            QString relative = root.relativeFilePath(path);
            relative.chop(8); // ".desktop"
            relative.replace(u'/', u'-');
            const std::string id = text::repairedUtf8(relative.toStdString());
            if (id.empty() || seen.contains(id))
                continue;
            // An unreadable file is passed over without claiming its ID, so a copy in a later
            // folder can still supply it.
            const std::optional<std::string> bytes = readEntryBytes(path);
            if (!bytes)
                continue;
            const std::optional<DesktopEntry> entry = parseDesktopEntry(*bytes);
            // Claimed before the checks below, so an entry that is hidden, not an application or
            // nameless still hides the same ID in later folders.
            seen[id] = true;
            if (!entry || entry->hidden || (!entry->type.empty() && entry->type != "Application"))
                continue;
            const std::string name = entry->localizedName(locale_);
            if (name.empty())
                continue;
            byId_[id] = {name, entry->icon, entry->terminalEmulator};
            // An existing key is left alone, so of two entries with the same class the one scanned
            // first keeps it.
            if (!entry->startupWMClass.empty())
                idByWindowClass_.try_emplace(text::caseFolded(entry->startupWMClass), id);
            // The first entry in order of precedence keeps a short name that several share.
            if (const auto dot = id.find_last_of('.'); dot != std::string::npos && dot + 1 < id.size())
                idByProgram_.try_emplace(text::caseFolded(id.substr(dot + 1)), id);
            if (const std::string program = entry->programName(); !program.empty())
                idByProgram_.try_emplace(text::caseFolded(program), id);
        }
    }
    watch(watched);
}

// Applies only the difference between the watched folders and the wanted ones, so folders that
// stay are not dropped and added again.
void XdgApplicationDirectory::watch(const QStringList& folders) {
    const QStringList current = watcher_.directories();
    QStringList gone;
    for (const QString& folder : current)
        if (!folders.contains(folder))
            gone << folder;
    if (!gone.isEmpty())
        watcher_.removePaths(gone);
    QStringList added;
    for (const QString& folder : folders)
        if (!current.contains(folder))
            added << folder;
    if (!added.isEmpty())
        watcher_.addPaths(added);
}

} // namespace tolvane
