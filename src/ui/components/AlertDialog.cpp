/*
 * Builds a dialog out of a headline, a message and a row of buttons, and records which answer
 * closed it. A button click stores its choice's name in chosen_ and then accepts or rejects;
 * Escape and the window's close button arrive at reject(), which fills in the first cancel choice
 * instead. Names passed to keepOpenOn() are looked up at each click, so it may be called after
 * construction. AlertDialog is the same dialog with a fixed pair of choices.
 */
#include "ui/components/AlertDialog.h"

#include "ui/components/PageComponents.h"
#include "ui/components/Theme.h"

#include <algorithm>

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace tolvane::ui {

namespace {
// The text width plus the 24 pixel margins on both sides: 392 + 48 = 440.
constexpr int dialogWidth = MessageDialog::contentWidth + 48;

ButtonKind kindOf(DialogRole role) {
    switch (role) {
    case DialogRole::cancel:
        return ButtonKind::quiet;
    case DialogRole::accept:
        return ButtonKind::signal;
    case DialogRole::destructive:
        return ButtonKind::destructive;
    }
    return ButtonKind::quiet;
}
} // namespace

MessageDialog::MessageDialog(const QString& headline, const QString& message, std::vector<DialogChoice> choices,
                             const QString& defaultName, QWidget* parent)
    : QDialog(parent) {
    setWindowTitle(QStringLiteral("Tolvane"));
    setAccessibleName(headline);
    setAccessibleDescription(message);
    setFixedWidth(dialogWidth);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 22, 24, 20);
    layout->setSpacing(0);
    // The dialog takes its size from the layout, so it follows a message changed or a body
    // inserted later.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    headline_ = new TokenLabel(headline, Fonts::system(16, QFont::DemiBold), Palette::ink());
    headline_->setWordWrap(true);
    headline_->setFixedWidth(dialogWidth - 48);
    layout->addWidget(headline_);
    layout->addSpacing(8);
    message_ = new TokenLabel(message, Fonts::system(13), Palette::inkSecondary());
    message_->setWordWrap(true);
    message_->setFixedWidth(dialogWidth - 48);
    message_->setVisible(!message.isEmpty());
    layout->addWidget(message_);
    layout->addSpacing(22);

    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    row->addStretch(1);
    // Safe answers first, the one that goes ahead last, at the trailing edge.
    std::stable_partition(choices.begin(), choices.end(),
                          [](const DialogChoice& choice) { return choice.role == DialogRole::cancel; });
    for (const DialogChoice& choice : choices) {
        auto* button = new StyledButton(kindOf(choice.role), choice.title, this);
        button->setObjectName(choice.name);
        const bool isDefault = choice.name == defaultName && choice.role != DialogRole::destructive;
        button->setDefault(isDefault);
        // Inside a dialog Qt makes push buttons auto-default, which would let Return press
        // whichever one has the focus; turning it off leaves Return with the default button.
        button->setAutoDefault(isDefault);
        // Space presses the focused button: it starts on the one Return presses, so the two
        // keys never answer differently.
        if (isDefault)
            defaultButton_ = button;
        row->addWidget(button);
        buttons_.emplace_back(choice, button);
        // The choice is captured by copy, since the vector it comes from ends with the
        // constructor.
        connect(button, &QPushButton::clicked, this, [this, choice] {
            if (std::find(keptOpen_.begin(), keptOpen_.end(), choice.name) != keptOpen_.end())
                return;
            // Stored before the dialog closes, so a slot on accepted or rejected can already read
            // the answer.
            chosen_ = choice.name;
            if (choice.role == DialogRole::cancel)
                QDialog::reject();
            else
                accept();
        });
    }
    layout->addLayout(row);
    connect(&Theme::instance(), &Theme::changed, this, qOverload<>(&QWidget::update));
}

QString MessageDialog::headline() const {
    return headline_->text();
}

QString MessageDialog::message() const {
    return message_->text();
}

void MessageDialog::setMessage(const QString& message) {
    message_->setText(message);
    message_->setVisible(!message.isEmpty());
    setAccessibleDescription(message);
}

StyledButton* MessageDialog::button(const QString& name) const {
    for (const auto& [choice, button] : buttons_)
        if (choice.name == name)
            return button;
    return nullptr;
}

void MessageDialog::keepOpenOn(const QString& name) {
    keptOpen_.push_back(name);
}

void MessageDialog::setContent(QWidget* content) {
    auto* column = static_cast<QVBoxLayout*>(layout());
    Q_ASSERT(!content_);
    content_ = content;
    content->setFixedWidth(contentWidth);
    // After the message and its spacing, before the buttons' spacing.
    column->insertWidget(column->indexOf(message_) + 1, content);
    // Inserting at the content's own index pushes the content down: with the message at 2 the
    // content goes in at 3, then the gap takes 3 and the content moves to 4.
    column->insertSpacing(column->indexOf(content), 14);
}

void MessageDialog::reject() {
    // An answer already stored by a button stays; with no cancel choice chosen_ remains empty.
    if (chosen_.isEmpty())
        for (const auto& [choice, button] : buttons_)
            if (choice.role == DialogRole::cancel) {
                chosen_ = choice.name;
                break;
            }
    QDialog::reject();
}

void MessageDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // The reason is not a keyboard one, so showsFocusRing() draws no ring on opening.
    if (defaultButton_)
        defaultButton_->setFocus(Qt::OtherFocusReason);
}

void MessageDialog::paintEvent(QPaintEvent*) {
    QPainter(this).fillRect(rect(), Palette::canvas().current());
}

AlertDialog::AlertDialog(const QString& title, const QString& message, const QString& destructiveTitle,
                         QWidget* parent)
    : MessageDialog(title, message,
                    {{QStringLiteral("cancel"), QStringLiteral("Cancel"), DialogRole::cancel},
                     {QStringLiteral("destructive"), destructiveTitle, DialogRole::destructive}},
                    QStringLiteral("cancel"), parent) {
    // Replaces the program name that the base constructor set as the window title.
    setWindowTitle(title);
}

} // namespace tolvane::ui
