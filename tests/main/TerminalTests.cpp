// The built program dictating into a real terminal, started before the program as a user's is:
// Debian's xfce4-terminal (VTE, as GNOME Terminal) and xterm. Inside each runs a reader that
// keeps every byte the terminal sends it, with no line editing, so the test sees exactly what a
// shell would get: the text and nothing after it. The VTE terminal gets each take by its own
// paste of the clipboard (Ctrl+Shift+V); xterm, which pastes only the primary selection, by its
// own paste of that (Shift+Insert). A terminal Tolvane does not know (xterm under another name)
// gets none: the take waits on the clipboard for the user. Run inside scripts/with-desktop around
// scripts/with-pulseaudio ("desktop_audio").
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <chrono>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "ProgramUnderTest.h"
#include "support/ChildProcess.h"
#include "support/DesktopState.h"
#include "support/ExternalTools.h"
#include "support/FakeClipboardManager.h"
#include "support/ProgramTree.h"
#include "support/QuickBursts.h"
#include "support/WholeProgram.h"

#include <unistd.h>

namespace tolvane::testing {
namespace {

using namespace std::chrono_literals;

struct TerminalCase {
    const char* name;
    const char* program;
    QStringList arguments; // before the command it runs
    bool pastes;           // whether Tolvane pastes into it
    bool primary;          // by its key for the primary selection, not the clipboard's
    // Run as a copy of the program under this name, which Tolvane does not know.
    const char* renamedAs = nullptr;
};

// The clipboard keeper built beside the program, and the processes running it now.
QString keeperProgram() {
    return QFileInfo(QFileInfo(programUnderTest())
                         .dir()
                         .filePath(QStringLiteral("tolvane-clipboard-keeper")))
        .canonicalFilePath();
}

// Only those on this test's own display: the parts run side by side, each on a desktop of its own.
std::vector<qint64> keepersRunning() {
    std::vector<qint64> found;
    const QDir processes(QStringLiteral("/proc"));
    const QByteArray display = QByteArrayLiteral("DISPLAY=") + qgetenv("DISPLAY");
    for (const auto& name : processes.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        const qint64 pid = name.toLongLong(&number);
        if (!number || processEnded(pid) ||
            QFileInfo(processes.filePath(name + QStringLiteral("/exe"))).canonicalFilePath() != keeperProgram())
            continue;
        QFile environment(processes.filePath(name + QStringLiteral("/environ")));
        if (environment.open(QIODevice::ReadOnly) && environment.readAll().split('\0').contains(display))
            found.push_back(pid);
    }
    return found;
}

// Whether a clipboard manager runs on this desktop.
bool clipboardManagerRuns() {
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return false;
    const bool runs = XGetSelectionOwner(display, XInternAtom(display, "CLIPBOARD_MANAGER", False)) != None;
    XCloseDisplay(display);
    return runs;
}

// A password manager's copy: its text marked as a secret, served by an owner that lets it go
// when another program takes the clipboard (the keeper's own X11 mode serves as one, handed the
// copy as the program hands it one).
bool copySecretAsThePasswordManager(QProcess& owner, const QByteArray& password) {
    QByteArray copy;
    const auto put = [&copy](const QByteArray& name, const QByteArray& value) {
        const auto nameSize = static_cast<std::uint32_t>(name.size());
        const auto valueSize = static_cast<std::uint64_t>(value.size());
        copy.append(reinterpret_cast<const char*>(&nameSize), sizeof nameSize).append(name);
        copy.append(reinterpret_cast<const char*>(&valueSize), sizeof valueSize).append(value);
    };
    for (const char* type : {"UTF8_STRING", "STRING", "text/plain", "text/plain;charset=utf-8"})
        put(type, password);
    put(QByteArray("TEXT\0UTF8_STRING", 16), password);
    put("x-kde-passwordManagerHint", "secret");
    owner.setStandardErrorFile(QProcess::nullDevice());
    owner.start(keeperProgram(), {QStringLiteral("--x11")});
    owner.write(copy);
    owner.closeWriteChannel();
    return owner.waitForReadyRead(10000) && owner.readAllStandardOutput() == "kept\n";
}

class WholeProgramTerminal : public ::testing::TestWithParam<TerminalCase> {
protected:
    void SetUp() override {
        if (const std::string missing = WholeProgram::missingDesktop(); !missing.empty())
            GTEST_SKIP() << missing;
        if (const auto tool = missingTool({QString::fromUtf8(GetParam().program), QStringLiteral("xdotool"),
                                           QStringLiteral("xclip")}))
            GTEST_SKIP() << tool->toStdString() << " is not installed (scripts/install-deps)";
        ASSERT_TRUE(DesktopState::restore()) << "something on the desktop holds the keyboard or the pointer";
        // The terminal is the test's, not the program's (which has not started yet): one that shows
        // no window within a minute on a loaded desktop is started once more, and its own log told.
        if (!startTerminal()) {
            std::cerr << "the terminal showed no window; its log:\n" << terminalLog() << "\n";
            stopProgramTree(terminal);
            ASSERT_TRUE(startTerminal()) << terminalLog();
        }
        const std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        const bool quickTakes = test.find("QuickTakes") != std::string::npos;
        if (quickTakes && std::string(GetParam().name) != "Xfce4Terminal")
            GTEST_SKIP() << "the pace of the takes is judged in one terminal the program pastes into";
        // The rows of a fast dictater's pace, on the engine that serves one take at a time.
        program = std::make_unique<WholeProgram>(programUnderTest(), quickTakes ? withWhisper(newUser) : newUser);
        ASSERT_TRUE(program->start()) << program->log();
        ASSERT_TRUE(program->waitForLog("On-device speech is ready", 120s)) << program->log();
        WholeProgram::waitFor([&] { return program->windowsShown() > 0; }, 5s);
        ASSERT_TRUE(DesktopState::endGrabs() && activateAndClick(window)) << "the terminal never came to the front";
    }

    void TearDown() override {
        if (program && HasFailure())
            std::cerr << "---- the program's log ----\n" << program->log() << "\n";
        if (program)
            program->stop();
        stopProgramTree(terminal);
        // A quit that left the user's copy to our keeper: the user copies something else, as the
        // next row's desktop must have no keeper of ours.
        if (!keepersRunning().empty() && copyAsTheUser(QStringLiteral("after a terminal row")))
            WholeProgram::waitFor([] { return keepersRunning().empty(); }, 10s);
    }

    bool startTerminal() {
        received = folder.filePath(QStringLiteral("received"));
        // Every byte as it comes, nothing echoed, nothing run.
        const QString reader = QStringLiteral("stty -icanon -echo min 1 && exec cat > '%1'").arg(received);
        endWithThisProcess(terminal);
        terminal.setStandardOutputFile(QProcess::nullDevice());
        terminal.setStandardErrorFile(folder.filePath(QStringLiteral("terminal.log")));
        QString program = QString::fromUtf8(GetParam().program);
        if (GetParam().renamedAs) {
            const QString copy = folder.filePath(QString::fromUtf8(GetParam().renamedAs));
            if (!QFile::exists(copy) && !QFile::copy(QStandardPaths::findExecutable(program), copy))
                return false;
            QFile(copy).setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner);
            program = copy;
        }
        terminal.start(program, QStringList(GetParam().arguments)
                                    << QStringLiteral("sh") << QStringLiteral("-c") << reader);
        if (!terminal.waitForStarted(20000))
            return false;
        return WholeProgram::waitFor(
            [&] {
                window = visibleWindowOf(terminal.processId());
                return !window.isEmpty() && QFile::exists(received);
            },
            60s);
    }

    std::string terminalLog() const {
        QFile file(folder.filePath(QStringLiteral("terminal.log")));
        return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
    }

    std::string receivedText() const {
        QFile file(received);
        return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
    }

    bool dictate(const QString& take) { return dictateThroughCoreKeyboard(*program, take); }

    // Says `sentence` as one take and waits for its outcome line (`outcome`: any, unless named).
    ::testing::AssertionResult sayAndAwaitOutcome(const QString& sentence,
                                                  const std::string& outcome = "outcome=") {
        using namespace std::chrono_literals;
        QTemporaryDir sounds;
        const QString wav = synthesiseSpeech(sounds.path(), sentence);
        if (wav.isEmpty())
            return ::testing::AssertionFailure() << "no speech could be made of the sentence";
        if (!dictate(wav))
            return ::testing::AssertionFailure() << "the take could not be said";
        if (!WholeProgram::waitFor([&] { return logged(outcome) > 0; }, 90s))
            return ::testing::AssertionFailure() << program->log();
        return ::testing::AssertionSuccess();
    }

    std::size_t logged(const std::string& text) const { return occurrencesIn(program->log(), text); }

    DesktopRestorer restorer;
    QTemporaryDir folder;
    QProcess terminal;
    QString window;
    QString received;
    std::unique_ptr<WholeProgram> program;
};

TEST_P(WholeProgramTerminal, EveryTakeReachesTheTerminalOrTheClipboardAndNothingRuns) {
    QTemporaryDir sounds;
    const QStringList sentences{QStringLiteral("please open the door"), QStringLiteral("call my mother"),
                                QStringLiteral("open the door and call my mother")};
    std::string shown;
    for (int take = 0; take < sentences.size(); ++take) {
        SCOPED_TRACE("dictation " + std::to_string(take + 1));
        const QString wav = synthesiseSpeech(sounds.path(), sentences[take]);
        ASSERT_FALSE(wav.isEmpty());
        ASSERT_TRUE(dictate(wav));
        ASSERT_TRUE(WholeProgram::waitFor([&] { return logged("stage=release_to_insert") > std::size_t(take); }, 90s))
            << program->log();
        if (!GetParam().pastes) {
            // Left on the clipboard, for the user's own paste; nothing reached the terminal.
            ASSERT_TRUE(WholeProgram::waitFor([&] { return logged("outcome=copied") > std::size_t(take); }, 20s))
                << program->log();
            const QString clipboard = clipboardText();
            EXPECT_FALSE(clipboard.isEmpty());
            std::cout << "the clipboard: " << clipboard.toStdString() << "\n";
            continue;
        }
        // Each take adds its words behind the earlier ones.
        const std::string before = shown;
        ASSERT_TRUE(WholeProgram::waitFor(
            [&] {
                shown = receivedText();
                return shown.size() > before.size() && shown.rfind(before, 0) == 0;
            },
            20s))
            << "the terminal got \"" << shown << "\"\n"
            << program->log();
    }
    std::cout << "the terminal got: \"" << receivedText() << "\"\nrelease to text (ms):";
    for (const double ms : releaseToTextTimes(program->log()))
        std::cout << " " << ms;
    std::cout << "\n";
    // Nothing after the text: no line break, no Enter, nothing run.
    EXPECT_EQ(receivedText().find_first_of("\r\n"), std::string::npos) << receivedText();
    EXPECT_EQ(logged("outcome=refused"), 0u) << program->log();
    EXPECT_TRUE(WholeProgram::waitFor([&] { return program->historyRows() == 3; }, 10s)) << program->historyRows();
    if (!GetParam().pastes) {
        EXPECT_EQ(receivedText(), "");
        return;
    }
    int known = 0;
    for (const char* word : {"open", "door", "call", "mother"})
        known += receivedText().find(word) != std::string::npos ? 1 : 0;
    EXPECT_GE(known, 2) << receivedText();
    EXPECT_EQ(logged("outcome=inserted"), 3u) << program->log();
    EXPECT_EQ(logged("outcome=pastedUnverified") + logged("outcome=copied"), 0u) << program->log();
}

// A logout's SIGTERM just after a take pasted into the terminal: the program serves the user's
// own copy once the paste is done, and that copy outlives the program through the desktop's
// clipboard manager, handed over on the way out.
TEST_P(WholeProgramTerminal, TheUsersCopyOutlivesASignalQuitThroughTheClipboardManager) {
    if (!GetParam().pastes || GetParam().primary)
        GTEST_SKIP() << "only a take pasted through the clipboard leaves the program serving the user's copy";
    FakeClipboardManager manager;
    ASSERT_TRUE(manager.owns()) << "another clipboard manager runs on this desktop";
    const QString copied = QStringLiteral("copied-before-quit-%1").arg(::getpid());
    ASSERT_TRUE(copyAsTheUser(copied));
    const auto clipboard = [] { return clipboardText(); };
    ASSERT_TRUE(WholeProgram::waitFor([&] { return clipboard() == copied; }, 10s));
    ASSERT_TRUE(sayAndAwaitOutcome(QStringLiteral("please open the door")));
    EXPECT_EQ(logged("outcome=inserted"), 1u) << program->log();
    // The paste is over and the user's copy is served again, by the program.
    ASSERT_TRUE(WholeProgram::waitFor([&] { return clipboard() == copied; }, 15s))
        << "the clipboard holds \"" << clipboard().toStdString() << "\"";
    QElapsedTimer quit;
    quit.start();
    ASSERT_TRUE(program->terminate(30s)) << "still running 30 s after SIGTERM";
    const qint64 took = quit.elapsed();
    std::cout << "ended " << took << " ms after SIGTERM, exit status " << program->exitStatus() << "\n";
    // The copy is handed on inside the quit's own bound, before the last resort at 4 s.
    EXPECT_LT(took, 4000) << program->log();
    EXPECT_EQ(program->exitStatus(), 0);
    EXPECT_EQ(clipboard().toStdString(), copied.toStdString()) << program->log();
}

// A bare window manager's desktop runs no clipboard manager: the user's copy, given back at the
// quit after a take left on the clipboard, is served on by our keeper until the user copies again.
TEST_P(WholeProgramTerminal, TheUsersCopyOutlivesASignalQuitWithoutAClipboardManager) {
    if (GetParam().pastes)
        GTEST_SKIP() << "the row is a take left on the clipboard (a terminal Tolvane does not know)";
    ASSERT_FALSE(clipboardManagerRuns()) << "a clipboard manager runs on this desktop";
    ASSERT_TRUE(keepersRunning().empty()) << "a keeper of an earlier run still serves the clipboard";
    const QString copied = QStringLiteral("USER-COPY-%1").arg(::getpid());
    ASSERT_TRUE(copyAsTheUser(copied));
    ASSERT_TRUE(WholeProgram::waitFor([&] { return clipboardText() == copied; }, 10s));
    ASSERT_TRUE(sayAndAwaitOutcome(QStringLiteral("please open the door"), "outcome=copied"));
    EXPECT_NE(clipboardText(), copied) << "the take waits on the clipboard";
    QElapsedTimer quit;
    quit.start();
    ASSERT_TRUE(program->terminate(30s)) << "still running 30 s after SIGTERM";
    std::cout << "ended " << quit.elapsed() << " ms after SIGTERM\n";
    EXPECT_EQ(logged("serves it on the X11 clipboard"), 1u) << program->log();
    // Read again and again for four seconds: never missing, never changed.
    QElapsedTimer since;
    since.start();
    QString held;
    do {
        held = clipboardText();
    } while (held == copied && since.elapsed() < 4000);
    EXPECT_EQ(held.toStdString(), copied.toStdString())
        << "after " << since.elapsed() << " ms the clipboard no longer holds the user's copy\n"
        << program->log();
    EXPECT_EQ(keepersRunning().size(), 1u);
    // The user copies something else: the keeper is done.
    ASSERT_TRUE(copyAsTheUser(QStringLiteral("a newer copy")));
    EXPECT_TRUE(WholeProgram::waitFor([] { return keepersRunning().empty(); }, 10s))
        << "the keeper serves on";
}

// A password manager's copy, then a take pasted into the terminal: Tolvane takes the clipboard
// for the paste and the manager lets it go; from then on the password is served by no one, and
// the quit hands nothing on.
TEST_P(WholeProgramTerminal, APasswordManagersCopyIsNotServedAfterThePasteNorKeptAfterTheQuit) {
    if (!GetParam().pastes || GetParam().primary)
        GTEST_SKIP() << "the row is a take pasted through the clipboard (xfce4-terminal)";
    ASSERT_FALSE(clipboardManagerRuns()) << "a clipboard manager runs on this desktop";
    ASSERT_TRUE(keepersRunning().empty()) << "a keeper of an earlier run still serves the clipboard";
    const QByteArray password = QByteArrayLiteral("pw-") + QByteArray::number(::getpid()) + "-Secr3t";
    QProcess owner;
    ASSERT_TRUE(copySecretAsThePasswordManager(owner, password));
    ASSERT_TRUE(WholeProgram::waitFor([&] { return clipboardText().toUtf8() == password; }, 10s));
    ASSERT_TRUE(sayAndAwaitOutcome(QStringLiteral("please open the door")));
    EXPECT_EQ(logged("outcome=inserted"), 1u) << program->log();
    EXPECT_TRUE(owner.waitForFinished(10000)) << "the password manager still owns the clipboard";
    EXPECT_EQ(logged("marked secret by its owner and was not kept"), 1u) << program->log();
    // Read again and again for four seconds after the take: the password never comes back.
    QElapsedTimer since;
    since.start();
    QString held;
    do {
        held = clipboardText();
    } while (held.toUtf8() != password && since.elapsed() < 4000);
    EXPECT_NE(held.toUtf8(), password) << "the password is served again after " << since.elapsed() << " ms";
    ASSERT_TRUE(program->terminate(30s)) << "still running 30 s after SIGTERM";
    EXPECT_NE(clipboardText().toUtf8(), password);
    EXPECT_TRUE(keepersRunning().empty()) << "a keeper runs after the quit";
    EXPECT_EQ(program->log().find(password.toStdString()), std::string::npos);
}

// A take, the shell's erase-line (Ctrl+U), a take: the second begins the line afresh, with no
// space before it (a command that begins with a space is left out of bash's history). The
// reader keeps the terminal's bytes as they come: Ctrl+U is the byte 0x15 between the takes.
TEST_P(WholeProgramTerminal, ATakeAfterTheUserErasedTheLineHasNoLeadingSpace) {
    if (!GetParam().pastes)
        GTEST_SKIP() << "only a pasted take is spaced";
    QTemporaryDir sounds;
    const QStringList sentences{QStringLiteral("please open the door"), QStringLiteral("call my mother")};
    std::string shown;
    for (int take = 0; take < sentences.size(); ++take) {
        SCOPED_TRACE("dictation " + std::to_string(take + 1));
        if (take == 1) {
            ASSERT_TRUE(
                runTool(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("ctrl+u")}));
            ASSERT_TRUE(WholeProgram::waitFor([&] { return receivedText().size() > shown.size(); }, 10s));
            shown = receivedText();
            ASSERT_EQ(shown.back(), '\x15');
        }
        const QString wav = synthesiseSpeech(sounds.path(), sentences[take]);
        ASSERT_FALSE(wav.isEmpty());
        ASSERT_TRUE(dictate(wav));
        ASSERT_TRUE(
            WholeProgram::waitFor([&] { return logged("stage=release_to_insert") > std::size_t(take); }, 90s))
            << program->log();
        const std::string before = shown;
        ASSERT_TRUE(WholeProgram::waitFor(
            [&] {
                shown = receivedText();
                return shown.size() > before.size() && shown.rfind(before, 0) == 0;
            },
            20s))
            << "the terminal got \"" << shown << "\"\n"
            << program->log();
    }
    const auto erased = shown.find('\x15');
    ASSERT_NE(erased, std::string::npos);
    ASSERT_LT(erased + 1, shown.size());
    EXPECT_NE(shown[erased + 1], ' ') << "the terminal got \"" << shown << "\"";
    std::cout << "the terminal got: \"" << shown << "\"\n";
    EXPECT_EQ(logged("outcome=inserted"), 2u) << program->log();
}

// Spacing in a terminal, which shows the program nothing of its line, by what the user did to it
// since the last take: a take, a click into another window, a click back and Ctrl+End (its bytes
// reach the reader), a take: one space between. Alt+Tab away and back leaves the cursor where it
// was: the next take reads on with one space. Then the user's own space and an opening quote, and
// then a space and an opening bracket: each next take joins them with no space.
TEST_P(WholeProgramTerminal, ATakeFollowsWhatTheUserDidToTheLineSinceTheLast) {
    if (!GetParam().pastes)
        GTEST_SKIP() << "only a pasted take is spaced";
    OtherWindow other;
    ASSERT_TRUE(other.start()) << "the other window never showed";
    ASSERT_TRUE(activateAndClick(window));
    QTemporaryDir sounds;
    std::string shown = receivedText();
    // What reached the terminal since `before`; empty when nothing did.
    const auto since = [&](const std::string& before, std::chrono::seconds limit) {
        if (!WholeProgram::waitFor(
                [&] {
                    shown = receivedText();
                    return shown.size() > before.size() && shown.rfind(before, 0) == 0;
                },
                limit))
            return std::string();
        return shown.substr(before.size());
    };
    const auto take = [&](const QString& sentence) {
        const QString wav = synthesiseSpeech(sounds.path(), sentence);
        const std::string before = shown;
        std::string added;
        if (wav.isEmpty() || !dictate(wav) || (added = since(before, 90s)).empty())
            ADD_FAILURE() << "no take arrived; the terminal got \"" << shown << "\"\n" << program->log();
        return added;
    };
    const std::string first = take(QStringLiteral("please open the door"));
    ASSERT_FALSE(first.empty());
    ASSERT_TRUE(activateAndClick(other.window()));
    ASSERT_TRUE(activateAndClick(window));
    std::string before = shown;
    ASSERT_TRUE(runTool(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("ctrl+End")}));
    const std::string end = since(before, 10s);
    ASSERT_FALSE(end.empty()) << "Ctrl+End never reached the terminal";
    ASSERT_TRUE(WholeProgram::waitFor([&] { return receivedText() == shown && shown.back() == 'F'; }, 5s))
        << "the terminal got \"" << receivedText() << "\"";
    const std::string second = take(QStringLiteral("call my mother"));
    EXPECT_TRUE(startsWithOneSpace(second)) << shown;
    for (const bool back : {false, true}) {
        ASSERT_TRUE(runTool(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("alt+Tab")}));
        ASSERT_TRUE(WholeProgram::waitFor([&] { return (activeWindow() == window) == back; }, 10s))
            << (back ? "Alt+Tab never brought the terminal back" : "Alt+Tab left the terminal active");
    }
    const std::string third = take(QStringLiteral("open the window"));
    EXPECT_TRUE(startsWithOneSpace(third)) << shown;
    for (const QString& opening : openingsTypedBeforeATake()) {
        SCOPED_TRACE("after \"" + opening.toStdString() + "\"");
        before = shown;
        ASSERT_TRUE(runTool(QStringLiteral("xdotool"),
                            {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("50"), opening}));
        ASSERT_TRUE(WholeProgram::waitFor([&] { return receivedText() == before + opening.toStdString(); }, 10s))
            << "the terminal got \"" << receivedText() << "\"";
        shown = receivedText();
        const std::string next = take(QStringLiteral("please open the door"));
        ASSERT_FALSE(next.empty());
        EXPECT_NE(next.front(), ' ') << shown;
    }
    std::cout << "the terminal got: \"" << shown << "\"\n";
    EXPECT_TRUE(WholeProgram::waitFor([&] { return logged("outcome=inserted") == 5u; }, 10s)) << program->log();
}

// A take into xterm, by its own paste key, or into a terminal Tolvane does not know, left on the
// clipboard with its advice on the pill: Alt+Tab goes back to the window the user came from,
// three times of three, as it does with no take at all.
TEST_P(WholeProgramTerminal, AltTabLeavesTheTerminalAfterATakeLeftOnTheClipboard) {
    if (GetParam().pastes && !GetParam().primary)
        GTEST_SKIP() << "the row is a take into xterm or left on the clipboard";
    OtherWindow other;
    ASSERT_TRUE(other.start()) << "the other window never showed";
    ASSERT_TRUE(activateAndClick(other.window()));
    ASSERT_TRUE(activateAndClick(window));
    ASSERT_TRUE(sayAndAwaitOutcome(QStringLiteral("please open the door")));
    EXPECT_EQ(logged(GetParam().pastes ? "outcome=inserted" : "outcome=copied"), 1u) << program->log();
    int switched = 0;
    for (int attempt = 1; attempt <= 3; ++attempt) {
        ASSERT_TRUE(activateAndClick(window));
        ASSERT_TRUE(runTool(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("alt+Tab")}));
        const bool left = WholeProgram::waitFor([&] { return activeWindow() == other.window(); }, 5s);
        switched += left ? 1 : 0;
        std::cout << "Alt+Tab " << attempt << ": the active window is "
                  << (left ? "the other window" : activeWindow().toStdString()) << "\n";
    }
    EXPECT_EQ(switched, 3);
}

// xterm pastes only the primary selection: the take goes there, for xterm alone, and its own key
// (Shift+Insert) pastes it. Every other program reads the user's own selection all along, and
// after the take, until the user selects something else, which then stays theirs.
TEST_P(WholeProgramTerminal, TheTakeLandsByItsOwnKeyAndTheUsersSelectionStaysTheirs) {
    if (!GetParam().primary)
        GTEST_SKIP() << "the row is a terminal that pastes the clipboard";
    const QString primary = QStringLiteral("primary");
    const QString selected = QStringLiteral("USER-SELECTION-%1").arg(::getpid());
    ASSERT_TRUE(copyAsTheUser(selected, primary));
    ASSERT_TRUE(WholeProgram::waitFor([&] { return clipboardText(primary) == selected; }, 10s));
    const QString copied = QStringLiteral("USER-COPY-%1").arg(::getpid());
    ASSERT_TRUE(copyAsTheUser(copied));
    ASSERT_TRUE(sayAndAwaitOutcome(QStringLiteral("please open the door")));
    EXPECT_EQ(logged("outcome=inserted"), 1u) << program->log();
    ASSERT_TRUE(WholeProgram::waitFor([&] { return !receivedText().empty(); }, 20s)) << program->log();
    std::cout << "the terminal got: \"" << receivedText() << "\"\n";
    EXPECT_EQ(receivedText().find(selected.toStdString()), std::string::npos) << receivedText();
    EXPECT_EQ(receivedText().find(copied.toStdString()), std::string::npos) << receivedText();
    // Another program's middle click, during and after the paste: the user's selection. The
    // clipboard was never touched.
    EXPECT_EQ(clipboardText(primary).toStdString(), selected.toStdString());
    EXPECT_EQ(clipboardText().toStdString(), copied.toStdString());
    // The user's own Shift+Insert in xterm, after the take's paste: their selection.
    const auto before = receivedText();
    ASSERT_TRUE(runTool(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("shift+Insert")}));
    EXPECT_TRUE(WholeProgram::waitFor(
        [&] { return receivedText().find(selected.toStdString(), before.size()) != std::string::npos; }, 10s))
        << "the terminal got \"" << receivedText() << "\"\n"
        << program->log();
    EXPECT_EQ(clipboardText(primary).toStdString(), selected.toStdString()) << program->log();

    // The user selects something else: it stays theirs, whatever the program still holds.
    const QString newer = QStringLiteral("NEWER-SELECTION-%1").arg(::getpid());
    ASSERT_TRUE(copyAsTheUser(newer, primary));
    ASSERT_TRUE(WholeProgram::waitFor([&] { return clipboardText(primary) == newer; }, 10s));
    QElapsedTimer since;
    since.start();
    QString held;
    do {
        held = clipboardText(primary);
    } while (held == newer && since.elapsed() < 4000);
    EXPECT_EQ(held.toStdString(), newer.toStdString()) << "after " << since.elapsed() << " ms\n"
                                                       << program->log();
}

// Five short takes, each next press 200 ms after the release, while the takes before wait for
// Whisper: each reaches the terminal once, in the order said, and nothing runs.
TEST_P(WholeProgramTerminal, FiveQuickTakesReachTheTerminalOnceEachInTheOrderSaid) {
    dictateInQuickBursts(
        *program, [this](const QString& take) { return dictate(take); }, [this] { return receivedText(); },
        "please find the ", {"door", "window", "garden", "coffee", "kitchen"}, 200ms);
    EXPECT_EQ(receivedText().find_first_of("\r\n"), std::string::npos) << receivedText();
}

INSTANTIATE_TEST_SUITE_P(
    Terminals, WholeProgramTerminal,
    ::testing::Values(TerminalCase{"Xfce4Terminal",
                                   "xfce4-terminal",
                                   {QStringLiteral("--disable-server"), QStringLiteral("--hide-menubar"),
                                    QStringLiteral("-x")},
                                   true,
                                   false},
                      TerminalCase{"XTerm", "xterm", {QStringLiteral("-e")}, true, true},
                      TerminalCase{"UnknownTerminal",
                                   "xterm",
                                   {QStringLiteral("-name"), QStringLiteral("vtnotes"),
                                    QStringLiteral("-class"), QStringLiteral("VtNotes"),
                                    QStringLiteral("-e")},
                                   false,
                                   false,
                                   "vtnotes"}),
    [](const ::testing::TestParamInfo<TerminalCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace tolvane::testing
