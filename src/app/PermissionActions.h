#pragma once

#include <functional>
#include <string>

#include <QObject>
#include <QPointer>

#include <qcoro/qcorotask.h>

#include "app/PermissionCenter.h"

namespace tolvane {

// What the permission rows of the onboarding and the settings do: ask, re-read, point the
// user at the right settings page with a notice, and carry on with what a grant unlocks.
class PermissionActions final : public QObject {
    Q_OBJECT

public:
    static constexpr const char* speechRecognitionOffNotice =
        "Speech Recognition is off. Click Allow again to see how to turn it on.";

    // The model's side of each action.
    struct Hooks {
        std::function<void()> prepareAudioCapture;
        std::function<void()> configureShortcutMonitor;
        std::function<void()> startPermissionMonitor;
        std::function<void()> refreshAvailability;
        // Installs the on-device transcriber's assets, reporting a failure.
        std::function<void()> installSpeechAssets;
        std::function<void(std::string)> setStartupIssue;
    };

    PermissionActions(PermissionCenter& center, Hooks hooks, QObject* parent = nullptr);

    QCoro::Task<void> requestMicrophoneAccess();
    void requestAccessibilityAccess();
    void requestInputMonitoringAccess();
    QCoro::Task<void> requestSpeechRecognitionAccess();
    void guidePermissionInSystemSettings(bool granted, PermissionKind kind);

private:
    static QCoro::Task<void> requestMicrophoneAccess(QPointer<PermissionActions> self);
    static QCoro::Task<void> requestSpeechRecognitionAccess(QPointer<PermissionActions> self);
    static void call(const std::function<void()>& hook) {
        if (hook)
            hook();
    }

    QPointer<PermissionCenter> center_;
    Hooks hooks_;
};

} // namespace tolvane
