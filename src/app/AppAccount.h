#pragma once

#include <functional>
#include <string>

#include <QUrl>

#include <qcoro/qcorotask.h>

#include "cloud/AccountTypes.h"

namespace tolvane {

class AppModel;

// The signed-in account: restoring it at launch, every way of signing in, and sign-out,
// export and deletion: AppModel::account(). The state lives in the model, which owns the
// clients; this is the face the account screens and the sign-in callback use.
class AppAccount final {
public:
    explicit AppAccount(AppModel& model) : model_(model) {}
    AppAccount(const AppAccount&) = delete;
    AppAccount& operator=(const AppAccount&) = delete;

    // Observed: Field::accountState, accountSignInCapabilities, accountCallbackInFlight,
    // accountRestoreFinished.
    const CustomerAccountState& accountState() const;
    const AccountSignInCapabilities& accountSignInCapabilities() const;
    bool accountCallbackInFlight() const;
    // True once the launch restore of the account has ended, either way.
    bool accountRestoreFinished() const;
    // The account screens set verifying before an operation they start and signedOut when
    // the user goes back to the sign-in choices; every other state comes from the operations.
    void setAccountState(CustomerAccountState state);

    // ---- Session restore and sign-in ----
    QCoro::Task<void> restoreAccountSession();
    // Runs the launch restore again while the failure it ended with is still the account
    // state (the network came back, the machine woke); otherwise, or while one runs, nothing.
    void retryAccountRestoreIfFailed();
    void signInWithProvider(SocialSignInProvider provider);
    void cancelBrowserSignIn();
    void handleAuthenticationCallback(const QUrl& url);
    using CodeSender = std::function<QCoro::Task<std::string>()>;
    void requestSignInCode(AccountCodeDestination destination, CodeSender send);
    // The two code senders throw the service's error; requestSignInCode reports it.
    QCoro::Task<std::string> sendEmailSignInCode(std::string email);
    QCoro::Task<std::string> sendPhoneSignInCode(std::string phone);
    QCoro::Task<void> verifySignInCode(AccountCodeDestination destination, std::string code);
    QCoro::Task<void> signInWithPassword(std::string email, std::string password);
    QCoro::Task<void> signUp(std::string email, std::string password);
    QCoro::Task<void> sendPasswordReset(std::string email);

    // ---- Sign-out, account export and deletion ----
    QCoro::Task<void> signOut();
    QCoro::Task<void> exportAccountData();
    QCoro::Task<void> deleteAccount();

private:
    AppModel& model_;
};

} // namespace tolvane
