#include "ui/shell/QuitAlert.h"

#include "ui/components/AlertDialog.h"

namespace tolvane::ui {

std::unique_ptr<MessageDialog> makeQuitAlert(QWidget* parent) {
    return std::make_unique<MessageDialog>(
        QStringLiteral("Tolvane can\u2019t safely quit yet"),
        QStringLiteral("A dictation is still held only in memory because encrypted recovery storage is unavailable. "
                       "Keep Tolvane open so it can retry, or discard that audio and quit. Any transcript text "
                       "already saved in History will remain."),
        std::vector<DialogChoice>{
            {QStringLiteral("keepOpen"), QStringLiteral("Keep Tolvane open"), DialogRole::cancel},
            {QStringLiteral("discardAndQuit"), QStringLiteral("Discard audio and quit"), DialogRole::destructive}},
        QStringLiteral("keepOpen"), parent);
}

bool confirmDiscardOnQuit(QWidget* parent) {
    std::unique_ptr<MessageDialog> alert = makeQuitAlert(parent);
    alert->setWindowModality(Qt::ApplicationModal);
    alert->exec();
    return alert->chosen() == QLatin1String("discardAndQuit");
}

std::unique_ptr<MessageDialog> makeLaunchFailure(const QString& message) {
    return std::make_unique<MessageDialog>(
        QStringLiteral("Tolvane couldn\u2019t start"), message,
        std::vector<DialogChoice>{{QStringLiteral("quit"), QStringLiteral("Quit"), DialogRole::cancel}},
        QStringLiteral("quit"));
}

void showLaunchFailure(const QString& message) {
    std::unique_ptr<MessageDialog> failure = makeLaunchFailure(message);
    failure->setWindowModality(Qt::ApplicationModal);
    failure->exec();
}

} // namespace tolvane::ui
