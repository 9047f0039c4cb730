// The built program dictating into two browsers open side by side, as people use them: Debian's
// firefox-esr and chromium, each with a page whose textarea has the focus, started before the
// program, and a copy the user made before with xclip. Takes alternate between the two: every
// one lands once in its own page and is recorded as inserted, whichever browser comes first,
// and the user's copy is on the clipboard a few seconds after the last. The page names its
// field's text in its title, which the window manager lists. Run inside scripts/with-desktop
// around scripts/with-pulseaudio ("desktop_audio").
#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>

#include <unistd.h>

#include "ProgramUnderTest.h"
#include "support/ChildProcess.h"
#include "support/DesktopState.h"
#include "support/ExternalTools.h"
#include "support/FirefoxProfile.h"
#include "support/ProgramTree.h"
#include "support/WholeProgram.h"

namespace tolvane::testing {
namespace {

using namespace std::chrono_literals;

constexpr const char* kTitlePrefix = "typed:";

constexpr const char* kPage = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>typed:</title></head>
<body style="margin:0">
<textarea id="notes" autofocus style="width:100%;height:60vh"></textarea>
<script>
const notes = document.getElementById("notes");
notes.addEventListener("input", () => { document.title = "typed:" + notes.value; });
window.addEventListener("focus", () => notes.focus());
</script>
</body></html>
)";

// A page whose password field fills the top and has the focus, its textarea below.
constexpr const char* kPasswordPage = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>typed:</title></head>
<body style="margin:0">
<input type="password" id="secret" autofocus style="width:100%;height:60vh">
<textarea id="notes" style="width:100%;height:30vh"></textarea>
<script>
const notes = document.getElementById("notes");
notes.addEventListener("input", () => { document.title = "typed:" + notes.value; });
window.addEventListener("focus", () => document.getElementById("secret").focus());
</script>
</body></html>
)";

// One browser on its own page and profile, ended with every helper it started.
class BrowserOnPage {
public:
    BrowserOnPage(QString program, QString titleSuffix)
        : program_(std::move(program)), titleSuffix_(std::move(titleSuffix)) {}
    ~BrowserOnPage() { stopProgramTree(process_); }

    void usePage(const char* page) { page_ = page; }
    bool start() {
        QFile page(folder_.filePath(QStringLiteral("notes.html")));
        if (!page.open(QIODevice::WriteOnly) || page.write(page_) < 0)
            return false;
        page.close();
        const QString profile = folder_.filePath(QStringLiteral("profile"));
        QStringList arguments;
        if (program_ == QStringLiteral("chromium")) {
            arguments = {QStringLiteral("--user-data-dir=") + profile, QStringLiteral("--no-first-run"),
                         QStringLiteral("--no-default-browser-check"),
                         QStringLiteral("--password-store=basic")};
            // Chromium's sandbox refuses to run as root.
            if (::geteuid() == 0)
                arguments << QStringLiteral("--no-sandbox");
        } else {
            if (!writeQuietFirefoxProfile(profile))
                return false;
            arguments = {QStringLiteral("--profile"), profile, QStringLiteral("--no-remote"),
                         QStringLiteral("--new-instance")};
        }
        arguments << QUrl::fromLocalFile(page.fileName()).toString();
        endWithThisProcess(process_);
        process_.setStandardOutputFile(QProcess::nullDevice());
        process_.setStandardErrorFile(folder_.filePath(QStringLiteral("browser.log")));
        process_.start(program_, arguments);
        if (!process_.waitForStarted(20000))
            return false;
        return WholeProgram::waitFor(
            [&] {
                window_ = visibleWindowOf(process_.processId());
                return !window_.isEmpty() && title().has_value();
            },
            90s);
    }

    // What the page's field holds, as its title names it.
    std::optional<std::string> title() const {
        const QString name =
            toolOutput(QStringLiteral("xdotool"), {QStringLiteral("getwindowname"), window_});
        const auto start = name.indexOf(QLatin1String(kTitlePrefix));
        if (start < 0)
            return std::nullopt;
        QString value = name.mid(start + static_cast<int>(std::char_traits<char>::length(kTitlePrefix)));
        const auto end = value.lastIndexOf(titleSuffix_);
        if (end >= 0)
            value.truncate(end);
        return value.toStdString();
    }

    bool bringToFront() { return DesktopState::endGrabs() && activateAndClick(window_); }
    // A click under the page's field, on the page itself, which takes the focus from the field.
    bool clickBelowTheField() {
        // The window may reach below the screen: the click goes to the lowest row of it on screen.
        const QString shell = toolOutput(QStringLiteral("xdotool"),
                                         {QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), window_});
        const auto field = [&](const char* name) {
            const auto at = shell.indexOf(QLatin1String(name) + QLatin1Char('='));
            return at < 0 ? -1 : shell.mid(at + int(std::strlen(name)) + 1).section(QLatin1Char('\n'), 0, 0).toInt();
        };
        const int screenHeight = toolOutput(QStringLiteral("xdotool"), {QStringLiteral("getdisplaygeometry")})
                                     .section(QLatin1Char(' '), 1, 1)
                                     .toInt();
        const int bottom = std::min(field("Y") + field("HEIGHT"), screenHeight);
        return field("X") >= 0 && bottom > 100 &&
               runTool(QStringLiteral("xdotool"),
                       {QStringLiteral("mousemove"), QString::number(field("X") + 300), QString::number(bottom - 15),
                        QStringLiteral("click"), QStringLiteral("1")});
    }

private:
    QString program_;
    QString titleSuffix_;
    const char* page_ = kPage;
    QTemporaryDir folder_;
    QProcess process_;
    QString window_;
};

QString clipboard() { return clipboardText(); }

class WholeProgramTwoBrowsers : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        if (const std::string missing = WholeProgram::missingDesktop(); !missing.empty())
            GTEST_SKIP() << missing;
        if (const auto tool = missingTool({QStringLiteral("chromium"), QStringLiteral("firefox-esr"),
                                           QStringLiteral("xdotool"), QStringLiteral("xclip")}))
            GTEST_SKIP() << tool->toStdString() << " is not installed (scripts/install-deps)";
        ASSERT_TRUE(DesktopState::restore()) << "something on the desktop holds the keyboard or the pointer";
        firefox.usePage(firefoxPage());
        ASSERT_TRUE(firefox.start()) << "Firefox did not show its page";
        ASSERT_TRUE(chromium.start()) << "Chromium did not show its page";
        program = std::make_unique<WholeProgram>(programUnderTest(), newUser);
        ASSERT_TRUE(program->start()) << program->log();
        ASSERT_TRUE(program->waitForLog("On-device speech is ready", 120s)) << program->log();
        WholeProgram::waitFor([&] { return program->windowsShown() > 0; }, 5s);
    }
    void TearDown() override {
        if (program && HasFailure())
            std::cerr << "---- the program's log ----\n" << program->log() << "\n";
        if (program)
            program->stop();
    }

    std::size_t logged(const std::string& text) const { return occurrencesIn(program->log(), text); }
    virtual const char* firefoxPage() const { return kPage; }

    DesktopRestorer restorer;
    BrowserOnPage firefox{QStringLiteral("firefox-esr"), QStringLiteral(" \u2014 Mozilla Firefox")};
    BrowserOnPage chromium{QStringLiteral("chromium"), QStringLiteral(" - Chromium")};
    std::unique_ptr<WholeProgram> program;
};

TEST_P(WholeProgramTwoBrowsers, SixAlternatingTakesLandOnceEachAndTheUsersCopyComesBack) {
    const QString copied = QStringLiteral("copied-before-%1").arg(::getpid());
    ASSERT_TRUE(copyAsTheUser(copied));
    ASSERT_TRUE(WholeProgram::waitFor([&] { return clipboard() == copied; }, 10s));
    QTemporaryDir sounds;
    const QStringList sentences{
        QStringLiteral("please open the door"),  QStringLiteral("call my mother"),
        QStringLiteral("open the door"),         QStringLiteral("call my mother again"),
        QStringLiteral("please call my mother"), QStringLiteral("open the door please")};
    const bool firefoxFirst = GetParam();
    for (int take = 0; take < sentences.size(); ++take) {
        BrowserOnPage& browser = (take % 2 == 0) == firefoxFirst ? firefox : chromium;
        SCOPED_TRACE("dictation " + std::to_string(take + 1) +
                     (&browser == &firefox ? " into Firefox" : " into Chromium"));
        ASSERT_TRUE(browser.bringToFront());
        const std::string before = browser.title().value_or("");
        const QString wav = synthesiseSpeech(sounds.path(), sentences[take]);
        ASSERT_FALSE(wav.isEmpty());
        ASSERT_TRUE(dictateThroughCoreKeyboard(*program, wav));
        ASSERT_TRUE(
            WholeProgram::waitFor([&] { return logged("stage=release_to_insert") > std::size_t(take); }, 90s))
            << program->log();
        // The take adds its words behind the earlier ones in this page.
        std::string shown;
        ASSERT_TRUE(WholeProgram::waitFor(
            [&] {
                shown = browser.title().value_or("");
                return shown.size() > before.size() && shown.rfind(before, 0) == 0;
            },
            20s))
            << "the field shows \"" << shown << "\"\n"
            << program->log();
    }
    std::cout << "Firefox's field: " << firefox.title().value_or("")
              << "\nChromium's field: " << chromium.title().value_or("") << "\nrelease to text (ms):";
    for (const double ms : releaseToTextTimes(program->log()))
        std::cout << " " << ms;
    std::cout << "\n";
    const auto shownInFirefox = firefox.title().value_or("");
    const auto shownInChromium = chromium.title().value_or("");
    EXPECT_EQ(logged("outcome=inserted"), 6u) << program->log();
    EXPECT_EQ(logged("outcome=copied") + logged("outcome=pastedUnverified"), 0u) << program->log();
    EXPECT_TRUE(WholeProgram::waitFor([&] { return clipboard() == copied; }, 10s))
        << "the clipboard holds \"" << clipboard().toStdString() << "\"";
    // Nothing landed a second time meanwhile, and an empty field got no space before its text.
    EXPECT_EQ(firefox.title().value_or(""), shownInFirefox);
    EXPECT_EQ(chromium.title().value_or(""), shownInChromium);
    for (const auto& shown : {shownInFirefox, shownInChromium})
        EXPECT_FALSE(shown.empty() || shown.front() == ' ') << "\"" << shown << "\"";
}

INSTANTIATE_TEST_SUITE_P(, WholeProgramTwoBrowsers, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "FirefoxFirst" : "ChromiumFirst");
                         });

// An xterm beside the two browsers, whose pages keep a field focused: the xterm shows nothing to
// accessibility, the bus keeps naming Firefox's field, and the xterm, the window the user is in,
// is the target all the same, pasted by its own key. Sentences dictated one after another into
// Chromium's field read with one space between, after a click back into it too; a take with
// Firefox's page body focused is left on the clipboard as it was said, with no space before it.
class WholeProgramBesideXterm : public WholeProgramTwoBrowsers {
protected:
    bool startXterm() {
        received_ = xtermFolder_.filePath(QStringLiteral("received"));
        endWithThisProcess(xterm_);
        xterm_.setStandardOutputFile(QProcess::nullDevice());
        xterm_.setStandardErrorFile(QProcess::nullDevice());
        xterm_.start(QStringLiteral("xterm"),
                     {QStringLiteral("-e"), QStringLiteral("sh"), QStringLiteral("-c"),
                      QStringLiteral("stty -icanon -echo min 1 && exec cat > '%1'").arg(received_)});
        return xterm_.waitForStarted(20000) && WholeProgram::waitFor(
                                                   [&] {
                                                       xtermWindow_ = visibleWindowOf(xterm_.processId());
                                                       return !xtermWindow_.isEmpty() &&
                                                              QFile::exists(received_);
                                                   },
                                                   60s);
    }
    std::string xtermReceived() const {
        QFile file(received_);
        return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
    }
    void TearDown() override {
        WholeProgramTwoBrowsers::TearDown();
        stopProgramTree(xterm_);
    }
    // One take, awaited until its outcome is logged.
    void dictate(const QString& sentence) {
        const auto before = logged("outcome=");
        const QString wav = synthesiseSpeech(sounds_.path(), sentence);
        ASSERT_FALSE(wav.isEmpty());
        ASSERT_TRUE(dictateThroughCoreKeyboard(*program, wav));
        ASSERT_TRUE(WholeProgram::waitFor([&] { return logged("outcome=") > before; }, 90s))
            << program->log();
    }

    QTemporaryDir xtermFolder_;
    QTemporaryDir sounds_;
    QProcess xterm_;
    QString xtermWindow_;
    QString received_;
};

TEST_P(WholeProgramBesideXterm, TheWindowTheUserIsInDecidesAndSentencesReadAsSaid) {
    if (const auto tool = missingTool({QStringLiteral("xterm")}))
        GTEST_SKIP() << tool->toStdString() << " is not installed (scripts/install-deps)";
    ASSERT_TRUE(startXterm()) << "the xterm showed no window";

    // Into Chromium's field: two sentences, then a click back into the field and a third.
    ASSERT_TRUE(chromium.bringToFront());
    std::string shown = chromium.title().value_or("");
    const QStringList sentences{QStringLiteral("please open the door"), QStringLiteral("call my mother"),
                                QStringLiteral("open the door please")};
    for (int take = 0; take < sentences.size(); ++take) {
        SCOPED_TRACE("Chromium take " + std::to_string(take + 1));
        if (take == 2) {
            ASSERT_TRUE(chromium.bringToFront()); // the click that moves the caret to the end
        }
        const std::string before = shown;
        ASSERT_NO_FATAL_FAILURE(dictate(sentences[take]));
        ASSERT_TRUE(WholeProgram::waitFor(
            [&] {
                shown = chromium.title().value_or("");
                return shown.size() > before.size() && shown.rfind(before, 0) == 0;
            },
            20s))
            << "the field shows \"" << shown << "\"";
        // Nothing before the first sentence, one space before each next one.
        const std::string added = shown.substr(before.size());
        const bool spacedOnce = added.size() > 1 && added[0] == ' ' && added[1] != ' ';
        EXPECT_EQ(spacedOnce, take > 0) << "\"" << shown << "\"";
    }
    EXPECT_EQ(logged("outcome=inserted"), 3u) << program->log();

    // Into the xterm, by its own paste key for the primary selection: not "focus changed", and
    // no space before a first take there.
    ASSERT_TRUE(DesktopState::endGrabs() && activateAndClick(xtermWindow_));
    ASSERT_NO_FATAL_FAILURE(dictate(QStringLiteral("call my mother")));
    EXPECT_EQ(logged("outcome=inserted"), 4u) << program->log();
    EXPECT_EQ(logged("outcome=focusChanged"), 0u) << program->log();
    EXPECT_TRUE(WholeProgram::waitFor([&] { return !xtermReceived().empty(); }, 20s)) << program->log();
    EXPECT_FALSE(xtermReceived().empty() || xtermReceived().front() == ' ') << xtermReceived();

    // Firefox's page with no field focused: the click below the field leaves the page body focused.
    ASSERT_TRUE(firefox.bringToFront());
    const std::string inFirefox = firefox.title().value_or("");
    ASSERT_TRUE(firefox.clickBelowTheField());
    ASSERT_NO_FATAL_FAILURE(dictate(QStringLiteral("open the door")));
    EXPECT_EQ(logged("outcome=copied"), 1u) << program->log();
    const QString left = clipboard();
    EXPECT_FALSE(left.isEmpty() || left.front() == QLatin1Char(' ')) << "\"" << left.toStdString() << "\"";
    EXPECT_EQ(firefox.title().value_or(""), inFirefox);
}

INSTANTIATE_TEST_SUITE_P(, WholeProgramBesideXterm, ::testing::Values(true));

// Firefox's password field clicked, then Chromium's textarea: the press in Firefox is refused, as
// a password field where the user is must be; Chromium shows nothing to accessibility, the bus
// keeps naming Firefox's password field, and still every take into Chromium lands there.
class WholeProgramPasswordLeftBehind : public WholeProgramTwoBrowsers {
protected:
    const char* firefoxPage() const override { return kPasswordPage; }
};

TEST_P(WholeProgramPasswordLeftBehind, TakesIntoChromiumLandWhileFirefoxsPasswordFieldKeepsTheBusFocus) {
    ASSERT_TRUE(firefox.bringToFront()); // the click lands in the password field
    // A press there is refused at once, no microphone opened.
    ASSERT_TRUE(runTool(QStringLiteral("xdotool"), {QStringLiteral("keydown"), QStringLiteral("Control_R")}));
    const bool refused = WholeProgram::waitFor([&] { return logged("outcome=refused") > 0; }, 30s);
    ASSERT_TRUE(runTool(QStringLiteral("xdotool"), {QStringLiteral("keyup"), QStringLiteral("Control_R")}));
    ASSERT_TRUE(refused) << program->log();
    EXPECT_EQ(logged("outcome=refused reason=\"secure"), 1u) << program->log();

    ASSERT_TRUE(chromium.bringToFront());
    QTemporaryDir sounds;
    const QStringList sentences{QStringLiteral("please open the door"), QStringLiteral("call my mother"),
                                QStringLiteral("open the door please")};
    std::string shown = chromium.title().value_or("");
    for (int take = 0; take < sentences.size(); ++take) {
        SCOPED_TRACE("Chromium take " + std::to_string(take + 1));
        const std::string before = shown;
        const QString wav = synthesiseSpeech(sounds.path(), sentences[take]);
        ASSERT_FALSE(wav.isEmpty());
        ASSERT_TRUE(dictateThroughCoreKeyboard(*program, wav)) << program->log();
        ASSERT_TRUE(WholeProgram::waitFor(
            [&] {
                shown = chromium.title().value_or("");
                return shown.size() > before.size() && shown.rfind(before, 0) == 0;
            },
            90s))
            << "the field shows \"" << shown << "\"\n"
            << program->log();
    }
    std::cout << "Chromium's field: " << shown << "\n";
    EXPECT_TRUE(WholeProgram::waitFor([&] { return logged("outcome=inserted") == 3u; }, 30s))
        << program->log();
    EXPECT_EQ(logged("outcome=refused"), 1u) << program->log();
    EXPECT_EQ(firefox.title().value_or(""), "") << "nothing reached Firefox's page";
}

INSTANTIATE_TEST_SUITE_P(, WholeProgramPasswordLeftBehind, ::testing::Values(true));

} // namespace
} // namespace tolvane::testing
