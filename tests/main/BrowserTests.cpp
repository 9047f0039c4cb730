// The built program dictating into a real browser's page, as most writing is done: Debian's
// chromium and firefox-esr, started before the program as a user's browser is, with a textarea
// that has the focus. With its default flags Chromium shows its page to no accessibility client;
// started while the desktop's accessibility was off it is not on the accessibility bus at all;
// with --force-renderer-accessibility its field can be read. Firefox shows its field, but takes
// no accessibility write. Every way, three dictations land, and each one's release-to-text time
// is printed for comparison (speed is measured, not asserted).
// The page names its field's text in its title, which the window manager lists, so the test
// reads it without any accessibility of its own. Run inside scripts/with-desktop around
// scripts/with-pulseaudio ("desktop_audio").
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>

#include <chrono>
#include <csignal>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <unistd.h>

#include "ProgramUnderTest.h"
#include "support/ChildProcess.h"
#include "support/DesktopState.h"
#include "support/ExternalTools.h"
#include "support/FirefoxProfile.h"
#include "support/ProgramTree.h"
#include "support/QuickBursts.h"
#include "support/WholeProgram.h"


namespace tolvane::testing {
namespace {

using namespace std::chrono_literals;


constexpr const char* kTitlePrefix = "typed:";

// A textarea filling the page, focused on load and whenever the window comes back.
constexpr const char* kPage = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>typed:</title></head>
<body style="margin:0">
<textarea id="notes" autofocus style="width:100%;height:90vh"></textarea>
<input type="password" id="secret">
<script>
const notes = document.getElementById("notes");
const secret = document.getElementById("secret");
const show = () => { document.title = "typed:" + notes.value; };
notes.addEventListener("input", show);
window.addEventListener("focus", () => notes.focus());
// F2 moves to the password field, as a tab to a sign-in form would.
window.addEventListener("keydown", (event) => {
  if (event.key === "F2") {
    secret.focus();
    document.title = "secret:" + secret.value;
  }
});
secret.addEventListener("input", () => { document.title = "secret:" + secret.value; });
show();
</script>
</body></html>
)";

// The desktop's accessibility switch, the one a screen reader turns on.
std::optional<bool> accessibilitySwitch() {
    const QString reply = toolOutput(QStringLiteral("dbus-send"),
                                 {QStringLiteral("--session"), QStringLiteral("--print-reply"),
                                  QStringLiteral("--dest=org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                  QStringLiteral("org.freedesktop.DBus.Properties.Get"),
                                  QStringLiteral("string:org.a11y.Status"), QStringLiteral("string:IsEnabled")});
    if (reply.contains(QStringLiteral("boolean true")))
        return true;
    if (reply.contains(QStringLiteral("boolean false")))
        return false;
    return std::nullopt;
}
bool setAccessibilitySwitch(bool on) {
    return runTool(QStringLiteral("dbus-send"),
                   {QStringLiteral("--session"), QStringLiteral("--type=method_call"),
                    QStringLiteral("--dest=org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                    QStringLiteral("org.freedesktop.DBus.Properties.Set"), QStringLiteral("string:org.a11y.Status"),
                    QStringLiteral("string:IsEnabled"),
                    on ? QStringLiteral("variant:boolean:true") : QStringLiteral("variant:boolean:false")});
}

struct BrowserCase {
    const char* name;
    QStringList flags;
    // Started while the desktop's accessibility was off: never on the accessibility bus.
    bool offTheBus = false;
    // Its password fields can be seen over the accessibility bus.
    bool showsPasswordFields = false;
    // The browser's program and what its window adds after the page's title.
    const char* program = "chromium";
    const char* titleSuffix = " - Chromium";
};

class WholeProgramBrowser : public ::testing::TestWithParam<BrowserCase> {
protected:
    void SetUp() override {
        // The paste's route and the spacing rows ask nothing the flags change: they run once for
        // each browser as a user starts it, and the spacing only where the field cannot be read.
        const std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        const bool asStarted = std::string(GetParam().name) == "DefaultFlags";
        if (test.find("TheUsersOwnPaste") != std::string::npos && !asStarted)
            GTEST_SKIP() << "run with the browser's default flags only";
        if (test.find("TwoTakesWithAPause") != std::string::npos &&
            (!asStarted || std::string(GetParam().program) != "chromium"))
            GTEST_SKIP() << "a field the accessibility bus shows is spaced by what it shows";
        // The field Chromium hides from the bus, and the one Firefox shows: the same spacing.
        if (test.find("ATakeFollowsWhatTheUserDid") != std::string::npos && !asStarted)
            GTEST_SKIP() << "the spacing asks nothing of the browser's flags";
        if (quickTakes() && (!asStarted || std::string(GetParam().program) != "chromium"))
            GTEST_SKIP() << "the pace of the takes asks nothing of the browser's flags";
        if (const std::string missing = WholeProgram::missingDesktop(); !missing.empty())
            GTEST_SKIP() << missing;
        if (const auto tool = missingTool({QString::fromUtf8(GetParam().program), QStringLiteral("xdotool")}))
            GTEST_SKIP() << tool->toStdString() << " is not installed (scripts/install-deps)";
        ASSERT_TRUE(DesktopState::restore()) << "something on the desktop holds the keyboard or the pointer";
        foundSwitch = accessibilitySwitch();
        ASSERT_TRUE(foundSwitch) << "no accessibility bus: run inside scripts/with-desktop";
        if (GetParam().offTheBus) {
            ASSERT_TRUE(setAccessibilitySwitch(false));
        }
        ASSERT_TRUE(startBrowser());
        program = std::make_unique<WholeProgram>(programUnderTest(), quickTakes() ? withWhisper(newUser) : newUser);
        ASSERT_TRUE(program->start()) << program->log();
        ASSERT_TRUE(program->waitForLog("On-device speech is ready", 120s)) << program->log();
        // The dashboard comes up in front on a desktop without a tray; the user goes back to
        // the browser and clicks into the page's field.
        WholeProgram::waitFor([&] { return program->windowsShown() > 0; }, 5s);
        ASSERT_TRUE(bringBrowserToFront()) << "the active window is "
                                           << toolOutput(QStringLiteral("xdotool"), {QStringLiteral("getactivewindow")})
                                                  .toStdString()
                                           << ", the browser's " << window.toStdString();
    }

    void TearDown() override {
        if (program && HasFailure())
            std::cerr << "---- the program's log ----\n" << program->log() << "\n";
        if (program)
            program->stop();
        stopBrowser();
        if (foundSwitch && accessibilitySwitch() != foundSwitch)
            setAccessibilitySwitch(*foundSwitch);
    }

    bool startBrowser() {
        QFile page(folder.filePath(QStringLiteral("notes.html")));
        if (!page.open(QIODevice::WriteOnly) || page.write(kPage) < 0)
            return false;
        page.close();
        const QString profile = folder.filePath(QStringLiteral("profile"));
        const QString program = QString::fromUtf8(GetParam().program);
        QStringList arguments;
        if (program == QStringLiteral("chromium")) {
            arguments = QStringList{QStringLiteral("--user-data-dir=") + profile, QStringLiteral("--no-first-run"),
                                    QStringLiteral("--no-default-browser-check"),
                                    QStringLiteral("--password-store=basic")};
            // Chromium's sandbox refuses to run as root.
            if (::geteuid() == 0)
                arguments << QStringLiteral("--no-sandbox");
        } else {
            if (!writeQuietFirefoxProfile(profile))
                return false;
            arguments = QStringList{QStringLiteral("--profile"), profile, QStringLiteral("--no-remote"),
                                    QStringLiteral("--new-instance")};
        }
        arguments << GetParam().flags << QUrl::fromLocalFile(page.fileName()).toString();
        endWithThisProcess(browser);
        browser.setStandardOutputFile(QProcess::nullDevice());
        browser.setStandardErrorFile(folder.filePath(QStringLiteral("browser.log")));
        browser.start(program, arguments);
        if (!browser.waitForStarted(20000))
            return false;
        // The window is up once the page has set its title.
        return WholeProgram::waitFor(
            [&] {
                window = visibleWindowOf(browser.processId());
                return !window.isEmpty() && title().has_value();
            },
            90s);
    }

    // Ends the browser and every helper it started, by their ids.
    void stopBrowser() { stopProgramTree(browser); }

    // What the page's field holds, as its title names it; absent before the page has loaded.
    std::optional<std::string> title() const {
        const QString name = toolOutput(QStringLiteral("xdotool"), {QStringLiteral("getwindowname"), window});
        const auto start = name.indexOf(QLatin1String(kTitlePrefix));
        if (start < 0)
            return std::nullopt;
        QString value = name.mid(start + static_cast<int>(std::char_traits<char>::length(kTitlePrefix)));
        const auto end = value.lastIndexOf(QString::fromUtf8(GetParam().titleSuffix));
        if (end >= 0)
            value.truncate(end);
        return value.toStdString();
    }

    // The rows of a fast dictater's pace, on the engine that serves one take at a time.
    static bool quickTakes() {
        const std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        return test.find("QuickTakes") != std::string::npos;
    }

    bool bringBrowserToFront() { return DesktopState::endGrabs() && activateAndClick(window); }

    bool dictate(const QString& take) { return dictateThroughCoreKeyboard(*program, take); }

    std::size_t logged(const std::string& text) const { return occurrencesIn(program->log(), text); }

    DesktopRestorer restorer;
    QTemporaryDir folder;
    QProcess browser;
    QString window;
    std::optional<bool> foundSwitch;
    std::unique_ptr<WholeProgram> program;
};

TEST_P(WholeProgramBrowser, ThreeDictationsLandInThePagesField) {
    if (const auto missing = missingTool({QStringLiteral("xclip")}))
        GTEST_SKIP() << missing->toStdString() << " is not installed (scripts/install-deps installs it)";
    // The user copied something before dictating, a password say, with a program that copies and
    // goes, as password managers do: after the takes it is where they left it.
    const QString copied = QStringLiteral("copied-before-%1").arg(::getpid());
    ASSERT_TRUE(copyAsTheUser(copied));
    const auto clipboard = [] { return clipboardText(); };
    ASSERT_TRUE(WholeProgram::waitFor([&] { return clipboard() == copied; }, 10s));
    QTemporaryDir sounds;
    const QStringList sentences{QStringLiteral("please open the door"), QStringLiteral("call my mother"),
                                QStringLiteral("open the door and call my mother")};
    std::string shown = title().value_or("");
    for (int take = 0; take < sentences.size(); ++take) {
        SCOPED_TRACE("dictation " + std::to_string(take + 1));
        const QString wav = synthesiseSpeech(sounds.path(), sentences[take]);
        ASSERT_FALSE(wav.isEmpty());
        ASSERT_TRUE(dictate(wav));
        ASSERT_TRUE(WholeProgram::waitFor([&] { return logged("stage=release_to_insert") > std::size_t(take); }, 90s))
            << program->log();
        // Each take adds its words behind the earlier ones.
        const std::string before = shown;
        ASSERT_TRUE(WholeProgram::waitFor(
            [&] {
                shown = title().value_or("");
                return shown.size() > before.size() && shown.rfind(before, 0) == 0;
            },
            20s))
            << "the field shows \"" << shown << "\"\n"
            << program->log();
    }
    std::cout << "the page's field: " << shown << "\n";
    std::cout << "release to text (ms):";
    for (const double ms : releaseToTextTimes(program->log()))
        std::cout << " " << ms;
    std::cout << "\n";
    int known = 0;
    for (const char* word : {"open", "door", "call", "mother"})
        known += shown.find(word) != std::string::npos ? 1 : 0;
    EXPECT_GE(known, 2) << shown;
    // Pasted and proven by the page's read of the clipboard: nothing unverified, nothing left for
    // the user to paste, every row in History.
    EXPECT_EQ(logged("outcome=inserted"), 3u) << program->log();
    EXPECT_EQ(logged("outcome=pastedUnverified") + logged("outcome=copied") + logged("outcome=refused"), 0u)
        << program->log();
    EXPECT_TRUE(WholeProgram::waitFor([&] { return program->historyRows() == 3; }, 10s)) << program->historyRows();
    EXPECT_EQ(program->rowsKeptWithoutInserting(), 0);
    EXPECT_TRUE(WholeProgram::waitFor([&] { return clipboard() == copied; }, 10s))
        << "the clipboard holds \"" << clipboard().toStdString() << "\"";
    if (!GetParam().showsPasswordFields)
        return;
    // A password field it shows is refused at the press: no recording, nothing typed there.
    ASSERT_TRUE(runTool(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("F2")}));
    ASSERT_TRUE(WholeProgram::waitFor(
        [&] {
            return toolOutput(QStringLiteral("xdotool"), {QStringLiteral("getwindowname"), window})
                .startsWith(QStringLiteral("secret:"));
        },
        10s));
    runTool(QStringLiteral("xdotool"), {QStringLiteral("keydown"), QStringLiteral("Control_R")});
    const bool refused = WholeProgram::waitFor([&] { return logged("outcome=refused") > 0; }, 20s);
    runTool(QStringLiteral("xdotool"), {QStringLiteral("keyup"), QStringLiteral("Control_R")});
    EXPECT_TRUE(refused) << program->log();
    EXPECT_EQ(logged("reason=\"secure"), 1u) << program->log(); // the secure input or the secure field
    EXPECT_EQ(program->captureStreams(), 0);
    EXPECT_EQ(toolOutput(QStringLiteral("xdotool"), {QStringLiteral("getwindowname"), window}).section(QLatin1Char(' '), 0, 0),
              QStringLiteral("secret:"));
    EXPECT_EQ(program->historyRows(), 3);
}

// The user's own paste after a take pastes what they copied: the route that served the take to
// the browser ended with that take's paste. The user's Ctrl+V half a second, then a second,
// after the take's text appears: the field holds each take once, then the user's copy.
TEST_P(WholeProgramBrowser, TheUsersOwnPasteAfterATakePastesTheirCopy) {
    if (const auto missing = missingTool({QStringLiteral("xclip")}))
        GTEST_SKIP() << missing->toStdString() << " is not installed (scripts/install-deps installs it)";
    const QString copied = QStringLiteral("USERCOPY%1").arg(::getpid());
    ASSERT_TRUE(copyAsTheUser(copied));
    ASSERT_TRUE(WholeProgram::waitFor([&] { return clipboardText() == copied; }, 10s));
    QTemporaryDir sounds;
    std::string shown = title().value_or("");
    const std::string copy = copied.toStdString();
    for (const auto after : {500ms, 1000ms}) {
        SCOPED_TRACE("the user's paste " + std::to_string(after.count()) + " ms after the text");
        const QString wav = synthesiseSpeech(sounds.path(), QStringLiteral("please open the door"));
        ASSERT_FALSE(wav.isEmpty());
        const std::string before = shown;
        ASSERT_TRUE(dictate(wav));
        ASSERT_TRUE(WholeProgram::waitFor(
            [&] {
                shown = title().value_or("");
                return shown.size() > before.size() && shown.rfind(before, 0) == 0;
            },
            90s))
            << "the field shows \"" << shown << "\"\n"
            << program->log();
        const std::string take = shown.substr(before.size());
        // The user's pause: the scenario itself, not a wait for anything.
        QThread::msleep(static_cast<unsigned long>(after.count()));
        ASSERT_TRUE(runTool(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("ctrl+v")}));
        ASSERT_TRUE(WholeProgram::waitFor([&] { return title().value_or("").size() > shown.size(); }, 10s));
        shown = title().value_or("");
        EXPECT_EQ(shown, before + take + copy) << program->log();
    }
    EXPECT_EQ(logged("outcome=inserted"), 2u) << program->log();
}

// Two takes with a pause between and a click back into the field: one space between, as a
// writer spaces sentences, however long the pause (no clock ends a run; the unit tests show it
// for any pause). Chromium with its own flags waits as long as a writer who thinks, the other
// cases a few seconds.
TEST_P(WholeProgramBrowser, TwoTakesWithAPauseBetweenReadAsTwoSentences) {
    const bool thinksLong = std::string_view(GetParam().program) == "chromium" &&
                            std::string_view(GetParam().name) == "DefaultFlags";
    const auto pause = thinksLong ? 40s : 5s;
    QTemporaryDir sounds;
    std::string shown = title().value_or("");
    const std::string start = shown;
    std::vector<std::string> takes;
    for (int take = 0; take < 2; ++take) {
        SCOPED_TRACE("dictation " + std::to_string(take + 1));
        if (take == 1) {
            std::this_thread::sleep_for(pause); // the writer thinks
            ASSERT_TRUE(bringBrowserToFront());
        }
        const QString wav = synthesiseSpeech(sounds.path(), take == 0 ? QStringLiteral("please open the door")
                                                                      : QStringLiteral("call my mother"));
        ASSERT_FALSE(wav.isEmpty());
        const std::string before = shown;
        ASSERT_TRUE(dictate(wav));
        ASSERT_TRUE(WholeProgram::waitFor(
            [&] {
                shown = title().value_or("");
                return shown.size() > before.size() && shown.rfind(before, 0) == 0;
            },
            90s))
            << "the field shows \"" << shown << "\"\n"
            << program->log();
        takes.push_back(shown.substr(before.size()));
    }
    std::cout << "the page's field: " << shown << "\n";
    ASSERT_EQ(takes.size(), 2u);
    EXPECT_NE(takes[0].front(), ' ') << shown;
    EXPECT_EQ(takes[1].substr(0, 1), " ") << shown;
    EXPECT_NE(takes[1].substr(1, 1), " ") << shown;
    EXPECT_EQ(logged("outcome=inserted"), 2u) << program->log();
}

// Spacing by what the user did to the line since the last take, in a field the program cannot
// read (Chromium's) and in one it reads (Firefox's) alike: a take, a click into another window, a
// click back into the field and Ctrl+End, a take: one space between, as a writer spaces sentences.
// Alt+Tab away and back moves no caret: the next take reads on with one space. Then the user's own
// space and an opening quote, and then a space and an opening bracket: each next take joins them
// with no space.
TEST_P(WholeProgramBrowser, ATakeFollowsWhatTheUserDidToTheLineSinceTheLast) {
    if (const auto missing = missingTool({QStringLiteral("xterm")}))
        GTEST_SKIP() << missing->toStdString() << " is not installed (scripts/install-deps installs it)";
    OtherWindow other;
    ASSERT_TRUE(other.start()) << "the other window never showed";
    ASSERT_TRUE(bringBrowserToFront());
    QTemporaryDir sounds;
    std::string shown = title().value_or("");
    // The text a take added to the field; empty when none arrived.
    const auto take = [&](const QString& sentence) {
        const QString wav = synthesiseSpeech(sounds.path(), sentence);
        const std::string before = shown;
        if (wav.isEmpty() || !dictate(wav) ||
            !WholeProgram::waitFor(
                [&] {
                    shown = title().value_or("");
                    return shown.size() > before.size() && shown.rfind(before, 0) == 0;
                },
                90s)) {
            ADD_FAILURE() << "no take arrived; the field shows \"" << shown << "\"\n" << program->log();
            return std::string();
        }
        return shown.substr(before.size());
    };
    // The user types into the page; true once the field shows it.
    const auto type = [&](const QString& keys) {
        const std::string before = shown;
        if (!runTool(QStringLiteral("xdotool"), {QStringLiteral("type"), QStringLiteral("--delay"),
                                                 QStringLiteral("50"), keys}))
            return false;
        return WholeProgram::waitFor(
            [&] {
                shown = title().value_or("");
                return shown == before + keys.toStdString();
            },
            10s);
    };
    const std::string first = take(QStringLiteral("please open the door"));
    ASSERT_FALSE(first.empty());
    EXPECT_NE(first.front(), ' ') << shown;
    ASSERT_TRUE(activateAndClick(other.window()));
    ASSERT_TRUE(bringBrowserToFront());
    ASSERT_TRUE(runTool(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("ctrl+End")}));
    const std::string second = take(QStringLiteral("call my mother"));
    EXPECT_TRUE(startsWithOneSpace(second)) << shown;
    const auto altTabTo = [&](bool back) {
        return runTool(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("alt+Tab")}) &&
               WholeProgram::waitFor([&] { return (activeWindow() == window) == back; }, 10s);
    };
    ASSERT_TRUE(altTabTo(false)) << "Alt+Tab left the browser active";
    ASSERT_TRUE(altTabTo(true)) << "Alt+Tab never brought the browser back";
    const std::string third = take(QStringLiteral("open the window"));
    EXPECT_TRUE(startsWithOneSpace(third)) << shown;
    for (const QString& opening : openingsTypedBeforeATake()) {
        SCOPED_TRACE("after \"" + opening.toStdString() + "\"");
        ASSERT_TRUE(type(opening)) << "the field shows \"" << shown << "\"";
        const std::string next = take(QStringLiteral("please open the door"));
        ASSERT_FALSE(next.empty());
        EXPECT_NE(next.front(), ' ') << shown;
    }
    std::cout << "the page's field: " << shown << "\n";
    EXPECT_TRUE(WholeProgram::waitFor([&] { return logged("outcome=inserted") == 5u; }, 10s)) << program->log();
}

// Five short takes, each next press 200 ms after the release, while the takes before wait for
// Whisper: each lands in the page once, in the order said.
TEST_P(WholeProgramBrowser, FiveQuickTakesLandOnceEachInTheOrderSaid) {
    dictateInQuickBursts(
        *program, [this](const QString& take) { return dictate(take); }, [this] { return title().value_or(""); },
        "please find the ", {"door", "window", "garden", "coffee", "kitchen"}, 200ms);
}

INSTANTIATE_TEST_SUITE_P(
    Chromium, WholeProgramBrowser,
    ::testing::Values(BrowserCase{"DefaultFlags", {}},
                      BrowserCase{"StartedWhileAccessibilityWasOff", {}, true},
                      BrowserCase{"ForcedRendererAccessibility", {QStringLiteral("--force-renderer-accessibility")}, false,
                                  true}),
    [](const ::testing::TestParamInfo<BrowserCase>& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(FirefoxEsr, WholeProgramBrowser,
                         ::testing::Values(BrowserCase{"DefaultFlags", {}, false, true, "firefox-esr",
                                                       " \u2014 Mozilla Firefox"}),
                         [](const ::testing::TestParamInfo<BrowserCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace tolvane::testing
