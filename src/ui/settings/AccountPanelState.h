#pragma once

#include <optional>

#include <QString>
#include <QStringList>

#include "base/Clock.h"
#include "cloud/AccountTypes.h"

namespace tolvane::ui {

// What the password form of the account panel does.
enum class AccountPasswordMode { signIn, signUp, reset };
// Which code form the account panel shows.
enum class AccountCodeMethod { email, phone };

// What the user typed and chose in the account panel, kept while the settings page is shown.
struct AccountForm {
    QString email;
    QString phone;
    QString code;
    AccountCodeMethod codeMethod = AccountCodeMethod::email;
    QString password;
    AccountPasswordMode passwordMode = AccountPasswordMode::signIn;
};

// Everything outside the form that decides what the panel shows.
struct AccountPanelInput {
    CustomerAccountState state = CustomerAccountState::unavailable();
    AccountSignInCapabilities capabilities;
    // Whether the launch restore has ended: before it, "unavailable" only means "not yet known".
    bool restoreFinished = true;
    std::optional<Date> cooldownUntil;
    Date now;
};

// What the account panel shows for one state, form and moment. Texts are exact; a field that
// the content does not use keeps its default.
struct AccountPanelView {
    enum class Content { progress, signIn, codeEntry, awaitingEmail, signedIn, notConfigured };
    Content content = Content::progress;

    // progress
    QString progressText;
    bool offersCancel = false; // the browser sign-in waits: "Cancel" stops it

    // signIn
    std::optional<QString> failure;
    QString intro;
    QStringList passwordModes;
    int passwordModeIndex = 0;
    QString emailPlaceholder;
    bool showsPassword = true;
    bool asksNewPassword = false;
    std::optional<QString> passwordRule;
    QString primaryTitle;
    bool primaryEnabled = false;
    std::optional<QString> emailUnavailableNote;
    bool appleEnabled = false;
    bool googleEnabled = false;
    std::optional<QString> unavailableChoicesNote;
    QStringList codeMethods;
    int codeMethodIndex = 0;
    QString codeFieldPlaceholder;
    QString codeSendTitle;
    bool codeSendEnabled = false;
    QString codeNote;

    // codeEntry
    QString codePrompt;
    bool verifyEnabled = false;
    QString resendTitle;
    bool resendEnabled = false;

    // awaitingEmail
    QString message;

    // signedIn
    QString accountLabel;

    // notConfigured
    QString title;
    QString detail;
    QString status;

    bool operator==(const AccountPanelView&) const = default;
};

AccountPanelView accountPanelView(const AccountPanelInput& input, const AccountForm& form);

// The labels of the two pickers, in the order of their enumerations.
QStringList accountPasswordModeTitles();
QStringList accountCodeMethodTitles();

} // namespace tolvane::ui
