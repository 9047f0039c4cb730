/*
 * Offers a button that starts a measurement run and shows its progress and, at the end, the path
 * of the report. A click creates a run, whose signals come back to present(); that method alone
 * changes the running flag, the texts and the button, so the three stay in step. Both labels are
 * hidden while they have nothing to say.
 */
#include "ui/studio/PolishLadderMeasurementView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "ui/components/Buttons.h"
#include "ui/components/PageComponents.h"
#include "ui/components/Theme.h"

namespace tolvane::ui {

PolishLadderMeasurementView::PolishLadderMeasurementView(PolishLadderRun::Options options, QWidget* parent)
    : QWidget(parent), options_(std::move(options)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    layout->addWidget(new SectionTitle(
        QStringLiteral("Polish ladder — live measurement"),
        QStringLiteral(
            "Runs every sample through Clean, Refine, and Ultra against the broker · writes a file"),
        this));

    auto* controls = new QHBoxLayout;
    controls->setSpacing(12);
    button_ = new StyledButton(ButtonKind::quiet, QStringLiteral("Run measurement"), this);
    // The button has no other way in, so the guard in startMeasurement covers all its clicks.
    connect(button_, &QPushButton::clicked, this, &PolishLadderMeasurementView::startMeasurement);
    controls->addWidget(button_, 0, Qt::AlignVCenter);
    // Broker errors reach this line: never read as markup.
    statusLabel_ = new TokenLabel(QString(), Fonts::system(11), Palette::inkTertiary(), this);
    statusLabel_->setWordWrap(true);
    statusLabel_->hide();
    controls->addWidget(statusLabel_, 1, Qt::AlignVCenter);
    // Without a status line the button keeps to the leading edge.
    controls->addStretch(0);
    layout->addLayout(controls);

    destinationLabel_ = new TokenLabel(QString(), Fonts::monospace(11), Palette::inkTertiary(), this);
    destinationLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    destinationLabel_->setAccessibleDescription(QStringLiteral("Report file"));
    destinationLabel_->hide();
    layout->addWidget(destinationLabel_);
}

QLabel* PolishLadderMeasurementView::statusLabel() const {
    return statusLabel_;
}

QLabel* PolishLadderMeasurementView::destinationLabel() const {
    return destinationLabel_;
}

void PolishLadderMeasurementView::startMeasurement() {
    // A second run while one is under way would have both writing to the same labels.
    if (isRunning_)
        return;
    // The last line stays until the run names its first sample and level.
    present(true, status_, std::nullopt);
    auto* run = new PolishLadderRun(options_);
    run_ = run;
    // With the view as context, the connection ends when the view is destroyed, and a late signal
    // cannot touch its labels.
    connect(run, &PolishLadderRun::progressed, this,
            [this](const QString& status) { present(true, status, std::nullopt); });
    connect(run, &PolishLadderRun::finished, this, [this](const QString& status, const QString& path) {
        // An empty path means there is no file to name, and the destination line then stays
        // hidden.
        present(false, status, path.isEmpty() ? std::nullopt : std::optional<QString>(path));
    });
    // Comes after both connections, so that even a signal sent from within start() is received.
    run->start();
}

void PolishLadderMeasurementView::present(bool running, const QString& status,
                                          std::optional<QString> destination) {
    isRunning_ = running;
    // At the start of a run, status is a reference to status_ itself; QString's assignment copes
    // with that.
    status_ = status;
    destination_ = std::move(destination);

    button_->setText(running ? QStringLiteral("Running…") : QStringLiteral("Run measurement"));
    button_->setEnabled(!running);
    statusLabel_->setText(status_);
    statusLabel_->setVisible(!status_.isEmpty());
    destinationLabel_->setText(destination_.value_or(QString()));
    // Progress reports pass no destination, so the path of an earlier run disappears as soon as a
    // new one starts.
    destinationLabel_->setVisible(destination_.has_value());
    // Showing or hiding a line changes the size the view asks for, and this tells the surrounding
    // layout to ask again.
    updateGeometry();
}

} // namespace tolvane::ui
