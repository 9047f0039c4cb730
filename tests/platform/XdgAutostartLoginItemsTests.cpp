/*
 * Runs the autostart login item on real files and checks the exact text of the desktop entry, its
 * removal, the escaping of the program path and the errors for paths that cannot work. The program
 * path and the configuration folder both go in through the constructor, so the tests that write do
 * so under a temporary folder that is deleted when the test ends. The escaping test calls a static
 * function and touches no files.
 */
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "platform/linux/desktop/XdgAutostartLoginItems.h"

namespace tolvane {
namespace {

QByteArray contents(const QString& path) {
    // A file that cannot be opened reads as empty, so a missing entry shows up as a text mismatch
    // in the caller's comparison.
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TEST(XdgAutostart, RegisterWritesTheEntryAndUnregisterDeletesIt) {
    QTemporaryDir home;
    XdgAutostartLoginItems items("/opt/My Apps/tolvane", home.path() + "/config");
    ASSERT_TRUE(items.probe().available);
    items.registerMainApplication();
    items.registerMainApplication(); // registering twice is no error
    EXPECT_EQ(items.entryPath(), home.path() + "/config/autostart/tolvane.desktop");
    EXPECT_EQ(contents(items.entryPath()), "[Desktop Entry]\n"
                                           "Type=Application\n"
                                           "Name=Tolvane\n"
                                           "Exec=\"/opt/My Apps/tolvane\"\n"
                                           "Terminal=false\n"
                                           "X-GNOME-Autostart-enabled=true\n");
    items.unregisterMainApplication();
    EXPECT_FALSE(QFile::exists(items.entryPath()));
    items.unregisterMainApplication(); // nothing to remove is no error
}

TEST(XdgAutostart, ThePathIsQuotedAndEscapedForTheExecKey) {
    struct Row {
        QString path;
        QString exec;
    };
    // Two layers of escaping meet here. Inside the quotes `$`, a backtick, `"` and a backslash
    // each take a backslash, and then every backslash is doubled for the file's string format. So
    // `$` ends as two backslashes and `$`, and one backslash ends as four. A percent sign is
    // doubled instead, because a single one starts a field code in Exec.
    for (const Row& row : {Row{"/usr/bin/tolvane", R"("/usr/bin/tolvane")"},
                           Row{"/home/a/100%/tolvane", R"("/home/a/100%%/tolvane")"},
                           Row{"/home/$USER/`x`/t", R"("/home/\\$USER/\\`x\\`/t")"},
                           Row{"/home/a\"b\\c/t", R"("/home/a\\"b\\\\c/t")"}})
        EXPECT_EQ(XdgAutostartLoginItems::execValue(row.path), row.exec) << row.path.toStdString();
}

TEST(XdgAutostart, FailuresSayWhatWentWrong) {
    QTemporaryDir home;
    QFile blocker(home.path() + "/config");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly)); // a file where the folder should be
    blocker.close();
    XdgAutostartLoginItems items("/usr/bin/tolvane", home.path() + "/config");
    try {
        items.registerMainApplication();
        FAIL() << "registered under a file";
    } catch (const LoginItemError& error) {
        EXPECT_EQ(std::string(error.what()), "The folder " +
                                                 (home.path() + "/config/autostart").toStdString() +
                                                 " could not be created.");
    }

    // A bare program name has no folder, so probe() gives the reason and registering throws.
    XdgAutostartLoginItems relative("tolvane", home.path());
    EXPECT_FALSE(relative.probe().available);
    EXPECT_EQ(relative.probe().reason,
              "Tolvane cannot tell where its own program file is, so it cannot start at login.");
    EXPECT_THROW(relative.registerMainApplication(), LoginItemError);

    // A folder in the entry's place cannot be removed as a file.
    XdgAutostartLoginItems blocked("/usr/bin/tolvane", home.path() + "/other");
    ASSERT_TRUE(QDir().mkpath(blocked.entryPath()));
    EXPECT_THROW(blocked.unregisterMainApplication(), LoginItemError);
}

} // namespace
} // namespace tolvane
