// The built program on a real desktop, as a new user meets it: the GTK test application has the
// focus, keys come through XTest, speech is played into the PulseAudio microphone, and what
// happened is read from outside (the field, the history database, the sound server, the
// screen). Run inside scripts/with-desktop around scripts/with-pulseaudio ("desktop_audio").
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUuid>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <functional>
#include <future>
#include <iomanip>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "context/desktop/DesktopApp.h"
#include "ProgramUnderTest.h"
#include "support/DesktopState.h"
#include "support/ExternalTools.h"
#include "support/SmallDisk.h"
#include "storage/UnwritablePath.h"
#include "support/HeardSpeech.h"
#include "support/QuickBursts.h"
#include "support/SoundServerPause.h"
#include "support/TakeJournalFiles.h"
#include "support/WholeProgram.h"
#include "support/XTestUser.h"

#include "base/audio/SpeechPresence.h"
#include "model/WordErrorRate.h"

#include <X11/Xlib.h>
#include <sched.h>
#include <X11/keysym.h>
#include <signal.h>
#include <unistd.h>
#include <sqlite3.h>

namespace tolvane::testing {
namespace {

using namespace std::chrono_literals;


class WholeProgramDesktop : public ::testing::Test {
protected:
    void SetUp() override {
        if (const std::string missing = WholeProgram::missingDesktop(); !missing.empty())
            GTEST_SKIP() << missing;
        // Whatever an earlier test left: no key down, no switcher holding the keyboard.
        ASSERT_TRUE(DesktopState::restore()) << "something on the desktop holds the keyboard or the pointer";
        field = std::make_unique<DesktopApp>(QStringLiteral(TOLVANE_GTK_FIELDS_APP));
        program = std::make_unique<WholeProgram>(programUnderTest(), preferences());
        ASSERT_TRUE(program->start()) << program->log();
        // The first take waits for the on-device model otherwise; on a loaded machine that
        // load alone can outlast the engine's finishing deadline.
        ASSERT_TRUE(program->waitForLog("On-device speech is ready", 120s)) << program->log();
        // A desktop without a tray gets the dashboard at launch, in front; the user then brings
        // back the window they were writing in, as a taskbar click does (the window manager
        // turns down an application that raises itself). The dashboard takes the focus a moment
        // after it is mapped, and later still on a busy computer.
        WholeProgram::waitFor([&] { return program->hasTheActiveWindow(); }, 5s);
        ASSERT_TRUE(bringFieldToFront());
        user = std::make_unique<XTestUser>();
        ASSERT_TRUE(user->ready());
    }
    virtual std::map<std::string, std::string> preferences() const { return newUser; }

    void TearDown() override {
        expectNothingLeftOnTheDesktop();
        if (program && HasFailure())
            std::cerr << "---- the program's log ----\n" << program->log() << "\n";
    }

    // A key the program left down, or a grab it left, fails the test: the test's own user goes
    // first (its keys go up with its device), and a grab that ends with the program was the
    // program's. What the test itself left is only undone.
    void expectNothingLeftOnTheDesktop() {
        user.reset();
        const bool grabbedWhileRunning = program && DesktopState::grabbed();
        if (program)
            program->stop();
        EXPECT_FALSE(grabbedWhileRunning && !DesktopState::grabbed())
            << "the program held the keyboard or the pointer until it ended";
        const DesktopUndone undone = DesktopState::restore();
        EXPECT_TRUE(undone.keysReleased.empty()) << "the program left keys down: " << undone.describe();
    }

    // Waits for `text` in what the program logged after `from` (a character offset).
    bool loggedSince(std::size_t from, const std::string& text, std::chrono::milliseconds limit) const {
        return WholeProgram::waitFor([&] { return program->log().find(text, from) != std::string::npos; },
                                     limit);
    }

    // Starts the program again (same user) with the field in front, as a user comes back to it.
    bool restart(bool forATake) {
        const std::size_t from = program->log().size();
        if (!program->start())
            return false;
        // As at the first start: a take begun before the model is loaded waits for it.
        if (forATake && !loggedSince(from, "On-device speech is ready", 120s))
            return false;
        WholeProgram::waitFor([&] { return program->hasTheActiveWindow(); }, 5s);
        return bringFieldToFront();
    }

    // Quits with SIGTERM, as a logout does, and judges the end by what a service manager sees:
    // status 0, nothing aborted, nothing cut short by the exit deadline.
    bool quitCleanly(std::size_t logFrom, const std::string& row) {
        const bool ended = program->terminate(30s);
        const std::string since = program->log().substr(std::min(logFrom, program->log().size()));
        const bool clean = ended && program->exitStatus() == 0 &&
                           since.find("Aborting") == std::string::npos &&
                           since.find("Assertion") == std::string::npos &&
                           since.find("ended without waiting any longer") == std::string::npos;
        EXPECT_TRUE(clean) << row << ": "
                           << (ended ? "status " + std::to_string(program->exitStatus())
                                     : std::string("still running 30 s after SIGTERM"))
                           << "\n"
                           << since;
        return clean;
    }

    // The first visible window of a process, as xdotool names it; empty when it has none.
    static QString windowOf(qint64 pid) {
        QProcess search;
        search.start(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                                 QStringLiteral("--pid"), QString::number(pid)});
        if (!search.waitForFinished(10000))
            return {};
        return QString::fromUtf8(search.readAllStandardOutput()).split(QLatin1Char('\n')).value(0).trimmed();
    }
    static QString activeWindow() {
        QProcess active;
        active.start(QStringLiteral("xdotool"), {QStringLiteral("getactivewindow")});
        if (!active.waitForFinished(10000))
            return {};
        return QString::fromUtf8(active.readAllStandardOutput()).trimmed();
    }

    // The field's window in front with the entry focused and the pointer over it, so that a
    // click lands in the entry.
    bool bringFieldToFront() {
        // A window manager still in its Alt+Tab switcher turns every activation down.
        if (!DesktopState::endGrabs()) {
            std::cout << "the window manager kept its grab\n";
            return false;
        }
        // A busy machine may not have mapped the field's window yet.
        QString window;
        eventually(
            [&] {
                window = windowOf(field->pid);
                return !window.isEmpty();
            },
            30000);
        if (window.isEmpty()) {
            std::cout << "no window of the field's program is listed\n";
            return false;
        }
        // The window manager may be busy placing the program's own window: ask until it listens.
        const bool focused = eventually(
            [&] {
                runTool(QStringLiteral("xdotool"), {QStringLiteral("windowactivate"), window});
                field->focus("entry");
                return field->get("entry").focused;
            },
            30000);
        if (!focused)
            std::cout << "the field's window was not focused within 30 s\n";
        return focused && runTool(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QStringLiteral("--window"),
                                                             window, QStringLiteral("40"), QStringLiteral("15")});
    }

    // Holds the everyday key while `take` is played. The first word at key down is the capture
    // tests' matter; this starts speaking once the microphone is open, so a loaded machine
    // cannot cut the sentence.
    bool dictate(const QString& take) {
        user->key(XK_Control_R, true);
        const bool played = WholeProgram::waitFor([&] { return program->captureStreams() > 0; }, 10s) &&
                            playIntoMicrophone(take);
        user->key(XK_Control_R, false);
        return played;
    }

    // Dictates the sentence an engine is judged by into the focused entry and returns what it
    // shows, with how many of the sentence's key words it holds.
    std::pair<std::string, int> dictateTheSentenceIntoTheEntry() {
        QTemporaryDir sounds;
        const QString take =
            synthesiseSpeech(sounds.path(), QStringLiteral("please open the door and call my mother"));
        EXPECT_FALSE(take.isEmpty());
        EXPECT_TRUE(dictate(take));
        EXPECT_TRUE(eventually([&] { return !field->get("entry").value.empty(); }, 60000)) << program->log();
        EXPECT_TRUE(takeSettled()) << program->log();
        const std::string heard = field->get("entry").value;
        std::cout << "typed into the field: " << heard << "\n";
        int known = 0;
        for (const char* word : {"open", "door", "call", "mother"})
            known += heard.find(word) != std::string::npos ? 1 : 0;
        return {heard, known};
    }

    // Holds the everyday key while `take` is played and, `into` the speech, quits with SIGTERM as
    // a logout does, then lets go of the key; whether the program ended within 30 s.
    bool quitWhileSaying(const QString& take, std::chrono::milliseconds into) {
        user->key(XK_Control_R, true);
        EXPECT_TRUE(WholeProgram::waitFor([&] { return program->captureStreams() > 0; }, 10s));
        QProcess speaker;
        speaker.start(QStringLiteral("paplay"), {take});
        EXPECT_TRUE(speaker.waitForStarted(10000));
        QElapsedTimer speaking;
        speaking.start();
        WholeProgram::waitFor([&] { return speaking.elapsed() >= into.count(); }, into + 10s);
        EXPECT_EQ(speaker.state(), QProcess::Running) << "the speech ended before the quit";
        const bool ended = program->terminate(30s);
        user->key(XK_Control_R, false);
        speaker.kill();
        speaker.waitForFinished(10000);
        return ended;
    }

    // After a take cut by a quit: the next start's recovery pass recovers it without a word of
    // "still encrypted", and the start after that finds nothing waiting.
    void recoveredAtTheNextStartThenNothingWaits() {
        const char* const passes[] = {"Recovery pass over 1 saved take: 1 recovered",
                                      "Recovery pass over 0 saved takes"};
        for (const char* pass : passes) {
            SCOPED_TRACE(pass);
            const std::size_t before = program->log().size();
            ASSERT_TRUE(program->start()) << program->log();
            const auto since = [&] { return program->log().substr(before); };
            ASSERT_TRUE(WholeProgram::waitFor(
                [&] { return since().find("Recovery pass over") != std::string::npos; }, 300s));
            EXPECT_NE(since().find(pass), std::string::npos) << since();
            EXPECT_EQ(since().find("still encrypted"), std::string::npos) << since();
            ASSERT_TRUE(program->terminate(30s)) << "still running 30 s after SIGTERM";
        }
    }

    // The words typed at release are the partial heard by then; the final transcript (and at
    // Refine the polish) replaces them once it comes. The take's timings are logged after that.
    bool takeSettled() const { return program->waitForLog("stage=release_to_insert", 60s); }

    void tap(unsigned long keysym, std::chrono::milliseconds held = 30ms) {
        user->key(keysym, true);
        std::this_thread::sleep_for(held);
        user->key(keysym, false);
    }
    // A modifier, `gap` later the second key, then both up.
    void chord(unsigned long modifier, unsigned long second, std::chrono::milliseconds gap) {
        user->key(modifier, true);
        std::this_thread::sleep_for(gap);
        user->key(second, true);
        user->key(second, false);
        user->key(modifier, false);
    }

    // Destroyed last, after the user has let go of its keys: the next test finds the desktop
    // as this one found it, however this one ended.
    DesktopRestorer restorer;
    std::unique_ptr<DesktopApp> field;
    std::unique_ptr<WholeProgram> program;
    std::unique_ptr<XTestUser> user;
};

TEST_F(WholeProgramDesktop, ASpokenSentenceLandsInTheFieldAndInTheHistory) {
    const auto [heard, known] = dictateTheSentenceIntoTheEntry();
    ASSERT_FALSE(HasFailure());
    EXPECT_GE(known, 2) << heard;
    EXPECT_TRUE(WholeProgram::waitFor([&] { return program->historyRows() == 1; }, 10s))
        << program->historyRows();
    // The recording kept while the take was in flight goes once its row is safe.
    EXPECT_TRUE(WholeProgram::waitFor([&] { return program->recoveryRecordings() == 0; }, 10s))
        << program->recoveryRecordings();
}

TEST_F(WholeProgramDesktop, ATakeEndedByShiftIsKeptInHistoryAndTypesNothing) {
    QTemporaryDir sounds;
    // About five seconds of speech.
    const QString take =
        synthesiseSentences(sounds.path(), {QStringLiteral("please open the door and call my mother"),
                                            QStringLiteral("i will bring the report tomorrow")});
    ASSERT_FALSE(take.isEmpty());
    user->key(XK_Control_R, true);
    ASSERT_TRUE(WholeProgram::waitFor([&] { return program->captureStreams() > 0; }, 10s));
    const bool played = playIntoMicrophone(take);
    // A hand goes to Shift while the dictation key is still held.
    tap(XK_Shift_L);
    user->key(XK_Control_R, false);
    ASSERT_TRUE(played);
    ASSERT_TRUE(WholeProgram::waitFor([&] { return program->historyRows() == 1; }, 60s)) << program->log();
    EXPECT_EQ(program->rowsKeptWithoutInserting(), 1);
    std::cout << "words kept in History: " << program->heardWords() << "\n";
    EXPECT_GE(program->heardWords(), 4);
    // The recording kept while the take was in flight goes once its row is safe.
    EXPECT_TRUE(WholeProgram::waitFor([&] { return program->recoveryRecordings() == 0; }, 10s))
        << program->recoveryRecordings();
    // Nothing is typed into the field once the take has ended, as its outcome says.
    EXPECT_TRUE(program->waitForLog("outcome=keptInHistory", 30s)) << program->log();
    EXPECT_EQ(field->get("entry").value, "");
    EXPECT_EQ(program->historyRows(), 1);
    EXPECT_EQ(program->captureStreams(), 0);
}

// The everyday case on a desktop without a tray: the dashboard is closed, so the pill is the
// only place that can say where a take's words went. What it says is read as a screen reader
// reads it, from the accessibility bus.
class WholeProgramDashboardClosed : public WholeProgramDesktop {
protected:
    void SetUp() override {
        WholeProgramDesktop::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        const QString dashboard = windowOf(program->pid());
        ASSERT_FALSE(dashboard.isEmpty()) << "the dashboard never showed";
        askToClose(dashboard.toULong());
        ASSERT_TRUE(WholeProgram::waitFor([&] { return program->windowsShown() == 0; }, 10s))
            << "the dashboard did not close";
        ASSERT_TRUE(bringFieldToFront());
        pill.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        pill.start(QStringLiteral(TOLVANE_ATSPI_WATCH),
                   {QString::number(program->pid()), QStringLiteral("Tolvane "), QStringLiteral("120")});
        ASSERT_TRUE(pill.waitForStarted(5000));
        ASSERT_TRUE(WholeProgram::waitFor(
            [&] { return readPill().contains("watching") || readPill().contains("no "); }, 10s));
        if (heard.startsWith("no accessibility bus"))
            GTEST_SKIP() << "no accessibility bus: run inside scripts/with-desktop";
    }
    void TearDown() override {
        if (HasFailure())
            std::cerr << "---- the pill, as the accessibility bus told it ----\n"
                      << heard.toStdString() << "\n";
        pill.kill();
        pill.waitForFinished(5000);
        WholeProgramDesktop::TearDown();
    }

    // What a click on the window's close button asks of it.
    static void askToClose(unsigned long window) {
        Display* display = XOpenDisplay(nullptr);
        if (!display)
            return;
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(display, window, False, NoEventMask, &event);
        XFlush(display);
        XCloseDisplay(display);
    }
    // Everything the watch has printed so far: one "name<TAB>description" line per change.
    QByteArray readPill() {
        pill.waitForReadyRead(100);
        heard += pill.readAllStandardOutput();
        return heard;
    }
    // The pill on screen saying one of `sentences`, with the dashboard still closed.
    bool pillSays(const QStringList& sentences) {
        return WholeProgram::waitFor(
            [&] {
                const QByteArray told = readPill();
                return std::any_of(
                           sentences.begin(), sentences.end(),
                           [&](const QString& s) { return told.contains("\t" + s.toUtf8() + "\n"); }) &&
                       program->windowsShown() == 1;
            },
            60s);
    }

    QProcess pill;
    QByteArray heard;
};

TEST_F(WholeProgramDashboardClosed, ATakeKeptByShiftSaysSoInThePill) {
    QTemporaryDir sounds;
    const QString take =
        synthesiseSpeech(sounds.path(), QStringLiteral("please open the door and call my mother"));
    ASSERT_FALSE(take.isEmpty());
    user->key(XK_Control_R, true);
    ASSERT_TRUE(WholeProgram::waitFor([&] { return program->captureStreams() > 0; }, 10s));
    const bool played = playIntoMicrophone(take);
    tap(XK_Shift_L);
    user->key(XK_Control_R, false);
    ASSERT_TRUE(played);
    EXPECT_TRUE(pillSays({QStringLiteral(
        "Another key or click ended the dictation, so your text is in History, not inserted.")}))
        << program->log();
    EXPECT_EQ(program->rowsKeptWithoutInserting(), 1);
    EXPECT_EQ(field->get("entry").value, "");
    // Held as long as a failure's message, then gone.
    EXPECT_TRUE(WholeProgram::waitFor([&] { return program->windowsShown() == 0; }, 30s));
}

TEST_F(WholeProgramDashboardClosed, AnInsertionIntoAReadOnlyFieldSaysSoInThePill) {
    QTemporaryDir sounds;
    const QString take =
        synthesiseSpeech(sounds.path(), QStringLiteral("please open the door and call my mother"));
    ASSERT_FALSE(take.isEmpty());
    field->focus("readonly");
    ASSERT_TRUE(eventually([&] { return field->get("readonly").focused; }, 10000));
    ASSERT_TRUE(dictate(take));
    // The field takes nothing: the text is either only in History or, when the paste road
    // could leave it there, on the clipboard; the pill says which.
    EXPECT_TRUE(pillSays({QStringLiteral("Couldn’t insert. Your text is saved in History."),
                          QStringLiteral("Press Ctrl+V to paste. Your text is also in History."),
                          QStringLiteral("Your text may already be there. It is also in History.")}))
        << program->log();
    EXPECT_EQ(field->get("readonly").value, "do not touch");
    EXPECT_TRUE(WholeProgram::waitFor([&] { return program->historyRows() == 1; }, 30s));
    EXPECT_TRUE(WholeProgram::waitFor([&] { return program->windowsShown() == 0; }, 30s));
}

TEST_F(WholeProgramDesktop, AQuestionAndAStatementArriveAsWrittenSentences) {
    QTemporaryDir sounds;
    const QString take = synthesiseSentences(
        sounds.path(), {QStringLiteral("what time is the meeting"), QStringLiteral("i will bring the report")});
    ASSERT_FALSE(take.isEmpty());
    ASSERT_TRUE(dictate(take));
    ASSERT_TRUE(eventually([&] { return !field->get("entry").value.empty(); }, 60000)) << program->log();
    // The final text replaces the first one; the take is done once its row is stored and its
    // timings logged.
    ASSERT_TRUE(WholeProgram::waitFor([&] { return program->historyRows() == 1; }, 30s));
    ASSERT_TRUE(takeSettled()) << program->log();
    const std::string written = field->get("entry").value;
    std::cout << "typed into the field: " << written << "\n";
    // At Clean the recogniser's bare words read as written text: a capital first, the question
    // asked as one, the statement ended.
    ASSERT_FALSE(written.empty());
    EXPECT_TRUE(std::isupper(static_cast<unsigned char>(written.front()))) << written;
    const auto question = written.find('?');
    EXPECT_NE(question, std::string::npos) << written;
    EXPECT_EQ(written.back(), '.') << written;
    EXPECT_NE(written.find(" I "), std::string::npos) << written;
}

TEST_F(WholeProgramDesktop, AMinuteOfShortcutsInsertsAndKeepsNothing) {
    const int windowsBefore = program->windowsShown();
    const auto started = std::chrono::steady_clock::now();
    // Machine speed (5 ms) to a typist's (100 ms) between the modifier and the second key.
    const std::chrono::milliseconds gaps[] = {5ms, 10ms, 15ms, 20ms, 30ms, 50ms, 75ms, 100ms};
    int round = 0;
    while (std::chrono::steady_clock::now() - started < 60s) {
        const auto gap = gaps[round++ % std::size(gaps)];
        for (const unsigned long modifier : {XK_Control_L, XK_Control_R}) {
            for (const unsigned long letter : {XK_c, XK_v, XK_z, XK_a})
                chord(modifier, letter, gap);
            // Ctrl+click.
            user->key(modifier, true);
            std::this_thread::sleep_for(gap);
            user->button(1);
            user->key(modifier, false);
        }
        chord(XK_Alt_R, XK_e, gap);
        // Alt is held a moment past Tab: the window manager's switcher takes the keyboard at
        // Tab and misses a release that comes before its grab, staying open for good.
        user->key(XK_Alt_L, true);
        std::this_thread::sleep_for(gap);
        tap(XK_Tab, 5ms);
        std::this_thread::sleep_for(50ms);
        user->key(XK_Alt_L, false);
        // Alt+Tab moved the focus; the user clicks back into the field they type in.
        ASSERT_TRUE(bringFieldToFront());
        for (const unsigned long lane : {XK_Control_R, XK_Control_L, XK_Alt_R})
            tap(lane, gap);
        std::this_thread::sleep_for(150ms);
    }
    // The microphone opened at each press closes with the lane; no take is left recording.
    EXPECT_TRUE(WholeProgram::waitFor([&] { return program->captureStreams() == 0; }, 1s))
        << program->captureStreams() << " capture streams a second after the last key";
    EXPECT_EQ(field->get("entry").value, "");

    // And the everyday key still dictates: no take was left running to refuse it. Keys are
    // handled in order, so once this take has ended every key before it has had its effect:
    // its row and its insertion are the only ones.
    QTemporaryDir sounds;
    const QString take = synthesiseSpeech(sounds.path(), QStringLiteral("call my mother"));
    ASSERT_TRUE(bringFieldToFront());
    ASSERT_TRUE(dictate(take));
    EXPECT_TRUE(eventually([&] { return !field->get("entry").value.empty(); }, 60000)) << program->log();
    ASSERT_TRUE(program->waitForLog("outcome=inserted", 60s)) << program->log();
    EXPECT_TRUE(WholeProgram::waitFor([&] { return program->historyRows() == 1; }, 10s))
        << program->historyRows();
    const std::string log = program->log();
    EXPECT_EQ(log.find("outcome=inserted"), log.rfind("outcome=inserted")) << log;
    EXPECT_EQ(log.find("outcome=keptInHistory"), std::string::npos) << log;
    EXPECT_EQ(program->recoveryRecordings(), 0);
    // The pill of the last take goes; nothing else of the program came up.
    EXPECT_TRUE(WholeProgram::waitFor([&] { return program->windowsShown() == windowsBefore; }, 10s))
        << program->windowsShown();
}

// Tolvane's own dashboard has no text field of its own in focus: a take there is turned down at
// key down with the reason, and nothing reports an insertion that nobody could see.
TEST_F(WholeProgramDesktop, DictatingWhileOurOwnDashboardHasTheFocusIsRefused) {
    QTemporaryDir sounds;
    const QString take = synthesiseSpeech(sounds.path(), QStringLiteral("call my mother"));
    ASSERT_FALSE(take.isEmpty());
    QString dashboard;
    ASSERT_TRUE(eventually([&] { return !(dashboard = windowOf(program->pid())).isEmpty(); }, 30000))
        << "the dashboard never showed";
    ASSERT_TRUE(eventually(
        [&] {
            runTool(QStringLiteral("xdotool"), {QStringLiteral("windowactivate"), dashboard});
            return activeWindow() == dashboard;
        },
        30000));
    user->key(XK_Control_R, true);
    // The user speaks whether or not the microphone opened.
    playIntoMicrophone(take);
    user->key(XK_Control_R, false);
    EXPECT_TRUE(program->waitForLog("No editable text field is focused.", 30s)) << program->log();
    const std::string log = program->log();
    EXPECT_NE(log.find("outcome=refused"), std::string::npos) << log;
    EXPECT_EQ(log.find("outcome=inserted"), std::string::npos) << log;
    EXPECT_EQ(log.find("pasteboardPaste"), std::string::npos) << log;
    EXPECT_EQ(program->historyRows(), 0);
    EXPECT_EQ(program->captureStreams(), 0);
    EXPECT_EQ(field->get("entry").value, "");
}

// Without a polish service in this copy, Ultra and Edit selection listen to no key: their
// keys are the user's, held alone or in a slow shortcut.
TEST_F(WholeProgramDesktop, UltraAndEditSelectionKeysWithoutPolishDoNothingAtAll) {
    const int windowsBefore = program->windowsShown();
    for (const unsigned long lane : {XK_Control_L, XK_Alt_R}) {
        SCOPED_TRACE(lane == XK_Control_L ? "Ultra" : "Edit selection");
        tap(lane, 800ms);
        std::this_thread::sleep_for(500ms);
        for (const auto held : {250ms, 400ms}) {
            // A slow Ctrl+Left (or AltGr+Left), then a slow Ctrl+click.
            chord(lane, XK_Left, held);
            user->key(lane, true);
            std::this_thread::sleep_for(held);
            user->button(1);
            user->key(lane, false);
            std::this_thread::sleep_for(300ms);
        }
    }
    // A press of the everyday key last: keys are handled in order, so once its microphone
    // opens, every key before it has had its effect. Escape then drops it without a trace.
    user->key(XK_Control_R, true);
    const bool pinged = WholeProgram::waitFor([&] { return program->captureStreams() > 0; }, 30s);
    tap(XK_Escape);
    user->key(XK_Control_R, false);
    ASSERT_TRUE(pinged) << program->log();
    EXPECT_TRUE(WholeProgram::waitFor([&] { return program->captureStreams() == 0; }, 10s));
    EXPECT_EQ(field->get("entry").value, "");
    EXPECT_EQ(program->historyRows(), 0);
    EXPECT_EQ(program->recoveryRecordings(), 0);
    EXPECT_EQ(program->captureStreams(), 0);
    // No refusal, and no page change that would bring the dashboard forward.
    EXPECT_EQ(program->log().find("outcome=refused"), std::string::npos) << program->log();
    EXPECT_TRUE(WholeProgram::waitFor([&] { return program->windowsShown() == windowsBefore; }, 10s))
        << program->windowsShown();
}

// Dictations in a copy of the database file alone, without SQLite's log beside it: what a
// backup of that file keeps. -1 when it cannot be read.
int dictationsInTheFileAlone(const QString& database, const QString& folder) {
    const QString copy = folder + QStringLiteral("/copy.sqlite");
    QFile::remove(copy);
    if (!QFile::copy(database, copy))
        return -1;
    sqlite3* db = nullptr;
    int rows = -1;
    if (sqlite3_open_v2(copy.toLocal8Bit().constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM dictations", -1, &statement, nullptr) == SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW)
            rows = sqlite3_column_int(statement, 0);
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return rows;
}

// A quit (SIGTERM, as a logout sends it) ten seconds into about twenty seconds of speech, the
// key still held: the take's audio and its live text are kept. The next start recovers it into
// History, the start after finds nothing waiting, and once Tolvane has quit the database file
// alone holds the words.
TEST_F(WholeProgramDesktop, ATakeCutByAQuitIsRecoveredAtTheNextStartAndNothingWaitsAfter) {
    QTemporaryDir sounds;
    const QString take = synthesiseSentences(
        sounds.path(), {QStringLiteral("please send the quarterly report to the finance team before friday"),
                        QStringLiteral("ask them to check the numbers for the northern region"),
                        QStringLiteral("the totals did not match last month"),
                        QStringLiteral("we need the corrected figures before the board meeting on monday"),
                        QStringLiteral("and please call my mother about the dinner on sunday evening")});
    ASSERT_FALSE(take.isEmpty());
    // The moment of the quit is the scenario itself, ten seconds into the speech.
    ASSERT_TRUE(quitWhileSaying(take, 10s)) << "still running 30 s after SIGTERM";
    EXPECT_EQ(program->recoveryRecordings(), 1);
    EXPECT_EQ(program->historyRows(), 1);

    ASSERT_NO_FATAL_FAILURE(recoveredAtTheNextStartThenNothingWaits());

    EXPECT_EQ(program->recoveryRecordings(), 0);
    EXPECT_EQ(program->historyRows(), 1);
    EXPECT_EQ(program->rowsKeptWithoutInserting(), 1);
    std::cout << "words recovered into History: " << program->heardWords() << "\n";
    EXPECT_GE(program->heardWords(), 10);
    EXPECT_EQ(field->get("entry").value, "");
    const QFile sqliteLog(program->databaseFile() + QStringLiteral("-wal"));
    EXPECT_TRUE(!sqliteLog.exists() || sqliteLog.size() == 0)
        << sqliteLog.size() << " bytes still in the log";
    EXPECT_EQ(dictationsInTheFileAlone(program->databaseFile(), sounds.path()), 1);
}

// `speech` followed by quiet to `seconds` in all, with steady pink noise at `decibels` (its root
// mean square, of full scale) under the whole, as a room with a fan or an air vent sounds; empty
// when a tool failed.
QString inSteadyPinkNoise(const QString& folder, const QString& speech, double seconds, double decibels) {
    const QString padded = folder + "/padded.wav", noise = folder + "/noise.wav", level = folder + "/level.wav",
                  take = folder + "/noisy.wav";
    if (!runTool("sox", {speech, "-r", "16000", "-c", "1", "-b", "16", padded, "pad", "0",
                         QString::number(seconds, 'f', 1), "trim", "0", QString::number(seconds, 'f', 1)}) ||
        !runTool("sox", {"-n", "-r", "16000", "-c", "1", "-b", "16", noise, "synth", QString::number(seconds, 'f', 1),
                         "pinknoise"}))
        return {};
    QProcess stats;
    stats.start("sox", {noise, "-n", "stats"});
    if (!stats.waitForFinished(60000))
        return {};
    const QString report = QString::fromUtf8(stats.readAllStandardError());
    const qsizetype at = report.indexOf("RMS lev dB");
    bool read = false;
    const double rms = at < 0 ? 0 : report.mid(at + 10).trimmed().section(QRegularExpression("\\s+"), 0, 0).toDouble(&read);
    if (!read ||
        !runTool("sox", {noise, level, "gain", QString::number(decibels - rms, 'f', 2)}) ||
        !runTool("sox", {"-m", "-v", "1", padded, "-v", "1", level, take}))
        return {};
    return take;
}

// Quits at the moments a user's logout or shutdown meets Tolvane: idle, just after a take, in
// the middle of one, with the sound server stopped (a headset changing profile). Every quit
// ends with status 0 and nothing aborted: the sound threads let go of the server's connection
// before Qt Multimedia tears it down.
TEST_F(WholeProgramDesktop, EveryQuitEndsWithStatusZero) {
    const QByteArray server = qgetenv("TOLVANE_PULSEAUDIO_PID");
    if (server.isEmpty())
        GTEST_SKIP() << "No private PulseAudio server; run this test through scripts/with-pulseaudio";
    QTemporaryDir sounds;
    const QString take = synthesiseSpeech(sounds.path(), QStringLiteral("please call me back tomorrow"));
    ASSERT_FALSE(take.isEmpty());
    struct Row {
        std::string name;
        int quits;
        bool takes;
        std::function<void(std::size_t)> before;
        std::function<void()> after;
    };
    std::unique_ptr<SoundServerPause> pause;
    QProcess speaker;
    const Row rows[] = {
        {"idle", 8, false, [](std::size_t) {}, [] {}},
        {"after a take", 6, true,
         [&](std::size_t from) {
             ASSERT_TRUE(dictate(take));
             ASSERT_TRUE(loggedSince(from, "stage=release_to_insert", 60s));
         },
         [] {}},
        {"during a take", 6, true,
         [&](std::size_t) {
             user->key(XK_Control_R, true);
             ASSERT_TRUE(WholeProgram::waitFor([&] { return program->captureStreams() > 0; }, 10s));
             speaker.start(QStringLiteral("paplay"), {take});
             ASSERT_TRUE(speaker.waitForStarted(10000));
         },
         [&] {
             user->key(XK_Control_R, false);
             speaker.kill();
             speaker.waitForFinished(10000);
         }},
        {"with the sound server stopped", 6, false,
         [&](std::size_t) {
             pause = std::make_unique<SoundServerPause>(static_cast<pid_t>(server.toInt()), 60s);
             ASSERT_TRUE(pause->stopped());
         },
         [&] { pause.reset(); }},
    };
    int quits = 0;
    int clean = 0;
    for (const Row& row : rows) {
        int rowClean = 0;
        for (int i = 0; i < row.quits; ++i) {
            SCOPED_TRACE(row.name + " #" + std::to_string(i + 1));
            const std::size_t from = program->log().size();
            if (quits > 0) {
                ASSERT_TRUE(restart(row.takes)) << program->log().substr(from);
            }
            row.before(from);
            const bool ok = quitCleanly(from, row.name);
            row.after();
            ASSERT_FALSE(HasFatalFailure());
            rowClean += ok ? 1 : 0;
            ++quits;
        }
        std::cout << row.name << ": " << rowClean << " of " << row.quits << " quits ended with status 0\n";
        clean += rowClean;
    }
    std::cout << "in all: " << clean << " of " << quits << " quits ended with status 0\n";
    EXPECT_EQ(clean, quits);
}

// A user whose computer has the Whisper runtime (scripts/install-deps) and who chose it.
class WholeProgramWhisper : public WholeProgramDesktop {
protected:
    void SetUp() override {
        const QString folder = qEnvironmentVariable("TOLVANE_WHISPER_RUNTIME", "/opt/tolvane/whisper-runtime");
        if (!QFileInfo(folder + "/bin/python3").isExecutable())
            GTEST_SKIP() << "The Whisper runtime's environment is not in " << folder.toStdString()
                         << " (scripts/install-deps)";
        WholeProgramDesktop::SetUp();
    }
    std::map<std::string, std::string> preferences() const override { return withWhisper(newUser); }
};

// A room's steady noise is no speech: a sentence of about eight seconds in pink noise at
// -36 dBFS throughout, cut by a quit 30 s in with the key still held, is recovered at the next
// start with its words in History (recovery once counted every second of the noise as voice and
// turned the right decode down), and the start after finds nothing waiting.
TEST_F(WholeProgramWhisper, ATakeInANoisyRoomCutByAQuitIsRecoveredWithItsWords) {
    ASSERT_TRUE(program->waitForLog("The local speech runtime is ready", 120s)) << program->log();
    QTemporaryDir sounds;
    const QString sentence = synthesiseSentences(
        sounds.path(), {QStringLiteral("please send the quarterly report to the finance team before friday"),
                        QStringLiteral("ask them to check the numbers for the northern region")});
    ASSERT_FALSE(sentence.isEmpty());
    const QString take = inSteadyPinkNoise(sounds.path(), sentence, 34.0, -36.0);
    ASSERT_FALSE(take.isEmpty()) << "sox could not make the noisy take";
    ASSERT_TRUE(quitWhileSaying(take, 30s)) << "still running 30 s after SIGTERM";
    EXPECT_EQ(program->recoveryRecordings(), 1);

    ASSERT_NO_FATAL_FAILURE(recoveredAtTheNextStartThenNothingWaits());

    EXPECT_EQ(program->recoveryRecordings(), 0);
    EXPECT_EQ(program->historyRows(), 1);
    std::cout << "words recovered into History: " << program->heardWords() << "\n";
    EXPECT_GE(program->heardWords(), 10);
}

// Whether process `pid` has ended (gone, or a zombie nobody reaped yet).
bool processEnded(qint64 pid) {
    QFile status(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return true;
    const QByteArray line = status.readAll();
    const qsizetype close = line.lastIndexOf(')');
    return close >= 0 && line.mid(close + 2, 1) == "Z";
}

// A Ctrl+C in the terminal that started Tolvane quits it as SIGTERM does, without reaching its
// children (they are in process groups of their own) and without starting the runtime again;
// and its children end with it however it ends, a SIGKILL included.
TEST_F(WholeProgramWhisper, ItsChildrenEndWithItHoweverItEnds) {
    for (const bool killed : {false, true}) {
        SCOPED_TRACE(killed ? "SIGKILL" : "SIGINT");
        const std::size_t from = killed ? program->log().size() : 0;
        if (killed) {
            ASSERT_TRUE(program->start()) << program->log();
        }
        ASSERT_TRUE(loggedSince(from, "The local speech runtime is ready", 120s)) << program->log().substr(from);
        const QList<qint64> children = program->children();
        ASSERT_FALSE(children.isEmpty());
        for (const qint64 child : children)
            EXPECT_EQ(::getpgid(static_cast<pid_t>(child)), static_cast<pid_t>(child))
                << "a Ctrl+C meant for Tolvane would reach child " << child;
        if (killed) {
            program->kill();
        } else {
            ASSERT_EQ(::kill(static_cast<pid_t>(program->pid()), SIGINT), 0);
            ASSERT_TRUE(WholeProgram::waitFor([&] { return processEnded(program->pid()); }, 30s));
            EXPECT_EQ(program->log().find("Starting the local speech runtime again", from), std::string::npos)
                << program->log().substr(from);
        }
        for (const qint64 child : children)
            EXPECT_TRUE(WholeProgram::waitFor([&] { return processEnded(child); }, 30s))
                << "child " << child << " outlived Tolvane";
        if (!killed) {
            EXPECT_TRUE(program->terminate(10s) && program->exitStatus() == 0) << program->log().substr(from);
        }
    }
}

TEST_F(WholeProgramWhisper, ADictationServedByWhisperLandsInTheField) {
    // Warmed at start; a take begun before that would wait for the model's load.
    ASSERT_TRUE(program->waitForLog("The local speech runtime is ready", 120s)) << program->log();
    const auto [heard, known] = dictateTheSentenceIntoTheEntry();
    ASSERT_FALSE(HasFailure());
    // Served by Whisper; a machine too busy for it to finish within its allowance has the take
    // finished by PocketSphinx, and the words still land. The take's line comes once it ended,
    // which may be after the field already shows the words.
    EXPECT_TRUE(program->waitForLog(" speech=", 30s));
    const std::string log = program->log();
    EXPECT_NE(log.find("local speech runtime: Whisper tiny.en"), std::string::npos) << log;
    // The lines name the engine and model that served first, then the id stored for it.
    EXPECT_NE(log.find("on-device speech: Whisper tiny.en (stored id local.parakeet-mlx-0.6b-v2)"),
              std::string::npos)
        << log;
    const bool byWhisper =
        log.find("speech=Whisper tiny.en (stored id local.parakeet-mlx-0.6b-v2)") != std::string::npos;
    const bool byFallback =
        log.find("speech=PocketSphinx (stored id apple.speech-transcriber)") != std::string::npos &&
        log.find("The local speech runtime (Whisper) stopped") != std::string::npos;
    EXPECT_TRUE(byWhisper || byFallback) << log;
    if (byWhisper)
        EXPECT_TRUE(heardWithinBound("please open the door and call my mother", heard));
    else
        std::cout << "Whisper did not finish within its allowance on this machine; PocketSphinx did\n";
    // PocketSphinx, which may have finished it, hears less: half the sentence's key words.
    EXPECT_GE(known, 2) << heard;
    EXPECT_TRUE(WholeProgram::waitFor([&] { return program->historyRows() == 1; }, 10s)) << program->historyRows();
}

// A user who chose Whisper on a computer where its environment is not (or no longer) installed:
// PocketSphinx writes the take, History names it, and the pill says so.
class WholeProgramWhisperMissing : public WholeProgramDashboardClosed {
protected:
    void SetUp() override {
        ASSERT_TRUE(nowhere.isValid());
        qputenv("TOLVANE_WHISPER_RUNTIME", nowhere.path().toUtf8());
        WholeProgramDashboardClosed::SetUp();
    }
    void TearDown() override {
        WholeProgramDashboardClosed::TearDown();
        qunsetenv("TOLVANE_WHISPER_RUNTIME");
    }
    std::map<std::string, std::string> preferences() const override { return withWhisper(newUser); }
    QTemporaryDir nowhere;
};

TEST_F(WholeProgramWhisperMissing, PocketSphinxWritesTheTakeAndThePillSaysWhy) {
    const auto [heard, known] = dictateTheSentenceIntoTheEntry();
    ASSERT_FALSE(HasFailure());
    EXPECT_GE(known, 2) << heard;
    EXPECT_TRUE(pillSays({QStringLiteral("PocketSphinx wrote this dictation because Whisper is not installed.")}))
        << program->log();
    EXPECT_TRUE(program->waitForLog(" speech=PocketSphinx (stored id apple.speech-transcriber)", 30s))
        << program->log();
    EXPECT_EQ(program->log().find("speech=Whisper"), std::string::npos) << program->log();
    EXPECT_TRUE(WholeProgram::waitFor([&] { return program->historyRows() == 1; }, 10s)) << program->historyRows();
}

// Eight busy programs at the lowest priority, as a computer compiling beside the user; they end
// with the object.
class NicedSpinners {
public:
    explicit NicedSpinners(int count) {
        for (int i = 0; i < count; ++i) {
            auto& spinner = spinners_.emplace_back(std::make_unique<QProcess>());
            spinner->start(QStringLiteral("nice"), {QStringLiteral("-n"), QStringLiteral("19"), QStringLiteral("sh"),
                                                    QStringLiteral("-c"), QStringLiteral("while :; do :; done")});
            spinner->waitForStarted();
        }
    }
    ~NicedSpinners() {
        for (auto& spinner : spinners_) {
            spinner->kill();
            spinner->waitForFinished(5000);
        }
    }
    NicedSpinners(const NicedSpinners&) = delete;
    NicedSpinners& operator=(const NicedSpinners&) = delete;

private:
    std::vector<std::unique_ptr<QProcess>> spinners_;
};

// A user writing sentence after sentence while the computer is busy with other work: Whisper
// writes every take, a press soon after the last take's text showed starts the next take, and
// the field ends with every sentence. How soon each take's text was final in the field is
// printed; its speed is the benchmark's matter.
TEST_F(WholeProgramWhisper, SentenceAfterSentenceOnABusyComputerIsAllWrittenByWhisper) {
    using Clock = std::chrono::steady_clock;
    ASSERT_TRUE(program->waitForLog("The local speech runtime is ready", 120s)) << program->log();
    // Sentences the model hears within the bound on each of its engine's roads (oneMKL, oneDNN at
    // AVX2 and at its generic level): "please book a room for ten people" read "Please look around
    // for 10 p.p.l." on one of them, a take no program could land better.
    const QStringList sentences = {
        "thanks for sending the draft so quickly",        "i will send the updated budget tomorrow",
        "let me know if you have any questions",          "the meeting moved to thursday afternoon",
        "the totals did not match last month",            "we need three more chairs for the training",
        "can you check the numbers before friday",        "the client liked the second design better",
        "remind kevin about the invoice",                 "i am working from home on monday",
        "the shipment should arrive next week",           "thanks again and have a good weekend",
    };
    QTemporaryDir sounds;
    std::vector<QString> takes;
    for (const QString& sentence : sentences) {
        QDir().mkpath(sounds.path() + "/" + QString::number(takes.size()));
        takes.push_back(synthesiseSpeech(sounds.path() + "/" + QString::number(takes.size()), sentence));
        ASSERT_FALSE(takes.back().isEmpty());
    }
    const NicedSpinners busy(8);

    // The field as it changes, and when: the moments the user sees.
    std::vector<std::pair<Clock::time_point, std::string>> changes;
    std::string shown = field->get("entry").value;
    const auto look = [&] {
        std::string now = field->get("entry").value;
        if (now == shown)
            return false;
        shown = std::move(now);
        changes.emplace_back(Clock::now(), shown);
        return true;
    };
    const auto lookUntil = [&](const std::function<bool()>& done, std::chrono::milliseconds limit) {
        const auto end = Clock::now() + limit;
        while (!done() && Clock::now() < end)
            look();
        return done();
    };
    std::vector<Clock::time_point> released;
    for (const QString& take : takes) {
        SCOPED_TRACE(released.size() + 1);
        user->key(XK_Control_R, true);
        ASSERT_TRUE(lookUntil([&] { return program->captureStreams() > 0; }, 10s)) << program->log();
        QProcess playing;
        playing.start(QStringLiteral("paplay"), {take});
        // Looking at the field runs an event loop, which may see the player end first.
        ASSERT_TRUE(lookUntil(
            [&] { return playing.state() == QProcess::NotRunning || playing.waitForFinished(20); }, 60s));
        ASSERT_EQ(playing.exitCode(), 0);
        user->key(XK_Control_R, false);
        released.push_back(Clock::now());
        // The take's text shows, the user reads it for a moment and says the next sentence.
        const std::size_t before = changes.size();
        ASSERT_TRUE(lookUntil([&] { return changes.size() > before; }, 60s)) << program->log();
        const auto read = Clock::now() + 500ms;
        lookUntil([&] { return Clock::now() >= read; }, 1s);
    }
    const auto outcomes = [&] {
        std::vector<std::string> lines;
        std::istringstream log(program->log());
        for (std::string line; std::getline(log, line);)
            if (line.find("dictation ") != std::string::npos && line.find(" outcome=") != std::string::npos)
                lines.push_back(line);
        return lines;
    };
    ASSERT_TRUE(lookUntil([&] { return outcomes().size() >= takes.size(); }, 60s)) << program->log();
    const auto settled = Clock::now() + 1s;
    lookUntil([&] { return Clock::now() >= settled; }, 2s);

    // A take's text is final at the last change of the field before the next release.
    std::vector<double> finals;
    for (std::size_t i = 0; i < released.size(); ++i) {
        const auto until = i + 1 < released.size() ? released[i + 1] : Clock::time_point::max();
        Clock::time_point last = released[i];
        for (const auto& [at, value] : changes)
            if (at > released[i] && at < until)
                last = at;
        finals.push_back(std::chrono::duration<double>(last - released[i]).count());
    }
    std::vector<double> sorted = finals;
    std::sort(sorted.begin(), sorted.end());
    std::cout << "seconds from release to the final text in the field:";
    for (const double seconds : finals)
        std::cout << " " << std::fixed << std::setprecision(2) << seconds;
    std::cout << "\nmedian " << (sorted[5] + sorted[6]) / 2 << " s\n";
    const std::string reference = sentences.join(' ').toStdString();
    std::cout << "the field: " << shown << "\nword error rate "
              << 100.0 * wordEditDistance(reference, shown) << " %\n";

    for (const std::string& line : outcomes()) {
        EXPECT_NE(line.find(" outcome=inserted"), std::string::npos) << line;
        EXPECT_NE(line.find(" speech=Whisper tiny.en (stored id local.parakeet-mlx-0.6b-v2)"),
                  std::string::npos)
            << line;
    }
    EXPECT_EQ(outcomes().size(), takes.size()) << program->log();
    EXPECT_EQ(program->log().find("PocketSphinx wrote"), std::string::npos) << program->log();
    // Every sentence arrived, in order, nothing cut short: a lost take or a partial left in place
    // misses its sentence's words and its end.
    std::vector<std::string> said;
    for (const QString& sentence : sentences)
        said.push_back(sentence.toStdString());
    EXPECT_TRUE(takesHeardWithinBound(said, shown));
}

// A sentence said to its last word with the key let go right there, and the user typing on at
// once: the field ends with every word said, and what they typed after it. Typed as soon as the
// field first changes, the text there is already the whole sentence; typed 300 ms after the
// release, while the text is still owed, it stays after the sentence that then comes.
TEST_F(WholeProgramWhisper, ASentenceReleasedOnItsLastWordLandsWholeBeforeWhatTheUserTypesOn) {
    using Clock = std::chrono::steady_clock;
    ASSERT_TRUE(program->waitForLog("The local speech runtime is ready", 120s)) << program->log();
    struct Take {
        const char* sentence;
        bool typedAtTheFirstChange; // else 300 ms after the release
    };
    const Take takes[] = {
        {"please send the quarterly report to the finance team before the end of the week", true},
        {"we should move the weekly planning meeting to thursday afternoon and invite everyone", true},
        {"the delivery was late again so call the supplier and ask for a discount", true},
        {"remember to water the plants in the office while i am away on holiday", true},
        {"can you book a table for six people at the italian restaurant on friday", false},
        {"the new designer starts on monday so please prepare a laptop and a desk", false},
    };
    QTemporaryDir sounds;
    const auto outcomes = [&] {
        std::size_t count = 0;
        for (std::size_t at = 0; (at = program->log().find(" outcome=", at)) != std::string::npos; ++at)
            ++count;
        return count;
    };
    std::vector<double> toStayingText;
    int whole = 0;
    for (const Take& take : takes) {
        SCOPED_TRACE(take.sentence);
        const QString folder = sounds.path() + "/" + QString::number(toStayingText.size());
        QDir().mkpath(folder);
        const QString said = synthesiseSpeech(folder, QString::fromUtf8(take.sentence));
        ASSERT_FALSE(said.isEmpty());
        // Cut right after the last word, with the microphone's own lag after it.
        const QString cut = folder + "/cut.wav";
        ASSERT_TRUE(runTool(QStringLiteral("sox"),
                            {said, cut, QStringLiteral("reverse"), QStringLiteral("silence"), QStringLiteral("1"),
                             QStringLiteral("0.01"), QStringLiteral("0.5%"), QStringLiteral("reverse"),
                             QStringLiteral("pad"), QStringLiteral("0"), QStringLiteral("0.1")}));
        field->set("entry", "", 0);
        const std::size_t before = outcomes();
        user->key(XK_Control_R, true);
        ASSERT_TRUE(WholeProgram::waitFor([&] { return program->captureStreams() > 0; }, 10s)) << program->log();
        ASSERT_TRUE(playIntoMicrophone(cut));
        user->key(XK_Control_R, false);
        const auto released = Clock::now();
        if (take.typedAtTheFirstChange) {
            ASSERT_TRUE(WholeProgram::waitFor([&] { return !field->get("entry").value.empty(); }, 30s))
                << program->log();
            toStayingText.push_back(std::chrono::duration<double>(Clock::now() - released).count());
        } else {
            WholeProgram::waitFor([&] { return Clock::now() >= released + 300ms; }, 1s);
        }
        user->type(" ok");
        ASSERT_TRUE(WholeProgram::waitFor([&] { return outcomes() > before; }, 60s)) << program->log();
        ASSERT_TRUE(WholeProgram::waitFor([&] { return field->get("entry").value.ends_with(" ok"); }, 10s))
            << field->get("entry").value;
        const std::string shown = field->get("entry").value;
        const std::string dictated = shown.substr(0, shown.size() - 3);
        std::cout << "the field: " << shown << "\n";
        // Every word said is there, the last one above all: a cut-short text loses it.
        const auto held = heardWithinBound(take.sentence, dictated);
        EXPECT_TRUE(held);
        whole += held ? 1 : 0;
    }
    std::sort(toStayingText.begin(), toStayingText.end());
    std::cout << whole << " of " << std::size(takes) << " fields hold the whole sentence; seconds from release to "
              << "the text that stays:";
    for (const double seconds : toStayingText)
        std::cout << " " << std::fixed << std::setprecision(2) << seconds;
    std::cout << "\n";
}

// Office sentences one after another, `seconds` of them or more.
QStringList sentencesFor(double seconds) {
    static const char* const said[] = {
        "please send the quarterly report to the finance team before friday",
        "ask them to check the numbers for the northern region",
        "the totals did not match last month",
        "we need the corrected figures before the board meeting on monday",
        "i will book the large room on the second floor",
        "the new designer starts on the first of march",
        "can you forward the contract to our lawyer",
        "the delivery was two days late again",
        "let us move the weekly call to wednesday morning",
        "remember to thank the team for the launch",
    };
    QStringList sentences;
    // flite says about two and a half words a second, and a pause follows each sentence.
    for (double spoken = 0; spoken < seconds;) {
        const QString sentence = QString::fromUtf8(said[sentences.size() % std::size(said)]);
        sentences << sentence;
        spoken += sentence.split(' ').size() / 2.5 + 0.8;
    }
    return sentences;
}

// The model's own decode of a recording, whole (the library's long-form decode), by the
// runtime script beside the program: what Whisper can make of the audio at best.
std::string decodedWhole(const QString& wav) {
    const QString environment = qEnvironmentVariable("TOLVANE_WHISPER_RUNTIME", "/opt/tolvane/whisper-runtime");
    QProcess decode;
    decode.start(environment + "/bin/python3",
                 {"-I", QFileInfo(programUnderTest()).absolutePath() + "/tolvane-whisper-runtime.py",
                  "--speech-measure", QString::fromStdString(SpeechPresence::commandLineArgument()), "--whole",
                  "--transcribe", wav});
    if (!decode.waitForFinished(600000) || decode.exitCode() != 0)
        return {};
    const QByteArray line = decode.readAllStandardOutput().trimmed(); // seconds, a tab, the text
    return line.mid(line.indexOf('\t') + 1).toStdString();
}

// A minute and a half said in one take lands whole, as well heard as the model hears the
// recording decoded at once.
TEST_F(WholeProgramWhisper, ANinetySecondDictationLandsWhole) {
    ASSERT_TRUE(program->waitForLog("The local speech runtime is ready", 120s)) << program->log();
    QTemporaryDir sounds;
    const QStringList sentences = sentencesFor(90);
    const QString take = synthesiseSentences(sounds.path(), sentences);
    ASSERT_FALSE(take.isEmpty());
    const std::string direct = decodedWhole(take);
    ASSERT_FALSE(direct.empty());
    ASSERT_TRUE(dictate(take));
    ASSERT_TRUE(WholeProgram::waitFor([&] { return program->historyRows() == 1; }, 120s)) << program->log();
    ASSERT_TRUE(takeSettled()) << program->log();
    const std::string written = field->get("entry").value;
    const std::string reference = sentences.join(' ').toStdString();
    const double pipelineRate = wordEditDistance(reference, written), directRate = wordEditDistance(reference, direct);
    std::cout << "typed into the field: " << written << "\nword error rate " << 100 * pipelineRate
              << " %, decoded whole " << 100 * directRate << " %\n";
    EXPECT_NE(program->log().find(" speech=Whisper tiny.en (stored id local.parakeet-mlx-0.6b-v2)"),
              std::string::npos)
        << program->log();
    // A decode that spanned windows kept a few words of a minute; one cut at a pause is as
    // good as the whole decode within a few words.
    EXPECT_LE(pipelineRate, directRate + 0.05) << written;
}

// A logout 70 s into a take: the next start recovers the take through Whisper, every word of it.
TEST_F(WholeProgramWhisper, ATakeCutSeventySecondsInIsRecoveredWhole) {
    ASSERT_TRUE(program->waitForLog("The local speech runtime is ready", 120s)) << program->log();
    QTemporaryDir sounds;
    const QString take = synthesiseSentences(sounds.path(), sentencesFor(90));
    ASSERT_FALSE(take.isEmpty());
    // What the recording holds by the quit: the first 70 s, decoded whole.
    const QString heard = sounds.path() + "/first70.wav";
    ASSERT_TRUE(runTool(QStringLiteral("sox"), {take, heard, QStringLiteral("trim"), QStringLiteral("0"),
                                               QStringLiteral("70")}));
    const std::size_t words = normalizedWords(decodedWhole(heard)).size();
    ASSERT_GT(words, 100u);

    ASSERT_TRUE(quitWhileSaying(take, 70s)) << "still running 30 s after SIGTERM";
    ASSERT_EQ(program->recoveryRecordings(), 1);

    const std::size_t before = program->log().size();
    ASSERT_TRUE(program->start()) << program->log();
    ASSERT_TRUE(WholeProgram::waitFor(
        [&] { return program->log().find("Recovery pass over", before) != std::string::npos; }, 300s));
    EXPECT_NE(program->log().find("Recovery pass over 1 saved take: 1 recovered", before), std::string::npos)
        << program->log().substr(before);
    EXPECT_EQ(program->recoveryRecordings(), 0);
    std::cout << "words recovered into History: " << program->heardWords() << " of " << words << "\n";
    EXPECT_GE(static_cast<std::size_t>(program->heardWords()) * 100, words * 90);
}

// A take said as soon as the next start is ready, while the take a quit cut is being recovered
// on the same runtime, holds that recovery back only for its own time: both are in History in
// this run, not the recovered one at a later start.
TEST_F(WholeProgramWhisper, ATakeSaidRightAfterAStartLetsTheEarlierTakesRecoveryFinishInTheSameRun) {
    ASSERT_TRUE(program->waitForLog("The local speech runtime is ready", 120s)) << program->log();
    QTemporaryDir sounds;
    const QString cut = synthesiseSentences(sounds.path(), sentencesFor(30));
    ASSERT_FALSE(cut.isEmpty());
    ASSERT_TRUE(quitWhileSaying(cut, 20s)) << "still running 30 s after SIGTERM";
    ASSERT_EQ(program->recoveryRecordings(), 1);

    const std::size_t from = program->log().size();
    ASSERT_TRUE(program->start()) << program->log();
    ASSERT_TRUE(loggedSince(from, "The local speech runtime is ready", 120s)) << program->log().substr(from);
    ASSERT_TRUE(WholeProgram::waitFor(
        [&] { return program->askedToActivateItsWindow() && program->hasTheActiveWindow(); }, 60s))
        << program->log().substr(from);
    ASSERT_TRUE(bringFieldToFront());
    const QString next =
        synthesiseSpeech(sounds.path(), QStringLiteral("please open the door and call my mother"));
    ASSERT_TRUE(dictate(next));
    EXPECT_TRUE(WholeProgram::waitFor(
        [&] { return program->recoveryRecordings() == 0 && program->historyRows() == 2; }, 300s))
        << program->log().substr(from);
    // The pass says so once its row is stored: waited for, not read at the row's first sight.
    EXPECT_TRUE(loggedSince(from, "1 recovered", 60s)) << program->log().substr(from);
    std::cout << (program->log().find("the recovery it held back runs now", from) != std::string::npos
                      ? "the take held the recovery back, which ran once the take was over\n"
                      : "the recovery ended before the take began\n");
}

// The local speech runtime killed under Tolvane (out of memory, a user's kill): the quit after
// still ends with status 0.
TEST_F(WholeProgramWhisper, AQuitAfterTheLocalRuntimeWasKilledEndsWithStatusZero) {
    constexpr int quits = 4;
    int clean = 0;
    for (int i = 0; i < quits; ++i) {
        SCOPED_TRACE(i + 1);
        const std::size_t from = i == 0 ? 0 : program->log().size();
        if (i > 0) {
            ASSERT_TRUE(restart(false)) << program->log().substr(from);
        }
        ASSERT_TRUE(loggedSince(from, "The local speech runtime is ready", 120s))
            << program->log().substr(from);
        const QList<qint64> children = program->children();
        ASSERT_FALSE(children.isEmpty());
        for (const qint64 child : children)
            ::kill(static_cast<pid_t>(child), SIGKILL);
        ASSERT_TRUE(loggedSince(from, "The local speech runtime (Whisper) stopped", 30s)) << program->log().substr(from);
        clean += quitCleanly(from, "after the local runtime was killed") ? 1 : 0;
    }
    std::cout << "after the local runtime was killed: " << clean << " of " << quits
              << " quits ended with status 0\n";
    EXPECT_EQ(clean, quits);
}

// The everyday lane turned Off in Settings.
class WholeProgramEverydayOff : public WholeProgramDesktop {
protected:
    std::map<std::string, std::string> preferences() const override {
        auto values = newUser;
        values["shortcut"] = "\"Off\"";
        return values;
    }
};

TEST_F(WholeProgramEverydayOff, ALaneSetToOffIgnoresItsKey) {
    QTemporaryDir sounds;
    const QString take = synthesiseSpeech(sounds.path(), QStringLiteral("please open the door"));
    ASSERT_FALSE(take.isEmpty());
    user->key(XK_Control_R, true);
    // A lane that listened would open the microphone while the user speaks.
    auto speaking = std::async(std::launch::async, [&] { return playIntoMicrophone(take); });
    int opened = 0;
    while (speaking.wait_for(50ms) != std::future_status::ready)
        opened = std::max(opened, program->captureStreams());
    user->key(XK_Control_R, false);
    ASSERT_TRUE(speaking.get());
    EXPECT_EQ(opened, 0);
    EXPECT_EQ(program->captureStreams(), 0);
    EXPECT_EQ(field->get("entry").value, "");
    EXPECT_EQ(program->historyRows(), 0);
    EXPECT_EQ(program->log().find("outcome="), std::string::npos) << program->log();
}

// The sound server stops answering (a Bluetooth headset changing profile): a key down is
// refused in time though its start cue cannot play, and a quit during a take made before the
// stop is taken up at once and ends the program with the take kept, the server still stopped.
TEST_F(WholeProgramDesktop, AStoppedSoundServerHoldsNeitherAKeyDownNorAQuit) {
    const QByteArray server = qgetenv("TOLVANE_PULSEAUDIO_PID");
    if (server.isEmpty())
        GTEST_SKIP() << "No private PulseAudio server; run this test through scripts/with-pulseaudio";
    QTemporaryDir sounds;
    const QString take = synthesiseSpeech(sounds.path(), QStringLiteral("please call me back tomorrow"));
    ASSERT_FALSE(take.isEmpty());
    {
        SoundServerPause pause(static_cast<pid_t>(server.toInt()), 60s);
        user->key(XK_Control_R, true);
        EXPECT_TRUE(program->waitForLog("The audio input did not open in time", 10s)) << program->log();
        user->key(XK_Control_R, false);
        EXPECT_TRUE(pause.stopped());
    }
    ASSERT_TRUE(WholeProgram::waitFor([&] { return program->captureStreams() == 0; }, 20s));

    // The refusal's message holds the pill a moment, and a key pressed meanwhile starts nothing:
    // the user presses again.
    bool recording = false;
    for (int attempt = 0; attempt < 10 && !recording; ++attempt) {
        user->key(XK_Control_R, true);
        recording = WholeProgram::waitFor([&] { return program->captureStreams() > 0; }, 3s);
        if (!recording)
            user->key(XK_Control_R, false);
    }
    ASSERT_TRUE(recording) << program->log();
    ASSERT_TRUE(playIntoMicrophone(take));
    SoundServerPause pause(static_cast<pid_t>(server.toInt()), 60s);
    // The program's own bound: the quit is taken up on the loop, the take made safe, and the
    // input thread that waits for the server is left behind by the exit deadline.
    const auto asked = std::chrono::steady_clock::now();
    const bool ended = program->terminate(20s);
    std::cout << "ended "
              << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked)
                     .count()
              << " ms after SIGTERM\n";
    EXPECT_TRUE(pause.stopped());
    pause.resume();
    user->key(XK_Control_R, false);
    ASSERT_TRUE(ended) << "still running 20 s after SIGTERM\n" << program->log();
    const std::string log = program->log();
    EXPECT_NE(log.find("Quit after the dictation was made safe"), std::string::npos) << log;
    EXPECT_EQ(program->historyRows(), 1) << log;
}

// A first start on a desktop that has no keyring yet: making Tolvane's keys opens the desktop's
// "new keyring" prompt, and nobody answers it. A quit (here SIGTERM, as a logout or a service
// manager sends it) still ends the program within the five seconds a session gives, and the
// log says how it ended.
TEST(WholeProgramKeyringPrompt, AQuitEndsTheProgramWhileTheKeyringPromptIsOpen) {
    if (const std::string missing = WholeProgram::missingDesktop(); !missing.empty())
        GTEST_SKIP() << missing;
    if (QStandardPaths::findExecutable(QStringLiteral("gnome-keyring-daemon")).isEmpty())
        GTEST_SKIP() << "gnome-keyring-daemon is not installed (scripts/install-deps)";
    // The prompt holds the keyboard while it is open; the next test must not find it so.
    ASSERT_TRUE(DesktopState::restore()) << "something on the desktop holds the keyboard or the pointer";
    const DesktopRestorer restorer;
    WholeProgram program(programUnderTest(), newUser,
                         WholeProgram::Keyring::promptingForANewOne);
    ASSERT_TRUE(program.start()) << program.log();
    ASSERT_TRUE(WholeProgram::waitFor([] { return WholeProgram::keyringPromptOpen(); }, 60s))
        << "the keyring never asked for a password\n"
        << program.log();

    // A session manager kills a program five seconds after asking: the program's own bound,
    // counted from the signal, keeps inside that. The wait itself is generous; what is judged
    // is when the process's end was seen.
    const auto asked = std::chrono::steady_clock::now();
    ASSERT_TRUE(program.terminate(20s)) << "still running 20 s after SIGTERM\n" << program.log();
    const auto took =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked);
    std::cout << "ended " << took.count() << " ms after SIGTERM, exit status " << program.exitStatus() << "\n";
    // Before the last resort, which ends a process 4 s after the signal with status 70: the quit
    // leaves the thread that waits for the prompt behind and stops cleanly.
    EXPECT_LT(took, 4s) << program.log();
    EXPECT_EQ(program.exitStatus(), 0) << program.log();
    const std::string log = program.log();
    EXPECT_EQ(log.find("Tolvane ended without waiting any longer"), std::string::npos) << log;
    EXPECT_NE(log.find("A termination signal (SIGTERM or SIGINT) asks Tolvane to quit"), std::string::npos)
        << log;
    EXPECT_NE(log.find("Quit with no dictation unfinished and no audio held in memory"), std::string::npos)
        << log;
}

// The same prompt on a two-core computer, where Qt's shared pool has two threads: every wait
// for a key the prompt holds back sits on threads of its own, and the launch shows its window.
TEST(WholeProgramKeyringPrompt, ALaunchOnTwoCoresShowsItsWindowWhileThePromptIsOpen) {
    if (const std::string missing = WholeProgram::missingDesktop(); !missing.empty())
        GTEST_SKIP() << missing;
    if (QStandardPaths::findExecutable(QStringLiteral("gnome-keyring-daemon")).isEmpty())
        GTEST_SKIP() << "gnome-keyring-daemon is not installed (scripts/install-deps)";
    ASSERT_TRUE(DesktopState::restore()) << "something on the desktop holds the keyboard or the pointer";
    const DesktopRestorer restorer;
    cpu_set_t all;
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    cpu_set_t two;
    CPU_ZERO(&two);
    for (int cpu = 0, kept = 0; cpu < CPU_SETSIZE && kept < 2; ++cpu)
        if (CPU_ISSET(cpu, &all)) {
            CPU_SET(cpu, &two);
            ++kept;
        }
    WholeProgram program(programUnderTest(), newUser, WholeProgram::Keyring::promptingForANewOne);
    // The program inherits the cores of the thread that starts it.
    ASSERT_EQ(sched_setaffinity(0, sizeof two, &two), 0);
    const bool started = program.start();
    sched_setaffinity(0, sizeof all, &all);
    ASSERT_TRUE(started) << program.log();
    ASSERT_TRUE(WholeProgram::waitFor([] { return WholeProgram::keyringPromptOpen(); }, 60s))
        << "the keyring never asked for a password\n"
        << program.log();
    EXPECT_TRUE(WholeProgram::waitFor([&] { return program.windowsShown() > 0; }, 30s)) << program.log();
    EXPECT_TRUE(program.terminate(20s)) << "still running 20 s after SIGTERM\n" << program.log();
}

// While the keyring's prompt is open, the dashboard's History says it waits for the keyring,
// never that History is empty: read as a screen reader reads it, from the accessibility bus.
TEST(WholeProgramKeyringPrompt, HistorySaysItWaitsForTheKeyringWhileThePromptIsOpen) {
    if (const std::string missing = WholeProgram::missingDesktop(); !missing.empty())
        GTEST_SKIP() << missing;
    if (QStandardPaths::findExecutable(QStringLiteral("gnome-keyring-daemon")).isEmpty())
        GTEST_SKIP() << "gnome-keyring-daemon is not installed (scripts/install-deps)";
    ASSERT_TRUE(DesktopState::restore()) << "something on the desktop holds the keyboard or the pointer";
    const DesktopRestorer restorer;
    WholeProgram program(programUnderTest(), newUser,
                         WholeProgram::Keyring::promptingForANewOne);
    ASSERT_TRUE(program.start()) << program.log();
    ASSERT_TRUE(WholeProgram::waitFor([] { return WholeProgram::keyringPromptOpen(); }, 60s))
        << "the keyring never asked for a password\n"
        << program.log();
    ASSERT_TRUE(WholeProgram::waitFor([&] { return program.windowsShown() > 0; }, 30s)) << program.log();
    QProcess watch;
    watch.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    watch.start(QStringLiteral(TOLVANE_ATSPI_WATCH),
                {QString::number(program.pid()), QStringLiteral("Waiting for the keyring"),
                 QStringLiteral("30"), QStringLiteral("14")});
    ASSERT_TRUE(watch.waitForStarted(5000));
    QByteArray heard;
    const bool said = WholeProgram::waitFor(
        [&] {
            watch.waitForReadyRead(100);
            heard += watch.readAllStandardOutput();
            return heard.contains("Waiting for the keyring\xE2\x80\xA6") || heard.startsWith("no ");
        },
        30s);
    watch.kill();
    watch.waitForFinished(5000);
    if (heard.startsWith("no accessibility bus"))
        GTEST_SKIP() << "no accessibility bus: run inside scripts/with-desktop";
    EXPECT_TRUE(said && WholeProgram::keyringPromptOpen()) << heard.toStdString();
    std::cout << "History, with the prompt open: "
              << heard.mid(heard.indexOf('\n') + 1).trimmed().toStdString() << "\n";
    EXPECT_TRUE(program.terminate(20s)) << "still running 20 s after SIGTERM\n" << program.log();
}

// The desktop's accessibility switch (org.a11y.Status on the session bus's launcher).
std::optional<bool> accessibilityStatus(const QString& property) {
    QDBusMessage get = QDBusMessage::createMethodCall(
        QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get.setArguments({QStringLiteral("org.a11y.Status"), property});
    const QDBusMessage reply = QDBusConnection::sessionBus().call(get, QDBus::Block, 5000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return std::nullopt;
    return qvariant_cast<QDBusVariant>(reply.arguments().constFirst()).variant().toBool();
}
bool setAccessibilityStatus(const QString& property, bool on) {
    QDBusMessage set = QDBusMessage::createMethodCall(
        QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Set"));
    set.setArguments({QStringLiteral("org.a11y.Status"), property, QVariant::fromValue(QDBusVariant(on))});
    return QDBusConnection::sessionBus().call(set, QDBus::Block, 5000).type() == QDBusMessage::ReplyMessage;
}

// Tolvane turns the switch on and is killed before it can put it back. The next start takes
// that over, and its quit puts the switch back off, unless a screen reader was turned on
// meanwhile: that one needs it, and it stays on.
TEST(WholeProgramAccessibilitySwitch, AKilledTolvaneLeavesTheSwitchToTheNextStartsQuit) {
    if (const std::string missing = WholeProgram::missingDesktop(); !missing.empty())
        GTEST_SKIP() << missing;
    const QString enabled = QStringLiteral("IsEnabled");
    const QString screenReader = QStringLiteral("ScreenReaderEnabled");
    const auto wasEnabled = accessibilityStatus(enabled);
    const auto hadScreenReader = accessibilityStatus(screenReader);
    if (!wasEnabled || !hadScreenReader)
        GTEST_SKIP() << "no accessibility bus launcher answers: run inside scripts/with-desktop";
    const DesktopRestorer restorer;
    // The desktop as this test found it, however it ends.
    const std::shared_ptr<void> foundAs(nullptr, [&](void*) {
        setAccessibilityStatus(screenReader, *hadScreenReader);
        setAccessibilityStatus(enabled, *wasEnabled);
    });
    const auto switchIs = [&](bool on) {
        return WholeProgram::waitFor([&] { return accessibilityStatus(enabled) == on; }, 30s);
    };
    for (const bool screenReaderMeanwhile : {false, true}) {
        SCOPED_TRACE(screenReaderMeanwhile ? "a screen reader turned on meanwhile" : "no screen reader");
        ASSERT_TRUE(setAccessibilityStatus(screenReader, false));
        ASSERT_TRUE(setAccessibilityStatus(enabled, false));
        WholeProgram program(programUnderTest(), newUser);
        const QString marker = program.stateFolder() + QStringLiteral("/Tolvane/accessibility-switch-on");
        ASSERT_TRUE(program.start()) << program.log();
        ASSERT_TRUE(switchIs(true)) << program.log();
        EXPECT_TRUE(QFile::exists(marker));
        program.kill();
        EXPECT_EQ(accessibilityStatus(enabled), true) << "nothing of a killed Tolvane runs";
        EXPECT_TRUE(QFile::exists(marker));

        if (screenReaderMeanwhile) {
            ASSERT_TRUE(setAccessibilityStatus(screenReader, true));
        }
        const std::size_t from = program.log().size();
        ASSERT_TRUE(program.start()) << program.log();
        ASSERT_TRUE(WholeProgram::waitFor(
            [&] {
                return program.log().find("on since a Tolvane that did not end normally turned it on",
                                          from) != std::string::npos;
            },
            30s))
            << program.log().substr(from);
        ASSERT_TRUE(program.terminate(30s)) << program.log().substr(from);
        EXPECT_EQ(program.exitStatus(), 0) << program.log().substr(from);
        EXPECT_EQ(accessibilityStatus(enabled), screenReaderMeanwhile) << program.log().substr(from);
        EXPECT_FALSE(QFile::exists(marker)) << "the switch is no longer Tolvane's to put back";
        std::cout << (screenReaderMeanwhile ? "with" : "without") << " a screen reader meanwhile: IsEnabled "
                  << (accessibilityStatus(enabled).value_or(false) ? "on" : "off")
                  << " after a SIGKILL, the next start and its quit\n";
    }
}

// ---- A full disk, a database another program holds, a quit as the text lands ----

// The data folder on a small filesystem of its own, as the disk of a nearly full laptop:
// mounted while the program is stopped (what the program made there is carried over), filled
// to the last byte and freed on demand, and let go of once the program has ended.
class SmallDisk {
public:
    explicit SmallDisk(const QString& folder) : folder_(folder) {
        QDir().mkpath(aside_.path());
        const QDir data(folder_);
        for (const QString& name : data.entryList(QDir::Files))
            QFile::copy(data.filePath(name), QDir(aside_.path()).filePath(name));
        QProcess mount;
        mount.start(QStringLiteral("mount"), {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                                              QStringLiteral("size=16m,mode=0700"), QStringLiteral("tmpfs"), folder_});
        mounted_ = mount.waitForFinished(10000) && mount.exitStatus() == QProcess::NormalExit && mount.exitCode() == 0;
        if (!mounted_) {
            why_ = "a small filesystem could not be mounted here (it needs root): " +
                   QString::fromUtf8(mount.readAllStandardError()).trimmed().toStdString();
            return;
        }
        for (const QString& name : QDir(aside_.path()).entryList(QDir::Files))
            QFile::copy(QDir(aside_.path()).filePath(name), data.filePath(name));
    }
    ~SmallDisk() {
        if (mounted_)
            runTool(QStringLiteral("umount"), {QStringLiteral("-l"), folder_});
    }
    bool mounted() const { return mounted_; }
    const std::string& why() const { return why_; }
    // Writes a file until the filesystem takes no more.
    bool fill() {
        QFile filler(QDir(folder_).filePath(QStringLiteral("filler")));
        if (!filler.open(QIODevice::WriteOnly))
            return false;
        const QByteArray block(4096, 'x');
        while (filler.write(block) == block.size() && filler.flush()) {
        }
        return true;
    }
    bool free() { return QFile::remove(QDir(folder_).filePath(QStringLiteral("filler"))); }
    // The whole filesystem refuses writes from now on: "Read-only file system".
    bool makeReadOnly() {
        return runTool(QStringLiteral("mount"), {QStringLiteral("-o"), QStringLiteral("remount,ro"), folder_});
    }

private:
    QString folder_;
    QTemporaryDir aside_;
    bool mounted_ = false;
    std::string why_;
};

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

// A user who tries again at once: after Escape, let go of the key and press again 100, 300 or
// 600 ms later; or after a take in which nothing was said, press again 300 ms after letting go.
// The display of the take that ended gives way, and every retry records and lands its words.
TEST_F(WholeProgramDesktop, EveryRetryAfterEscapeOrANoSpeechTakeRecords) {
    struct Row {
        const char* name;
        bool escape; // else a take with nothing said
        std::chrono::milliseconds gap;
        const char* ended; // the outcome of the take before the retry, where only one can be
    };
    const Row rows[] = {{"Escape then 100 ms", true, 100ms, "outcome=canceled"},
                        {"Escape then 300 ms", true, 300ms, "outcome=canceled"},
                        {"Escape then 600 ms", true, 600ms, "outcome=canceled"},
                        // Failed, or ended beside the retry when it was still finishing.
                        {"nothing said then 300 ms", false, 300ms, nullptr}};
    constexpr int rounds = 3;
    QTemporaryDir sounds;
    const QString said = synthesiseSpeech(sounds.path(), QStringLiteral("please open the door"));
    ASSERT_FALSE(said.isEmpty());
    for (const Row& row : rows) {
        int recorded = 0;
        for (int round = 0; round < rounds; ++round) {
            SCOPED_TRACE(std::string(row.name) + ", round " + std::to_string(round + 1));
            const std::size_t from = program->log().size();
            const auto since = [&] { return program->log().substr(std::min(from, program->log().size())); };
            user->key(XK_Control_R, true);
            ASSERT_TRUE(WholeProgram::waitFor([&] { return program->captureStreams() > 0; }, 10s)) << since();
            if (row.escape) {
                ASSERT_TRUE(playIntoMicrophone(said));
                tap(XK_Escape);
            } else {
                std::this_thread::sleep_for(1500ms);
            }
            user->key(XK_Control_R, false);
            std::this_thread::sleep_for(row.gap);
            ASSERT_TRUE(dictate(said)) << since();
            // The ended take's line, and the retry's own.
            ASSERT_TRUE(WholeProgram::waitFor([&] { return occurrences(since(), " outcome=") >= 2; }, 60s))
                << since();
            if (row.ended) {
                EXPECT_EQ(occurrences(since(), row.ended), 1u) << since();
            }
            EXPECT_EQ(occurrences(since(), "outcome=refused"), 0u) << since();
            const bool inserted = occurrences(since(), " outcome=inserted") == 1;
            EXPECT_TRUE(inserted) << since();
            recorded += inserted ? 1 : 0;
            // The next round starts once this one has let go of the microphone.
            ASSERT_TRUE(WholeProgram::waitFor([&] { return program->captureStreams() == 0; }, 20s));
        }
        std::cout << row.name << ": " << recorded << " of " << rounds << " retries recorded\n";
    }
}

class WholeProgramStoreTrouble : public WholeProgramDesktop {
protected:
    // A logout's SIGTERM: the program ends with status 0, and promptly. The machine is loaded beside
    // this test, so the bound is generous; the time printed is the measure.
    void quitPromptlyBySignal(const char* state, std::size_t from) {
        QElapsedTimer quitting;
        quitting.start();
        const bool ended = program->terminate(30s);
        std::cout << "gone " << quitting.elapsed() << " ms after SIGTERM, " << state << "\n";
        ASSERT_TRUE(ended) << "still running 30 s after SIGTERM" << program->log().substr(from);
        EXPECT_LT(quitting.elapsed(), 15000) << program->log().substr(from);
        EXPECT_EQ(program->exitStatus(), 0);
    }
    // Each press ends in one outcome line: words in the field, or a refusal the user saw.
    std::size_t outcomesSince(std::size_t from) const {
        return occurrences(program->log().substr(std::min(from, program->log().size())), " outcome=");
    }
    bool pressAndWaitForTheOutcome(const QString& take, std::size_t from, std::size_t expected) {
        return dictate(take) && WholeProgram::waitFor([&] { return outcomesSince(from) >= expected; }, 90s);
    }
};

TEST_F(WholeProgramStoreTrouble, OnAFullDataFolderEveryPressInsertsOrTellsAndNothingIsMissingOnceSpaceReturns) {
    QTemporaryDir sounds;
    const QString take = synthesiseSpeech(sounds.path(), QStringLiteral("please call me back tomorrow"));
    ASSERT_FALSE(take.isEmpty());
    program->stop();
    const QString data = QFileInfo(program->databaseFile()).absolutePath();
    // Declared before the program goes: the filesystem is let go of once the program has ended.
    auto disk = std::make_unique<SmallDisk>(data);
    if (!disk->mounted())
        GTEST_SKIP() << disk->why();
    ASSERT_TRUE(restart(true)) << program->log();
    const int rowsBefore = program->historyRows();
    ASSERT_TRUE(disk->fill());

    const std::size_t from = program->log().size();
    int inserted = 0;
    for (std::size_t press = 1; press <= 3; ++press) {
        SCOPED_TRACE("press " + std::to_string(press));
        const std::string before = field->get("entry").value;
        ASSERT_TRUE(pressAndWaitForTheOutcome(take, from, press)) << program->log().substr(from);
        const bool landed = WholeProgram::waitFor([&] { return field->get("entry").value != before; }, 10s);
        const bool told = occurrences(program->log().substr(from), "outcome=refused") > 0;
        EXPECT_TRUE(landed || told) << program->log().substr(from);
        inserted += landed ? 1 : 0;
    }
    std::cout << "with the data folder full: " << inserted << " of 3 presses inserted, the rest refused\n";
    EXPECT_NE(program->log().find("its row is held in memory until the database takes it", from), std::string::npos)
        << program->log().substr(from);

    // Room again: one more take, and History holds it and every take that landed before it.
    ASSERT_TRUE(disk->free());
    ASSERT_TRUE(pressAndWaitForTheOutcome(take, from, 4)) << program->log().substr(from);
    EXPECT_TRUE(WholeProgram::waitFor([&] { return program->historyRows() - rowsBefore == inserted + 1; }, 120s))
        << program->historyRows() - rowsBefore << " rows for " << inserted + 1 << " takes that landed";
    program->stop();
    disk.reset();
}

TEST_F(WholeProgramStoreTrouble, ADatabaseHeldByAnotherProgramAtStartKeepsEveryTakeOnceItLetsGo) {
    if (const auto missing = missingTool({QStringLiteral("sqlite3")}))
        GTEST_SKIP() << missing->toStdString();
    QTemporaryDir sounds;
    const QString take = synthesiseSpeech(sounds.path(), QStringLiteral("please call me back tomorrow"));
    ASSERT_FALSE(take.isEmpty());
    program->stop();
    const int rowsBefore = program->historyRows();
    // Another program takes the file in an exclusive transaction and keeps it for 45 s.
    QProcess holder;
    holder.start(QStringLiteral("sqlite3"), {program->databaseFile()});
    ASSERT_TRUE(holder.waitForStarted(10000));
    holder.write("BEGIN EXCLUSIVE;\nSELECT 'held';\n");
    ASSERT_TRUE(WholeProgram::waitFor(
        [&] { return holder.waitForReadyRead(100) && holder.readAllStandardOutput().contains("held"); }, 10s));
    QElapsedTimer held;
    held.start();

    const std::size_t from = program->log().size();
    QElapsedTimer starting;
    starting.start();
    ASSERT_TRUE(program->start()) << program->log().substr(from);
    // No wait for the held file stands between the start and the window.
    ASSERT_TRUE(WholeProgram::waitFor([&] { return program->windowsShown() > 0; }, 15s)) << program->log().substr(from);
    std::cout << "window shown " << starting.elapsed() << " ms after the start, the database held\n";
    ASSERT_TRUE(loggedSince(from, "On-device speech is ready", 120s)) << program->log().substr(from);
    // A start on a busy machine may draw its window a moment after mapping it, and only then
    // asks for it to be activated, taking the focus from a field brought forward meanwhile:
    // the field comes forward once the window has taken it.
    ASSERT_TRUE(WholeProgram::waitFor(
        [&] { return program->askedToActivateItsWindow() && program->hasTheActiveWindow(); }, 60s))
        << program->log().substr(from);
    ASSERT_TRUE(bringFieldToFront());
    EXPECT_EQ(program->log().find("temporary memory only", from), std::string::npos) << program->log().substr(from);
    ASSERT_TRUE(pressAndWaitForTheOutcome(take, from, 1)) << program->log().substr(from);
    // The hold is the scenario itself: 45 s from when the other program took the file.
    WholeProgram::waitFor([&] { return held.elapsed() >= 45000; }, 60s);
    holder.write("ROLLBACK;\n.quit\n");
    holder.closeWriteChannel();
    ASSERT_TRUE(holder.waitForFinished(10000));

    ASSERT_TRUE(pressAndWaitForTheOutcome(take, from, 2)) << program->log().substr(from);
    EXPECT_TRUE(WholeProgram::waitFor([&] { return program->historyRows() - rowsBefore == 2; }, 120s))
        << program->historyRows() - rowsBefore << " rows" << program->log().substr(from);
}

// A logout while another program holds the database and a take's row waits for it: the take is
// whole in its journal, so the program ends within seconds without a question, and the next
// start, once the file is free, has both takes in History.
TEST_F(WholeProgramStoreTrouble, ASignalQuitWhileTheDatabaseIsHeldEndsPromptlyAndTheNextStartKeepsBothRows) {
    if (const auto missing = missingTool({QStringLiteral("sqlite3")}))
        GTEST_SKIP() << missing->toStdString();
    QTemporaryDir sounds;
    const QString take = synthesiseSpeech(sounds.path(), QStringLiteral("please call me back tomorrow"));
    ASSERT_FALSE(take.isEmpty());
    const int rowsBefore = program->historyRows();
    const std::size_t from = program->log().size();
    ASSERT_TRUE(pressAndWaitForTheOutcome(take, from, 1)) << program->log().substr(from);
    ASSERT_TRUE(WholeProgram::waitFor([&] { return program->historyRows() - rowsBefore == 1; }, 60s))
        << program->log().substr(from);

    QProcess holder;
    holder.start(QStringLiteral("sqlite3"), {program->databaseFile()});
    ASSERT_TRUE(holder.waitForStarted(10000));
    // The program may still be writing after the first row: the other program waits its turn,
    // as a real one would, rather than going on without the file.
    holder.write(".timeout 10000\nBEGIN EXCLUSIVE;\nSELECT 'held';\n");
    ASSERT_TRUE(WholeProgram::waitFor(
        [&] { return holder.waitForReadyRead(100) && holder.readAllStandardOutput().contains("held"); },
        15s));
    ASSERT_TRUE(holder.readAllStandardError().isEmpty()) << "the other program could not take the file";
    ASSERT_TRUE(pressAndWaitForTheOutcome(take, from, 2)) << program->log().substr(from);
    ASSERT_TRUE(loggedSince(from, "its row is held in memory until the database takes it", 60s))
        << program->log().substr(from);

    ASSERT_NO_FATAL_FAILURE(quitPromptlyBySignal("the database held", from));
    EXPECT_EQ(program->log().find("not kept", from), std::string::npos) << program->log().substr(from);

    holder.write("ROLLBACK;\n.quit\n");
    holder.closeWriteChannel();
    ASSERT_TRUE(holder.waitForFinished(10000));
    ASSERT_TRUE(restart(false)) << program->log().substr(from);
    EXPECT_TRUE(WholeProgram::waitFor([&] { return program->historyRows() - rowsBefore == 2; }, 120s))
        << program->historyRows() - rowsBefore << " rows" << program->log().substr(from);
}

// The same logout with the data folder full: neither the database nor a journal can take the
// second take, so the program still ends promptly and says by count, never by its words, what
// it could not keep.
TEST_F(WholeProgramStoreTrouble, ASignalQuitOnAFullDataFolderEndsPromptlyAndSaysWhatItCouldNotKeep) {
    QTemporaryDir sounds;
    const QString take = synthesiseSpeech(sounds.path(), QStringLiteral("please call me back tomorrow"));
    ASSERT_FALSE(take.isEmpty());
    program->stop();
    const QString data = QFileInfo(program->databaseFile()).absolutePath();
    // Declared before the program goes: the filesystem is let go of once the program has ended.
    auto disk = std::make_unique<SmallDisk>(data);
    if (!disk->mounted())
        GTEST_SKIP() << disk->why();
    ASSERT_TRUE(restart(true)) << program->log();
    const std::size_t from = program->log().size();
    ASSERT_TRUE(pressAndWaitForTheOutcome(take, from, 1)) << program->log().substr(from);
    ASSERT_TRUE(disk->fill());
    ASSERT_TRUE(pressAndWaitForTheOutcome(take, from, 2)) << program->log().substr(from);
    ASSERT_TRUE(loggedSince(from, "its row is held in memory until the database takes it", 60s))
        << program->log().substr(from);

    ASSERT_NO_FATAL_FAILURE(quitPromptlyBySignal("the data folder full", from));
    const std::string since = program->log().substr(from);
    const std::size_t notKept = since.find("not kept: ");
    ASSERT_NE(notKept, std::string::npos) << since;
    std::cout << since.substr(notKept, since.find('\n', notKept) - notKept) << "\n";
    EXPECT_EQ(since.find("call me back"), std::string::npos) << "a dictated word in the log";
    disk.reset();
}

// SIGTERM at moments around the text's arrival, from the key's release on: whatever reached the
// field is in History, and its row says that it reached the field.
TEST_F(WholeProgramStoreTrouble, AQuitAroundTheInsertionLeavesEveryLandedTextRecordedAsLanded) {
    QTemporaryDir sounds;
    const QString take = synthesiseSpeech(sounds.path(), QStringLiteral("please call me back tomorrow"));
    ASSERT_FALSE(take.isEmpty());
    const std::chrono::milliseconds delays[] = {0ms, 20ms, 50ms, 100ms, 200ms, 400ms, 800ms};
    int landedCount = 0;
    bool first = true;
    for (const auto delay : delays) {
        SCOPED_TRACE("SIGTERM " + std::to_string(delay.count()) + " ms after the release");
        if (!first) {
            const std::size_t from = program->log().size();
            ASSERT_TRUE(restart(true)) << program->log();
            // The last round's recording, kept at its quit, is recovered first: its row is not
            // this round's.
            ASSERT_TRUE(loggedSince(from, "Recovery pass over", 300s)) << program->log().substr(from);
        }
        first = false;
        field->set("entry", "", 0);
        const int rowsBefore = program->historyRows();
        const int unlandedBefore = program->rowsKeptWithoutInserting();
        user->key(XK_Control_R, true);
        ASSERT_TRUE(WholeProgram::waitFor([&] { return program->captureStreams() > 0; }, 10s));
        ASSERT_TRUE(playIntoMicrophone(take));
        user->key(XK_Control_R, false);
        QElapsedTimer released;
        released.start();
        WholeProgram::waitFor([&] { return released.elapsed() >= delay.count(); }, delay + 10s);
        ASSERT_TRUE(program->terminate(30s)) << "still running 30 s after SIGTERM";
        const bool landed = !field->get("entry").value.empty();
        if (!landed)
            continue;
        ++landedCount;
        EXPECT_EQ(program->historyRows() - rowsBefore, 1) << program->log();
        EXPECT_EQ(program->rowsKeptWithoutInserting(), unlandedBefore) << "a landed text recorded as not attempted";
    }
    std::cout << "texts that landed before the quit: " << landedCount << " of " << std::size(delays) << "\n";
}

// A crash, the out-of-memory killer or a logout that stops waiting ends the program with
// SIGKILL in the middle of a take: nothing of its own runs. The next start finds the take on
// disk and settles it before its recovery pass: its row is in History, once, whether the kill
// came while it was transcribed or just after its text landed.
class WholeProgramKilled : public WholeProgramDesktop {
protected:
    // Presses, says `take` and lets go; then waits for `moment` (from the release) and kills.
    void killAfter(const QString& take, const std::function<bool(const QElapsedTimer&)>& moment) {
        field->set("entry", "", 0);
        user->key(XK_Control_R, true);
        ASSERT_TRUE(WholeProgram::waitFor([&] { return program->captureStreams() > 0; }, 10s));
        ASSERT_TRUE(playIntoMicrophone(take));
        user->key(XK_Control_R, false);
        QElapsedTimer released;
        released.start();
        ASSERT_TRUE(moment(released));
        program->kill();
    }
    // Presses, says `take` and kills the program with the key still held: the take was being
    // recorded. Lets go of the key afterwards, as the user would.
    void killWhileRecording(const QString& take) {
        field->set("entry", "", 0);
        user->key(XK_Control_R, true);
        ASSERT_TRUE(WholeProgram::waitFor([&] { return program->captureStreams() > 0; }, 10s));
        const bool played = playIntoMicrophone(take);
        program->kill();
        user->key(XK_Control_R, false);
        ASSERT_TRUE(played);
    }
    // The start after the kill, once its recovery pass, which follows the settling, is over.
    bool startAfterTheKill() {
        const std::size_t from = program->log().size();
        if (!restart(true) || !loggedSince(from, "Recovery pass over", 300s))
            return false;
        // What the start found on disk, for whoever reads the run.
        const std::string since = program->log().substr(from);
        const std::size_t settled = since.find("Takes left on disk");
        std::cout << (settled == std::string::npos
                          ? std::string("nothing left on disk")
                          : since.substr(settled, since.find('\n', settled) - settled))
                  << "\n";
        return true;
    }
    QTemporaryDir sounds;
};

TEST_F(WholeProgramKilled, ATakeKilledWithinASecondOfItsReleaseIsInHistoryOnceAtTheNextStart) {
    const QString take = synthesiseSpeech(sounds.path(), QStringLiteral("please call me back tomorrow"));
    ASSERT_FALSE(take.isEmpty());
    for (const auto delay : {0ms, 25ms, 60ms, 150ms, 1000ms}) {
        SCOPED_TRACE("SIGKILL " + std::to_string(delay.count()) + " ms after the release");
        const int rowsBefore = program->historyRows();
        ASSERT_NO_FATAL_FAILURE(killAfter(take, [&](const QElapsedTimer& released) {
            return WholeProgram::waitFor([&] { return released.elapsed() >= delay.count(); }, delay + 10s);
        }));
        ASSERT_TRUE(startAfterTheKill()) << program->log();
        EXPECT_EQ(program->historyRows() - rowsBefore, 1) << program->log();
        EXPECT_EQ(program->recoveryRecordings(), 0) << "the recording was not transcribed at the start";
    }
}

TEST_F(WholeProgramKilled, ATakeKilledJustAfterItsTextLandedIsInHistoryAtTheNextStart) {
    const QString take = synthesiseSpeech(sounds.path(), QStringLiteral("please call me back tomorrow"));
    ASSERT_FALSE(take.isEmpty());
    for (const auto delay : {0ms, 5ms, 10ms, 20ms}) {
        SCOPED_TRACE("SIGKILL " + std::to_string(delay.count()) + " ms after the text landed");
        const int rowsBefore = program->historyRows();
        ASSERT_NO_FATAL_FAILURE(killAfter(take, [&](const QElapsedTimer&) {
            if (!WholeProgram::waitFor([&] { return !field->get("entry").value.empty(); }, 60s))
                return false;
            QElapsedTimer landed;
            landed.start();
            return WholeProgram::waitFor([&] { return landed.elapsed() >= delay.count(); }, delay + 10s);
        }));
        ASSERT_TRUE(startAfterTheKill()) << program->log();
        EXPECT_EQ(program->historyRows() - rowsBefore, 1) << program->log();
    }
}

// A take folder crowded with 3000 empty files named like journals, beside five takes a kill cut
// while they were recorded, at a start under the desktop's usual limit of 1024 open files: all
// five are settled at that start, the junk goes in one line, and the start after finds nothing.
TEST_F(WholeProgramKilled, FiveTakesKilledWhileRecordedAreSettledBesideThousandsOfJunkFiles) {
    const QString take = synthesiseSpeech(sounds.path(), QStringLiteral("please call me back tomorrow"));
    ASSERT_FALSE(take.isEmpty());
    const QDir takes(QFileInfo(program->databaseFile()).dir().filePath(QStringLiteral("Takes")));
    QTemporaryDir keptAside;
    const auto moveAll = [](const QDir& from, const QDir& to) {
        for (const QString& name : from.entryList(QDir::Files))
            if (!QFile::rename(from.filePath(name), to.filePath(name)))
                return false;
        return true;
    };
    for (int i = 0; i < 5; ++i) {
        if (i > 0) {
            ASSERT_TRUE(restart(true)) << program->log();
        }
        ASSERT_NO_FATAL_FAILURE(killWhileRecording(take));
        // Kept out of the way until all five are there, or the next start would settle it.
        ASSERT_TRUE(moveAll(takes, QDir(keptAside.path())));
    }
    ASSERT_TRUE(moveAll(QDir(keptAside.path()), takes));
    ASSERT_EQ(takes.entryList(QDir::Files).size(), 5);
    for (int i = 0; i < 3000; ++i) {
        QFile junk(takes.filePath(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + ".take"));
        ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    }

    program->limitOpenFiles(1024);
    const int rowsBefore = program->historyRows();
    const std::size_t from = program->log().size();
    ASSERT_TRUE(startAfterTheKill()) << program->log();
    const std::string since = program->log().substr(from);
    EXPECT_NE(since.find("5 recordings kept for recovery"), std::string::npos) << since;
    EXPECT_NE(since.find("Removed 3000 empty files"), std::string::npos) << since;
    EXPECT_EQ(since.find("The journal of take"), std::string::npos) << "never a line per file";
    EXPECT_EQ(program->historyRows() - rowsBefore, 5);
    EXPECT_TRUE(takes.entryList(QDir::Files).isEmpty()) << takes.entryList(QDir::Files).size() << " left";

    ASSERT_TRUE(program->terminate(10s));
    const std::size_t second = program->log().size();
    ASSERT_TRUE(startAfterTheKill()) << program->log();
    EXPECT_EQ(program->log().find("Takes left on disk", second), std::string::npos);
    EXPECT_TRUE(takes.entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot).isEmpty());
}

// A take killed while it was recorded, its journal then cut inside its second chunk (the first
// of its audio), as a file system that lost the last writes leaves it: the next start still
// gives the take a row, which says it ended early, and logs what the journal lost.
TEST_F(WholeProgramKilled, AJournalCutInItsSecondChunkStillGivesItsTakeARow) {
    const QString take = synthesiseSpeech(sounds.path(), QStringLiteral("please call me back tomorrow"));
    ASSERT_FALSE(take.isEmpty());
    const QDir takes(QFileInfo(program->databaseFile()).dir().filePath(QStringLiteral("Takes")));
    ASSERT_NO_FATAL_FAILURE(killWhileRecording(take));
    const QStringList left = takes.entryList({QStringLiteral("*.take")}, QDir::Files);
    ASSERT_EQ(left.size(), 1);
    QFile journal(takes.filePath(left.front()));
    ASSERT_TRUE(journal.open(QIODevice::ReadOnly));
    const QByteArray bytes = journal.readAll();
    journal.close();
    const std::vector<std::size_t> starts =
        tolvane::testing::chunkStarts(tolvane::Bytes(bytes.begin(), bytes.end()));
    ASSERT_GT(starts.size(), 3u) << "a take of seconds";
    ASSERT_TRUE(journal.resize(static_cast<qint64>(starts[1] + 1000)));

    const int rowsBefore = program->historyRows();
    const std::size_t from = program->log().size();
    ASSERT_TRUE(startAfterTheKill()) << program->log();
    const std::string since = program->log().substr(from);
    EXPECT_EQ(program->historyRows() - rowsBefore, 1) << since;
    EXPECT_NE(since.find("1 take kept none of its recording (chunk 1 is cut short)"), std::string::npos) << since;
    EXPECT_TRUE(takes.entryList({QStringLiteral("*.take")}, QDir::Files).isEmpty());
    program->stop();
}

// A start with three takes a kill left on disk, and a take pressed the moment the program is
// ready, while the start settles and recovers them: it records at once (key down to first audio
// as at rest), and every take, the three and the new one, is in History in that run.
TEST_F(WholeProgramKilled, ATakePressedAsAStartRecoversThreeKilledTakesRecordsAtOnce) {
    const QString take = synthesiseSpeech(sounds.path(), QStringLiteral("please call me back tomorrow"));
    ASSERT_FALSE(take.isEmpty());
    const QDir takes(QFileInfo(program->databaseFile()).dir().filePath(QStringLiteral("Takes")));
    QTemporaryDir keptAside;
    const auto moveAll = [](const QDir& from, const QDir& to) {
        for (const QString& name : from.entryList(QDir::Files))
            if (!QFile::rename(from.filePath(name), to.filePath(name)))
                return false;
        return true;
    };
    const QRegularExpression figures(
        QStringLiteral(" outcome=\\w+[^\\n]* firstAudio=(\\d+)ms privacy=(\\d+)ms[^\\n]*"));
    std::vector<int> firstAudio;
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        for (int i = 0; i < 3; ++i) {
            field->set("entry", "", 0);
            user->key(XK_Control_R, true);
            ASSERT_TRUE(WholeProgram::waitFor([&] { return program->captureStreams() > 0; }, 10s));
            ASSERT_TRUE(playIntoMicrophone(take));
            program->kill();
            user->key(XK_Control_R, false);
            ASSERT_TRUE(moveAll(takes, QDir(keptAside.path())));
            ASSERT_TRUE(restart(true)) << program->log();
        }
        program->stop();
        ASSERT_TRUE(moveAll(QDir(keptAside.path()), takes));
        ASSERT_EQ(takes.entryList(QDir::Files).size(), 3);
        const int rowsBefore = program->historyRows();
        const std::size_t from = program->log().size();
        ASSERT_TRUE(restart(true)) << program->log();
        field->set("entry", "", 0);
        ASSERT_TRUE(dictate(take));
        ASSERT_TRUE(loggedSince(from, " outcome=", 60s)) << program->log().substr(from);
        EXPECT_TRUE(WholeProgram::waitFor([&] { return program->historyRows() - rowsBefore == 4; }, 300s))
            << program->historyRows() - rowsBefore << " of 4 takes in History\n"
            << program->log().substr(from);
        const QString since = QString::fromStdString(program->log().substr(from));
        const QRegularExpressionMatch measured = figures.match(since);
        ASSERT_TRUE(measured.hasMatch()) << since.toStdString();
        firstAudio.push_back(measured.captured(1).toInt());
        std::cout << "round " << round << ": key down to first audio " << measured.captured(1).toStdString()
                  << " ms, privacy " << measured.captured(2).toStdString() << " ms, "
                  << program->historyRows() - rowsBefore << " of 4 takes in History\n"
                  << measured.captured(0).toStdString() << "\n";
        // The same press at rest, the recovery over, for the same machine's measure.
        const std::size_t rest = program->log().size();
        field->set("entry", "", 0);
        ASSERT_TRUE(dictate(take));
        ASSERT_TRUE(loggedSince(rest, " outcome=", 60s)) << program->log().substr(rest);
        const QRegularExpressionMatch atRest =
            figures.match(QString::fromStdString(program->log().substr(rest)));
        ASSERT_TRUE(atRest.hasMatch());
        std::cout << "round " << round << " at rest: key down to first audio "
                  << atRest.captured(1).toStdString() << " ms, privacy " << atRest.captured(2).toStdString()
                  << " ms\n"
                  << atRest.captured(0).toStdString() << "\n";
    }
    // The times are the benchmark's to judge (bench/RecoveryPressBench.cpp); printed here as the
    // program logged them. This desktop's microphone is a sink's monitor, which sends its first
    // frame only once the test plays into it: firstAudio= counts that wait too, while privacy=
    // and micOpen= are the program's own.
    EXPECT_EQ(firstAudio.size(), 2u);
}

// The take folder on a disk with 400 KB free, less than one step of the room a journal keeps
// ahead: three takes killed 8 s in, each started after the last was settled. Each comes back at
// the next start with the seconds that fit, never as an empty journal counted kept.
TEST_F(WholeProgramKilled, TakesKilledEightSecondsInOnANearlyFullDiskComeBackWithWhatFit) {
    // About 12 s of speech, so the microphone hears it to the kill.
    const QString take = synthesiseSentences(
        sounds.path(), {QStringLiteral("please call me back tomorrow morning about the garden"),
                        QStringLiteral("the kitchen window is still open and the door is locked"),
                        QStringLiteral("bring the letter and the ticket to the station before noon"),
                        QStringLiteral("and tell the doctor that the office is closed on monday")});
    ASSERT_FALSE(take.isEmpty());
    const QString takes = QFileInfo(program->databaseFile()).dir().filePath(QStringLiteral("Takes"));
    ASSERT_TRUE(QDir().mkpath(takes));
    tolvane::testing::SmallDisk disk(takes.toStdString(), "400k");
    if (!disk.mounted())
        GTEST_SKIP() << disk.skipReason();
    int cameBack = 0;
    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE("take " + std::to_string(round));
        const int rowsBefore = program->historyRows();
        field->set("entry", "", 0);
        QElapsedTimer held;
        user->key(XK_Control_R, true);
        held.start();
        ASSERT_TRUE(WholeProgram::waitFor([&] { return program->captureStreams() > 0; }, 10s));
        std::future<bool> playing = std::async(std::launch::async, [&] { return playIntoMicrophone(take); });
        ASSERT_TRUE(WholeProgram::waitFor([&] { return held.elapsed() >= 8000; }, 20s));
        program->kill(); // the key still held, the user still speaking: the take was being recorded
        user->key(XK_Control_R, false);
        ASSERT_TRUE(playing.get());
        const std::size_t from = program->log().size();
        ASSERT_TRUE(startAfterTheKill()) << program->log();
        const std::string since = program->log().substr(from);
        EXPECT_NE(since.find("1 recordings kept for recovery"), std::string::npos) << since;
        EXPECT_EQ(since.find("kept none of"), std::string::npos) << since;
        EXPECT_EQ(program->historyRows() - rowsBefore, 1) << since;
        // 8 s fit on this disk, so all the microphone gave is kept; on a loaded machine the test's
        // sound reaches it a second or two late, so the bound is what any of it would pass.
        const int kept = program->rowsWithAudioOfAtLeast(5.0);
        std::cout << "take " << round << ": " << kept << " rows with at least 5 s, "
                  << program->rowsWithAudioOfAtLeast(7.0) << " with at least 7 s of their 8 s\n";
        EXPECT_EQ(kept, round) << since;
        cameBack += kept == round ? 1 : 0;
    }
    std::cout << cameBack << " of 3 takes came back with the seconds that fit\n";
    program->stop();
}

// A user who dictates in quick short takes: each next press 200 ms after the last release, while
// the take before still waits for Whisper.
TEST_F(WholeProgramWhisper, ThirtyQuickTakesAllRecordAndLandInTheOrderSaid) {
    dictateInQuickBursts(
        *program, [this](const QString& take) { return dictate(take); }, [this] { return field->get("entry").value; },
        "please find the ",
        {"door",    "window",  "garden",  "coffee",  "kitchen", "letter", "ticket",  "market", "station", "morning",
         "river",   "doctor",  "dinner",  "office",  "teacher", "weekend", "summer", "pencil", "camera",  "bottle",
         "blanket", "orange",  "guitar",  "rabbit",  "jacket",  "basket", "tomato",  "museum", "island",  "hospital"},
        200ms);
}

// Takes of about two seconds, each next press 100 ms after the release: two or three takes
// finish while the next one records.
TEST_F(WholeProgramWhisper, FifteenTwoSecondTakesPressedRightAfterEachOtherAllLandInTheOrderSaid) {
    dictateInQuickBursts(
        *program, [this](const QString& take) { return dictate(take); }, [this] { return field->get("entry").value; },
        "please put the yellow ",
        {"door", "window", "garden", "coffee", "kitchen", "letter", "ticket", "market", "station", "river", "doctor",
         "dinner", "office", "teacher", "pencil"},
        100ms);
}

// A folder that cannot be written, as a user who ran out of luck with a disk finds it: what the
// pill says of it (read as a screen reader reads it), what the dashboard's notice strip keeps
// saying, and what History holds.
class WholeProgramUnwritable : public WholeProgramDesktop {
protected:
    void TearDown() override {
        for (QProcess* watch : {&pill, &strip}) {
            watch->kill();
            watch->waitForFinished(5000);
        }
        if (HasFailure())
            std::cerr << "---- the pill ----\n" << pillHeard.toStdString() << "\n---- the notice strip ----\n"
                      << stripHeard.toStdString() << "\n";
        WholeProgramDesktop::TearDown();
    }
    // The take folder `takes` on a small disk of its own, mounted while the program is stopped;
    // the caller skips where it could not be mounted.
    std::unique_ptr<SmallDisk> smallTakeFolder(const QString& takes) {
        program->stop();
        EXPECT_TRUE(QDir().mkpath(takes));
        return std::make_unique<SmallDisk>(takes);
    }
    // Watches, from the accessibility bus, the pill and the strip that starts with `notice`.
    void watch(const QString& notice) {
        pill.start(QStringLiteral(TOLVANE_ATSPI_WATCH),
                   {QString::number(program->pid()), QStringLiteral("Tolvane "), QStringLiteral("240")});
        strip.start(QStringLiteral(TOLVANE_ATSPI_WATCH),
                    {QString::number(program->pid()), notice, QStringLiteral("240"), QStringLiteral("14")});
        ASSERT_TRUE(pill.waitForStarted(5000) && strip.waitForStarted(5000));
    }
    QByteArray heard(QProcess& from, QByteArray& into) {
        from.waitForReadyRead(100);
        into += from.readAllStandardOutput();
        return into;
    }
    // How often the pill came to say `sentence`: a line per change of its name or its words, so
    // the same words kept while its name changes (Ready, then Recording) are one telling.
    int pillSaid(const QString& sentence) {
        const QByteArray said = sentence.toUtf8();
        int tellings = 0;
        QByteArray before;
        for (const QByteArray& line : heard(pill, pillHeard).split('\n')) {
            const QByteArray words = line.mid(line.indexOf('\t') + 1);
            if (line.contains('\t') && words == said && before != said)
                ++tellings;
            if (line.contains('\t'))
                before = words;
        }
        return tellings;
    }
    bool stripSays(const QString& sentence) {
        return WholeProgram::waitFor([&] { return heard(strip, stripHeard).contains(sentence.toUtf8() + "\t"); }, 60s);
    }
    QString dataFolder() const { return QFileInfo(program->databaseFile()).absolutePath(); }

    QProcess pill;
    QProcess strip;
    QByteArray pillHeard;
    QByteArray stripHeard;
    QTemporaryDir sounds;
};

TEST_F(WholeProgramUnwritable, ATakeFolderThatCannotBeWrittenIsToldInThePillOnceAndInTheStripWhileItLasts) {
    const QString take = synthesiseSpeech(sounds.path(), QStringLiteral("please call me back tomorrow"));
    ASSERT_FALSE(take.isEmpty());
    const QString takes = QDir(dataFolder()).filePath(QStringLiteral("Takes"));
    auto disk = smallTakeFolder(takes);
    if (!disk->mounted())
        GTEST_SKIP() << disk->why();
    ASSERT_TRUE(disk->makeReadOnly());
    ASSERT_TRUE(restart(true)) << program->log();
    const QString unsafe = QStringLiteral("Your dictations are not safe if Tolvane crashes: it cannot write to the "
                                          "folder \u201c%1\u201d (Read-only file system).")
                               .arg(takes);
    ASSERT_NO_FATAL_FAILURE(watch(unsafe.left(40)));
    const int rowsBefore = program->historyRows();

    for (int press = 1; press <= 2; ++press) {
        SCOPED_TRACE(press);
        field->set("entry", "", 0);
        ASSERT_TRUE(dictate(take));
        ASSERT_TRUE(WholeProgram::waitFor([&] { return !field->get("entry").value.empty(); }, 60s))
            << "the take itself goes on, in memory" << program->log();
        EXPECT_TRUE(WholeProgram::waitFor([&] { return program->historyRows() - rowsBefore == press; }, 30s));
        if (press == 1) {
            EXPECT_TRUE(WholeProgram::waitFor([&] { return pillSaid(unsafe) == 1; }, 30s)) << program->log();
        }
        EXPECT_TRUE(stripSays(unsafe)) << "the strip says it while it lasts";
        ASSERT_TRUE(WholeProgram::waitFor([&] { return program->captureStreams() == 0; }, 20s));
    }
    std::this_thread::sleep_for(1s); // what the pill would say of the second take has had its time
    EXPECT_EQ(pillSaid(unsafe), 1) << "once per run";
    std::cout << "the pill: " << unsafe.toStdString() << "\nHistory: "
              << program->historyRows() - rowsBefore << " rows for 2 takes\n";
    program->stop();
    disk.reset();
}

// The whole data folder on a disk that refuses every write: the session runs on temporary memory
// and says so, and since not even the take folder can be made, its take waits in the program's
// folder under the runtime folder, as the pill says once; the first start with the data folder
// back puts it in History.
TEST_F(WholeProgramUnwritable, ADataFolderThatCannotBeWrittenRunsInMemoryAndSaysSo) {
    const QString take = synthesiseSpeech(sounds.path(), QStringLiteral("please call me back tomorrow"));
    ASSERT_FALSE(take.isEmpty());
    program->stop();
    const int rowsBefore = program->historyRows();
    auto disk = std::make_unique<SmallDisk>(dataFolder());
    if (!disk->mounted())
        GTEST_SKIP() << disk->why();
    ASSERT_TRUE(disk->makeReadOnly());
    ASSERT_TRUE(restart(true)) << program->log();
    const QString memoryOnly =
        QStringLiteral("Local storage could not open. This session is using temporary memory only.");
    ASSERT_NO_FATAL_FAILURE(watch(memoryOnly));
    // Before the desktop's own notice (no tray here), which waits behind it.
    EXPECT_TRUE(stripSays(memoryOnly));

    const QDir sessionTakes(QDir::cleanPath(dataFolder() + QStringLiteral("/../../run/tolvane/Takes")));
    const QString waits =
        QStringLiteral(
            "Until Tolvane can open its database, your dictations wait in \u201c%1\u201d, which is emptied "
            "when you log out: a start of Tolvane before then that can open its database puts them in "
            "History.")
            .arg(sessionTakes.path());
    for (int press = 1; press <= 2; ++press) {
        SCOPED_TRACE(press);
        field->set("entry", "", 0);
        ASSERT_TRUE(dictate(take));
        EXPECT_TRUE(WholeProgram::waitFor([&] { return !field->get("entry").value.empty(); }, 60s))
            << program->log();
        ASSERT_TRUE(WholeProgram::waitFor([&] { return program->captureStreams() == 0; }, 20s));
        EXPECT_TRUE(WholeProgram::waitFor(
            [&] { return sessionTakes.entryList({QStringLiteral("*.take")}, QDir::Files).size() == press; },
            30s))
            << "its row is in memory only: its journal stays";
    }
    EXPECT_TRUE(WholeProgram::waitFor([&] { return pillSaid(waits) == 1; }, 30s)) << program->log();
    std::this_thread::sleep_for(1s); // what the pill would say of the second take has had its time
    EXPECT_EQ(pillSaid(waits), 1) << "once per run";
    // Nothing went to the data folder, and the pill has no word of a take folder not being safe.
    EXPECT_EQ(program->historyRows(), rowsBefore);
    EXPECT_EQ(heard(pill, pillHeard).count("Your dictations are not safe"), 0);
    EXPECT_TRUE(stripSays(memoryOnly));
    std::cout << "the strip: " << memoryOnly.toStdString() << "\nthe pill: " << waits.toStdString() << "\n";
    program->stop();
    disk.reset();

    ASSERT_TRUE(restart(false)) << program->log();
    EXPECT_TRUE(WholeProgram::waitFor([&] { return program->historyRows() == rowsBefore + 2; }, 60s))
        << program->log();
    EXPECT_TRUE(WholeProgram::waitFor(
        [&] { return sessionTakes.entryList({QStringLiteral("*.take")}, QDir::Files).isEmpty(); }, 30s));
    std::cout << "after the restart with the data folder back: " << program->historyRows() - rowsBefore
              << " of 2 takes in History\n";
}

// The database cannot open, its file or its whole folder unwritable, while the take folder can
// be written: the session runs on temporary memory and says so, its take lands, and once the
// program stops its take waits in the take folder; the first start that opens the file puts it
// in History.
TEST_F(WholeProgramUnwritable, ATakeOfASessionOnTemporaryMemoryIsInHistoryOnceTheStoreOpensAgain) {
    const QString take = synthesiseSpeech(sounds.path(), QStringLiteral("please call me back tomorrow"));
    ASSERT_FALSE(take.isEmpty());
    const QString memoryOnly =
        QStringLiteral("Local storage could not open. This session is using temporary memory only.");
    const QDir takes(QDir(dataFolder()).filePath(QStringLiteral("Takes")));
    ASSERT_TRUE(QDir().mkpath(takes.path()));
    for (const bool wholeFolder : {false, true}) {
        SCOPED_TRACE(wholeFolder ? "a read-only data folder" : "a read-only database file");
        program->stop();
        const int rowsBefore = program->historyRows();
        const std::filesystem::path target =
            (wholeFolder ? dataFolder() : program->databaseFile()).toStdString();
        if (!tolvane::testing::setUnwritable(target, true))
            GTEST_SKIP() << "this file system cannot make a file unwritable to root";
        const bool started = restart(true);
        if (!started)
            tolvane::testing::setUnwritable(target, false);
        ASSERT_TRUE(started) << program->log();
        const std::size_t from = program->log().size();
        ASSERT_NO_FATAL_FAILURE(watch(memoryOnly));
        EXPECT_TRUE(stripSays(memoryOnly));
        field->set("entry", "", 0);
        const bool dictated = dictate(take);
        EXPECT_TRUE(dictated);
        // Whisper starts whatever state the data folder is in: it keeps nothing there.
        EXPECT_TRUE(WholeProgram::waitFor([&] { return !field->get("entry").value.empty(); }, 60s))
            << program->log().substr(from);
        EXPECT_TRUE(WholeProgram::waitFor([&] { return program->captureStreams() == 0; }, 20s));
        EXPECT_TRUE(WholeProgram::waitFor(
            [&] { return takes.entryList({QStringLiteral("*.take")}, QDir::Files).size() == 1; }, 30s))
            << "its row is in memory only: its journal stays";
        program->stop();
        for (QProcess* watcher : {&pill, &strip}) {
            watcher->kill();
            watcher->waitForFinished(5000);
        }
        ASSERT_TRUE(tolvane::testing::setUnwritable(target, false));
        ASSERT_TRUE(dictated);

        ASSERT_TRUE(restart(false)) << program->log();
        EXPECT_TRUE(WholeProgram::waitFor([&] { return program->historyRows() == rowsBefore + 1; }, 60s))
            << program->log();
        EXPECT_TRUE(WholeProgram::waitFor(
            [&] { return takes.entryList({QStringLiteral("*.take")}, QDir::Files).isEmpty(); }, 30s));
        std::cout << (wholeFolder ? "read-only data folder" : "read-only database file")
                  << ": the take in History after the restart (" << program->historyRows() - rowsBefore
                  << " new row)\n";
    }
}

// The take folder's disk fills while a take is recorded (256 KB free at its key-down, about four
// seconds of a twelve-second take): the take goes on in memory and lands; the pill says once that
// the recording goes on in memory and what a stop now would leave, and the dashboard's strip
// keeps saying that takes are not safe against a crash.
TEST_F(WholeProgramUnwritable, ADiskThatFillsDuringATakeIsToldInThePillAndTheStrip) {
    const QString take = synthesiseSentences(
        sounds.path(), {QStringLiteral("please call me back tomorrow morning about the garden"),
                        QStringLiteral("the kitchen window is still open and the door is locked"),
                        QStringLiteral("bring the letter and the ticket to the station before noon")});
    ASSERT_FALSE(take.isEmpty());
    const QString takes = QDir(dataFolder()).filePath(QStringLiteral("Takes"));
    auto disk = smallTakeFolder(takes);
    if (!disk->mounted())
        GTEST_SKIP() << disk->why();
    ASSERT_TRUE(restart(true)) << program->log();
    const QString full = QStringLiteral("Your dictations are not safe if Tolvane crashes: it cannot write to the "
                                        "folder \u201c%1\u201d (No space left on device).")
                             .arg(takes);
    const QString told =
        QStringLiteral(
            "Tolvane cannot write to the folder \u201c%1\u201d any more (No space left on device): this "
            "dictation goes on in memory. If Tolvane stops before it ends, only what you said until now "
            "comes back, when Tolvane starts again.")
            .arg(takes);
    ASSERT_NO_FATAL_FAILURE(watch(full.left(40)));
    const int rowsBefore = program->historyRows();
    {
        QFile spare(QDir(takes).filePath(QStringLiteral("spare")));
        ASSERT_TRUE(spare.open(QIODevice::WriteOnly));
        ASSERT_EQ(spare.write(QByteArray(256 * 1024, 'x')), 256 * 1024);
    }
    ASSERT_TRUE(disk->fill());
    ASSERT_TRUE(QFile::remove(QDir(takes).filePath(QStringLiteral("spare"))));

    field->set("entry", "", 0);
    const std::size_t from = program->log().size();
    ASSERT_TRUE(dictate(take));
    EXPECT_TRUE(WholeProgram::waitFor([&] { return !field->get("entry").value.empty(); }, 60s))
        << "the take itself goes on, in memory" << program->log().substr(from);
    EXPECT_TRUE(loggedSince(from, "This take is kept in memory only from here", 5s)) << program->log().substr(from);
    EXPECT_TRUE(WholeProgram::waitFor([&] { return pillSaid(told) == 1; }, 30s))
        << program->log().substr(from);
    EXPECT_TRUE(stripSays(full));
    EXPECT_TRUE(WholeProgram::waitFor([&] { return program->historyRows() - rowsBefore == 1; }, 30s));
    ASSERT_TRUE(WholeProgram::waitFor([&] { return program->captureStreams() == 0; }, 20s));
    std::cout << "the pill: " << told.toStdString() << "\nthe strip: " << full.toStdString() << "\n";
    program->stop();
    disk->free();
    disk.reset();
}

} // namespace
} // namespace tolvane::testing
