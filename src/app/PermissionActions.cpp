#include "app/PermissionActions.h"

namespace tolvane {

PermissionActions::PermissionActions(PermissionCenter& center, Hooks hooks, QObject* parent)
    : QObject(parent), center_(&center), hooks_(std::move(hooks)) {}

QCoro::Task<void> PermissionActions::requestMicrophoneAccess() {
    return requestMicrophoneAccess(QPointer(this));
}

QCoro::Task<void> PermissionActions::requestMicrophoneAccess(QPointer<PermissionActions> self) {
    if (!self || !self->center_)
        co_return;
    const QPointer<PermissionCenter> center = self->center_;
    co_await center->requestMicrophone();
    if (!self || !center)
        co_return;
    if (center->microphone() == PermissionState::granted)
        call(self->hooks_.prepareAudioCapture);
    // Whatever the answer: the monitor decides from all three whether it may run.
    call(self->hooks_.configureShortcutMonitor);
}

void PermissionActions::requestAccessibilityAccess() {
    if (!center_)
        return;
    center_->requestAccessibility();
    center_->refresh();
    guidePermissionInSystemSettings(center_->accessibility() == PermissionState::granted,
                                    PermissionKind::accessibility);
    call(hooks_.startPermissionMonitor);
}

void PermissionActions::requestInputMonitoringAccess() {
    if (!center_)
        return;
    center_->requestInputMonitoring();
    center_->refresh();
    guidePermissionInSystemSettings(center_->inputMonitoring() == PermissionState::granted,
                                    PermissionKind::inputMonitoring);
    call(hooks_.startPermissionMonitor);
}

QCoro::Task<void> PermissionActions::requestSpeechRecognitionAccess() {
    return requestSpeechRecognitionAccess(QPointer(this));
}

QCoro::Task<void> PermissionActions::requestSpeechRecognitionAccess(QPointer<PermissionActions> self) {
    if (!self || !self->center_)
        co_return;
    const QPointer<PermissionCenter> center = self->center_;
    co_await center->requestSpeechRecognition();
    if (!self || !center)
        co_return;
    center->refresh();
    switch (center->speechRecognition()) {
    case PermissionState::granted:
        call(self->hooks_.installSpeechAssets);
        break;
    case PermissionState::denied:
        if (self->hooks_.setStartupIssue)
            self->hooks_.setStartupIssue(speechRecognitionOffNotice);
        break;
    case PermissionState::notDetermined:
        break;
    }
    call(self->hooks_.refreshAvailability);
    call(self->hooks_.configureShortcutMonitor);
    call(self->hooks_.startPermissionMonitor);
}

void PermissionActions::guidePermissionInSystemSettings(bool granted, PermissionKind kind) {
    if (!center_)
        return;
    if (auto notice = center_->guidePermissionInSystemSettings(granted, kind);
        notice && hooks_.setStartupIssue)
        hooks_.setStartupIssue(std::move(*notice));
}

} // namespace tolvane
