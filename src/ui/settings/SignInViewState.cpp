/*
 * Computes what the sign-in page shows as a plain value: `signInView` takes one `SignInInputs`
 * snapshot and returns a `SignInView`, with no widgets and no state kept between calls. The header
 * texts are chosen first, then the account state picks a content kind, and a helper fills in the
 * parts that kind needs. With `preview` set, the account state no longer picks the content and the
 * forms stay up. Time enters only through `now` and `cooldownUntil`, so a countdown moves on only
 * when the view is computed again with a later `now`. The readiness checks decide which primary
 * buttons are enabled.
 */
#include "ui/settings/SignInViewState.h"

#include <QSysInfo>

#include "app/AccountNotices.h"
#include "cloud/AccountInput.h"
#include "ui/settings/AccountCooldown.h"

namespace tolvane::ui {

namespace {

using Case = CustomerAccountState::Case;

QString fromUtf8(const std::string& text) { return QString::fromStdString(text); }

const QString signInSubtitle = QStringLiteral("Sign in for AI Cleanup models and your saved voices.");
const QString signUpSubtitle =
    QStringLiteral("A free account keeps your voices and dictionary on every computer you use.");

// `unavailable` has two meanings: before the launch restore ends it is only a starting value,
// afterwards it is a real answer. `subtitleOf` and `signInView` both ask here, so the "no account
// service" text and the Continue button appear together, and only once the restore has finished.
bool restorePending(const SignInInputs& in) {
    return in.account.kind() == Case::unavailable && !in.restoreFinished;
}

// "Welcome", not "Welcome back": the screen greets people who have never had an account as
// often as people returning to one, and nothing on this computer tells the two apart.
const QString welcomeTitle = QStringLiteral("Welcome");

// The link on its way is a password reset's, not an account's confirmation.
bool resetLinkSent(const SignInInputs& in) {
    if (in.account.kind() != Case::awaitingEmail)
        return false;
    // The message is compared by its exact text, so a reset notice is recognised even when the
    // mode is no longer `resetPassword`. Rewording or decorating that notice where it is set,
    // without using the same constant, would make the page say "Confirm your email" instead.
    const std::string* message = in.account.message();
    return in.mode == SignInMode::resetPassword || (message && *message == accountNotices::resetSent);
}

QString titleOf(const SignInInputs& in) {
    if (in.preview)
        return welcomeTitle;
    // Must come before the general `awaitingEmail` check below, which would otherwise claim reset
    // links too. Account states are tested before modes because the mode keeps its value while a
    // link or code is under way.
    if (resetLinkSent(in))
        return QStringLiteral("Check your email");
    if (in.account.kind() == Case::awaitingEmail)
        return QStringLiteral("Confirm your email");
    if (in.account.kind() == Case::codeSent)
        return QStringLiteral("Check your messages");
    if (in.mode == SignInMode::signUp)
        return QStringLiteral("Create your account");
    if (in.mode == SignInMode::resetPassword)
        return QStringLiteral("Reset your password");
    return welcomeTitle;
}

QString subtitleOf(const SignInInputs& in) {
    if (in.preview)
        return in.mode == SignInMode::signUp ? signUpSubtitle : signInSubtitle;
    if (resetLinkSent(in))
        return QStringLiteral("Open the link to choose a new password, then sign in here.");
    if (in.account.kind() == Case::codeSent || in.account.kind() == Case::awaitingEmail)
        return QStringLiteral("One more step and your workspace is ready.");
    // A pending restore falls through to the ordinary mode subtitle, so the launch does not
    // briefly announce that accounts are missing.
    if (in.account.kind() == Case::unavailable && !restorePending(in))
        return QStringLiteral(
            "This copy of Tolvane has no account service. Dictation still works on this computer.");
    if (in.mode == SignInMode::resetPassword)
        return QStringLiteral("Enter your account's email, and Tolvane will send you a link to choose a new "
                              "password.");
    return in.mode == SignInMode::signUp ? signUpSubtitle : signInSubtitle;
}

SignInFieldSpec emailField() {
    return {SignInField::email, QStringLiteral("Email"), QStringLiteral("name@example.com"),
            SignInContentType::emailAddress};
}

// Fills the view for the signed-out forms, leaving `content` at its default, `forms`. Fields are
// pushed in the order they are to appear.
void fillForms(const SignInInputs& in, SignInView& view) {
    // Under the preview flag the forms stay while a request runs; their buttons must not send
    // a second one meanwhile.
    const bool requestRunning = in.preview && in.account.kind() == Case::verifying;
    const std::int64_t remaining = remainingCooldownSeconds(in.cooldownUntil, in.now);

    // Only `failed` turns its message into an error. Other states carry messages too, such as the
    // confirmation text of `awaitingEmail`, and in preview the forms can be filled while the
    // account is in one of those states.
    if (const std::string* message = in.account.message(); message && in.account.kind() == Case::failed)
        view.errorNotice = fromUtf8(*message);

    if (in.mode == SignInMode::signIn || in.mode == SignInMode::signUp) {
        // Preview shows both provider buttons whatever the capabilities say. The three link and
        // code modes skip this block, so they get neither the buttons nor the separator.
        view.showsApple = in.capabilities.apple || in.preview;
        view.showsGoogle = in.capabilities.google || in.preview;
        view.showsSeparator = view.showsApple || view.showsGoogle;
    }

    switch (in.mode) {
    case SignInMode::signIn:
    case SignInMode::signUp:
    case SignInMode::resetPassword: {
        view.fields.push_back(emailField());
        if (in.mode != SignInMode::resetPassword) {
            const bool signUp = in.mode == SignInMode::signUp;
            view.fields.push_back({SignInField::password, QStringLiteral("Password"),
                                   signUp ? QStringLiteral("At least %1 characters").arg(AccountInput::minimumPasswordLength)
                                          : QStringLiteral("Your password"),
                                   signUp ? SignInContentType::newPassword : SignInContentType::password});
        }
        // The password reset link is offered only where an existing password is being asked for.
        view.showsForgot = in.mode == SignInMode::signIn;
        const QString title = in.mode == SignInMode::signUp          ? QStringLiteral("Create account")
                              : in.mode == SignInMode::resetPassword ? QStringLiteral("Send reset link")
                                                                     : QStringLiteral("Sign in");
        // Without the email capability `passwordFormReady` is false, so the button is disabled and
        // the note below tells the user why.
        view.primary = SignInButton{title, passwordFormReady(in) && !requestRunning};
        if (!in.capabilities.email)
            view.note = QStringLiteral("Email sign-in is unavailable right now.");
        break;
    }
    case SignInMode::emailCode:
        view.fields.push_back(emailField());
        // The cooldown both changes the label and blocks the button: with 20 seconds remaining it
        // stays disabled even for a valid address, and it is enabled again when `remaining`
        // reaches 0.
        view.primary = SignInButton{cooldownButtonLabel(QStringLiteral("Email me a sign-in code"), remaining),
                                    emailCodeReady(in) && remaining == 0 && !requestRunning};
        view.primaryIsCooldown = true;
        break;
    case SignInMode::phoneCode:
        view.fields.push_back({SignInField::phone, QStringLiteral("Phone"), QStringLiteral("+1 555 123 4567"),
                               SignInContentType::telephoneNumber});
        view.primary = SignInButton{cooldownButtonLabel(QStringLiteral("Text me a sign-in code"), remaining),
                                    phoneCodeReady(in) && remaining == 0 && !requestRunning};
        view.primaryIsCooldown = true;
        view.note = in.capabilities.phone ? QStringLiteral("Include the country code. Carrier messaging rates may apply.")
                                          : QStringLiteral("This copy of Tolvane does not offer phone sign-in.");
        break;
    }

    view.showsEmailCodeMethod = in.mode != SignInMode::emailCode;
    view.showsPhoneMethod = in.mode != SignInMode::phoneCode;
    switch (in.mode) {
    case SignInMode::signIn:
        view.footerPrompt = QStringLiteral("No account yet?");
        view.footerLink = QStringLiteral("Create one");
        view.footerTarget = SignInMode::signUp;
        break;
    case SignInMode::signUp:
        view.footerPrompt = QStringLiteral("Already have one?");
        view.footerLink = QStringLiteral("Sign in");
        view.footerTarget = SignInMode::signIn;
        break;
    // Covers `resetPassword`, `emailCode` and `phoneCode`, which all lead back to the sign-in
    // form.
    default:
        view.footerPrompt = QStringLiteral("Changed your mind?");
        view.footerLink = QStringLiteral("Back to sign in");
        view.footerTarget = SignInMode::signIn;
        break;
    }
    view.showsContinueOffline = true;
}

// Requires an account state that has a destination, since it is dereferenced unchecked;
// `signInView` calls this only for `codeSent`. Verifying depends on the typed code alone, while
// sending again depends on the cooldown alone, so a code can be entered while the countdown still
// runs.
void fillCodeForm(const SignInInputs& in, SignInView& view) {
    const std::int64_t remaining = remainingCooldownSeconds(in.cooldownUntil, in.now);
    view.codeDestination = *in.account.destination();
    view.fields.push_back({SignInField::code, QStringLiteral("Sign-in code"), QStringLiteral("123456"),
                           SignInContentType::oneTimeCode});
    view.primary = SignInButton{QStringLiteral("Verify and sign in"), codeReady(in.code)};
    view.sendAgain = SignInButton{cooldownButtonLabel(QStringLiteral("Send again"), remaining), remaining == 0};
}

void busy(SignInView& view, QString text) {
    view.content = SignInContent::busy;
    view.busyText = std::move(text);
}

} // namespace

bool hasPreviewSignInFlag(const QStringList& arguments) {
    return arguments.contains(QLatin1String(previewSignInFlag));
}

// The email is trimmed before the check, so one made of spaces counts as empty. The password is
// not trimmed, because spaces may be part of it. A reset needs no password, as its form has no
// such field.
bool passwordFormReady(const SignInInputs& in) {
    return in.capabilities.email && !in.email.trimmed().isEmpty() &&
           (in.mode == SignInMode::resetPassword || !in.password.isEmpty());
}

bool emailCodeReady(const SignInInputs& in) { return in.capabilities.email && !in.email.trimmed().isEmpty(); }

bool phoneCodeReady(const SignInInputs& in) { return in.capabilities.phone && !in.phone.trimmed().isEmpty(); }

bool codeReady(const QString& code) {
    // The same count of numeric characters the authentication client applies.
    const QString digits = QString::fromStdString(AccountInput::numericCharacters(code.toStdString()));
    // `toUcs4` counts code points, where `QString::size` would count a character stored as a
    // surrogate pair twice. With "123 456" the space is dropped and six remain, which is enough;
    // "12345" is not.
    return digits.toUcs4().size() >= 6;
}

SignInView signInView(const SignInInputs& in) {
    SignInView view;
    view.title = titleOf(in);
    view.subtitle = subtitleOf(in);
    // Returns before the account state is looked at, so a signed-in or unavailable account cannot
    // replace the forms. A failed request still shows its error, because `fillForms` reads that
    // itself.
    if (in.preview) {
        fillForms(in, view);
        return view;
    }
    // There is no default branch: a state added without its own case would leave the view on
    // `forms` with no fields and no buttons.
    switch (in.account.kind()) {
    case Case::signedOut:
    case Case::failed:
        fillForms(in, view);
        break;
    case Case::authorizing:
        busy(view, QStringLiteral("Opening secure ") + fromUtf8(displayName(*in.account.provider())) +
                       QStringLiteral(" sign-in…"));
        // Set for this state alone; the other busy rows offer no way to cancel.
        view.busyCancellable = true;
        break;
    case Case::sendingCode:
        busy(view, in.account.destination()->kind() == AccountCodeDestination::Case::phone
                       ? QStringLiteral("Sending your sign-in text message…")
                       : QStringLiteral("Sending your sign-in email…"));
        break;
    case Case::codeSent:
        view.content = SignInContent::codeForm;
        fillCodeForm(in, view);
        break;
    case Case::awaitingEmail:
        view.content = SignInContent::confirmation;
        view.confirmationMessage = fromUtf8(*in.account.message());
        break;
    case Case::verifying:
        busy(view, QStringLiteral("Verifying and preparing your workspace…"));
        break;
    case Case::signedIn:
        busy(view, QStringLiteral("Opening your workspace…"));
        break;
    case Case::unavailable:
        // While the restore runs this shows the same busy text as `signedIn`, so a restore that
        // succeeds moves on without a change of wording. Once it has ended with no account
        // service, Continue is always enabled, as nothing has to be typed first.
        if (restorePending(in)) {
            busy(view, QStringLiteral("Opening your workspace…"));
        } else {
            view.content = SignInContent::continueButton;
            view.primary = SignInButton{QStringLiteral("Continue"), true};
        }
        break;
    }
    return view;
}

// Reports the architecture the program was built for, not the one of the running machine. The two
// known names are respelled for display and others pass through unchanged, so "riscv64" gives
// "Linux · riscv64".
QString buildPlatformLine() {
    const QString arch = QSysInfo::buildCpuArchitecture();
    QString shown;
    if (arch == QLatin1String("x86_64"))
        shown = QStringLiteral("x86-64");
    else if (arch == QLatin1String("arm64"))
        shown = QStringLiteral("ARM64");
    else
        shown = arch;
    return QStringLiteral("Linux · ") + shown;
}

} // namespace tolvane::ui
