#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <QFileSystemWatcher>
#include <QObject>
#include <QString>
#include <QStringList>

#include "platform/ApplicationDirectory.h"

namespace tolvane {

// The applications of the desktop-entry folders (applications/ under $XDG_DATA_HOME, then under
// each folder of $XDG_DATA_DIRS). A recorded identifier is a desktop-file ID ("org.gnome.TextEditor",
// a subfolder's entry "kde-konsole"), else a window class, so it is looked up as an ID first and
// then as an entry's StartupWMClass without regard to case, and last, for windows whose entry names
// no class (Mousepad's window class "Mousepad", its entry org.xfce.mousepad), as the last part of an
// entry's reverse-domain ID or the file name of the program it runs, also without regard to case.
// The index is built at the first question and again after any of the folders changed.
class XdgApplicationDirectory final : public QObject, public ApplicationDirectory {
    Q_OBJECT

public:
    // `dataFolders` in order of precedence; `locale` picks the Name[...] (a POSIX locale name).
    XdgApplicationDirectory(QStringList dataFolders, std::string locale, QObject* parent = nullptr);

    // $XDG_DATA_HOME (or ~/.local/share), then $XDG_DATA_DIRS (or /usr/local/share:/usr/share).
    static QStringList systemDataFolders();
    // The locale names are shown in: $LC_ALL, else $LC_MESSAGES, else $LANG.
    static std::string messagesLocale();

    std::optional<ApplicationEntry> find(const std::string& identifier) override;

private:
    void rebuild();
    void watch(const QStringList& folders);

    QStringList dataFolders_;
    std::string locale_;
    QFileSystemWatcher watcher_;
    bool stale_ = true;
    std::map<std::string, ApplicationEntry> byId_;
    std::map<std::string, std::string> idByWindowClass_; // case-folded class → ID
    std::map<std::string, std::string> idByProgram_;     // case-folded short name or program → ID
};

} // namespace tolvane
