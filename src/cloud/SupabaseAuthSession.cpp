// The session's life (validity, refresh, sign-out) and browser sign-in with PKCE.
#include "cloud/SupabaseAuthClient.h"

#include <QUrlQuery>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <charconv>
#include <cmath>

#include "base/Text.h"
#include "base/async/Cancellation.h"
#include "cloud/AuthErrorMapping.h"

namespace tolvane {

namespace {

std::string base64Url(const unsigned char* bytes, std::size_t size) {
    const QByteArray raw(reinterpret_cast<const char*>(bytes), static_cast<qsizetype>(size));
    return raw.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals).toStdString();
}

// The whole text a decimal number, no surrounding white space.
std::optional<double> decimalLifetime(const std::string& text) {
    if (text.empty() || text.front() == ' ' || text.front() == '+')
        return std::nullopt;
    double value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// A service's error report is shown, but only as one plain line of reasonable length.
std::string reportedError(const std::string& value) {
    std::string line;
    for (char c : text::repairedUtf8(value))
        line += static_cast<unsigned char>(c) < 0x20 || c == 0x7f ? ' ' : c;
    return text::truncatedToGraphemeCount(text::trimmed(line), 300);
}

} // namespace

std::string SupabaseAuthClient::makePKCEVerifier() {
    std::array<unsigned char, 32> bytes{};
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1)
        throw AccountClientError("Secure sign-in could not start because random data was unavailable.");
    return base64Url(bytes.data(), bytes.size());
}

std::string SupabaseAuthClient::pkceChallenge(const std::string& verifier) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    if (EVP_Digest(verifier.data(), verifier.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1)
        throw AccountClientError("Secure sign-in could not start because random data was unavailable.");
    return base64Url(digest.data(), length);
}

QUrl SupabaseAuthClient::socialSignInURL(SocialSignInProvider provider) {
    if (!isConfigured())
        throw AccountClientError(notConfiguredMessage);
    if (!configuration_.callbackURL)
        throw AccountClientError("Tolvane's sign-in callback is not configured.");
    QUrl address = configuration_.projectURL->resolved(QUrl(QStringLiteral("auth/v1/authorize")));
    const std::string verifier = makePKCEVerifier();
    // The service keeps the redirect address's query and adds the code to it, so the state
    // comes back beside the code; a page that opens our scheme cannot know it.
    const std::string state = makePKCEVerifier();
    QUrl redirect = *configuration_.callbackURL;
    QUrlQuery redirectQuery(redirect);
    redirectQuery.removeAllQueryItems(QStringLiteral("state"));
    redirectQuery.addQueryItem(QStringLiteral("state"), QString::fromStdString(state));
    redirect.setQuery(redirectQuery);
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("provider"), QString::fromStdString(rawString(provider)));
    query.addQueryItem(QStringLiteral("redirect_to"),
                       QString::fromUtf8(QUrl::toPercentEncoding(redirect.toString(QUrl::FullyEncoded))));
    query.addQueryItem(QStringLiteral("code_challenge"), QString::fromStdString(pkceChallenge(verifier)));
    query.addQueryItem(QStringLiteral("code_challenge_method"), QStringLiteral("s256"));
    address.setQuery(query);
    if (!address.isValid())
        throw AccountClientError("The " + displayName(provider) + " sign-in address is invalid.");
    pendingPKCEVerifier_ = verifier;
    pendingSignInState_ = state;
    return address;
}

std::map<std::string, std::string> SupabaseAuthClient::callbackParameters(const QUrl& callback) {
    std::map<std::string, std::string> parameters;
    auto read = [&](const QString& encoded) {
        for (const QString& item : encoded.split(QLatin1Char('&'), Qt::SkipEmptyParts)) {
            const auto equals = item.indexOf(QLatin1Char('='));
            if (equals < 0)
                continue;
            const QString name = QUrl::fromPercentEncoding(item.left(equals).toUtf8());
            const QString value = QUrl::fromPercentEncoding(item.mid(equals + 1).toUtf8());
            parameters[name.toStdString()] = value.toStdString();
        }
    };
    if (callback.hasQuery())
        read(callback.query(QUrl::FullyEncoded));
    if (callback.hasFragment())
        read(callback.fragment(QUrl::FullyEncoded));
    return parameters;
}

QCoro::Task<UserSession> SupabaseAuthClient::completeSocialSignIn(QUrl callback, std::stop_token stop) {
    if (static_cast<std::size_t>(callback.toEncoded().size()) > callbackLimit)
        throw AccountClientError(incompleteCallbackMessage);
    if (callback.scheme().toLower() != QStringLiteral("wendral") ||
        callback.host().toLower() != QStringLiteral("auth") ||
        callback.path(QUrl::FullyEncoded) != QStringLiteral("/callback"))
        throw AccountClientError("That sign-in link was not intended for Tolvane.");
    const auto parameters = callbackParameters(callback);
    if (parameters.empty())
        throw AccountClientError(incompleteCallbackMessage);
    auto value = [&](const char* name) -> std::optional<std::string> {
        auto it = parameters.find(name);
        return it == parameters.end() ? std::nullopt : std::optional<std::string>(it->second);
    };
    // Only a callback carrying the state of the browser sign-in in progress answers it; any
    // other address of our scheme may come from a page the user has open.
    const bool answersSignIn = carriesPendingState(parameters);
    const auto reported = value("error_description") ? value("error_description") : value("error");
    if (reported && !reported->empty()) {
        if (answersSignIn) {
            clearPendingVerifier();
            throw AccountClientError(reportedError(*reported));
        }
        // The service's word on an e-mail link this run asked for (expired, already used) is
        // shown; a report naming no sign-in of ours ends nothing and says nothing of its own.
        if (!value("state") && isAwaitingEmailLink())
            throw AccountClientError(reportedError(*reported));
        throw AccountClientError(incompleteCallbackMessage);
    }
    if (auto code = value("code"); code && !code->empty()) {
        if (!pendingPKCEVerifier_ || pendingPKCEVerifier_->empty())
            throw AccountClientError(expiredVerifierMessage);
        // Someone else's code would sign the user into someone else's account, and spending
        // our verifier on it would end the user's own sign-in.
        if (!answersSignIn)
            throw AccountClientError(incompleteCallbackMessage);
        const std::string verifier = *pendingPKCEVerifier_;
        clearPendingVerifier();
        json::Value body = json::Value::object();
        body["auth_code"] = *code;
        body["code_verifier"] = verifier;
        auto reply =
            co_await send<AuthResponse>("token?grant_type=pkce", std::move(body), std::nullopt, stop);
        co_return co_await storeSignIn(std::move(reply));
    }
    const auto access = value("access_token");
    const auto refreshToken = value("refresh_token");
    if (access && !access->empty() && refreshToken && !refreshToken->empty()) {
        // Tokens in an address can come from any page that opens our scheme, and a browser
        // sign-in never delivers them (it ends with a code). They count only as the link of an
        // e-mail this run asked for, to the same address.
        if (!isAwaitingEmailLink())
            throw AccountClientError(incompleteCallbackMessage);
        const AuthUser user = co_await currentUser(*access, stop);
        if (!isExpectedEmailLink(user.email))
            throw AccountClientError(incompleteCallbackMessage);
        const auto lifetime = value("expires_in") ? decimalLifetime(*value("expires_in")) : std::nullopt;
        UserSession session = sessionFrom(*access, *refreshToken, lifetime.value_or(3600.0), user);
        ++generation_;
        co_await sessionStore_->save(session);
        expectedEmailLinks_.erase(text::lowercased(text::trimmed(*user.email)));
        co_return session;
    }
    throw AccountClientError(incompleteCallbackMessage);
}

QCoro::Task<std::optional<UserSession>> SupabaseAuthClient::validSession(std::stop_token stop) {
    throwIfCancelled(stop);
    auto session = co_await sessionStore_->load();
    if (!session)
        co_return std::nullopt;
    if (session->expiresAt - clock_->now() > reuseMargin)
        co_return session;
    if (!refreshInFlight_) {
        Resolution<std::optional<UserSession>> outcome;
        refreshInFlight_ = outcome;
        refresh(shared_from_this(), std::move(*session), outcome);
    }
    Resolution<std::optional<UserSession>> shared = *refreshInFlight_;
    // A caller that gives up stops only its own wait; the refresh goes on for the others.
    co_return co_await shared.value(stop);
}

QCoro::Task<void> SupabaseAuthClient::refresh(std::shared_ptr<SupabaseAuthClient> self, UserSession stale,
                                              Resolution<std::optional<UserSession>> outcome) {
    const std::uint64_t generation = self->generation_;
    try {
        // Its own deadline only: one caller giving up must not fail the others waiting.
        json::Value body = json::Value::object();
        body["refresh_token"] = stale.refreshToken;
        auto reply = co_await self->send<AuthResponse>("token?grant_type=refresh_token", std::move(body),
                                                       std::nullopt, {});
        if (self->generation_ == generation) {
            UserSession fresh =
                self->sessionFrom(reply.accessToken, reply.refreshToken, reply.expiresIn, reply.user);
            co_await self->sessionStore_->save(fresh);
        }
        // Signed out or signed in anew meanwhile: whatever is stored now is the answer.
        self->refreshInFlight_.reset();
        outcome.resolve(co_await self->sessionStore_->load());
    } catch (...) {
        self->refreshInFlight_.reset();
        outcome.reject(std::current_exception());
    }
}

QCoro::Task<SupabaseAuthClient::SignOutOutcome> SupabaseAuthClient::signOut() {
    ++generation_;
    clearPendingVerifier();
    expectedEmailLinks_.clear();
    std::optional<UserSession> session;
    try {
        session = co_await sessionStore_->load();
    } catch (const std::exception&) {
        session.reset();
    }
    if (session && configuration_.projectURL) {
        HttpRequest request;
        request.method = "POST";
        request.url = configuration_.projectURL->resolved(QUrl(QStringLiteral("auth/v1/logout")));
        request.headers = {{"apikey", QByteArray::fromStdString(configuration_.anonKey)},
                           {"Authorization", "Bearer " + QByteArray::fromStdString(session->accessToken)}};
        request.timeout = std::chrono::seconds(12);
        request.replyLimit = HttpTransport::errorBodyLimit;
        // Only where a token may travel; the service's session then simply expires.
        if (HttpTransport::carriesSecretsSafely(request.url)) {
            try {
                co_await transport_->send(std::move(request));
            } catch (const std::exception&) {
                // Signing out here does not depend on the service hearing of it.
            }
        }
    }
    SignOutOutcome outcome;
    try {
        co_await sessionStore_->clear();
    } catch (const std::exception& error) {
        outcome.undeletedItemMessage =
            "You are signed out, but the saved session could not be removed from the keyring (" +
            userMessageOf(error) +
            "). Tolvane will sign in with it again at the next start unless it can be removed.";
    }
    sessionStore_->forgetInMemory();
    co_return outcome;
}

QCoro::Task<void> SupabaseAuthClient::clearSession() {
    ++generation_;
    try {
        co_await sessionStore_->clear();
    } catch (...) {
        sessionStore_->forgetInMemory();
        throw;
    }
}

} // namespace tolvane
