#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <stop_token>

#include <QUrl>

#include <qcoro/qcorotask.h>

#include "base/async/Resolution.h"
#include "base/async/Sleep.h"
#include "cloud/SupabaseAuthClient.h"
#include "platform/ExternalBrowser.h"

namespace tolvane {

// Sign-in with Apple or Google in the user's own browser. The authorisation address opens in
// the browser; the service sends the browser back to wendral://auth/callback, which the desktop
// hands to this program (its scheme handler and single-instance socket call handleCallback).
// Lives on the main thread; one sign-in waits at a time.
class BrowserSignIn {
public:
    static constexpr auto callbackWait = std::chrono::minutes(10);

    BrowserSignIn(std::shared_ptr<SupabaseAuthClient> auth, std::shared_ptr<ExternalBrowser> browser,
                  std::shared_ptr<SleepSource> sleeps = SleepSource::system());

    // Opens the browser and waits for the callback at most ten minutes. Fails with
    // "Apple sign-in could not open." and the like, "… sign-in did not complete." after the wait,
    // CancellationError after cancel() or a stop. A new sign-in cancels the one waiting.
    QCoro::Task<UserSession> signIn(SocialSignInProvider provider, std::stop_token stop = {});
    // Ends the waiting sign-in; its verifier is forgotten.
    void cancel();
    // A callback address from the desktop: one that carries the waiting sign-in's state goes
    // to it (answering none); any other completes an e-mail link on its own, or fails.
    QCoro::Task<std::optional<UserSession>> handleCallback(QUrl callback);

private:
    std::shared_ptr<SupabaseAuthClient> auth_;
    std::shared_ptr<ExternalBrowser> browser_;
    std::shared_ptr<SleepSource> sleeps_;
    std::optional<Resolution<QUrl>> waiting_;
    std::uint64_t attempt_ = 0;
};

} // namespace tolvane
