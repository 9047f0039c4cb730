/*
 * Builds the question asked when a quit would lose what is held only in memory, and the message
 * for a failed start. The question opens without blocking and reports through a callback kept in a
 * shared slot, which the first answer or the returned closer empties; the failure message blocks
 * until dismissed.
 */
#include "ui/shell/QuitAlert.h"

#include "ui/components/AlertDialog.h"

#include <QPointer>

namespace tolvane::ui {

std::unique_ptr<MessageDialog> makeQuitAlert(QWidget* parent, const std::string& waiting) {
    // With nothing named, the text reads "still holds a dictation only in memory".
    const QString what = waiting.empty() ? QStringLiteral("a dictation") : QString::fromStdString(waiting);
    return std::make_unique<MessageDialog>(
        QStringLiteral("Tolvane can\u2019t safely quit yet"),
        QStringLiteral(
            "Tolvane still holds %1 only in memory because encrypted recovery storage is "
            "unavailable. Keep Tolvane open so it can retry, or discard what it holds and quit. Any "
            "transcript text already saved in History will remain.")
            .arg(what),
        std::vector<DialogChoice>{
            {QStringLiteral("keepOpen"), QStringLiteral("Keep Tolvane open"), DialogRole::cancel},
            {QStringLiteral("discardAndQuit"), QStringLiteral("Discard audio and quit"),
             DialogRole::destructive}},
        QStringLiteral("keepOpen"), parent);
}

std::function<void()> askDiscardOnQuit(QWidget* parent, const std::string& waiting,
                                       std::function<void(bool discard)> answered) {
    QPointer<MessageDialog> alert = makeQuitAlert(parent, waiting).release();
    // The alert owns itself from here; the QPointer turns null once it is deleted, so the closer
    // may be called late.
    alert->setAttribute(Qt::WA_DeleteOnClose);
    auto pending = std::make_shared<std::function<void(bool)>>(std::move(answered));
    QObject::connect(alert, &QDialog::finished, alert, [alert, pending] {
        // Emptying the slot before the call limits it to one answer; any ending but the discard
        // button counts as false.
        if (auto answer = std::exchange(*pending, {}))
            answer(alert && alert->chosen() == QLatin1String("discardAndQuit"));
    });
    alert->open();
    return [alert, pending] {
        // Closed for the user: no answer of theirs is reported.
        *pending = {};
        // Closing emits finished, so the slot has to be empty by now.
        if (alert)
            alert->close();
    };
}

std::unique_ptr<MessageDialog> makeLaunchFailure(const QString& message) {
    return std::make_unique<MessageDialog>(
        QStringLiteral("Tolvane couldn\u2019t start"), message,
        std::vector<DialogChoice>{{QStringLiteral("quit"), QStringLiteral("Quit"), DialogRole::cancel}},
        QStringLiteral("quit"));
}

void showLaunchFailure(const QString& message) {
    // Owned by this scope, since exec returns only after the dialog is dismissed.
    std::unique_ptr<MessageDialog> failure = makeLaunchFailure(message);
    failure->setWindowModality(Qt::ApplicationModal);
    failure->exec();
}

} // namespace tolvane::ui
