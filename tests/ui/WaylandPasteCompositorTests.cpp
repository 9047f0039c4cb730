// Takes into native Wayland windows on a nested compositor, through the roads the program itself
// composes there: where the compositor lets a program set the Wayland clipboard and send keys
// (KWin, sway) the text is pasted and the user's copy is back on the Wayland clipboard moments
// later; where it lets neither (mutter) the text waits on the clipboard the window reads, the
// user's Ctrl+V pastes it, and their copy comes back. Runs in the "compositor" label.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>

#include <unistd.h>
#include <wayland-client.h>

#include <atomic>
#include <csignal>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "context/AccessibilityContextReader.h"
#include "context/TextInsertionService.h"
#include "context/desktop/DesktopApp.h"
#include "platform/linux/atspi/AccessibilityStatusSwitch.h"
#include "platform/linux/atspi/AtspiAccessibility.h"
#include "platform/linux/x11/X11Pasteboard.h"
#include "platform/linux/x11/X11WindowList.h"
#include "platform/linux/x11/XTestKeystrokes.h"
#include "platform/linux/wayland/ClipboardKeeperFormat.h"
#include "platform/linux/wayland/WaylandActiveWindow.h"
#include "platform/linux/wayland/WaylandConnection.h"
#include "platform/linux/wayland/WaylandKeystrokes.h"
#include "platform/linux/wayland/WaylandPasteboard.h"
#include "platform/linux/wayland/WaylandSessionWindows.h"
#include "support/EventLoop.h"
#include "support/FirefoxProfile.h"
#include "support/RecordingTerminal.h"

using namespace tolvane;
using tolvane::testing::eventually;
using tolvane::testing::runTask;

namespace {

QString compositor() {
    return qEnvironmentVariable("TOLVANE_COMPOSITOR");
}

// The event loop runs meanwhile: the clipboard the program reads may be ours to serve.
QString run(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    if (!eventually([&] { return process.state() == QProcess::NotRunning; })) {
        process.kill();
        process.waitForFinished(5000);
        return {};
    }
    return QString::fromUtf8(process.readAllStandardOutput());
}

QString wlPaste() {
    return run(QStringLiteral("wl-paste"), {QStringLiteral("--no-newline")});
}

// The user's copy, made in a Wayland program, and seen on the Wayland clipboard. mutter takes a
// copy only from a program that had the focus a moment, which a loaded desktop may not give at
// once: the user copies again.
bool userCopies(const QString& text) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        QProcess copy;
        copy.start(QStringLiteral("wl-copy"), {text});
        copy.waitForFinished(10000);
        if (eventually([&] { return wlPaste() == text; }))
            return true;
    }
    return false;
}

// The user's own keys (their Ctrl+V, the terminal's Ctrl+Shift+V), on the X display the
// compositor reads.
void userPresses(const QString& keys) {
    QProcess press;
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), qEnvironmentVariable("TOLVANE_OUTER_DISPLAY"));
    environment.remove(QStringLiteral("XAUTHORITY"));
    press.setProcessEnvironment(environment);
    press.start(QStringLiteral("xdotool"), {QStringLiteral("key"), keys});
    press.waitForFinished(10000);
}

// Whether a program that opens the seat's keyboard now is told its keymap. wlroots leaves the seat
// with no keyboard once the one last typed on is gone (a program's virtual keyboard, at the
// program's end), until a key is pressed on another; a program that opens its keyboard meanwhile
// is told no keymap.
bool seatTellsAKeymap() {
    WaylandConnection connection;
    auto* seat = static_cast<wl_seat*>(connection.bind(wl_seat_interface, 1));
    if (!seat)
        return false;
    static const wl_keyboard_listener listener{
        [](void* told, wl_keyboard*, std::uint32_t, std::int32_t fd, std::uint32_t) {
            ::close(fd);
            *static_cast<bool*>(told) = true;
        },
        [](void*, wl_keyboard*, std::uint32_t, wl_surface*, wl_array*) {},
        [](void*, wl_keyboard*, std::uint32_t, wl_surface*) {},
        [](void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {},
        [](void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {},
        [](void*, wl_keyboard*, std::int32_t, std::int32_t) {},
    };
    bool told = false;
    auto* keyboard = wl_seat_get_keyboard(seat);
    wl_keyboard_add_listener(keyboard, &listener, &told);
    connection.roundtrip();
    wl_keyboard_destroy(keyboard);
    wl_seat_destroy(seat);
    return told;
}

bool inserted(InsertionOutcome outcome) {
    return outcome == InsertionOutcome::pasteboardPaste ||
           outcome == InsertionOutcome::pasteboardPasteUnverified ||
           outcome == InsertionOutcome::accessibilityReplacement;
}

// A program under test: its process, how the text it received reads, the key its paste takes.
struct Receiver {
    std::function<bool(std::int32_t)> owns; // whether a process is the program's
    std::function<std::string()> received;
    QString pasteKeys = QStringLiteral("ctrl+v");
};

class WaylandPasteTake : public ::testing::Test {
protected:
    void SetUp() override {
        if (const auto missing = qEnvironmentVariable("TOLVANE_COMPOSITOR_MISSING"); !missing.isEmpty())
            GTEST_SKIP() << missing.toStdString();
        if (qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") ||
            qEnvironmentVariableIsEmpty("TOLVANE_OUTER_DISPLAY"))
            GTEST_SKIP() << "no nested compositor: run inside scripts/with-desktop scripts/with-compositor";
        if (compositor() != QLatin1String("kwin") && compositor() != QLatin1String("sway") &&
            compositor() != QLatin1String("mutter"))
            GTEST_SKIP() << compositor().toStdString() << " is not among KWin, sway and mutter";
        if (QStandardPaths::findExecutable(QStringLiteral("wl-copy")).isEmpty())
            GTEST_SKIP() << "wl-copy is not installed (scripts/install-deps installs wl-clipboard)";
        accessibility = std::make_shared<AtspiAccessibility>();
        if (!accessibility->probe().available || !runTask(accessibility->isTrusted()))
            GTEST_SKIP() << "no accessibility bus: run inside scripts/with-desktop";
        // The program turns the desktop's accessibility on at start, before the user's programs
        // show their windows; KWin gives fake input to the program its desktop entry declares.
        status =
            std::make_unique<AccessibilityStatusSwitch>((state.path() + QStringLiteral("/on")).toStdString());
        settle(&AccessibilityStatusSwitch::turnOn);
        QProcess install;
        install.start(QStringLiteral(TOLVANE_SOURCE_DIR "/scripts/install-desktop-entry"),
                      {QCoreApplication::applicationFilePath()});
        ASSERT_TRUE(install.waitForFinished(30000));
        ASSERT_EQ(install.exitCode(), 0) << install.readAllStandardError().toStdString();
        // KWin reads a newly installed entry in its own time: it is read once a fresh connection
        // is offered the keys.
        if (compositor() == QLatin1String("kwin")) {
            ASSERT_TRUE(eventually(
                [] {
                    return chooseWaylandKeystrokes(std::make_shared<WaylandConnection>()).keystrokes !=
                           nullptr;
                },
                20000))
                << "KWin never read the desktop entry that declares its fake input";
        }

        auto windows = std::make_shared<X11WindowList>();
        reader = std::make_shared<AccessibilityContextReader>(accessibility, windows);
        compose();
    }
    // The ports as the program composes them, each with its own connection to the displays.
    void compose() {
        TextInsertionService::Dependencies ports{reader, accessibility, std::make_shared<X11Pasteboard>(),
                                                 std::make_shared<XTestKeystrokes>()};
        ports.pasteOnlyIntoX11Windows = true;
        connection = std::make_shared<WaylandConnection>();
        auto pasteboard = std::make_shared<WaylandPasteboard>(
            connection, ClipboardKeeperRoad{TOLVANE_CLIPBOARD_KEEPER, {}});
        const bool dataControl = pasteboard->probe().available;
        ASSERT_EQ(dataControl, compositor() != QLatin1String("mutter")) << pasteboard->probe().reason;
        if (dataControl) {
            ports.waylandPasteboard = pasteboard;
            ports.waylandKeystrokes = chooseWaylandKeystrokes(connection).keystrokes;
            ASSERT_TRUE(ports.waylandKeystrokes) << "no keys on " << compositor().toStdString();
        }
        composed = ports;
        start();
    }
    // The program's quit, to its end: the user's copy given back and handed on, then every
    // connection to the displays closed, as the process's end closes them.
    void quit() {
        runTask(service->shutdown());
        runTask(service->handOverClipboardToManager(std::chrono::seconds(1)));
        const std::weak_ptr<WaylandConnection> ours = connection;
        service.reset();
        composed = {};
        connection.reset();
        ASSERT_TRUE(ours.expired()) << "our connection to the compositor outlived the quit";
    }
    void start() {
        service = TextInsertionService::create(composed);
        service->inputEpochs().setMonitoring(true);
    }
    void TearDown() override {
        if (service)
            runTask(service->shutdown());
        service.reset();
        if (status)
            settle(&AccessibilityStatusSwitch::putBack);
    }
    void settle(void (AccessibilityStatusSwitch::*change)()) {
        bool done = false;
        const auto connected =
            QObject::connect(status.get(), &AccessibilityStatusSwitch::settled, [&done] { done = true; });
        (status.get()->*change)();
        tolvane::testing::waitUntil([&] { return done; });
        QObject::disconnect(connected);
    }

    // Three takes into `receiver`, each after a copy of the user's own.
    void threeTakes(const Receiver& receiver, const std::string& name) {
        const bool keys = compositor() != QLatin1String("mutter");
        for (int take = 1; take <= 3; ++take) {
            SCOPED_TRACE(name + " take " + std::to_string(take) + " on " + compositor().toStdString());
            const QString copy = QStringLiteral("USERCOPY-%1-%2").arg(QString::fromStdString(name)).arg(take);
            ASSERT_TRUE(userCopies(copy)) << "the Wayland clipboard holds " << wlPaste().toStdString();
            FocusedTargetRef target;
            eventually(
                [&] {
                    try {
                        const auto application = runTask(reader->checkCapturePrivacy({}));
                        if (!receiver.owns(application.processIdentifier))
                            return false;
                        target = runTask(reader->captureFocusedTarget(application));
                        // wl-copy and wl-paste map a surface of their own to reach the clipboard
                        // where the compositor offers no data control (mutter): the focus comes
                        // back to the window a moment later, and the insertion asks the same
                        // question before it pastes.
                        return target && target->pasteShortcut.has_value() &&
                               runTask(reader->isTargetStillFocused(target));
                    } catch (const std::exception&) {
                        return false;
                    }
                },
                30000);
            ASSERT_TRUE(target && target->pasteShortcut) << "the window never had the focus";
            ASSERT_FALSE(target->windowIdentifier) << "the window is an Xwayland one";
            const std::string words = "take " + std::to_string(take) + " words";
            const auto result = runTask(service->insert(words, Uuid::random(), false, target));
            const auto landed = [&] { return receiver.received().find(words) != std::string::npos; };
            if (keys) {
                EXPECT_TRUE(inserted(result.outcome)) << static_cast<int>(result.outcome);
                EXPECT_TRUE(eventually(landed)) << "received: " << receiver.received();
            } else {
                EXPECT_EQ(result.outcome, InsertionOutcome::copiedForManualInsertion);
                EXPECT_FALSE(landed()) << "nothing is typed into a window no paste reaches";
                // What the user pastes is the take: the clipboard the Wayland window reads holds it.
                EXPECT_TRUE(eventually([&] { return wlPaste() == QString::fromStdString(words); }))
                    << "the Wayland clipboard holds " << wlPaste().toStdString();
                const std::string before = receiver.received();
                userPresses(receiver.pasteKeys);
                // The user's keys go through the outer X display and mutter to a browser that, on a
                // busy machine, may not have taken them: pressed once more only when nothing at all
                // arrived, so a paste of the wrong text still fails.
                if (!eventually(landed) && receiver.received() == before)
                    userPresses(receiver.pasteKeys);
                EXPECT_TRUE(eventually(landed)) << "received: " << receiver.received();
                // The user's copy comes back at the quit (or the next dictation); the program
                // starts again for the next take.
                runTask(service->shutdown());
            }
            EXPECT_TRUE(eventually([&] { return wlPaste() == copy; }))
                << "the Wayland clipboard holds " << wlPaste().toStdString();
            if (!keys)
                start();
        }
    }

    QTemporaryDir state;
    std::unique_ptr<AccessibilityStatusSwitch> status;
    std::shared_ptr<AtspiAccessibility> accessibility;
    std::shared_ptr<AccessibilityContextReader> reader;
    std::shared_ptr<WaylandConnection> connection;
    TextInsertionService::Dependencies composed;
    std::shared_ptr<TextInsertionService> service;
};

void stop(QProcess& process) {
    process.terminate();
    if (!process.waitForFinished(10000))
        process.kill();
    process.waitForFinished(5000);
}

} // namespace

// What a program pasting `type` gets, byte for byte; empty when the clipboard has none.
static QByteArray pastedBytes(const QString& type) {
    QProcess process;
    process.start(QStringLiteral("wl-paste"),
                  {QStringLiteral("--no-newline"), QStringLiteral("--type"), type});
    if (!eventually([&] { return process.state() == QProcess::NotRunning; })) {
        process.kill();
        process.waitForFinished(5000);
        return {};
    }
    return process.exitCode() == 0 ? process.readAllStandardOutput() : QByteArray();
}

// The terminal's focused target, once the accessibility bus names it.
static FocusedTargetRef terminalTarget(AccessibilityContextReader& reader, std::int32_t pid) {
    FocusedTargetRef target;
    eventually(
        [&] {
            try {
                const auto application = runTask(reader.checkCapturePrivacy({}));
                if (application.processIdentifier != pid)
                    return false;
                target = runTask(reader.captureFocusedTarget(application));
                return target && target->pasteShortcut.has_value();
            } catch (const std::exception&) {
                return false;
            }
        },
        30000);
    return target;
}

static std::atomic<bool> terminated{false};

// The program's side of the row below, in a process of its own that a SIGTERM ends, as a logout
// ends the program: one take pasted into the terminal TOLVANE_QUIT_TERMINAL names, then, at the
// signal, the quit as the program makes it. Run only by that row.
TEST_F(WaylandPasteTake, DISABLED_QuitChild) {
    const auto pid = qEnvironmentVariableIntValue("TOLVANE_QUIT_TERMINAL");
    if (pid == 0)
        GTEST_SKIP() << "the program's side of TheUsersCopyGivenBackAfterAPastedTakeOutlivesASigterm";
    std::signal(SIGTERM, [](int) { terminated = true; });
    const auto target = terminalTarget(*reader, pid);
    ASSERT_TRUE(target && target->pasteShortcut) << "the terminal never had the focus";
    ASSERT_FALSE(target->windowIdentifier) << "the terminal is an Xwayland window";
    const auto result = runTask(service->insert(qEnvironmentVariable("TOLVANE_QUIT_WORDS").toStdString(),
                                                Uuid::random(), false, target));
    std::cout << "QUIT-CHILD outcome " << static_cast<int>(result.outcome) << std::endl;
    ASSERT_TRUE(tolvane::testing::waitUntil([] { return terminated.load(); }, std::chrono::seconds(120)));
    quit();
}

// The user copies a text, or an image, with wl-copy; a take is pasted into a Wayland terminal,
// which takes the clipboard from wl-copy for a moment; the program gets a SIGTERM. The copy it
// gave back outlives it: still there, byte for byte, five seconds after it ended.
TEST_F(WaylandPasteTake, TheUsersCopyGivenBackAfterAPastedTakeOutlivesASigterm) {
    if (compositor() == QLatin1String("mutter"))
        GTEST_SKIP()
            << "mutter lets no program set the Wayland clipboard: Tolvane never serves a Wayland copy there";
    if (QStandardPaths::findExecutable(QStringLiteral("xfce4-terminal")).isEmpty())
        GTEST_SKIP() << "xfce4-terminal is not installed (scripts/install-deps installs it)";
    QTemporaryDir folder;
    QByteArray png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
    png.append(QByteArray(300, '\x7f'));
    QFile image(folder.filePath(QStringLiteral("copied.png")));
    ASSERT_TRUE(image.open(QIODevice::WriteOnly));
    image.write(png);
    image.close();
    struct Copy {
        QString type;
        QByteArray bytes;
        QString command;
    };
    const Copy copies[] = {
        {QStringLiteral("text/plain"), QByteArrayLiteral("USERCOPY-outlives-quit"),
         QStringLiteral("wl-copy USERCOPY-outlives-quit")},
        {QStringLiteral("image/png"), png, QStringLiteral("wl-copy --type image/png < ") + image.fileName()},
    };
    QProcessEnvironment wayland;
    wayland.insert(QStringLiteral("GDK_BACKEND"), QStringLiteral("wayland"));
    tolvane::testing::RecordingTerminal terminal(wayland);
    ASSERT_TRUE(terminal.started());
    ASSERT_TRUE(eventually([&] { return terminal.shellReady(); }, 60000));
    int take = 0;
    for (const auto& copy : copies) {
        SCOPED_TRACE(copy.type.toStdString() + " on " + compositor().toStdString());
        QProcess::execute(QStringLiteral("sh"), {QStringLiteral("-c"), copy.command});
        ASSERT_TRUE(eventually([&] { return pastedBytes(copy.type) == copy.bytes; }))
            << "wl-copy's copy never reached the clipboard";
        const QString words = QStringLiteral("outliving %1").arg(++take);
        QProcess program;
        auto environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("TOLVANE_QUIT_TERMINAL"), QString::number(terminal.pid()));
        environment.insert(QStringLiteral("TOLVANE_QUIT_WORDS"), words);
        program.setProcessEnvironment(environment);
        program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        program.start(QCoreApplication::applicationFilePath(),
                      {QStringLiteral("--gtest_filter=WaylandPasteTake.DISABLED_QuitChild"),
                       QStringLiteral("--gtest_also_run_disabled_tests")});
        QByteArray said;
        ASSERT_TRUE(eventually(
            [&] {
                said += program.readAllStandardOutput();
                return said.contains("QUIT-CHILD outcome") || program.state() == QProcess::NotRunning;
            },
            90000));
        const auto line = said.mid(said.indexOf("QUIT-CHILD outcome")).split('\n').front().split(' ').last();
        const auto outcome = static_cast<InsertionOutcome>(line.toInt());
        EXPECT_TRUE(outcome == InsertionOutcome::pasteboardPaste ||
                    outcome == InsertionOutcome::pasteboardPasteUnverified)
            << said.toStdString();
        EXPECT_TRUE(eventually([&] {
            return terminal.received().find(words.toStdString()) != std::string::npos;
        })) << "received: "
            << terminal.received();
        ASSERT_TRUE(eventually([&] { return pastedBytes(copy.type) == copy.bytes; }))
            << "the copy was not given back";
        program.terminate();
        ASSERT_TRUE(eventually([&] { return program.state() == QProcess::NotRunning; }, 30000))
            << "still running 30 s after SIGTERM";
        said += program.readAllStandardOutput();
        EXPECT_EQ(program.exitCode(), 0) << said.toStdString();
        // Read again and again for five seconds: never missing, never changed.
        QElapsedTimer since;
        since.start();
        QByteArray held;
        do {
            held = pastedBytes(copy.type);
        } while (held == copy.bytes && since.elapsed() < 5000);
        EXPECT_EQ(held.toHex().toStdString(), copy.bytes.toHex().toStdString())
            << "after " << since.elapsed() << " ms the clipboard no longer holds the user's copy";
    }
}

// The processes running the clipboard keeper now.
// This desktop's keepers only: the whole-program tests run theirs beside this one, each in a
// runtime folder of its own.
static std::vector<qint64> keepersRunning() {
    std::vector<qint64> found;
    const QString keeper = QFileInfo(QStringLiteral(TOLVANE_CLIPBOARD_KEEPER)).canonicalFilePath();
    const QByteArray ours = "XDG_RUNTIME_DIR=" + qgetenv("XDG_RUNTIME_DIR");
    const QDir processes(QStringLiteral("/proc"));
    for (const auto& name : processes.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        const qint64 pid = name.toLongLong(&number);
        QFile stat(processes.filePath(name + QStringLiteral("/stat")));
        const bool zombie = stat.open(QIODevice::ReadOnly) && stat.readAll().contains(") Z ");
        if (!number || zombie ||
            QFileInfo(processes.filePath(name + QStringLiteral("/exe"))).canonicalFilePath() != keeper)
            continue;
        QFile environment(processes.filePath(name + QStringLiteral("/environ")));
        if (environment.open(QIODevice::ReadOnly) && environment.readAll().split('\0').contains(ours))
            found.push_back(pid);
    }
    return found;
}

// A password manager's copy on the Wayland clipboard (its text marked as a secret) from an owner
// that lets it go when another program takes the clipboard (the keeper serves as one); a take
// pasted into a Wayland terminal takes the clipboard from it; the program gets a SIGTERM. From
// the take on nobody is served the password, and after the quit no keeper holds it.
TEST_F(WaylandPasteTake, APasswordManagersCopyIsNotServedAfterThePasteNorKeptAfterTheQuit) {
    if (compositor() == QLatin1String("mutter"))
        GTEST_SKIP()
            << "mutter lets no program set the Wayland clipboard: no password manager's copy is taken there";
    if (QStandardPaths::findExecutable(QStringLiteral("xfce4-terminal")).isEmpty())
        GTEST_SKIP() << "xfce4-terminal is not installed (scripts/install-deps installs it)";
    const std::string password = "pw-" + std::to_string(::getpid()) + "-Secr3t";
    const std::vector<std::uint8_t> bytes(password.begin(), password.end());
    clipboard_keeper::Values copy;
    for (const char* type : {"text/plain", "text/plain;charset=utf-8", "UTF8_STRING", "STRING", "TEXT"})
        copy[type] = bytes;
    copy[passwordManagerHintType] = {'s', 'e', 'c', 'r', 'e', 't'};
    const auto encoded = clipboard_keeper::encode(copy);
    QProcess owner;
    owner.setStandardErrorFile(QProcess::nullDevice());
    owner.start(QStringLiteral(TOLVANE_CLIPBOARD_KEEPER), {});
    owner.write(reinterpret_cast<const char*>(encoded.data()), static_cast<qint64>(encoded.size()));
    owner.closeWriteChannel();
    ASSERT_TRUE(owner.waitForReadyRead(10000) && owner.readAllStandardOutput() == "kept\n");
    ASSERT_TRUE(
        eventually([&] { return pastedBytes(QStringLiteral("text/plain")).toStdString() == password; }));
    // A keeper an earlier quit left serving the user's copy is done now that the password was copied.
    ASSERT_TRUE(eventually([&] { return keepersRunning() == std::vector<qint64>{owner.processId()}; }));

    QProcessEnvironment wayland;
    wayland.insert(QStringLiteral("GDK_BACKEND"), QStringLiteral("wayland"));
    tolvane::testing::RecordingTerminal terminal(wayland);
    ASSERT_TRUE(terminal.started());
    ASSERT_TRUE(eventually([&] { return terminal.shellReady(); }, 60000));
    const QString words = QStringLiteral("past the secret");
    QProcess program;
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TOLVANE_QUIT_TERMINAL"), QString::number(terminal.pid()));
    environment.insert(QStringLiteral("TOLVANE_QUIT_WORDS"), words);
    program.setProcessEnvironment(environment);
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    program.start(QCoreApplication::applicationFilePath(),
                  {QStringLiteral("--gtest_filter=WaylandPasteTake.DISABLED_QuitChild"),
                   QStringLiteral("--gtest_also_run_disabled_tests")});
    QByteArray said;
    ASSERT_TRUE(eventually(
        [&] {
            said += program.readAllStandardOutput();
            return said.contains("QUIT-CHILD outcome") || program.state() == QProcess::NotRunning;
        },
        90000));
    EXPECT_TRUE(eventually([&] {
        return terminal.received().find(words.toStdString()) != std::string::npos;
    })) << "received: "
        << terminal.received();
    EXPECT_TRUE(eventually([&] { return owner.state() == QProcess::NotRunning; }))
        << "the password manager still owns the clipboard on " << compositor().toStdString();
    // Read again and again for four seconds after the take: the password never comes back.
    QElapsedTimer since;
    since.start();
    QByteArray held;
    do {
        held = pastedBytes(QStringLiteral("text/plain"));
    } while (held.toStdString() != password && since.elapsed() < 4000);
    EXPECT_NE(held.toStdString(), password) << "served again " << since.elapsed() << " ms after the take";
    program.terminate();
    ASSERT_TRUE(eventually([&] { return program.state() == QProcess::NotRunning; }, 30000))
        << "still running 30 s after SIGTERM";
    EXPECT_NE(pastedBytes(QStringLiteral("text/plain")).toStdString(), password);
    EXPECT_TRUE(keepersRunning().empty()) << "a keeper runs after the quit on " << compositor().toStdString();
}

TEST_F(WaylandPasteTake, AWaylandChromiumGetsThreeTakesAndTheUsersCopyBack) {
    const QString chromium = QStringLiteral("/usr/bin/chromium");
    if (!QFileInfo::exists(chromium))
        GTEST_SKIP() << "chromium is not installed: install the chromium package";
    QTemporaryDir profile;
    const QString log = profile.filePath(QStringLiteral("chromium.log"));
    QStringList arguments = {QStringLiteral("--ozone-platform=wayland"),
                             QStringLiteral("--no-first-run"),
                             QStringLiteral("--disable-gpu"),
                             QStringLiteral("--enable-logging=stderr"),
                             QStringLiteral("--user-data-dir=") + profile.filePath(QStringLiteral("profile")),
                             QStringLiteral("--password-store=basic")};
    if (::geteuid() == 0)
        arguments << QStringLiteral("--no-sandbox");
    // The page tells its field's text on Chromium's log.
    arguments << QStringLiteral(
        "data:text/html,<title>page</title><textarea id=t autofocus></textarea><script>"
        "t.focus();t.oninput=()=>console.log('field:'+t.value+':end');"
        "console.log('field:loaded')</script>");
    QProcess browser;
    browser.setStandardOutputFile(QProcess::nullDevice());
    browser.setStandardErrorFile(log);
    browser.start(chromium, arguments);
    ASSERT_TRUE(browser.waitForStarted(10000));
    const auto logged = [&] {
        QFile file(log);
        return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
    };
    ASSERT_TRUE(eventually([&] { return logged().find("field:loaded") != std::string::npos; }, 60000));
    // Debian's chromium is a script that starts the browser as its child.
    const Receiver receiver{[&](std::int32_t pid) {
                                return pid == static_cast<std::int32_t>(browser.processId()) ||
                                       QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid))
                                           .contains(QLatin1String("chromium"));
                            },
                            logged};
    threeTakes(receiver, "chromium");
    stop(browser);
}

TEST_F(WaylandPasteTake, AWaylandFirefoxGetsThreeTakesAndTheUsersCopyBack) {
    const QString firefox = QStandardPaths::findExecutable(QStringLiteral("firefox-esr"));
    if (firefox.isEmpty())
        GTEST_SKIP() << "firefox-esr is not installed (scripts/install-deps)";
    QTemporaryDir folder;
    const QString profile = folder.filePath(QStringLiteral("profile"));
    ASSERT_TRUE(tolvane::testing::writeQuietFirefoxProfile(profile));
    QFile page(folder.filePath(QStringLiteral("page.html")));
    ASSERT_TRUE(page.open(QIODevice::WriteOnly));
    page.write(
        "<!doctype html><title>page</title><textarea id=t autofocus></textarea><script>t.focus()</script>");
    page.close();
    QProcess browser;
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("MOZ_ENABLE_WAYLAND"), QStringLiteral("1"));
    browser.setProcessEnvironment(environment);
    browser.setStandardOutputFile(QProcess::nullDevice());
    browser.setStandardErrorFile(QProcess::nullDevice());
    browser.start(firefox,
                  {QStringLiteral("--profile"), profile, QStringLiteral("--no-remote"),
                   QStringLiteral("--new-instance"), QUrl::fromLocalFile(page.fileName()).toString()});
    ASSERT_TRUE(browser.waitForStarted(10000));
    FocusedTargetRef field;
    const auto pid = static_cast<std::int32_t>(browser.processId());
    eventually(
        [&] {
            try {
                const auto application = runTask(reader->checkCapturePrivacy({}));
                if (application.processIdentifier != pid)
                    return false;
                field = runTask(reader->captureFocusedTarget(application));
                return field->kind == FocusedTargetKind::editableElement &&
                       runTask(accessibility->stringAttribute(field->element, StringAttribute::value)) ==
                           "Hi ";
            } catch (const std::exception&) {
                return false;
            }
        },
        60000);
    ASSERT_TRUE(field && field->kind == FocusedTargetKind::editableElement)
        << "Firefox's field never had the focus";
    const Receiver receiver{
        [pid](std::int32_t each) { return each == pid; },
        [&] {
            return runTask(accessibility->stringAttribute(field->element, StringAttribute::value))
                .value_or("");
        }};
    threeTakes(receiver, "firefox");
    stop(browser);
}

TEST_F(WaylandPasteTake, AWaylandTerminalGetsThreeTakesAndTheUsersCopyBack) {
    if (QStandardPaths::findExecutable(QStringLiteral("xfce4-terminal")).isEmpty())
        GTEST_SKIP() << "xfce4-terminal is not installed (scripts/install-deps installs it)";
    QProcessEnvironment wayland;
    wayland.insert(QStringLiteral("GDK_BACKEND"), QStringLiteral("wayland"));
    tolvane::testing::RecordingTerminal terminal(wayland);
    ASSERT_TRUE(terminal.started());
    ASSERT_TRUE(eventually([&] { return terminal.shellReady(); }, 60000));
    const auto pid = terminal.pid();
    const Receiver receiver{[pid](std::int32_t each) { return each == pid; },
                            [&] { return terminal.received(); }, QStringLiteral("ctrl+shift+v")};
    threeTakes(receiver, "terminal");
}

// A Wayland Chromium started before Tolvane, which never joined the accessibility bus: KWin and
// sway name it as the active window, with its process (KWin's own word, sway's IPC), to the paste
// target and the key monitor alike, and that window gets two takes pasted by its own key, one
// space between them. GNOME and Weston name no
// active window: there it is not among the rows.
class ChromiumBeforeTolvane : public WaylandPasteTake {
protected:
    void SetUp() override {
        if (compositor() != QLatin1String("kwin") && compositor() != QLatin1String("sway"))
            GTEST_SKIP() << compositor().toStdString() << " names no active window to a program";
        if (!QFileInfo::exists(QStringLiteral("/usr/bin/chromium")))
            GTEST_SKIP() << "chromium is not installed: install the chromium package";
        // The virtual keyboards of the rows before (and of the platform tests) came and went on
        // this compositor with no key pressed since: sway's seat then has no keyboard, tells a
        // program that opens one no keymap, and Chromium crashes as its window takes the focus.
        // On a user's desktop their own keyboard is the seat's again at their first key press
        // after a program's virtual keyboard went: that press, on the compositor's own keyboard.
        if (!seatTellsAKeymap()) {
            userPresses(QStringLiteral("shift"));
            ASSERT_TRUE(eventually(seatTellsAKeymap)) << "a key pressed on " << compositor().toStdString()
                                                      << "'s own keyboard gave its seat no keymap";
        }
        // Started before the program turns the desktop's accessibility on, and kept off the bus
        // as such a browser is, whatever the test desktop had switched on before (this desktop's
        // Chromium joins any bus it can reach).
        const QString log = profile.filePath(QStringLiteral("chromium.log"));
        QStringList arguments = {QStringLiteral("--ozone-platform=wayland"),
                                 QStringLiteral("--no-first-run"),
                                 QStringLiteral("--disable-gpu"),
                                 QStringLiteral("--enable-logging=stderr"),
                                 QStringLiteral("--user-data-dir=") +
                                     profile.filePath(QStringLiteral("profile")),
                                 QStringLiteral("--password-store=basic")};
        if (::geteuid() == 0)
            arguments << QStringLiteral("--no-sandbox");
        arguments << QStringLiteral(
            "data:text/html,<title>page</title><textarea id=t autofocus></textarea><script>"
            "t.focus();t.oninput=()=>console.log('field:'+t.value+':end');"
            "console.log('field:loaded')</script>");
        auto environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("NO_AT_BRIDGE"), QStringLiteral("1"));
        environment.insert(QStringLiteral("AT_SPI_BUS_ADDRESS"),
                           QStringLiteral("unix:path=/nonexistent/at-spi-bus"));
        browser.setProcessEnvironment(environment);
        browser.setStandardOutputFile(QProcess::nullDevice());
        browser.setStandardErrorFile(log);
        browser.start(QStringLiteral("/usr/bin/chromium"), arguments);
        ASSERT_TRUE(browser.waitForStarted(10000));
        ASSERT_TRUE(eventually([&] { return logged().find("field:loaded") != std::string::npos; }, 60000));
        WaylandPasteTake::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        // The reader as the program composes it on a Wayland session.
        auto active = std::make_shared<WaylandActiveWindow>(connection);
        ASSERT_TRUE(active->probe().available) << active->probe().reason;
        windows = WaylandSessionWindows::follow(std::make_shared<X11WindowList>(), active);
        reader = std::make_shared<AccessibilityContextReader>(accessibility, windows);
        runTask(service->shutdown());
        composed.reader = reader;
        start();
    }
    void TearDown() override {
        WaylandPasteTake::TearDown();
        stop(browser);
    }
    std::string logged() const {
        QFile file(profile.filePath(QStringLiteral("chromium.log")));
        return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
    }
    // The field's text as the page last told it on the console ("field:TEXT:end", quoted; the
    // page's own source, quoted beside it, holds the words too).
    std::string field() const {
        const std::string all = logged();
        const auto end = all.rfind(":end\"");
        const auto start = end == std::string::npos ? end : all.rfind("\"field:", end);
        return start == std::string::npos ? std::string() : all.substr(start + 7, end - start - 7);
    }
    bool chromiums(std::int32_t pid) const {
        return pid == static_cast<std::int32_t>(browser.processId()) ||
               QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid))
                   .contains(QLatin1String("chromium"));
    }

    QTemporaryDir profile;
    QProcess browser;
    std::shared_ptr<WaylandSessionWindows> windows;
};

TEST_F(ChromiumBeforeTolvane, ItsWindowGetsTwoTakesWithOneSpaceBetween) {
    for (const std::string words : {"take one words.", "take two words."}) {
        SCOPED_TRACE(words + " on " + compositor().toStdString());
        FocusedTargetRef target;
        eventually(
            [&] {
                try {
                    const auto application = runTask(reader->checkCapturePrivacy({}));
                    if (!chromiums(application.processIdentifier))
                        return false;
                    target = runTask(reader->captureFocusedTarget(application));
                    return target && target->pasteShortcut.has_value();
                } catch (const std::exception&) {
                    return false;
                }
            },
            30000);
        ASSERT_TRUE(target && target->pasteShortcut) << "the compositor never named Chromium's window";
        ASSERT_TRUE(isOffBusWindow(target->element)) << "Chromium joined the accessibility bus after all";
        // The user's keys are counted for the process the key monitor is told: the same answer.
        const auto keysGoTo = windows->frontmostProcess();
        EXPECT_TRUE(keysGoTo && chromiums(*keysGoTo)) << "keys go to " << keysGoTo.value_or(0);
        EXPECT_FALSE(target->windowIdentifier);
        EXPECT_EQ(target->pasteShortcut, PasteShortcut::controlV);
        const auto result = runTask(service->insert(words, Uuid::random(), false, target));
        EXPECT_TRUE(inserted(result.outcome)) << static_cast<int>(result.outcome);
        EXPECT_TRUE(eventually([&] { return field().ends_with(words); })) << "the field holds " << field();
    }
    EXPECT_EQ(field(), "take one words. take two words.");
}

// weston-terminal has no desktop entry and shows nothing to accessibility: KWin and sway name its
// window with its process, it is known as a terminal by its name, and a take is pasted into it by
// Ctrl+Shift+V rather than left on the clipboard.
class WestonTerminalTake : public WaylandPasteTake {
protected:
    void SetUp() override {
        if (compositor() != QLatin1String("kwin") && compositor() != QLatin1String("sway"))
            GTEST_SKIP() << compositor().toStdString() << " names no active window to a program";
        if (QStandardPaths::findExecutable(QStringLiteral("weston-terminal")).isEmpty())
            GTEST_SKIP() << "weston-terminal is not installed (the weston package)";
        // As for Chromium above: a program that opens the seat's keyboard must be told a keymap.
        if (!seatTellsAKeymap()) {
            userPresses(QStringLiteral("shift"));
            ASSERT_TRUE(eventually(seatTellsAKeymap)) << "a key pressed on " << compositor().toStdString()
                                                      << "'s own keyboard gave its seat no keymap";
        }
        WaylandPasteTake::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        auto active = std::make_shared<WaylandActiveWindow>(connection);
        ASSERT_TRUE(active->probe().available) << active->probe().reason;
        reader = std::make_shared<AccessibilityContextReader>(
            accessibility, WaylandSessionWindows::follow(std::make_shared<X11WindowList>(), active));
        runTask(service->shutdown());
        composed.reader = reader;
        start();
    }
};

TEST_F(WestonTerminalTake, ATakeIsPastedByTheTerminalsOwnKey) {
    QTemporaryDir folder;
    const QString received = folder.filePath(QStringLiteral("received"));
    const QString shell = folder.filePath(QStringLiteral("record"));
    {
        QFile script(shell);
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write(QStringLiteral("#!/bin/sh\nstty -icanon -echo min 1 && exec cat > '%1'\n").arg(received).toUtf8());
    }
    QFile::setPermissions(shell, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QProcess terminal;
    terminal.setStandardOutputFile(QProcess::nullDevice());
    terminal.setStandardErrorFile(QProcess::nullDevice());
    terminal.start(QStringLiteral("weston-terminal"), {QStringLiteral("--shell=") + shell});
    ASSERT_TRUE(terminal.waitForStarted(10000));
    ASSERT_TRUE(eventually([&] { return QFile::exists(received); }, 60000)) << "the terminal's shell never ran";
    const auto target = terminalTarget(*reader, static_cast<std::int32_t>(terminal.processId()));
    ASSERT_TRUE(target && target->pasteShortcut) << "the compositor never named the terminal's window";
    EXPECT_EQ(target->pasteShortcut, PasteShortcut::controlShiftV);
    const std::string words = "weston take words";
    const auto result = runTask(service->insert(words, Uuid::random(), false, target));
    EXPECT_TRUE(inserted(result.outcome)) << static_cast<int>(result.outcome);
    const auto got = [&] {
        QFile file(received);
        return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
    };
    EXPECT_TRUE(eventually([&] { return got().find(words) != std::string::npos; })) << "received: " << got();
    stop(terminal);
}

// A copy larger than the program sets aside (64 MiB) is never pasted over: where our keys reach
// the window (KWin's fake input, sway's virtual keyboard) and the layout types every character,
// the take is typed into it instead, and the user's copy is the same to the last byte.
class TypedTake : public WaylandPasteTake {};

TEST_F(TypedTake, ATakeIsTypedIntoAWaylandTerminalWhileACopyTooLargeToSetAsideStaysWhole) {
    if (compositor() == QLatin1String("mutter"))
        GTEST_SKIP() << "mutter lets no program type keys into its windows";
    if (QStandardPaths::findExecutable(QStringLiteral("xfce4-terminal")).isEmpty())
        GTEST_SKIP() << "xfce4-terminal is not installed (scripts/install-deps installs it)";
    QProcessEnvironment wayland;
    wayland.insert(QStringLiteral("GDK_BACKEND"), QStringLiteral("wayland"));
    tolvane::testing::RecordingTerminal terminal(wayland);
    ASSERT_TRUE(terminal.started());
    ASSERT_TRUE(eventually([&] { return terminal.shellReady(); }, 60000));

    // One byte over the limit, as text: 64 MiB of a line repeated.
    QByteArray large;
    const QByteArray line = QByteArrayLiteral("a copy too large to set aside ÅÄÖ\n");
    while (large.size() <= (64 << 20))
        large += line;
    const QByteArray digest = QCryptographicHash::hash(large, QCryptographicHash::Md5);
    QProcess copy;
    copy.start(QStringLiteral("wl-copy"),
               {QStringLiteral("--type"), QStringLiteral("text/plain;charset=utf-8")});
    ASSERT_TRUE(copy.waitForStarted(10000));
    copy.write(large);
    copy.closeWriteChannel();
    ASSERT_TRUE(copy.waitForFinished(60000));
    ASSERT_TRUE(eventually(
        [&] {
            return QCryptographicHash::hash(pastedBytes(QStringLiteral("text/plain;charset=utf-8")),
                                            QCryptographicHash::Md5) == digest;
        },
        60000))
        << "the large copy never reached the Wayland clipboard";

    const auto target = terminalTarget(*reader, terminal.pid());
    ASSERT_TRUE(target && target->pasteShortcut) << "the terminal never had the focus";
    const std::string words = "typed take words";
    QElapsedTimer took;
    took.start();
    const auto result = runTask(service->insert(words, Uuid::random(), false, target));
    std::cout << "the take ended " << took.elapsed() << " ms after it began, on "
              << compositor().toStdString() << "\n";
    EXPECT_TRUE(inserted(result.outcome)) << static_cast<int>(result.outcome);
    EXPECT_TRUE(eventually([&] { return terminal.received().find(words) != std::string::npos; }))
        << "received: " << terminal.received();
    EXPECT_EQ(QCryptographicHash::hash(pastedBytes(QStringLiteral("text/plain;charset=utf-8")),
                                       QCryptographicHash::Md5)
                  .toHex()
                  .toStdString(),
              digest.toHex().toStdString());
    runTask(service->shutdown());
    // The desktop as it was found: a 64 MiB copy left on the clipboard would be read by the next
    // program that starts (a browser reads the clipboard as it opens its window).
    QProcess::execute(QStringLiteral("wl-copy"), {QStringLiteral("--clear")});
}
