/*
 * Turns the account state, the sign-in capabilities, the cooldown and the typed form into a plain
 * description of the panel, without touching a widget. accountPanelView picks the content from the
 * kind of state, fills the simple contents itself and passes the sign-in forms and the code step
 * to fillSignIn and fillCodeEntry. Both helpers work out the remaining wait from the same
 * cooldownUntil and now, so a wait begun on one screen still counts on the other. Nothing is kept
 * here between calls; a countdown moves only when the caller asks again with a later now.
 */
#include "ui/settings/AccountPanelState.h"

#include "cloud/AccountInput.h"
#include "ui/settings/AccountTexts.h"

namespace tolvane::ui {

namespace {

using Case = CustomerAccountState::Case;

QString text(const std::string& value) {
    return QString::fromStdString(value);
}

// Reads the provider only while authorizing and the destination only while sending a code, since
// both are dereferenced unchecked. The default text serves the unavailable state before the launch
// restore has ended.
QString progressFor(const CustomerAccountState& state) {
    switch (state.kind()) {
    case Case::authorizing:
        return QStringLiteral("Opening secure ") + text(displayName(*state.provider())) + QStringLiteral(" sign-in…");
    case Case::sendingCode:
        return state.destination()->kind() == AccountCodeDestination::Case::phone
                   ? QStringLiteral("Sending your sign-in text message…")
                   : QStringLiteral("Sending your sign-in email…");
    case Case::verifying:
        return QStringLiteral("Verifying and preparing your workspace…");
    default:
        return QStringLiteral("Opening your workspace…");
    }
}

// Fills the forms for both the signed-out and the failed state. It leaves failure alone, so the
// message the caller sets beforehand survives.
void fillSignIn(AccountPanelView& view, const AccountPanelInput& input, const AccountForm& form) {
    const AccountSignInCapabilities& can = input.capabilities;
    const std::int64_t wait = accountTexts::remainingCooldownSeconds(input.cooldownUntil, input.now);
    const bool emailTyped = !form.email.trimmed().isEmpty();

    view.intro = QStringLiteral("Sign in to sync your preferences and use AI Cleanup models from Tolvane cloud.");
    view.passwordModes = accountPasswordModeTitles();
    // The cast makes the enumeration's order the picker's order: signUp is 1 and selects "Create
    // account", so the titles must be reordered together with the enumeration.
    view.passwordModeIndex = static_cast<int>(form.passwordMode);
    view.emailPlaceholder = QStringLiteral("you@example.com");
    view.showsPassword = form.passwordMode != AccountPasswordMode::reset;
    view.asksNewPassword = form.passwordMode == AccountPasswordMode::signUp;
    if (form.passwordMode == AccountPasswordMode::signUp)
        view.passwordRule = QStringLiteral("At least %1 characters, with a letter and a number.")
                                .arg(AccountInput::minimumPasswordLength);
    switch (form.passwordMode) {
    case AccountPasswordMode::signIn:
        view.primaryTitle = QStringLiteral("Sign in");
        break;
    case AccountPasswordMode::signUp:
        view.primaryTitle = QStringLiteral("Create account");
        break;
    case AccountPasswordMode::reset:
        view.primaryTitle = QStringLiteral("Email me a reset link");
        break;
    }
    // A password of blanks is a password: only the e-mail is trimmed.
    const bool passwordReady =
        emailTyped && (form.passwordMode == AccountPasswordMode::reset || !form.password.isEmpty());
    // With an address typed and e-mail offered, reset is ready with an empty password, while the
    // other two modes need at least one character. Only presence is tested here, not the length
    // named in passwordRule.
    view.primaryEnabled = passwordReady && can.email;
    if (!can.email)
        view.emailUnavailableNote = QStringLiteral("Email sign-in is unavailable right now.");

    view.appleEnabled = can.apple;
    view.googleEnabled = can.google;
    // One missing provider is enough for the note; the enabled flags show which one it is.
    if (!(can.apple && can.google))
        view.unavailableChoicesNote =
            QStringLiteral("Greyed choices are not offered by this copy of Tolvane.");

    view.codeMethods = accountCodeMethodTitles();
    view.codeMethodIndex = static_cast<int>(form.codeMethod);
    bool codeReady = false;
    QString ownTitle;
    if (form.codeMethod == AccountCodeMethod::email) {
        view.codeFieldPlaceholder = view.emailPlaceholder;
        ownTitle = QStringLiteral("Email me a sign-in code");
        codeReady = can.email && emailTyped;
        view.codeNote = QStringLiteral(
            "The email can contain a sign-in code or a secure link; both sign in to the same account.");
    } else {
        view.codeFieldPlaceholder = QStringLiteral("+1 555 123 4567");
        ownTitle = QStringLiteral("Text me a sign-in code");
        // The phone method stays selectable when it is not offered: the button is then off
        // whatever number is typed, and the note below says why.
        codeReady = can.phone && !form.phone.trimmed().isEmpty();
        view.codeNote = can.phone
                            ? QStringLiteral("Include the country code. Standard carrier messaging rates may apply.")
                            : QStringLiteral("This copy of Tolvane does not offer phone sign-in.");
    }
    // The wait takes over the title even when the field is empty. With 1 second left the button
    // still counts down; at 0 its own title returns, and it is enabled only if codeReady holds
    // too.
    view.codeSendTitle =
        wait >= 1 ? QStringLiteral("Try again in ") + accountTexts::spokenWait(wait) : ownTitle;
    view.codeSendEnabled = wait == 0 && codeReady;
}

// Needs a state that carries a destination, which is dereferenced unchecked; accountPanelView
// calls it for codeSent only.
void fillCodeEntry(AccountPanelView& view, const AccountPanelInput& input, const AccountForm& form) {
    const AccountCodeDestination& destination = *input.state.destination();
    const QString masked = text(destination.maskedDescription());
    view.codePrompt = destination.kind() == AccountCodeDestination::Case::phone
                          ? QStringLiteral("Enter the sign-in code texted to ") + masked + QLatin1Char('.')
                          : QStringLiteral("Check ") + masked +
                                QStringLiteral(". Enter its sign-in code, or click the secure sign-in link and Tolvane "
                                               "will finish automatically.");
    // Six is a minimum, not an exact length: a count of 5 keeps the button off, 6 or 7 turns it
    // on.
    view.verifyEnabled = accountTexts::codeDigitCount(form.code) >= 6;
    const std::int64_t wait = accountTexts::remainingCooldownSeconds(input.cooldownUntil, input.now);
    view.resendTitle = wait < 1 ? QStringLiteral("Send again")
                                : QStringLiteral("Send again in ") + accountTexts::spokenWait(wait);
    view.resendEnabled = wait == 0;
}

} // namespace

QStringList accountPasswordModeTitles() {
    return {QStringLiteral("Sign in"), QStringLiteral("Create account"), QStringLiteral("Reset password")};
}

QStringList accountCodeMethodTitles() {
    return {QStringLiteral("Email"), QStringLiteral("Phone")};
}

// Starts from a fresh view each time, so fields of another content fall back to their defaults and
// two views can be compared as a whole. The switch has no default: a kind without a case would
// come out as progress with an empty text.
AccountPanelView accountPanelView(const AccountPanelInput& input, const AccountForm& form) {
    AccountPanelView view;
    const CustomerAccountState& state = input.state;
    switch (state.kind()) {
    case Case::authorizing:
        view.content = AccountPanelView::Content::progress;
        view.progressText = progressFor(state);
        view.offersCancel = true;
        break;
    case Case::sendingCode:
    case Case::verifying:
        view.content = AccountPanelView::Content::progress;
        view.progressText = progressFor(state);
        break;
    case Case::codeSent:
        view.content = AccountPanelView::Content::codeEntry;
        fillCodeEntry(view, input, form);
        break;
    case Case::awaitingEmail:
        view.content = AccountPanelView::Content::awaitingEmail;
        view.message = text(*state.message());
        break;
    case Case::signedIn:
        view.content = AccountPanelView::Content::signedIn;
        view.accountLabel = accountTexts::accountLabel(state.summary()->email);
        break;
    case Case::failed:
        view.content = AccountPanelView::Content::signIn;
        // The form is filled as when signed out, so what was typed stays usable for another try
        // beside the message.
        view.failure = text(*state.message());
        fillSignIn(view, input, form);
        break;
    case Case::signedOut:
        view.content = AccountPanelView::Content::signIn;
        fillSignIn(view, input, form);
        break;
    case Case::unavailable:
        // Leaving the switch here keeps the title, detail and status empty until the restore has
        // ended.
        if (!input.restoreFinished) {
            view.content = AccountPanelView::Content::progress;
            view.progressText = progressFor(state);
            break;
        }
        view.content = AccountPanelView::Content::notConfigured;
        view.title = QStringLiteral("Customer account service");
        // Why is told once on the page, under Tolvane cloud.
        view.detail = QStringLiteral("Comes with the Tolvane cloud, below.");
        view.status = QStringLiteral("Not configured");
        break;
    }
    return view;
}

} // namespace tolvane::ui
