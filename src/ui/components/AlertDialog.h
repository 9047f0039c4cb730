#pragma once

#include <vector>

#include <QDialog>

#include "ui/components/Buttons.h"

namespace tolvane::ui {

class TokenLabel;

// What a dialog's button does: `cancel` is the safe answer (a quiet button, also what Escape
// chooses), `accept` goes ahead (the signal button), `destructive` goes ahead and destroys
// something (red, never the default).
enum class DialogRole { cancel, accept, destructive };

struct DialogChoice {
    // The button's object name, reported by chosen().
    QString name;
    QString title;
    DialogRole role = DialogRole::cancel;
};

// The program's own small dialog, drawn in the design tokens of the current appearance: a
// headline, a message under it, then the buttons at the trailing edge, safe answers first. Its
// window title is the program's name. A button closes the dialog; chosen() then names it.
class MessageDialog : public QDialog {
    Q_OBJECT

public:
    // `defaultName` names the button Return presses; a destructive button is never made the
    // default, so Return alone cannot destroy anything.
    MessageDialog(const QString& headline, const QString& message, std::vector<DialogChoice> choices,
                  const QString& defaultName, QWidget* parent = nullptr);

    QString headline() const;
    QString message() const;
    void setMessage(const QString& message);
    StyledButton* button(const QString& name) const;
    // The button that closed the dialog; for Escape or the window's close button, the cancel
    // button; empty while it is open or when there is no cancel button.
    QString chosen() const { return chosen_; }
    // A button whose choice does its work itself keeps the dialog open (the work may fail and
    // say so in the dialog).
    void keepOpenOn(const QString& name);
    // A body of the dialog's own below the message (a list, a form), as wide as the text; set once.
    void setContent(QWidget* content);
    static constexpr int contentWidth = 392;

public slots:
    void reject() override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    TokenLabel* headline_;
    TokenLabel* message_;
    QWidget* content_ = nullptr;
    std::vector<std::pair<DialogChoice, StyledButton*>> buttons_;
    std::vector<QString> keptOpen_;
    QString chosen_;
    StyledButton* defaultButton_ = nullptr;
};

// A question put to the user before an action that cannot be undone: "Cancel" (the default
// and the Escape answer), then the red destructive button.
class AlertDialog final : public MessageDialog {
    Q_OBJECT

public:
    AlertDialog(const QString& title, const QString& message, const QString& destructiveTitle,
                QWidget* parent = nullptr);

    QString title() const { return headline(); }
    StyledButton* cancelButton() const { return button(QStringLiteral("cancel")); }
    StyledButton* destructiveButton() const { return button(QStringLiteral("destructive")); }
};

} // namespace tolvane::ui
