#pragma once

#include <QPointer>
#include <QWidget>

#include "ui/settings/AccountPanelState.h"

class QLineEdit;
class QPushButton;
class QTimer;
class QVBoxLayout;

namespace tolvane {
class AppModel;
}

namespace tolvane::ui {

class SegmentedPicker;

// The Account section of the settings page: whatever the model's account state is, shown as
// the sign-in forms, a progress row, the code step, the e-mail notice or the signed-in account.
// What the user types lives here for as long as the page does and leaves only through the
// model's account operations; a password is forgotten once a sign-in succeeds.
class AccountPanel final : public QWidget {
    Q_OBJECT

public:
    explicit AccountPanel(AppModel& model, QWidget* parent = nullptr);
    ~AccountPanel() override;

    const AccountForm& form() const { return form_; }
    const AccountPanelView& view() const { return view_; }
    // The content now shown; replaced (and the old one deleted later) when its shape changes.
    QWidget* content() const { return content_; }

    // Reads the model again; the content is rebuilt only when its shape changed, so a field
    // being typed in keeps its focus.
    void refresh();
    // Once a second while a countdown may show: the code buttons follow the cooldown.
    void tick();
    bool isTicking() const;

signals:
    // "Delete cloud account": the page asks for confirmation.
    void deletionRequested();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    AccountPanelInput input() const;
    void rebuild();
    void applyDynamic();
    void updateTicker();

    QWidget* buildProgress();
    QWidget* buildSignIn();
    QWidget* buildCodeEntry();
    QWidget* buildAwaitingEmail();
    QWidget* buildSignedIn();
    QWidget* buildNotConfigured();
    QLineEdit* emailField();

    // Actions.
    void submitPasswordForm();
    void choosePasswordMode(int index);
    void sendCode();
    void verifyCode();
    void resendCode();
    void useAnotherMethod();
    void backToSignIn();
    void editEmail(const QString& text);

    QPointer<AppModel> model_;
    AccountForm form_;
    AccountPanelView view_;
    AccountPanelView shape_;
    bool built_ = false;
    CustomerAccountState lastState_ = CustomerAccountState::unavailable();
    QVBoxLayout* layout_;
    QWidget* content_ = nullptr;
    QTimer* ticker_;

    // The current content's live parts (null when it has none).
    QList<QLineEdit*> emailFields_;
    QPushButton* primary_ = nullptr;
    QPushButton* apple_ = nullptr;
    QPushButton* google_ = nullptr;
    QPushButton* codeSend_ = nullptr;
    QPushButton* verify_ = nullptr;
    QPushButton* resend_ = nullptr;
};

} // namespace tolvane::ui
