#include "ui/components/AlertDialog.h"

#include "ui/components/PageComponents.h"
#include "ui/components/Theme.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace tolvane::ui {

namespace {
constexpr int dialogWidth = 420;
} // namespace

AlertDialog::AlertDialog(const QString& title, const QString& message, const QString& destructiveTitle,
                         QWidget* parent)
    : QDialog(parent) {
    setWindowTitle(title);
    setAccessibleName(title);
    setAccessibleDescription(message);
    setFixedWidth(dialogWidth);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 20);
    layout->setSpacing(0);
    title_ = new TokenLabel(title, Fonts::system(15, QFont::DemiBold), Palette::ink());
    title_->setWordWrap(true);
    layout->addWidget(title_);
    layout->addSpacing(8);
    message_ = new TokenLabel(message, Fonts::system(13), Palette::inkSecondary());
    message_->setWordWrap(true);
    layout->addWidget(message_);
    layout->addSpacing(24);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addStretch(1);
    cancel_ = new StyledButton(ButtonKind::quiet, QStringLiteral("Cancel"));
    destructive_ = new StyledButton(ButtonKind::destructive, destructiveTitle);
    buttons->addWidget(cancel_);
    buttons->addWidget(destructive_);
    layout->addLayout(buttons);

    cancel_->setDefault(true);
    cancel_->setAutoDefault(true);
    destructive_->setAutoDefault(false);
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    connect(destructive_, &QPushButton::clicked, this, &QDialog::accept);
    connect(&Theme::instance(), &Theme::changed, this, qOverload<>(&QWidget::update));
}

QString AlertDialog::title() const {
    return title_->text();
}

QString AlertDialog::message() const {
    return message_->text();
}

void AlertDialog::paintEvent(QPaintEvent*) {
    QPainter(this).fillRect(rect(), Palette::canvas().current());
}

} // namespace tolvane::ui
