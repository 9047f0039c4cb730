#include "cloud/BrowserSignIn.h"

#include <functional>

#include "base/Log.h"
#include "base/async/Cancellation.h"

namespace tolvane {

namespace {

const Logger& logger() {
    static const Logger log("account");
    return log;
}

} // namespace

BrowserSignIn::BrowserSignIn(std::shared_ptr<SupabaseAuthClient> auth, std::shared_ptr<ExternalBrowser> browser,
                             std::shared_ptr<SleepSource> sleeps)
    : auth_(std::move(auth)), browser_(std::move(browser)), sleeps_(std::move(sleeps)) {}

void BrowserSignIn::cancel() {
    if (waiting_)
        waiting_->reject(std::make_exception_ptr(CancellationError()));
    waiting_.reset();
    auth_->clearPendingVerifier();
}

namespace {

using StopCallback = std::stop_callback<std::function<void()>>;

// Built outside the coroutine frame (see HttpTransport): rejects the wait when `stop` fires.
std::unique_ptr<StopCallback> rejectOnStop(const std::stop_token& stop, Resolution<QUrl> waiting) {
    return std::make_unique<StopCallback>(
        stop, std::function<void()>([waiting] { waiting.reject(std::make_exception_ptr(CancellationError())); }));
}

} // namespace

QCoro::Task<void> BrowserSignIn::expire(std::shared_ptr<SleepSource> sleeps, std::stop_token token,
                                        Resolution<QUrl> waiting, std::string message) {
    try {
        co_await sleeps->sleepFor(callbackWait, token);
    } catch (...) {
        co_return; // the callback came, or the sign-in was cancelled
    }
    waiting.reject(std::make_exception_ptr(AccountClientError(std::move(message))));
}

QCoro::Task<UserSession> BrowserSignIn::signIn(SocialSignInProvider provider, std::stop_token stop) {
    cancel();
    throwIfCancelled(stop);
    const QUrl address = auth_->socialSignInURL(provider);
    const std::string name = displayName(provider);
    const Capability capability = browser_->probe();
    if (!capability.available || !browser_->open(address)) {
        auth_->clearPendingVerifier();
        logger().error(name + " sign-in could not open the browser: " +
                       (capability.available ? std::string("the desktop refused to open it") : capability.reason));
        throw AccountClientError(name + " sign-in could not open.");
    }
    Resolution<QUrl> waiting;
    waiting_ = waiting;
    const std::uint64_t attempt = ++attempt_;
    std::stop_source timer;
    expire(sleeps_, timer.get_token(), waiting, name + " sign-in did not complete.");
    QUrl callback;
    try {
        std::unique_ptr<StopCallback> onStop = rejectOnStop(stop, waiting);
        callback = co_await waiting.value();
    } catch (...) {
        timer.request_stop();
        // Forget the verifier of this sign-in, never of one that replaced it.
        if (attempt_ == attempt) {
            waiting_.reset();
            auth_->clearPendingVerifier();
        }
        throw;
    }
    timer.request_stop();
    waiting_.reset();
    co_return co_await auth_->completeSocialSignIn(callback, stop);
}

QCoro::Task<std::optional<UserSession>> BrowserSignIn::handleCallback(QUrl callback) {
    if (waiting_ && !waiting_->isResolved()) {
        waiting_->resolve(callback);
        co_return std::nullopt;
    }
    co_return co_await auth_->completeSocialSignIn(callback);
}

} // namespace tolvane
