// The built program on a real desktop, as a new user meets it: the GTK test application has the
// focus, keys come through XTest, speech is played into the PulseAudio microphone, and what
// happened is read from outside (the field, the history database, the sound server, the
// screen). Run inside scripts/with-desktop around scripts/with-pulseaudio ("desktop_audio").
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <chrono>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "context/desktop/DesktopApp.h"
#include "support/ExternalTools.h"
#include "support/WholeProgram.h"
#include "support/XTestUser.h"

#include <X11/keysym.h>

namespace tolvane::testing {
namespace {

using namespace std::chrono_literals;

// A finished onboarding (no tutorial window) and the on-device engine: no network anywhere,
// so no polish model can serve Ultra or Edit selection.
const std::map<std::string, std::string> newUser = {
    {"onboardingCompletedVersion", "3"},
    {"speechModel", "\"apple.speech-transcriber\""},
    {"speechRecognitionConsent", "true"},
};

class WholeProgramDesktop : public ::testing::Test {
protected:
    void SetUp() override {
        if (const std::string missing = WholeProgram::missingDesktop(); !missing.empty())
            GTEST_SKIP() << missing;
        field = std::make_unique<DesktopApp>(QStringLiteral(TOLVANE_GTK_FIELDS_APP));
        program = std::make_unique<WholeProgram>(QStringLiteral(TOLVANE_PROGRAM), newUser);
        ASSERT_TRUE(program->start()) << program->log();
        // The first take waits for the on-device model otherwise; on a loaded machine that
        // load alone can outlast the engine's finishing deadline.
        ASSERT_TRUE(program->waitForLog("On-device speech is ready", 120s)) << program->log();
        // A desktop without a tray gets the dashboard at launch, in front; the user then brings
        // back the window they were writing in, as a taskbar click does (the window manager
        // turns down an application that raises itself).
        WholeProgram::waitFor([&] { return program->windowsShown() > 0; }, 5s);
        ASSERT_TRUE(runTool(QStringLiteral("xdotool"),
                            {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
                             QString::number(field->pid), QStringLiteral("windowactivate")}));
        field->focus("entry");
        ASSERT_TRUE(eventually([&] { return field->get("entry").focused; }));
        user = std::make_unique<XTestUser>();
        ASSERT_TRUE(user->ready());
    }
    void TearDown() override {
        if (program && HasFailure())
            std::cerr << "---- the program's log ----\n" << program->log() << "\n";
    }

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

    std::unique_ptr<DesktopApp> field;
    std::unique_ptr<WholeProgram> program;
    std::unique_ptr<XTestUser> user;
};

TEST_F(WholeProgramDesktop, ASpokenSentenceLandsInTheFieldAndInTheHistory) {
    QTemporaryDir sounds;
    const QString take =
        synthesiseSpeech(sounds.path(), QStringLiteral("please open the door and call my mother"));
    ASSERT_FALSE(take.isEmpty());
    user->key(XK_Control_R, true);
    // The first word at key down is the capture tests' matter; this one starts speaking once
    // the microphone is open, so a loaded machine cannot cut the sentence.
    ASSERT_TRUE(WholeProgram::waitFor([&] { return program->captureStreams() > 0; }, 10s));
    ASSERT_TRUE(playIntoMicrophone(take));
    user->key(XK_Control_R, false);
    ASSERT_TRUE(eventually([&] { return !field->get("entry").value.empty(); }, 60000)) << program->log();
    const std::string heard = field->get("entry").value;
    std::cout << "typed into the field: " << heard << "\n";
    int known = 0;
    for (const char* word : {"open", "door", "call", "mother"})
        known += heard.find(word) != std::string::npos ? 1 : 0;
    EXPECT_GE(known, 2) << heard;
    EXPECT_TRUE(WholeProgram::waitFor([&] { return program->historyRows() == 1; }, 10s))
        << program->historyRows();
    // The recording kept while the take was in flight goes once its row is safe.
    EXPECT_TRUE(WholeProgram::waitFor([&] { return program->recoveryRecordings() == 0; }, 10s))
        << program->recoveryRecordings();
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
        chord(XK_Alt_L, XK_Tab, gap);
        for (const unsigned long lane : {XK_Control_R, XK_Control_L, XK_Alt_R})
            tap(lane, gap);
        std::this_thread::sleep_for(150ms);
    }
    // The microphone opened at each press closes with the lane; no take is left recording.
    EXPECT_TRUE(WholeProgram::waitFor([&] { return program->captureStreams() == 0; }, 1s))
        << program->captureStreams() << " capture streams a second after the last key";
    // Whatever the program would still do with those keys, it does within a few seconds.
    std::this_thread::sleep_for(3s);
    EXPECT_EQ(field->get("entry").value, "");
    EXPECT_EQ(program->historyRows(), 0);
    EXPECT_EQ(program->recoveryRecordings(), 0);
    EXPECT_EQ(program->windowsShown(), windowsBefore);
    EXPECT_EQ(program->captureStreams(), 0);

    // And the everyday key still dictates: no take was left running to refuse it.
    QTemporaryDir sounds;
    const QString take = synthesiseSpeech(sounds.path(), QStringLiteral("call my mother"));
    field->focus("entry");
    user->key(XK_Control_R, true);
    ASSERT_TRUE(WholeProgram::waitFor([&] { return program->captureStreams() > 0; }, 10s));
    ASSERT_TRUE(playIntoMicrophone(take));
    user->key(XK_Control_R, false);
    EXPECT_TRUE(eventually([&] { return !field->get("entry").value.empty(); }, 60000)) << program->log();
}

TEST_F(WholeProgramDesktop, UltraAndEditSelectionWithoutPolishAreRefusedAndNothingElseHappens) {
    for (const unsigned long lane : {XK_Control_L, XK_Alt_R}) {
        SCOPED_TRACE(lane == XK_Control_L ? "Ultra" : "Edit selection");
        tap(lane, 800ms);
        std::this_thread::sleep_for(1s);
    }
    // Where the refusal shows while the dashboard is closed is the desktop's own matter; here
    // nothing else may happen: no text, no row, no recording kept, no take left running.
    EXPECT_EQ(field->get("entry").value, "");
    EXPECT_EQ(program->historyRows(), 0);
    EXPECT_EQ(program->recoveryRecordings(), 0);
    EXPECT_EQ(program->captureStreams(), 0);
}

} // namespace
} // namespace tolvane::testing
