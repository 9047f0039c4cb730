/*
 * Subscribes one callback to change signals from four objects reached through the model.
 * Permission and preference signals call it directly, while the model's and the dictation
 * controller's signals pass through a filter on the changed field. All the connections are bound
 * to `context`, so they end when it is destroyed. Calls are not merged: two changes in a row run
 * the callback twice.
 */
#include "ui/components/ReadinessWatch.h"

#include "app/AppModel.h"
#include "app/AppPreferences.h"
#include "app/PermissionCenter.h"
#include "dictation/DictationController.h"

namespace tolvane::ui {

void followReadiness(AppModel& model, QObject* context, std::function<void()> refresh) {
    PermissionCenter& permissions = model.permissions();
    // The listed signals must share one member-pointer type for this loop to compile.
    for (auto signal :
         {&PermissionCenter::microphoneChanged, &PermissionCenter::accessibilityChanged,
          &PermissionCenter::inputMonitoringChanged, &PermissionCenter::speechRecognitionChanged})
        QObject::connect(&permissions, signal, context, refresh);
    AppPreferences& preferences = model.preferences();
    for (auto signal : {&AppPreferences::shortcutChanged, &AppPreferences::speechModelIDChanged,
                        &AppPreferences::localOnlyChanged})
        QObject::connect(&preferences, signal, context, refresh);
    QObject::connect(&model, &AppModel::changed, context, [refresh](AppModel::Field field) {
        if (field == AppModel::Field::speechAvailability)
            refresh();
    });
    DictationController& dictation = model.dictation();
    // A take under way changes nothing of readiness; its end is when the key and secure input
    // are worth asking again.
    QObject::connect(&dictation, &DictationController::changed, context,
                     [refresh, &dictation](DictationController::Field field) {
                         // The signal carries only the field, so the new state is read from the
                         // controller itself.
                         if (field == DictationController::Field::state &&
                             dictation.state().kind() == DictationState::Case::idle)
                             refresh();
                     });
}

} // namespace tolvane::ui
