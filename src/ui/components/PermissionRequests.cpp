#include "ui/components/PermissionRequests.h"

#include "app/AppModel.h"
#include "app/PermissionActions.h"
#include "app/PermissionCenter.h"
#include "base/async/TaskHandle.h"

#include <QPointer>

namespace tolvane::ui {

namespace {

QCoro::Task<void> requestMicrophone(QPointer<AppModel> model) {
    if (!model)
        co_return;
    // Read again first: a microphone plugged in meanwhile needs nothing more.
    co_await model->permissionActions().requestMicrophoneAccess();
    if (model && model->permissions().microphone() != PermissionState::granted)
        model->permissionActions().guidePermissionInSystemSettings(false, PermissionKind::microphone);
}

} // namespace

QString permissionActionTitle(PermissionKind kind) {
    return kind == PermissionKind::microphone ? QStringLiteral("Open Sound settings")
                                              : QStringLiteral("Allow");
}

void requestPermission(AppModel& model, PermissionKind kind) {
    switch (kind) {
    case PermissionKind::microphone: {
        QPointer<AppModel> target(&model);
        TaskHandle::start([target](std::stop_token) { return requestMicrophone(target); }, "microphone request");
        return;
    }
    case PermissionKind::accessibility:
        model.permissionActions().requestAccessibilityAccess();
        return;
    case PermissionKind::inputMonitoring:
        model.permissionActions().requestInputMonitoringAccess();
        return;
    case PermissionKind::speechRecognition:
        model.engines().requestSpeechRecognitionForAppleSpeech();
        return;
    }
}

} // namespace tolvane::ui
