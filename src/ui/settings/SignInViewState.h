#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include <QString>
#include <QStringList>

#include "base/Clock.h"
#include "cloud/AccountTypes.h"

namespace tolvane::ui {

// The exact process argument that keeps the sign-in screen on display with every form.
inline constexpr auto previewSignInFlag = "--preview-sign-in";
bool hasPreviewSignInFlag(const QStringList& arguments);

// Which form the signed-out screen shows.
enum class SignInMode { signIn, signUp, resetPassword, emailCode, phoneCode };
// The screen's text fields.
enum class SignInField { email, password, phone, code };
// What the platform may offer to fill a field with.
enum class SignInContentType { emailAddress, password, newPassword, telephoneNumber, oneTimeCode };

// Everything the sign-in screen's look depends on: the model's account values and the
// screen's own transient fields.
struct SignInInputs {
    CustomerAccountState account = CustomerAccountState::unavailable();
    AccountSignInCapabilities capabilities;
    // Whether the launch restore of the account has ended; before it an unavailable state
    // only means the restore has not said anything yet.
    bool restoreFinished = true;
    bool preview = false;
    SignInMode mode = SignInMode::signIn;
    QString email;
    QString password;
    QString phone;
    QString code;
    std::optional<Date> cooldownUntil;
    Date now;
};

// Readiness of the forms.
bool passwordFormReady(const SignInInputs& in);
bool emailCodeReady(const SignInInputs& in);
bool phoneCodeReady(const SignInInputs& in);
// At least six numeric characters, whatever else is typed between them.
bool codeReady(const QString& code);

// What fills the space under the header.
enum class SignInContent { forms, busy, codeForm, confirmation, continueButton };

struct SignInButton {
    QString title;
    bool enabled = false;
};

struct SignInFieldSpec {
    SignInField field;
    QString label;
    QString placeholder;
    SignInContentType contentType;
};

// One computed picture of the screen: header, content and, for the forms, each item in order.
struct SignInView {
    QString title;
    QString subtitle;
    SignInContent content = SignInContent::forms;

    // busy: the progress text; a browser sign-in can be called off from the row.
    QString busyText;
    bool busyCancellable = false;
    // confirmation: the model's message.
    QString confirmationMessage;
    // codeForm: where the code went.
    std::optional<AccountCodeDestination> codeDestination;

    // forms
    std::optional<QString> errorNotice;
    bool showsApple = false;
    bool showsGoogle = false;
    bool showsSeparator = false;
    std::vector<SignInFieldSpec> fields;
    bool showsForgot = false;
    // The primary button on display (forms, code form, continue), if any.
    std::optional<SignInButton> primary;
    // Whether the primary counts down the code cooldown.
    bool primaryIsCooldown = false;
    std::optional<QString> note;
    bool showsEmailCodeMethod = false;
    bool showsPhoneMethod = false;
    QString footerPrompt;
    QString footerLink;
    SignInMode footerTarget = SignInMode::signIn;
    bool showsContinueOffline = false;

    // codeForm: "Send again" (link, counting down).
    std::optional<SignInButton> sendAgain;
};

SignInView signInView(const SignInInputs& in);

// Short texts of the brand panel: the build's platform, e.g. "Linux · x86-64".
QString buildPlatformLine();

} // namespace tolvane::ui
