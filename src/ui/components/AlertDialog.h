#pragma once

#include <QDialog>

#include "ui/components/Buttons.h"

namespace tolvane::ui {

class TokenLabel;

// A question put to the user before an action that cannot be undone, drawn in the design
// tokens: a title, a message, then the buttons at the trailing edge, the safe answer first.
// "Cancel" is the default and the Escape answer; the destructive button is red and never
// the default, so Return alone cannot destroy anything.
class AlertDialog final : public QDialog {
    Q_OBJECT

public:
    AlertDialog(const QString& title, const QString& message, const QString& destructiveTitle,
                QWidget* parent = nullptr);

    QString title() const;
    QString message() const;
    StyledButton* cancelButton() const { return cancel_; }
    StyledButton* destructiveButton() const { return destructive_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    TokenLabel* title_;
    TokenLabel* message_;
    StyledButton* cancel_;
    StyledButton* destructive_;
};

} // namespace tolvane::ui
