#include "ui/shell/QuitAlert.h"

#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

namespace tolvane::ui {

std::unique_ptr<QMessageBox> makeQuitAlert(QWidget* parent) {
    auto alert = std::make_unique<QMessageBox>(parent);
    alert->setIcon(QMessageBox::Critical);
    alert->setWindowTitle(QStringLiteral("Tolvane"));
    alert->setText(QStringLiteral("Tolvane can\u2019t safely quit yet"));
    alert->setInformativeText(QStringLiteral(
        "A dictation is still held only in memory because encrypted recovery storage is unavailable. Keep "
        "Tolvane open so it can retry, or discard that audio and quit. Any transcript text already saved in "
        "History will remain."));
    QPushButton* keep = alert->addButton(QStringLiteral("Keep Tolvane Open"), QMessageBox::RejectRole);
    keep->setObjectName(QStringLiteral("keepOpen"));
    QPushButton* discard =
        alert->addButton(QStringLiteral("Discard Audio and Quit"), QMessageBox::DestructiveRole);
    discard->setObjectName(QStringLiteral("discardAndQuit"));
    alert->setDefaultButton(keep);
    alert->setEscapeButton(keep);
    return alert;
}

bool confirmDiscardOnQuit(QWidget* parent) {
    std::unique_ptr<QMessageBox> alert = makeQuitAlert(parent);
    alert->setWindowModality(Qt::ApplicationModal);
    alert->exec();
    const auto* clicked = alert->clickedButton();
    return clicked && clicked->objectName() == QLatin1String("discardAndQuit");
}

} // namespace tolvane::ui
