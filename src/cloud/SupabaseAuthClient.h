#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <variant>

#include <QUrl>

#include <qcoro/qcorotask.h>

#include "base/Clock.h"
#include "base/Json.h"
#include "base/async/Resolution.h"
#include "cloud/AccountTypes.h"
#include "cloud/AuthRecords.h"
#include "cloud/HttpTransport.h"
#include "cloud/SessionStore.h"

namespace tolvane {

// The client of the hosted authentication service: codes by e-mail and text message,
// passwords, sign-up, password reset, browser sign-in with PKCE, and the session's life.
// Lives on the main thread and is shared (create it with std::make_shared): a session refresh
// runs detached and may outlive the call that started it.
class SupabaseAuthClient : public std::enable_shared_from_this<SupabaseAuthClient> {
public:
    struct Configuration {
        // The origin of the effective broker URL; tokens go only to https or to this machine.
        std::optional<QUrl> projectURL;
        std::string anonKey;
        std::optional<QUrl> callbackURL = QUrl(QStringLiteral("wendral://auth/callback"));
    };

    struct SignUpOutcome {
        std::optional<UserSession> signedIn; // none: a confirmation e-mail was sent
    };

    struct SignOutOutcome {
        // Set when the session item could not be deleted: signed out in this run, but the
        // item would sign the user in again at the next start.
        std::optional<std::string> undeletedItemMessage;
    };

    static constexpr auto reuseMargin = std::chrono::seconds(120);
    static constexpr auto shortestLifetime = std::chrono::seconds(60);
    static constexpr auto longestLifetime = std::chrono::hours(24 * 365);
    static constexpr auto emailLinkWindow = std::chrono::hours(24);
    // A callback address longer than this is not one the service sends.
    static constexpr std::size_t callbackLimit = std::size_t{8} * 1024;
    static constexpr std::int64_t replyLimit = 1 << 20;

    static constexpr const char* notConfiguredMessage = "Tolvane accounts are not configured in this build.";
    static constexpr const char* incompleteCallbackMessage =
        "That sign-in response is incomplete or has expired. Start sign-in again and retry.";
    static constexpr const char* expiredVerifierMessage =
        "That secure sign-in session expired. Start sign-in again and retry.";

    SupabaseAuthClient(Configuration configuration, std::shared_ptr<SessionStore> sessionStore,
                       std::shared_ptr<HttpTransport> transport,
                       std::shared_ptr<WallClockSource> clock = WallClockSource::system());

    bool isConfigured() const;
    const Configuration& configuration() const { return configuration_; }
    const std::shared_ptr<SessionStore>& sessionStore() const { return sessionStore_; }

    QCoro::Task<void> requestEmailCode(std::string email, std::stop_token stop = {});
    QCoro::Task<void> requestPhoneCode(std::string phone, std::stop_token stop = {});
    QCoro::Task<UserSession> signIn(std::string email, std::string password, std::stop_token stop = {});
    QCoro::Task<SignUpOutcome> signUp(std::string email, std::string password, std::stop_token stop = {});
    QCoro::Task<void> requestPasswordReset(std::string email, std::stop_token stop = {});
    QCoro::Task<AccountSignInCapabilities> signInCapabilities(std::stop_token stop = {});
    QCoro::Task<UserSession> verifyEmailCode(std::string email, std::string code, std::stop_token stop = {});
    QCoro::Task<UserSession> verifyPhoneCode(std::string phone, std::string code, std::stop_token stop = {});

    // Browser sign-in: the authorisation address (and a new pending verifier), and the end
    // of the flow from the callback address.
    QUrl socialSignInURL(SocialSignInProvider provider);
    QCoro::Task<UserSession> completeSocialSignIn(QUrl callback, std::stop_token stop = {});
    // Ends the browser sign-in in progress, so its code can no longer be exchanged.
    void clearPendingVerifier() {
        pendingPKCEVerifier_.reset();
        pendingSignInState_.reset();
    }
    // Whether `callback` comes back from the browser sign-in in progress: it carries the state
    // that sign-in sent out. Nothing else can end or complete that sign-in.
    bool isBrowserSignInCallback(const QUrl& callback) const;
    // Whether `callback` can be one of ours now: it comes back from the browser sign-in in
    // progress, or this run asked for an e-mail link (a code or a sign-up confirmation) that
    // has not expired.
    bool isExpectingCallback(const QUrl& callback) const;

    static std::string makePKCEVerifier();
    static std::string pkceChallenge(const std::string& verifier);
    // Query items, then fragment items (a later name wins); items without "=" are dropped.
    static std::map<std::string, std::string> callbackParameters(const QUrl& callback);

    // The stored session while it has more than 120 s left, else a refreshed one; none when
    // nobody is signed in. One refresh at a time, shared by every caller that needs it.
    QCoro::Task<std::optional<UserSession>> validSession(std::stop_token stop = {});
    // Always signs out in this run; never fails.
    QCoro::Task<SignOutOutcome> signOut();
    // Forgets the session without telling the service (after the account was deleted).
    QCoro::Task<void> clearSession();

    QCoro::Task<AuthUser> currentUser(std::string accessToken, std::stop_token stop = {});

private:
    QCoro::Task<HttpResponse> post(std::string path, json::Value body, std::optional<QUrl> redirect,
                                   std::stop_token stop);
    template <class Reply>
    QCoro::Task<Reply> send(std::string path, json::Value body, std::optional<QUrl> redirect,
                            std::stop_token stop);
    QCoro::Task<UserSession> storeSignIn(AuthResponse response);
    UserSession sessionFrom(const std::string& access, const std::string& refresh,
                            std::optional<double> lifetime, const AuthUser& user) const;
    void expectEmailLink(const std::string& email);
    bool isExpectedEmailLink(const std::optional<std::string>& email) const;
    bool isAwaitingEmailLink() const;
    bool carriesPendingState(const std::map<std::string, std::string>& parameters) const;
    static QCoro::Task<void> refresh(std::shared_ptr<SupabaseAuthClient> self, UserSession stale,
                                     Resolution<std::optional<UserSession>> outcome);

    Configuration configuration_;
    std::shared_ptr<SessionStore> sessionStore_;
    std::shared_ptr<HttpTransport> transport_;
    std::shared_ptr<WallClockSource> clock_;
    std::optional<std::string> pendingPKCEVerifier_;
    // Sent out inside the redirect address with each browser sign-in and given back beside its
    // code: the one proof that a callback answers this sign-in and not a page opening our scheme.
    std::optional<std::string> pendingSignInState_;
    // Addresses this run sent a sign-in link or a confirmation to, until when their link counts.
    std::map<std::string, Date> expectedEmailLinks_;
    // Moves on every sign-in and sign-out; a refresh that started before it stores nothing.
    std::uint64_t generation_ = 0;
    std::optional<Resolution<std::optional<UserSession>>> refreshInFlight_;
};

} // namespace tolvane
