/*
 * Talks to the Supabase auth endpoints and turns their replies into stored sessions. Most calls
 * build a JSON body and go through send, which uses post for the request and the error mapping and
 * then decodes the reply. Replies that carry tokens end in storeSignIn, which builds the session,
 * outdates running refreshes and saves it before the caller sees it. Beside this the client
 * remembers which email addresses may still receive a link and which browser sign-in is pending,
 * so that an incoming callback can be told from an unexpected one.
 */
#include "cloud/SupabaseAuthClient.h"

#include <QUrlQuery>

#include <openssl/crypto.h>

#include <algorithm>
#include <cmath>

#include "base/Text.h"
#include "cloud/AccountInput.h"
#include "cloud/AuthErrorMapping.h"
#include "cloud/ReplyDecoding.h"

namespace tolvane {

namespace {

QByteArray compact(const json::Value& body) {
    return QByteArray::fromStdString(json::dump(body));
}

} // namespace

SupabaseAuthClient::SupabaseAuthClient(Configuration configuration,
                                       std::shared_ptr<SessionStore> sessionStore,
                                       std::shared_ptr<HttpTransport> transport,
                                       std::shared_ptr<WallClockSource> clock)
    : configuration_(std::move(configuration)), sessionStore_(std::move(sessionStore)),
      transport_(std::move(transport)), clock_(std::move(clock)) {}

// The URL is tested before it is dereferenced. A key made only of spaces counts as missing.
bool SupabaseAuthClient::isConfigured() const {
    return configuration_.projectURL && HttpTransport::carriesSecretsSafely(*configuration_.projectURL) &&
           !text::trimmed(configuration_.anonKey).empty();
}

// The arguments are taken by value because they must outlive the await; path is still needed
// afterwards to map an error reply.
QCoro::Task<HttpResponse> SupabaseAuthClient::post(std::string path, json::Value body,
                                                   std::optional<QUrl> redirect, std::stop_token stop) {
    if (!isConfigured())
        throw AccountClientError(notConfiguredMessage);
    // The path may bring its own query, as "token?grant_type=password" does. It must stay
    // relative, since an absolute URL would replace the project's address when resolved and take
    // the key and the body to another host.
    const QUrl relative(QStringLiteral("auth/v1/") + QString::fromStdString(path), QUrl::StrictMode);
    if (!relative.isValid() || !relative.isRelative())
        throw AccountClientError("The account endpoint is invalid.");
    // Resolving replaces whatever follows the last slash of the project URL's path: "/base/" keeps
    // "base", while "/base" loses it.
    QUrl address = configuration_.projectURL->resolved(relative);
    if (redirect) {
        // Starting from the address's own query keeps the items the path brought. The redirect is
        // percent-encoded first, so an "&" or "#" inside it cannot end the value.
        QUrlQuery query(address);
        query.addQueryItem(QStringLiteral("redirect_to"), QString::fromUtf8(QUrl::toPercentEncoding(
                                                              redirect->toString(QUrl::FullyEncoded))));
        address.setQuery(query);
    }
    if (!address.isValid())
        throw AccountClientError("The account endpoint is invalid.");
    HttpRequest request;
    request.method = "POST";
    request.url = address;
    request.headers = {{"Content-Type", "application/json"},
                       {"apikey", QByteArray::fromStdString(configuration_.anonKey)}};
    request.body = compact(body);
    request.timeout = std::chrono::seconds(15);
    request.replyLimit = replyLimit;
    HttpResponse response = co_await transport_->send(std::move(request), stop);
    if (!response.isSuccess())
        throw AuthErrorMapping::accountError(response.body, &response, path, clock_->now());
    co_return response;
}

// For EmptyResponse an empty body is enough, but a body that is there must still be JSON; its
// content is dropped. For other types an empty body is decoded as an empty object.
template <class Reply>
QCoro::Task<Reply> SupabaseAuthClient::send(std::string path, json::Value body, std::optional<QUrl> redirect,
                                            std::stop_token stop) {
    HttpResponse response = co_await post(std::move(path), std::move(body), std::move(redirect), stop);
    if constexpr (std::is_same_v<Reply, EmptyResponse>) {
        if (!response.body.isEmpty())
            (void)parseReply(response.body);
        co_return EmptyResponse{};
    } else {
        co_return decodeReply<Reply>(response.body, json::brokerReplyOptions);
    }
}

// The expiry is counted from the local clock at the time the reply is handled, so the server's
// clock plays no part in it.
UserSession SupabaseAuthClient::sessionFrom(const std::string& access, const std::string& refresh,
                                            std::optional<double> lifetime, const AuthUser& user) const {
    using namespace std::chrono;
    // NaN has to go before the clamp, because its comparisons are all false and std::clamp would
    // hand it back unchanged. A missing or infinite lifetime becomes 3600 seconds too, while a
    // finite one such as -5 is raised to shortestLifetime.
    double seconds = lifetime && std::isfinite(*lifetime) ? *lifetime : 3600.0;
    seconds = std::clamp(seconds, double(shortestLifetime.count()),
                         double(duration_cast<std::chrono::seconds>(longestLifetime).count()));
    UserSession session;
    session.accessToken = access;
    session.refreshToken = refresh;
    session.expiresAt = clock_->now() + duration_cast<Date::duration>(duration<double>(seconds));
    session.userID = user.id;
    session.email = user.email;
    return session;
}

// If the save fails, the caller gets the exception and no session, and the generation stays
// raised.
QCoro::Task<UserSession> SupabaseAuthClient::storeSignIn(AuthResponse response) {
    UserSession session =
        sessionFrom(response.accessToken, response.refreshToken, response.expiresIn, response.user);
    // A new sign-in outdates any refresh still under way for the previous session.
    ++generation_;
    // Saves a copy, since the session is still needed for the return.
    co_await sessionStore_->save(session);
    co_return session;
}

// The address is the map's key and is stored as given, so it must already be trimmed and in lower
// case, the form the lookup uses. Asking again for the same address replaces its deadline.
void SupabaseAuthClient::expectEmailLink(const std::string& email) {
    expectedEmailLinks_[email] = clock_->now() + emailLinkWindow;
}

bool SupabaseAuthClient::isExpectedEmailLink(const std::optional<std::string>& email) const {
    if (!email)
        return false;
    auto it = expectedEmailLinks_.find(text::lowercased(text::trimmed(*email)));
    // The deadline itself no longer counts: a link that comes exactly at the stored time is not
    // expected.
    return it != expectedEmailLinks_.end() && clock_->now() < it->second;
}

// Expired entries may still be in the map, so each deadline is compared with the clock; a map that
// is not empty proves nothing.
bool SupabaseAuthClient::isAwaitingEmailLink() const {
    const Date now = clock_->now();
    for (const auto& [address, until] : expectedEmailLinks_)
        if (now < until)
            return true;
    return false;
}

// Needs both halves of the pending sign-in, the state and the verifier.
bool SupabaseAuthClient::carriesPendingState(const std::map<std::string, std::string>& parameters) const {
    if (!pendingSignInState_ || !pendingPKCEVerifier_)
        return false;
    const auto state = parameters.find("state");
    // The lengths must be equal before the compare, because CRYPTO_memcmp reads the same number of
    // bytes from both sides. It takes the same time wherever the first difference lies, which an
    // ordinary string compare would not.
    return state != parameters.end() && state->second.size() == pendingSignInState_->size() &&
           CRYPTO_memcmp(state->second.data(), pendingSignInState_->data(), state->second.size()) == 0;
}

bool SupabaseAuthClient::isBrowserSignInCallback(const QUrl& callback) const {
    // The length is checked before the callback is taken apart, so an oversized one is never
    // parsed.
    if (!pendingSignInState_ || static_cast<std::size_t>(callback.toEncoded().size()) > callbackLimit)
        return false;
    return carriesPendingState(callbackParameters(callback));
}

// The second half does not look at the callback: while any email link is awaited, every callback
// counts as expected here. Whether a link belongs to an awaited address is for
// isExpectedEmailLink.
bool SupabaseAuthClient::isExpectingCallback(const QUrl& callback) const {
    return isBrowserSignInCallback(callback) || isAwaitingEmailLink();
}

QCoro::Task<void> SupabaseAuthClient::requestEmailCode(std::string email, std::stop_token stop) {
    const std::string address = AccountInput::normalizedEmail(email);
    json::Value body = json::Value::object();
    body["email"] = address;
    body["create_user"] = true;
    co_await send<EmptyResponse>("otp", std::move(body), configuration_.callbackURL, stop);
    // Reached only when the server accepted the request; a failed send throws first and opens no
    // window.
    expectEmailLink(address);
}

QCoro::Task<void> SupabaseAuthClient::requestPhoneCode(std::string phone, std::stop_token stop) {
    const std::string number = AccountInput::normalizedPhone(phone);
    json::Value body = json::Value::object();
    body["phone"] = number;
    body["create_user"] = true;
    body["channel"] = "sms";
    // No redirect and no expected link, since a text message brings only a code to type in.
    co_await send<EmptyResponse>("otp", std::move(body), std::nullopt, stop);
}

QCoro::Task<UserSession> SupabaseAuthClient::signIn(std::string email, std::string password,
                                                    std::stop_token stop) {
    const std::string address = AccountInput::normalizedEmail(email);
    // Only an empty password is stopped here. The rules of passwordProblem are for new passwords
    // and are left to signUp.
    if (password.empty())
        throw AccountClientError("Enter your password.");
    json::Value body = json::Value::object();
    body["email"] = address;
    body["password"] = password;
    auto reply =
        co_await send<AuthResponse>("token?grant_type=password", std::move(body), std::nullopt, stop);
    co_return co_await storeSignIn(std::move(reply));
}

// Gives a session when the server signs the new account in at once, and an empty outcome when it
// sends no tokens.
QCoro::Task<SupabaseAuthClient::SignUpOutcome>
SupabaseAuthClient::signUp(std::string email, std::string password, std::stop_token stop) {
    const std::string address = AccountInput::normalizedEmail(email);
    if (auto problem = AccountInput::passwordProblem(password))
        throw AccountClientError(*problem);
    json::Value body = json::Value::object();
    body["email"] = address;
    body["password"] = password;
    auto reply = co_await send<SignUpResponse>("signup", std::move(body), configuration_.callbackURL, stop);
    // Opened before the reply is looked at, so it holds for both outcomes.
    expectEmailLink(address);
    // All three are needed to build a session; if one is missing, the sign-up counts as not signed
    // in yet and nothing is stored.
    if (reply.accessToken && reply.refreshToken && reply.user) {
        AuthResponse response{*reply.accessToken, *reply.refreshToken, reply.expiresIn.value_or(3600.0),
                              *reply.user};
        UserSession session = co_await storeSignIn(std::move(response));
        co_return SignUpOutcome{std::move(session)};
    }
    co_return SignUpOutcome{};
}

QCoro::Task<void> SupabaseAuthClient::requestPasswordReset(std::string email, std::stop_token stop) {
    const std::string address = AccountInput::normalizedEmail(email);
    json::Value body = json::Value::object();
    body["email"] = address;
    co_await send<EmptyResponse>("recover", std::move(body), std::nullopt, stop);
}

// Does not go through send, which only posts, so it repeats the configuration check and the error
// mapping itself.
QCoro::Task<AccountSignInCapabilities> SupabaseAuthClient::signInCapabilities(std::stop_token stop) {
    if (!isConfigured())
        throw AccountClientError(notConfiguredMessage);
    HttpRequest request;
    request.url = configuration_.projectURL->resolved(QUrl(QStringLiteral("auth/v1/settings")));
    request.headers = {{"apikey", QByteArray::fromStdString(configuration_.anonKey)}};
    request.timeout = std::chrono::seconds(12);
    request.replyLimit = replyLimit;
    HttpResponse response = co_await transport_->send(std::move(request), stop);
    if (!response.isSuccess())
        throw AuthErrorMapping::accountError(response.body, &response, "settings", clock_->now());
    // The false sends an empty body to the parser instead of reading it as an empty object, so
    // silence is not taken for settings.
    const auto settings = decodeReply<AuthSettings>(response.body, json::brokerReplyOptions, false);
    // A provider the server does not list takes the fallback, and only email is presumed on. A
    // reply listing just google as true gives google and email, without apple and phone.
    auto flag = [&](const char* name, bool fallback) {
        auto it = settings.external.find(name);
        return it == settings.external.end() ? fallback : it->second;
    };
    co_return AccountSignInCapabilities{flag("apple", false), flag("google", false), flag("email", true),
                                        flag("phone", false)};
}

QCoro::Task<UserSession> SupabaseAuthClient::verifyEmailCode(std::string email, std::string code,
                                                             std::stop_token stop) {
    // Trimmed and put in lower case only, without the checks of normalizedEmail.
    const std::string address = text::lowercased(text::trimmed(email));
    auto digits = AccountInput::oneTimeCode(code);
    if (!digits)
        throw AccountClientError("Enter the sign-in code from your email.");
    json::Value body = json::Value::object();
    body["email"] = address;
    body["token"] = *digits;
    body["type"] = "email";
    auto reply = co_await send<AuthResponse>("verify", std::move(body), std::nullopt, stop);
    co_return co_await storeSignIn(std::move(reply));
}

QCoro::Task<UserSession> SupabaseAuthClient::verifyPhoneCode(std::string phone, std::string code,
                                                             std::stop_token stop) {
    // The same normalizing as in requestPhoneCode, so the code is checked against the number it
    // was sent to even if the user types the number differently.
    const std::string number = AccountInput::normalizedPhone(phone);
    auto digits = AccountInput::oneTimeCode(code);
    if (!digits)
        throw AccountClientError("Enter the sign-in code from your text message.");
    json::Value body = json::Value::object();
    body["phone"] = number;
    body["token"] = *digits;
    body["type"] = "sms";
    auto reply = co_await send<AuthResponse>("verify", std::move(body), std::nullopt, stop);
    co_return co_await storeSignIn(std::move(reply));
}

// Asks with the token it is given, not with the stored session, and saves nothing, so a token can
// be tried before it is kept.
QCoro::Task<AuthUser> SupabaseAuthClient::currentUser(std::string accessToken, std::stop_token stop) {
    if (!isConfigured())
        throw AccountClientError(notConfiguredMessage);
    HttpRequest request;
    request.url = configuration_.projectURL->resolved(QUrl(QStringLiteral("auth/v1/user")));
    request.headers = {{"apikey", QByteArray::fromStdString(configuration_.anonKey)},
                       {"Authorization", "Bearer " + QByteArray::fromStdString(accessToken)}};
    request.timeout = std::chrono::seconds(15);
    request.replyLimit = replyLimit;
    HttpResponse response = co_await transport_->send(std::move(request), stop);
    if (!response.isSuccess())
        throw AuthErrorMapping::accountError(response.body, &response, "user", clock_->now());
    co_return decodeReply<AuthUser>(response.body, json::brokerReplyOptions, false);
}

} // namespace tolvane

namespace tolvane {
// The body of send is in this source file, so a caller in another one can link to
// send<AuthResponse> only through this explicit instantiation. Another reply type used elsewhere
// needs its own line here.
template QCoro::Task<AuthResponse>
    SupabaseAuthClient::send<AuthResponse>(std::string, json::Value, std::optional<QUrl>, std::stop_token);
} // namespace tolvane
