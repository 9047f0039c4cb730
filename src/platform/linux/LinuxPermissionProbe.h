#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/ConsentPrompt.h"
#include "platform/PermissionProbe.h"

namespace tolvane {

// The four permissions as Linux has them. None is a system grant: each is whether the thing
// the program needs is there and reachable, plus our own consent for speech recognition.
//   microphone        a default capture source is listed (no stream is opened)
//   accessibility     the AT-SPI bus answers and org.a11y.Status.IsEnabled is true
//   input monitoring  XInput2 2.2 on an X11 display, or an evdev keyboard this user may read
//   speech            the on-device model is installed and the user agreed to its use (a
//                     refusal leaves it undetermined, so asking again stays possible)
class LinuxPermissionProbe final : public PermissionProbe {
public:
    struct Options {
        // Whether a default capture source is listed. Called from any thread. The program hands
        // in its audio input's own reading, which never waits for the sound server.
        std::function<bool()> captureSourceListed = defaultCaptureSourceListed;
        // Whether the on-device recogniser's model is on this machine. Called from any thread.
        std::function<bool()> speechModelInstalled;
        // The stored answer to the speech consent question, if the user gave one.
        std::optional<bool> storedSpeechConsent;
        // Keeps an answer; called on the thread that asked.
        std::function<void(bool)> persistSpeechConsent;
        std::shared_ptr<ConsentPrompt> consentPrompt;
        // Whether the key monitor reads X11 (XInput2); a Wayland session reads evdev only.
        bool x11Session = false;
        std::filesystem::path inputDeviceFolder = "/dev/input";
        // XDG_CURRENT_DESKTOP, naming whose settings application to open.
        std::string currentDesktop;

        // The session's own answers: X11 when XDG_SESSION_TYPE says so, or says nothing while
        // DISPLAY is set (Xwayland sees keys only while one of its windows has the focus, so a
        // Wayland session reads evdev), and the desktop from XDG_CURRENT_DESKTOP.
        static Options fromEnvironment();
    };

    explicit LinuxPermissionProbe(Options options);

    // The sound server's default input, as Qt Multimedia lists it; opens no stream.
    static bool defaultCaptureSourceListed();

    PermissionReadings currentStates() override;
    QCoro::Task<void> requestMicrophone() override;
    void requestAccessibility() override;
    void requestInputMonitoring() override;
    QCoro::Task<void> requestSpeechRecognition() override;
    bool noteSpeechRecognitionUsed() override;
    bool openSettings(PermissionKind kind) override;
    std::string manualInstructions(PermissionKind kind) const override;

    // The keyboard part of the input monitoring read, on its own for tests: whether any
    // event device in `folder` is a keyboard this process may open.
    static PermissionReading readEvdevKeyboards(const std::filesystem::path& folder);

private:
    PermissionReading readMicrophone() const;
    PermissionReading readAccessibility() const;
    PermissionReading readInputMonitoring() const;
    PermissionReading readSpeechRecognition() const;

    Options options_;
    // -1 never asked, 0 declined, 1 agreed, 2 asked and not answered yet; read off the main
    // thread by the polling loop.
    static constexpr int consentAsking = 2;
    std::atomic<int> speechConsent_;
};

// Whether XInput2 2.2 answers on $DISPLAY; the reason when not.
PermissionReading readXInput2();

} // namespace tolvane
