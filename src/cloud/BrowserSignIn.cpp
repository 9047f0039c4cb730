#include "cloud/BrowserSignIn.h"

#include <functional>

#include "base/Log.h"
#include "base/async/Cancellation.h"
#include "base/async/Timeout.h"

namespace tolvane {

namespace {

const Logger& logger() {
    static const Logger log("account");
    return log;
}

} // namespace

BrowserSignIn::BrowserSignIn(std::shared_ptr<SupabaseAuthClient> auth,
                             std::shared_ptr<ExternalBrowser> browser, std::shared_ptr<SleepSource> sleeps)
    : auth_(std::move(auth)), browser_(std::move(browser)), sleeps_(std::move(sleeps)) {}

void BrowserSignIn::cancel() {
    if (waiting_)
        waiting_->reject(std::make_exception_ptr(CancellationError()));
    waiting_.reset();
    auth_->clearPendingVerifier();
}

namespace {

// Outside any coroutine frame: the body withTimeout runs, a wait for the callback.
std::function<QCoro::Task<QUrl>(std::stop_token)> waitFor(Resolution<QUrl> waiting) {
    return [waiting](std::stop_token token) { return waiting.value(std::move(token)); };
}

} // namespace

QCoro::Task<UserSession> BrowserSignIn::signIn(SocialSignInProvider provider, std::stop_token stop) {
    cancel();
    throwIfCancelled(stop);
    const QUrl address = auth_->socialSignInURL(provider);
    const std::string name = displayName(provider);
    const Capability capability = browser_->probe();
    if (!capability.available || !browser_->open(address)) {
        auth_->clearPendingVerifier();
        logger().error(
            name + " sign-in could not open the browser: " +
            (capability.available ? std::string("the desktop refused to open it") : capability.reason));
        throw AccountClientError(name + " sign-in could not open.");
    }
    Resolution<QUrl> waiting;
    waiting_ = waiting;
    const std::uint64_t attempt = ++attempt_;
    QUrl callback;
    std::exception_ptr failure;
    try {
        callback = co_await withTimeout<QUrl>(*sleeps_, callbackWait, waitFor(waiting), stop);
    } catch (const TimeoutError&) {
        failure = std::make_exception_ptr(AccountClientError(name + " sign-in did not complete."));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // Forget the verifier of this sign-in, never of one that replaced it.
        if (attempt_ == attempt) {
            waiting_.reset();
            auth_->clearPendingVerifier();
        }
        std::rethrow_exception(failure);
    }
    waiting_.reset();
    co_return co_await auth_->completeSocialSignIn(callback, stop);
}

QCoro::Task<std::optional<UserSession>> BrowserSignIn::handleCallback(QUrl callback) {
    // Only the address that carries the waiting sign-in's state is handed to it; any other is
    // judged on its own and leaves the waiting sign-in as it was.
    if (waiting_ && !waiting_->isResolved() && auth_->isBrowserSignInCallback(callback)) {
        waiting_->resolve(callback);
        co_return std::nullopt;
    }
    co_return co_await auth_->completeSocialSignIn(callback);
}

} // namespace tolvane
