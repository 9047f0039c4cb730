/*
 * Forwards each account call to the AppModel this object refers to, and keeps no state of its own.
 * Reads return the model's fields directly, while changes go through the model's methods. The
 * model must therefore outlive this object. The header only forward-declares AppModel, so the
 * bodies have to stay here, where its full type is included.
 */
#include "app/AppAccount.h"

#include <utility>

#include "app/AppModel.h"

namespace tolvane {

// The reference points into the model, so it shows later changes; copy it to keep one moment's
// state.
const CustomerAccountState& AppAccount::accountState() const {
    return model_.accountState_;
}

const AccountSignInCapabilities& AppAccount::accountSignInCapabilities() const {
    return model_.accountSignInCapabilities_;
}

bool AppAccount::accountCallbackInFlight() const {
    return model_.accountCallbackInFlight_;
}

bool AppAccount::accountRestoreFinished() const {
    return model_.accountRestoreFinished_;
}

void AppAccount::setAccountState(CustomerAccountState state) {
    model_.setAccountState(std::move(state));
}

// Hands on the model's task without awaiting it, like the other task methods here: an error
// surfaces where the caller awaits, not in this call.
QCoro::Task<void> AppAccount::restoreAccountSession() {
    return model_.restoreAccountSession();
}

void AppAccount::retryAccountRestoreIfFailed() {
    model_.retryAccountRestoreIfFailed();
}

// Returns no task, so a caller has nothing to await and learns the outcome from the observed
// account state.
void AppAccount::signInWithProvider(SocialSignInProvider provider) {
    model_.signInWithProvider(provider);
}

void AppAccount::cancelBrowserSignIn() {
    model_.cancelBrowserSignIn();
}

void AppAccount::handleAuthenticationCallback(const QUrl& url) {
    model_.handleAuthenticationCallback(url);
}

// `send` is passed on, not called here.
void AppAccount::requestSignInCode(AccountCodeDestination destination, CodeSender send) {
    model_.requestSignInCode(std::move(destination), std::move(send));
}

QCoro::Task<std::string> AppAccount::sendEmailSignInCode(std::string email) {
    return model_.sendEmailSignInCode(std::move(email));
}

QCoro::Task<std::string> AppAccount::sendPhoneSignInCode(std::string phone) {
    return model_.sendPhoneSignInCode(std::move(phone));
}

QCoro::Task<void> AppAccount::verifySignInCode(AccountCodeDestination destination, std::string code) {
    return model_.verifySignInCode(std::move(destination), std::move(code));
}

QCoro::Task<void> AppAccount::signInWithPassword(std::string email, std::string password) {
    return model_.signInWithPassword(std::move(email), std::move(password));
}

QCoro::Task<void> AppAccount::signUp(std::string email, std::string password) {
    return model_.signUp(std::move(email), std::move(password));
}

QCoro::Task<void> AppAccount::sendPasswordReset(std::string email) {
    return model_.sendPasswordReset(std::move(email));
}

QCoro::Task<void> AppAccount::signOut() {
    return model_.signOut();
}

QCoro::Task<void> AppAccount::exportAccountData() {
    return model_.exportAccountData();
}

QCoro::Task<void> AppAccount::deleteAccount() {
    return model_.deleteAccount();
}

} // namespace tolvane
