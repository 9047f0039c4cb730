#pragma once

#include <functional>
#include <optional>

#include <QCoreApplication>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include "ui/settings/SignInViewState.h"

class QAbstractButton;
class QLabel;
class QShortcut;
class QVBoxLayout;

namespace tolvane {
class AppModel;
}

namespace tolvane::ui {

class SignInBrandPanel;
class SignInTextField;
class CooldownSendButton;

// The full-window page shown in place of the dashboard while nobody is signed in: the brand
// panel on the left, a header and one content block chosen from the account state on the
// right. It keeps only its forms' typed text, the chosen form and the keyboard focus; every
// lasting effect goes through the model, and it never navigates itself: a sign-in or
// `onContinueOffline` makes the dashboard replace it.
class SignInScreen final : public QWidget {
    Q_OBJECT

public:
    SignInScreen(AppModel& model, std::function<void()> onContinueOffline,
                 QStringList arguments = QCoreApplication::arguments(), QWidget* parent = nullptr);
    ~SignInScreen() override;

    SignInInputs inputs() const;
    const SignInView& view() const { return view_; }
    SignInMode mode() const { return mode_; }
    SignInBrandPanel* brandPanel() const { return brand_; }
    SignInTextField* field(SignInField field) const;
    // The primary button on display, if any.
    QAbstractButton* primaryButton() const;
    // A visible button of the content with this accessible title.
    QAbstractButton* button(const QString& title) const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refresh();
    void rebuild();
    QString structureKey() const;
    void updateLiveParts();
    void pressPrimary();

    // Actions.
    void switchMode(SignInMode mode);
    void returnToSignIn();
    void submitPasswordForm();
    void requestEmailCode();
    void requestPhoneCode();
    void verifyCode();
    void resendCode();

    QWidget* buildForms(QWidget* parent);
    QWidget* buildCodeForm(QWidget* parent);
    QWidget* buildFooter(QWidget* parent);
    QWidget* placeField(SignInField field, QWidget* parent);

    AppModel& model_;
    std::function<void()> onContinueOffline_;
    bool preview_;

    QString email_;
    QString password_;
    QString phone_;
    QString code_;
    SignInMode mode_ = SignInMode::signIn;

    SignInView view_;
    QString builtKey_;

    SignInBrandPanel* brand_ = nullptr;
    QLabel* title_ = nullptr;
    QLabel* subtitle_ = nullptr;
    QVBoxLayout* contentSlot_ = nullptr;
    QPointer<QWidget> content_;
    SignInTextField* emailField_ = nullptr;
    SignInTextField* passwordField_ = nullptr;
    SignInTextField* phoneField_ = nullptr;
    SignInTextField* codeField_ = nullptr;
    QPointer<QAbstractButton> primary_;
    QPointer<CooldownSendButton> primaryCooldown_;
    QPointer<CooldownSendButton> sendAgain_;
    QShortcut* returnKey_ = nullptr;
    QShortcut* enterKey_ = nullptr;
};

} // namespace tolvane::ui
