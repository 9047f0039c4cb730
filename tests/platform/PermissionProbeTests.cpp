#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "platform/linux/LinuxPermissionProbe.h"
#include "support/EventLoop.h"

namespace tolvane {
namespace {

using testing::runTask;

struct AnsweringPrompt final : ConsentPrompt {
    bool answer = false;
    int asked = 0;
    // Runs while the question is on screen, before it is answered.
    std::function<void()> whileOpen;
    QCoro::Task<bool> askSpeechRecognitionConsent() override {
        ++asked;
        if (whileOpen)
            whileOpen();
        co_return answer;
    }
};

struct ProbeFixture : ::testing::Test {
    QTemporaryDir dir;
    std::shared_ptr<AnsweringPrompt> prompt = std::make_shared<AnsweringPrompt>();
    std::vector<bool> persisted;

    LinuxPermissionProbe::Options options(bool modelInstalled, std::optional<bool> consent) {
        LinuxPermissionProbe::Options o;
        o.captureSourceListed = [] { return true; };
        o.speechModelInstalled = [modelInstalled] { return modelInstalled; };
        o.storedSpeechConsent = consent;
        o.persistSpeechConsent = [this](bool agreed) { persisted.push_back(agreed); };
        o.consentPrompt = prompt;
        o.inputDeviceFolder = dir.path().toStdString();
        return o;
    }
};

TEST_F(ProbeFixture, SpeechRecognitionIsTheInstalledModelAndOurRememberedConsent) {
    struct Case {
        bool installed;
        std::optional<bool> stored;
        PermissionState state;
    };
    const Case cases[] = {
        {false, true, PermissionState::denied},
        {true, std::nullopt, PermissionState::notDetermined},
        {true, false, PermissionState::notDetermined},
        {true, true, PermissionState::granted},
    };
    for (const auto& c : cases) {
        LinuxPermissionProbe probe(options(c.installed, c.stored));
        const PermissionReading reading = probe.currentStates().speechRecognition;
        EXPECT_EQ(reading.state, c.state);
        EXPECT_EQ(reading.reason.empty(), c.state == PermissionState::granted);
    }
    // The advice names the package only while it is missing.
    LinuxPermissionProbe missing(options(false, std::nullopt));
    EXPECT_NE(missing.currentStates().speechRecognition.reason.find("pocketsphinx-en-us"), std::string::npos);
    EXPECT_NE(missing.manualInstructions(PermissionKind::speechRecognition).find("pocketsphinx-en-us"),
              std::string::npos);
    for (const std::optional<bool> stored : {std::optional<bool>(), std::optional<bool>(false)}) {
        LinuxPermissionProbe installed(options(true, stored));
        EXPECT_EQ(installed.currentStates().speechRecognition.reason.find("pocketsphinx"), std::string::npos);
        EXPECT_EQ(installed.manualInstructions(PermissionKind::speechRecognition).find("pocketsphinx"),
                  std::string::npos);
    }
}

TEST_F(ProbeFixture, AskingForSpeechRecognitionRemembersTheAnswer) {
    LinuxPermissionProbe probe(options(true, std::nullopt));
    prompt->answer = true;
    runTask(probe.requestSpeechRecognition());
    EXPECT_EQ(probe.currentStates().speechRecognition.state, PermissionState::granted);
    prompt->answer = false;
    runTask(probe.requestSpeechRecognition());
    // A refusal is remembered but can be taken back: the next request asks again.
    EXPECT_EQ(probe.currentStates().speechRecognition.state, PermissionState::notDetermined);
    EXPECT_EQ(persisted, (std::vector<bool>{true, false}));
    prompt->answer = true;
    runTask(probe.requestSpeechRecognition());
    EXPECT_EQ(probe.currentStates().speechRecognition.state, PermissionState::granted);

    // Without the model there is nothing to consent to.
    LinuxPermissionProbe noModel(options(false, std::nullopt));
    runTask(noModel.requestSpeechRecognition());
    EXPECT_EQ(prompt->asked, 3);
}

// After "Allow", while the question waits for its answer, the step's note must not say that
// Tolvane has not asked yet.
TEST_F(ProbeFixture, AnOpenQuestionIsReportedAsAsked) {
    LinuxPermissionProbe probe(options(true, std::nullopt));
    EXPECT_NE(probe.currentStates().speechRecognition.reason.find("has not asked"), std::string::npos);
    PermissionReading open;
    prompt->whileOpen = [&] { open = probe.currentStates().speechRecognition; };
    prompt->answer = false;
    runTask(probe.requestSpeechRecognition());
    EXPECT_EQ(open.state, PermissionState::notDetermined);
    EXPECT_NE(open.reason.find("is asking"), std::string::npos) << open.reason;
    EXPECT_EQ(open.reason.find("has not asked"), std::string::npos);
    EXPECT_NE(probe.currentStates().speechRecognition.reason.find("declined"), std::string::npos);
}

TEST_F(ProbeFixture, SpeechRecognisedHereAnswersTheQuestionOnce) {
    // Never asked, or declined: a take recognised on this computer is the answer either way.
    for (const std::optional<bool> stored : {std::optional<bool>(), std::optional<bool>(false)}) {
        persisted.clear();
        LinuxPermissionProbe probe(options(true, stored));
        EXPECT_TRUE(probe.noteSpeechRecognitionUsed());
        EXPECT_FALSE(probe.noteSpeechRecognitionUsed());
        EXPECT_EQ(probe.currentStates().speechRecognition.state, PermissionState::granted);
        EXPECT_EQ(persisted, (std::vector<bool>{true})); // stored once, not at every take
    }
    EXPECT_EQ(prompt->asked, 0);
}

TEST_F(ProbeFixture, NoReadableKeyboardExplainsTheInputGroup) {
    std::ofstream(dir.filePath("event0").toStdString()) << "not a device";
    const PermissionReading reading = LinuxPermissionProbe::readEvdevKeyboards(dir.path().toStdString());
    EXPECT_EQ(reading.state, PermissionState::denied);
    EXPECT_NE(reading.reason.find("input group"), std::string::npos) << reading.reason;
}

TEST_F(ProbeFixture, MicrophoneIsAListedCaptureSource) {
    auto o = options(true, true);
    o.captureSourceListed = [] { return false; };
    LinuxPermissionProbe probe(o);
    const PermissionReading reading = probe.currentStates().microphone;
    EXPECT_EQ(reading.state, PermissionState::denied);
    EXPECT_FALSE(reading.reason.empty());
}

TEST(PermissionProbeSession, WaylandReadsEvdevAndX11ReadsXInput2) {
    struct Case {
        const char* sessionType;
        const char* display;
        bool x11;
    };
    const Case cases[] = {
        {"x11", ":0", true},       {"wayland", ":0", false}, {nullptr, ":0", true},
        {nullptr, nullptr, false}, {"tty", nullptr, false},
    };
    const auto keep = [](const char* name) {
        const char* value = std::getenv(name);
        return value ? std::optional<std::string>(value) : std::nullopt;
    };
    const auto restore = [](const char* name, const std::optional<std::string>& value) {
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    };
    const auto oldSession = keep("XDG_SESSION_TYPE");
    const auto oldDisplay = keep("DISPLAY");
    for (const auto& c : cases) {
        restore("XDG_SESSION_TYPE", c.sessionType ? std::optional<std::string>(c.sessionType) : std::nullopt);
        restore("DISPLAY", c.display ? std::optional<std::string>(c.display) : std::nullopt);
        EXPECT_EQ(LinuxPermissionProbe::Options::fromEnvironment().x11Session, c.x11)
            << (c.sessionType ? c.sessionType : "unset") << " " << (c.display ? c.display : "unset");
    }
    restore("XDG_SESSION_TYPE", oldSession);
    restore("DISPLAY", oldDisplay);
}

TEST_F(ProbeFixture, SettingsOpenTheDesktopsPageWhereOneExists) {
    // A stand-in settings application on PATH that records how it was called.
    const std::string bin = dir.filePath("bin").toStdString();
    const std::string log = dir.filePath("opened").toStdString();
    std::filesystem::create_directories(bin);
    {
        std::ofstream script(bin + "/gnome-control-center");
        script << "#!/bin/sh\necho \"$@\" >> '" << log << "'\n";
    }
    std::filesystem::permissions(bin + "/gnome-control-center", std::filesystem::perms::owner_all);
    const std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", (bin + ":" + oldPath).c_str(), 1);

    auto o = options(true, true);
    o.currentDesktop = "ubuntu:GNOME";
    LinuxPermissionProbe gnome(o);
    EXPECT_TRUE(gnome.openSettings(PermissionKind::accessibility));
    EXPECT_FALSE(gnome.openSettings(PermissionKind::inputMonitoring));
    EXPECT_FALSE(gnome.openSettings(PermissionKind::speechRecognition));
    o.currentDesktop = "Openbox";
    LinuxPermissionProbe other(o);
    EXPECT_FALSE(other.openSettings(PermissionKind::accessibility));
    ::setenv("PATH", oldPath.c_str(), 1);

    ASSERT_TRUE(testing::waitUntil([&] { return std::filesystem::exists(log); }));
    ASSERT_TRUE(testing::waitUntil([&] {
        std::ifstream in(log);
        std::string line;
        std::getline(in, line);
        return line == "universal-access";
    }));
    // The command, and beside it what membership gives away and how to undo it.
    const std::string inputAdvice = gnome.manualInstructions(PermissionKind::inputMonitoring);
    for (const char* part : {"usermod -aG input", "read every keystroke of every program, passwords included",
                             "gpasswd -d $USER input"})
        EXPECT_NE(inputAdvice.find(part), std::string::npos) << part;
}

} // namespace
} // namespace tolvane
