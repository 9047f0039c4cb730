#include "ui/shell/SystemDialogs.h"

#include <QFileDialog>
#include <QPointer>

#include <qcoro/qcorosignal.h>

#include "app/AppComposition.h"
#include "ui/components/AlertDialog.h"

namespace tolvane::ui {

namespace {

// Waits until `dialog` is done with; it stays alive (its caller deletes it later), so the
// answer can be read after the wait.
QCoro::Task<void> closed(QPointer<QDialog> dialog) {
    if (dialog && dialog->isVisible())
        co_await qCoro(dialog.data(), &QDialog::finished);
}

} // namespace

std::unique_ptr<MessageDialog> DialogConsentPrompt::makeQuestion() {
    return std::make_unique<MessageDialog>(
        QStringLiteral("Allow Tolvane to recognize your speech on this computer?"),
        QStringLiteral(
            "Tolvane turns what you say into text with the speech recognizer installed on this computer. "
            "Your audio stays on this computer: it is not sent anywhere to be recognized."),
        std::vector<DialogChoice>{
            {QStringLiteral("decline"), QStringLiteral("Don\u2019t allow"), DialogRole::cancel},
            {QStringLiteral("allow"), QStringLiteral("Allow"), DialogRole::accept}},
        // Return allows, as the look says: the question comes only after the user asked for
        // on-device speech, and going ahead sends nothing anywhere. Escape still declines.
        QStringLiteral("allow"));
}

QCoro::Task<bool> DialogConsentPrompt::askSpeechRecognitionConsent() {
    const QPointer<MessageDialog> question(makeQuestion().release());
    question->open();
    co_await closed(QPointer<QDialog>(question.data()));
    if (!question)
        co_return false;
    const bool allowed = question->chosen() == QLatin1String("allow");
    question->deleteLater();
    co_return allowed;
}

QCoro::Task<std::optional<std::filesystem::path>> DialogSaveFileChooser::chooseSavePath(Request request) {
    const QPointer<QFileDialog> dialog(new QFileDialog);
    dialog->setObjectName(QStringLiteral("saveFileDialog"));
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    if (!request.mimeType.empty())
        dialog->setMimeTypeFilters({QString::fromStdString(request.mimeType)});
    dialog->selectFile(QString::fromStdString(request.suggestedFileName));
    dialog->open();
    co_await closed(QPointer<QDialog>(dialog.data()));
    if (!dialog)
        co_return std::nullopt;
    const bool accepted = dialog->result() == QDialog::Accepted;
    const QStringList chosen = dialog->selectedFiles();
    dialog->deleteLater();
    if (!accepted || chosen.isEmpty() || chosen.front().isEmpty())
        co_return std::nullopt;
    co_return std::filesystem::path(chosen.front().toStdString());
}

void useSystemDialogs() {
    installSystemDialogs(
        {std::make_shared<DialogConsentPrompt>(), std::make_shared<DialogSaveFileChooser>()});
}

} // namespace tolvane::ui
