/*
 * Checks how desktop entry files are parsed and how an application is looked up by the identifier
 * of its window. The tests write small .desktop files into a temporary user folder and system
 * folder, build an XdgApplicationDirectory over both, and compare what find returns. Folder order
 * decides which copy of an entry wins, and the locale passed in selects the translated name. The
 * last test changes the files after the directory has been built and waits for the lookups to
 * follow.
 */
#include "support/EventLoop.h"
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "platform/linux/desktop/DesktopEntry.h"
#include "platform/linux/desktop/XdgApplicationDirectory.h"

namespace tolvane {
namespace {

// Creates the missing parent folders first, as opening a file for writing does not. The function
// must return void for ASSERT_TRUE to compile, and a failure leaves only this helper, not the
// calling test. The file is flushed and closed when it goes out of scope.
void write(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(bytes);
}

// The extra lines land after the fixed keys in the same group, so each must end with its own
// newline.
QByteArray entry(const QByteArray& name, const QByteArray& extra = {}) {
    return "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=true\n" + extra;
}

// Two data folders: the user's ($XDG_DATA_HOME) over the system's.
struct Folders {
    // Deletes the whole tree when destroyed, so a Folders object has to outlive the directory that
    // reads from it. The tests get this by declaring it first.
    QTemporaryDir root;
    QString home() const { return root.path() + "/home"; }
    QString system() const { return root.path() + "/system"; }
    // Earlier means stronger: the user's folder must come before the system's for its entries to
    // win.
    QStringList list() const { return {home(), system()}; }
};

TEST(DesktopEntry, ReadsTheEntryGroupAndSkipsWhatIsNotAKey) {
    // Only keys under [Desktop Entry] may count, so the Name lines in the groups before and after
    // must not replace "Text Editor". The escape \s becomes a space, whereas the real space at the
    // end of that line is trimmed. Malformed lines, including the key with invalid UTF-8 bytes,
    // must not stop the parse.
    const auto parsed = parseDesktopEntry("# comment\n[Other]\nName=Wrong\n"
                                          "[Desktop Entry]\n"
                                          "no equals sign here\n"
                                          "=no key\n"
                                          "Name = Text\\sEditor \n"
                                          "Name[de]=Texteditor\n"
                                          "Name[de_AT]=\n"
                                          "Name[sr@latin]=Uređivač\n"
                                          "Icon=accessories-text-editor\n"
                                          "StartupWMClass=Gedit\n"
                                          "Bad\xff\xfeKey=x\n"
                                          "[Desktop Action new]\nName=New Window\n");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->name, "Text Editor");
    EXPECT_EQ(parsed->icon, "accessories-text-editor");
    EXPECT_EQ(parsed->startupWMClass, "Gedit");
    EXPECT_FALSE(parsed->hidden);
    // A locale is tried from specific to general. For de_AT the exact translation is empty, so de
    // answers; sr_RS@latin reaches sr@latin by dropping the country. With no match, the plain Name
    // is used.
    const std::vector<std::pair<std::string, std::string>> locales = {
        {"de_DE.UTF-8", "Texteditor"}, {"de_AT", "Texteditor"}, // an empty localized name falls back
        {"sr_RS@latin", "Uređivač"},   {"fr_FR", "Text Editor"}, {"C", "Text Editor"}, {"", "Text Editor"}};
    for (const auto& [locale, name] : locales)
        EXPECT_EQ(parsed->localizedName(locale), name) << locale;

    EXPECT_FALSE(parsed->terminalEmulator);
    // Categories are split at semicolons, trimmed and compared whole, so the plural
    // TerminalEmulators below does not match.
    EXPECT_TRUE(parseDesktopEntry("[Desktop Entry]\nCategories=System; TerminalEmulator ;\n")->terminalEmulator);
    EXPECT_FALSE(parseDesktopEntry("[Desktop Entry]\nCategories=System;TerminalEmulators;Utility\n")->terminalEmulator);
    EXPECT_FALSE(parseDesktopEntry("Name=No group\n"));
    // A lone E9 byte is not valid UTF-8 and is replaced by U+FFFD, whose encoding is EF BF BD.
    EXPECT_EQ(parseDesktopEntry("[Desktop Entry]\nName=Caf\xe9\n")->name, "Caf\xef\xbf\xbd");
}

TEST(ApplicationDirectory, FindsByDesktopIdThenByWindowClass) {
    Folders folders;
    write(folders.system() + "/applications/org.gnome.TextEditor.desktop",
          entry("Text Editor",
                "Name[de]=Texteditor\nIcon=org.gnome.TextEditor\nStartupWMClass=gnome-text-editor\n"));
    write(folders.system() + "/applications/kde/konsole.desktop",
          entry("Konsole", "Icon=/opt/konsole.png\nCategories=Qt;KDE;System;TerminalEmulator;\n"));
    write(folders.system() + "/applications/firefox-esr.desktop",
          entry("Firefox ESR", "StartupWMClass=Firefox-esr\n"));
    // The user's copy wins over the system's; a hidden one removes it.
    write(folders.home() + "/applications/firefox-esr.desktop", entry("My Firefox"));
    write(folders.system() + "/applications/gone.desktop", entry("Gone"));
    // The user's hidden copy also masks the visible system entry with the same ID; the search must
    // not fall through to it.
    write(folders.home() + "/applications/gone.desktop", entry("Gone", "Hidden=true\n"));
    write(folders.system() + "/applications/link.desktop", "[Desktop Entry]\nType=Link\nName=A link\n");
    write(folders.system() + "/applications/noname.desktop", "[Desktop Entry]\nType=Application\n");

    // Built once the files are in place. The German locale is why the first entry is expected as
    // "Texteditor".
    XdgApplicationDirectory directory(folders.list(), "de_DE.UTF-8");
    struct Case {
        std::string identifier;
        std::optional<ApplicationEntry> found;
    };
    // A subfolder becomes part of the ID with a dash, so kde/konsole.desktop is found as
    // kde-konsole. IDs match case exactly, but window classes in any case. The user's firefox-esr
    // replaces the system's entry as a whole, hence the empty icon. A path in place of an ID finds
    // nothing, even though the file it points at exists.
    const std::vector<Case> cases = {
        {"org.gnome.TextEditor", ApplicationEntry{"Texteditor", "org.gnome.TextEditor", false}},
        {"GNOME-Text-Editor", ApplicationEntry{"Texteditor", "org.gnome.TextEditor", false}}, // class, any case
        {"kde-konsole", ApplicationEntry{"Konsole", "/opt/konsole.png", true}},
        {"firefox-esr", ApplicationEntry{"My Firefox", "", false}},
        {"gone", std::nullopt},
        {"link", std::nullopt},
        {"noname", std::nullopt},
        {"org.gnome.texteditor", std::nullopt}, // IDs are exact
        {"../system/applications/kde/konsole", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(directory.find(c.identifier), c.found) << c.identifier;
}

TEST(ApplicationDirectory, AWindowWhoseEntryNamesNoClassIsFoundByItsShortNameOrProgram) {
    Folders folders;
    // Has no StartupWMClass, so the window can be matched only through the last part of the ID or
    // the program in Exec.
    write(folders.system() + "/applications/org.xfce.mousepad.desktop",
          "[Desktop Entry]\nType=Application\nName=Mousepad\nExec=mousepad %U\nIcon=org.xfce.mousepad\n");
    write(folders.system() + "/applications/org.example.Writer.desktop",
          "[Desktop Entry]\nType=Application\nName=Writer\nExec=env GTK_THEME=Adwaita "
          "\"/opt/writer/bin/write-it\" %F\n");
    // The user's entry comes first, so a short name both share is the user's.
    write(folders.system() + "/applications/org.other.Writer.desktop", entry("Other Writer"));
    write(folders.home() + "/applications/net.mine.writer.desktop", entry("My Writer"));
    XdgApplicationDirectory directory(folders.list(), "en_US");
    // Short names and program names ignore case. For Exec=env GTK_THEME=Adwaita
    // "/opt/writer/bin/write-it" %F, the env command and its assignment are skipped and the path
    // is cut to write-it. The front part of an ID, such as org.xfce, is no match.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"Mousepad", "Mousepad"}, // the window class of a window launched by hand
        {"mousepad", "Mousepad"}, // its program name
        {"Write-It", "Writer"},   // the program behind env and a quoted path
        {"writer", "My Writer"},  {"org.xfce", std::nullopt}, {"Exec", std::nullopt},
    };
    for (const auto& [identifier, name] : cases) {
        const auto found = directory.find(identifier);
        EXPECT_EQ(found ? std::optional<std::string>(found->name) : std::nullopt, name) << identifier;
    }
    EXPECT_EQ(directory.find("Mousepad")->icon, "org.xfce.mousepad");
}

TEST(ApplicationDirectory, LongEntriesAreCutAtALineAndRepaired) {
    Folders folders;
    QByteArray padded = entry("Padded", "Icon=padded\n");
    // The filler value alone is as long as the read limit, so the limit falls inside this line.
    // The cut line is dropped, the keys before it still count, and the second Name is never
    // reached.
    padded += "X-Filler=" + QByteArray(static_cast<int>(desktopEntryReadLimit), 'x') + "\n";
    padded += "Name=Beyond the limit\n";
    write(folders.system() + "/applications/padded.desktop", padded);
    write(folders.system() + "/applications/latin1.desktop", entry("Caf\xe9"));
    XdgApplicationDirectory directory(folders.list(), "en_US");
    EXPECT_EQ(directory.find("padded"), (ApplicationEntry{"Padded", "padded", false}));
    EXPECT_EQ(directory.find("latin1"), (ApplicationEntry{"Caf\xef\xbf\xbd", "", false}));
}

TEST(ApplicationDirectory, ANewOrRemovedEntryIsSeenAfterTheFolderChanges) {
    Folders folders;
    // Creates the user's data folder but not its applications subfolder, so there is something to
    // watch from the start.
    QDir().mkpath(folders.home());
    write(folders.system() + "/applications/notes.desktop", entry("Notes"));
    XdgApplicationDirectory directory(folders.list(), "en_US");
    EXPECT_FALSE(directory.find("org.example.Writer"));
    // Without this the later check that notes has gone would prove nothing, as it would pass for
    // an entry that was never found.
    ASSERT_TRUE(directory.find("notes"));

    // The user's applications folder does not exist yet: its arrival is noticed too.
    write(folders.home() + "/applications/org.example.Writer.desktop", entry("Writer"));
    QFile::remove(folders.system() + "/applications/notes.desktop");
    // The lookup is repeated until it succeeds or the wait gives up, since news of a folder change
    // may arrive only after the write. The same directory object is asked throughout, so it has to
    // refresh what it already read.
    EXPECT_TRUE(testing::waitUntil([&] { return directory.find("org.example.Writer").has_value(); }));
    EXPECT_TRUE(testing::waitUntil([&] { return !directory.find("notes").has_value(); }));
}

} // namespace
} // namespace tolvane
