/*
 * Drives the account state of AppModel: it restores a stored session at launch and signs users in
 * by browser, callback address, one-time code, password or sign-up. The sign-in paths meet in
 * completeSignIn, which loads the account summary, publishes the signed-in state and starts a
 * library sync; it lets exceptions out, and the calling coroutine hands them to
 * publishAccountFailure. Coroutines keep a QPointer to the model and shared copies of the clients,
 * because the model may be destroyed while they are suspended. After a co_await, the pointer has
 * to be tested before a member is touched.
 */
#include "app/AppModel.h"

#include "app/AccountNotices.h"
#include "app/AppPreferences.h"
#include "base/Log.h"
#include "base/async/Cancellation.h"
#include "cloud/AccountInput.h"
#include "cloud/BrokerClient.h"
#include "cloud/BrowserSignIn.h"
#include "cloud/SupabaseAuthClient.h"

namespace tolvane {

namespace {

// A function-local static is built on first use, so the logger does not depend on the
// initialization order of other translation units.
const Logger& logger() {
    static const Logger log("account");
    return log;
}

// Applies after a code was sent successfully. A failed send uses the delay carried by the error
// instead, if it has one.
constexpr auto codeCooldown = std::chrono::seconds(60);

} // namespace

void AppModel::setAccountState(CustomerAccountState state) {
    assign(Field::accountState, accountState_, std::move(state));
}

// ---- Launch restore ----

QCoro::Task<void> AppModel::restoreAccountSession() {
    // The clients are held by the coroutine itself, so a call that is still suspended keeps its
    // client alive even if the model goes away.
    QPointer<AppModel> self(this);
    std::shared_ptr<SupabaseAuthClient> auth = auth_;
    std::shared_ptr<BrokerClient> broker = broker_;
    // Captures the raw this, so it may only be called where self has just been tested and nothing
    // has suspended since. Storing the failure, or nullopt for the other outcomes, is what later
    // lets retryAccountRestoreIfFailed decide whether to run again.
    auto finished = [this](std::optional<CustomerAccountState> failure) {
        accountRestoreFailure_ = std::move(failure);
        assign(Field::accountRestoreFinished, accountRestoreFinished_, true);
    };

    if (!auth->isConfigured()) {
        assign(Field::accountState, accountState_, CustomerAccountState::unavailable());
        refreshLocalData(0, true);
        finished(std::nullopt);
        co_return;
    }

    // Has its own try block because a failure here must not end the restore: the earlier
    // capabilities stay in place and the session is still looked up.
    try {
        AccountSignInCapabilities capabilities = co_await auth->signInCapabilities();
        if (!self)
            co_return;
        assign(Field::accountSignInCapabilities, accountSignInCapabilities_, capabilities);
    } catch (const std::exception& error) {
        // The sign-in screen keeps offering what it offered; e-mail at least works everywhere.
        logger().info("Sign-in options could not be read: " + userMessageOf(error));
    }
    if (!self)
        co_return;

    // Three outcomes are kept apart: a session, no session (signed out, which is not an error),
    // and an exception. Treating the exception as "no session" would show a user as signed out
    // merely because the lookup failed.
    std::optional<UserSession> session;
    std::exception_ptr failure;
    try {
        session = co_await auth->validSession();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (!failure && !session) {
        assign(Field::accountState, accountState_, CustomerAccountState::signedOut());
        assign(Field::librarySyncState, librarySyncState_, LibrarySyncState::signedOut());
        refreshLocalData(0, true);
        finished(std::nullopt);
        co_return;
    }

    std::optional<CustomerAccountSummary> summary;
    if (!failure) {
        try {
            summary = co_await broker->accountSummary();
        } catch (...) {
            failure = std::current_exception();
        }
        if (!self)
            co_return;
    }
    if (failure) {
        // The same state value goes to accountState_ and, through finished, to
        // accountRestoreFailure_. The retry compares the two, so they have to start out equal.
        auto state = CustomerAccountState::failed(accountNotices::errorText(failure));
        assign(Field::accountState, accountState_, state);
        refreshLocalData(0, false);
        refreshAvailability();
        finished(std::move(state));
        co_return;
    }

    // Both optionals hold a value here: an empty session without a failure has returned above, and
    // a summary call that threw has set failure.
    assign(Field::accountState, accountState_, CustomerAccountState::signedIn(*summary));
    // The pass reloads local data itself once it ends.
    syncLibrary(std::chrono::milliseconds(0), session->userID);
    refreshAvailability();
    finished(std::nullopt);
}

void AppModel::retryAccountRestoreIfFailed() {
    // Retries only while the restore's own failure is still what the account shows. If the restore
    // failed and the user then asked for a code, accountState_ is sendingCode, the comparison
    // differs, and a retry would overwrite that newer state.
    if (!accountRestoreFailure_ || accountState_ != *accountRestoreFailure_)
        return;
    // One retry at a time; a finished handle may stay stored and does not block the next one.
    if (accountRestoreRetryTask_ && !accountRestoreRetryTask_->isFinished())
        return;
    QPointer<AppModel> self(this);
    accountRestoreRetryTask_ =
        TaskHandle::start([self](std::stop_token) { return rerunAccountRestore(self); }, "account restore");
}

// Takes the pointer by value so that it lives in the coroutine frame and does not depend on the
// captures of the lambda that started the task.
QCoro::Task<void> AppModel::rerunAccountRestore(QPointer<AppModel> self) {
    if (!self)
        co_return;
    co_await self->restoreAccountSession();
}

// ---- The shared tail of every sign-in ----

QCoro::Task<void> AppModel::completeSignIn(UserSession /*session*/) {
    // The session parameter is unused: the user ID for the sync comes from validSession below.
    // Exceptions from either call reach the caller, which must publish them.
    QPointer<AppModel> self(this);
    std::shared_ptr<BrokerClient> broker = broker_;
    std::shared_ptr<SupabaseAuthClient> auth = auth_;
    CustomerAccountSummary summary = co_await broker->accountSummary();
    if (!self)
        co_return;
    // Asked before the account is shown as signed in, so a lookup that fails never leaves
    // "Tolvane is signed in." standing beside a failed account.
    std::optional<UserSession> current = co_await auth->validSession();
    if (!self)
        co_return;
    // Forgets the launch failure, so a later retryAccountRestoreIfFailed does nothing once a
    // sign-in has succeeded.
    accountRestoreFailure_.reset();
    assign(Field::accountState, accountState_, CustomerAccountState::signedIn(std::move(summary)));
    setStartupIssue(std::string(accountNotices::signedIn));
    if (current)
        syncLibrary(std::chrono::milliseconds(0), current->userID);
}

void AppModel::publishAccountFailure(const std::exception_ptr& error) {
    // A cancelled operation is not shown as an error; the state stays as whoever cancelled it left
    // it.
    if (isCancellation(error))
        return;
    assign(Field::accountState, accountState_,
           CustomerAccountState::failed(accountNotices::errorText(error)));
}

// ---- Browser sign-in ----

void AppModel::signInWithProvider(SocialSignInProvider provider) {
    const std::string name = displayName(provider);
    // Any provider other than apple is judged by the google flag, so a new provider needs its own
    // branch here.
    const bool enabled = provider == SocialSignInProvider::apple ? accountSignInCapabilities_.apple
                                                                 : accountSignInCapabilities_.google;
    if (!enabled) {
        assign(Field::accountState, accountState_,
               CustomerAccountState::failed(name + accountNotices::notEnabledSuffix));
        return;
    }
    // The number marks the newest attempt and is raised before the old task is cancelled. If
    // attempt 1 is running and a second starts, the counter becomes 2; when the first run ends it
    // finds 2 instead of 1 and leaves the new task handle and state alone.
    const std::uint64_t attempt = ++browserSignInAttempt_;
    if (webAuthenticationSession_)
        webAuthenticationSession_->cancel();
    assignTask(Field::webAuthenticationSession, webAuthenticationSession_, std::nullopt);
    assign(Field::accountState, accountState_, CustomerAccountState::authorizing(provider));
    if (!services_.browser) {
        assign(Field::accountState, accountState_,
               CustomerAccountState::failed(name + accountNotices::couldNotOpenSuffix));
        return;
    }
    std::shared_ptr<BrowserSignIn> signIn = browserSignIn_;
    QPointer<AppModel> self(this);
    // runBrowserSignIn clears the stored handle when it ends. If it has already ended by the time
    // start returns, storing the handle afterwards would leave a finished task looking like a
    // waiting sign-in, hence the check that follows.
    TaskHandle task = TaskHandle::start(
        [self, signIn, provider, attempt](std::stop_token token) {
            return runBrowserSignIn(self, signIn, provider, attempt, std::move(token));
        },
        "browser sign-in");
    // A sign-in that could not even open the browser has already ended and said so.
    if (attempt == browserSignInAttempt_ && !task.isFinished())
        assignTask(Field::webAuthenticationSession, webAuthenticationSession_, task);
}

void AppModel::cancelBrowserSignIn() {
    // Raised first, so the run being cancelled no longer matches its attempt number and cannot
    // publish an outcome over the state set here.
    ++browserSignInAttempt_;
    browserSignIn_->cancel();
    // Without a stored task the account state is left untouched, so calling this while no browser
    // sign-in is waiting does not sign the display out.
    if (!webAuthenticationSession_)
        return;
    // Copied because the member is emptied before the task is cancelled.
    const TaskHandle task = *webAuthenticationSession_;
    assignTask(Field::webAuthenticationSession, webAuthenticationSession_, std::nullopt);
    task.cancel();
    assign(Field::accountState, accountState_, CustomerAccountState::signedOut());
}

QCoro::Task<void> AppModel::runBrowserSignIn(QPointer<AppModel> self, std::shared_ptr<BrowserSignIn> signIn,
                                             SocialSignInProvider provider, std::uint64_t attempt,
                                             std::stop_token token) {
    // The failure is carried out of the try block so that it is published only after the model and
    // the attempt number have been checked.
    std::exception_ptr failure;
    try {
        UserSession session = co_await signIn->signIn(provider, token);
        if (!self)
            co_return;
        co_await self->completeSignIn(std::move(session));
    } catch (...) {
        failure = std::current_exception();
    }
    // A sign-in that was cancelled or replaced leaves the state to whoever replaced it.
    if (!self || self->browserSignInAttempt_ != attempt)
        co_return;
    self->assignTask(Field::webAuthenticationSession, self->webAuthenticationSession_, std::nullopt);
    if (failure)
        self->publishAccountFailure(failure);
}

void AppModel::handleAuthenticationCallback(const QUrl& url) {
    // One callback at a time: a second address arriving before the first is settled is dropped.
    // runAuthenticationCallback lowers the flag again.
    if (accountCallbackInFlight_)
        return;
    // An address of our scheme can come from any page. Only one we are waiting for may touch
    // the account; any other is answered without disturbing the state the user is in.
    if (!auth_->isExpectingCallback(url)) {
        logger().info("A sign-in callback arrived while no sign-in was waiting for one; ignored.");
        setStartupIssue(std::string(SupabaseAuthClient::incompleteCallbackMessage));
        return;
    }
    assign(Field::accountCallbackInFlight, accountCallbackInFlight_, true);
    assign(Field::accountState, accountState_, CustomerAccountState::verifying());
    if (selectedDestination_ != DashboardDestination::settings)
        setSelectedDestination(DashboardDestination::settings);
    std::shared_ptr<BrowserSignIn> signIn = browserSignIn_;
    QPointer<AppModel> self(this);
    // Copied now because the browser run clears the member when it ends, and the callback still
    // needs something to wait on.
    const std::optional<TaskHandle> browserTask = webAuthenticationSession_;
    startDetached("sign-in callback", [self, signIn, url, browserTask](std::stop_token token) {
        return runAuthenticationCallback(self, signIn, url, browserTask, std::move(token));
    });
}

QCoro::Task<void> AppModel::runAuthenticationCallback(QPointer<AppModel> self,
                                                      std::shared_ptr<BrowserSignIn> signIn, QUrl url,
                                                      std::optional<TaskHandle> browserTask,
                                                      std::stop_token token) {
    std::exception_ptr failure;
    try {
        // A returned session is completed here. An empty result means the waiting browser run
        // completes the sign-in, so calling completeSignIn here as well would do the work twice.
        std::optional<UserSession> session = co_await signIn->handleCallback(url);
        if (session) {
            if (!self)
                co_return;
            co_await self->completeSignIn(std::move(*session));
        } else if (browserTask) {
            // The waiting browser sign-in took the address; it completes the sign-in and
            // publishes its outcome. This callback is in flight until it has.
            try {
                co_await browserTask->wait(token);
            } catch (...) {
                // Errors of the browser task are swallowed because that run publishes them itself;
                // the exception is passed on only if this callback's own task was asked to stop.
                if (token.stop_requested())
                    throw;
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure)
        self->publishAccountFailure(failure);
    // Reached after success and failure alike. If the flag stayed set,
    // handleAuthenticationCallback would drop all later callbacks.
    self->assign(Field::accountCallbackInFlight, self->accountCallbackInFlight_, false);
    self->refreshAvailability();
}

// ---- One-time codes ----

void AppModel::requestSignInCode(AccountCodeDestination destination, CodeSender send) {
    const auto until = preferences_->accountChallengeCooldownUntil();
    // With a code sent at 12:00:00 the limit is 12:01:00: a request at 12:00:59 is refused, one at
    // exactly 12:01:00 goes through.
    if (until && *until > services_.wallClock->now()) {
        assign(Field::accountState, accountState_,
               CustomerAccountState::failed(accountNotices::codeCooldown));
        return;
    }
    assign(Field::accountState, accountState_, CustomerAccountState::sendingCode(destination));
    QPointer<AppModel> self(this);
    startDetached("sign-in code", [self, destination, send](std::stop_token) {
        return runCodeRequest(self, destination, send);
    });
}

QCoro::Task<void> AppModel::runCodeRequest(QPointer<AppModel> self, AccountCodeDestination destination,
                                           CodeSender send) {
    std::string sentTo;
    std::exception_ptr failure;
    try {
        // The sender returns the address it actually used, which may differ from the one typed, as
        // with the normalized number from sendPhoneSignInCode. That value is what the codeSent
        // state carries.
        sentTo = co_await send();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    // Read after the send has ended, so the cooldown counts from its completion and not from the
    // request.
    const Date now = self->services_.wallClock->now();
    if (!failure) {
        self->preferences_->setAccountChallengeCooldownUntil(now + codeCooldown);
        auto sent = destination.kind() == AccountCodeDestination::Case::phone
                        ? AccountCodeDestination::phone(std::move(sentTo))
                        : AccountCodeDestination::email(std::move(sentTo));
        self->assign(Field::accountState, self->accountState_,
                     CustomerAccountState::codeSent(std::move(sent)));
        co_return;
    }
    // Rethrown only to inspect its type. An AccountClientError may name a delay, taken as seconds
    // with a possible fraction and cut to the resolution of Date. Other errors set no cooldown, so
    // the user can try again at once; all of them go on to publishAccountFailure.
    try {
        std::rethrow_exception(failure);
    } catch (const AccountClientError& error) {
        if (error.retryAfter())
            self->preferences_->setAccountChallengeCooldownUntil(
                now + std::chrono::duration_cast<Date::duration>(
                          std::chrono::duration<double>(*error.retryAfter())));
    } catch (...) {
    }
    self->publishAccountFailure(failure);
}

QCoro::Task<std::string> AppModel::sendEmailSignInCode(std::string email) {
    std::shared_ptr<SupabaseAuthClient> auth = auth_;
    co_await auth->requestEmailCode(email);
    co_return email;
}

QCoro::Task<std::string> AppModel::sendPhoneSignInCode(std::string phone) {
    std::shared_ptr<SupabaseAuthClient> auth = auth_;
    // Normalized inside the coroutine, so an exception thrown here surfaces where the task is
    // awaited, just like a failed request.
    std::string number = AccountInput::normalizedPhone(phone);
    co_await auth->requestPhoneCode(number);
    co_return number;
}

QCoro::Task<void> AppModel::verifySignInCode(AccountCodeDestination destination, std::string code) {
    QPointer<AppModel> self(this);
    std::shared_ptr<SupabaseAuthClient> auth = auth_;
    std::exception_ptr failure;
    try {
        std::optional<UserSession> session;
        if (destination.kind() == AccountCodeDestination::Case::phone)
            session = co_await auth->verifyPhoneCode(destination.value(), code);
        else
            session = co_await auth->verifyEmailCode(destination.value(), code);
        if (!self)
            co_return;
        co_await completeSignIn(std::move(*session));
    } catch (...) {
        failure = std::current_exception();
    }
    // Tested again because completeSignIn returns quietly when the model disappears during its own
    // waits.
    if (!self)
        co_return;
    if (failure)
        publishAccountFailure(failure);
    refreshAvailability();
}

// ---- Password, sign-up and reset ----

QCoro::Task<void> AppModel::signInWithPassword(std::string email, std::string password) {
    QPointer<AppModel> self(this);
    std::shared_ptr<SupabaseAuthClient> auth = auth_;
    std::exception_ptr failure;
    try {
        UserSession session = co_await auth->signIn(email, password);
        if (!self)
            co_return;
        co_await completeSignIn(std::move(session));
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    // Covers a rejected password as well as an account summary that could not be loaded after the
    // password was accepted.
    if (failure)
        publishAccountFailure(failure);
    refreshAvailability();
}

QCoro::Task<void> AppModel::signUp(std::string email, std::string password) {
    QPointer<AppModel> self(this);
    std::shared_ptr<SupabaseAuthClient> auth = auth_;
    std::exception_ptr failure;
    try {
        SupabaseAuthClient::SignUpOutcome outcome = co_await auth->signUp(email, password);
        if (!self)
            co_return;
        // Sign-up can succeed in two ways: with a session, which is completed like any other
        // sign-in, or without one, in which case the user is told to expect a confirmation e-mail.
        if (outcome.signedIn)
            co_await completeSignIn(std::move(*outcome.signedIn));
        else
            assign(Field::accountState, accountState_,
                   CustomerAccountState::awaitingEmail(accountNotices::confirmationSent));
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure)
        publishAccountFailure(failure);
    refreshAvailability();
}

QCoro::Task<void> AppModel::sendPasswordReset(std::string email) {
    QPointer<AppModel> self(this);
    std::shared_ptr<SupabaseAuthClient> auth = auth_;
    std::exception_ptr failure;
    try {
        co_await auth->requestPasswordReset(email);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    // A reset request yields no session, so success only moves the state to awaitingEmail and
    // completeSignIn is not involved.
    if (failure)
        publishAccountFailure(failure);
    else
        assign(Field::accountState, accountState_,
               CustomerAccountState::awaitingEmail(accountNotices::resetSent));
}

} // namespace tolvane
