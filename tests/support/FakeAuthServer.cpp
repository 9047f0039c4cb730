/*
 * Plays a hosted sign-in service out of in-memory maps. respond() picks the endpoint by its path
 * and leaves token requests to token(); the browser's opening request goes to authorize(), which
 * hands out the code that token() later redeems. Successful sign-ins end in session(), where
 * issueTokens() records a new access and refresh token under the account's e-mail, the key that
 * joins the maps. An access token lives until logout and a refresh token until its first use; the
 * lifetime reported to the client ends neither.
 */
#include "support/FakeAuthServer.h"

#include <QCryptographicHash>
#include <QUrlQuery>

#include <nlohmann/json.hpp>

namespace tolvane::testing {

namespace {

using Json = nlohmann::json;

// The member that holds the text differs between endpoints, so the caller names it: "message",
// "msg" or "error_description". The inner braces make the pair one member of a JSON object.
FakeReply error(int status, const char* key, const std::string& message) {
    return FakeReply::json(status, QByteArray::fromStdString(Json{{key, message}}.dump()));
}

// The 32 bytes of a SHA-256 digest become 43 base64url characters once the padding is dropped.
// PKCE clients send their challenge in this form, so keeping the padding here would make the
// comparison in token() fail.
std::string s256(const std::string& verifier) {
    return QCryptographicHash::hash(QByteArray::fromStdString(verifier), QCryptographicHash::Sha256)
        .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)
        .toStdString();
}

} // namespace

// Adding an e-mail a second time replaces the account, its id included. The returned reference
// points into the map and survives later insertions. An empty password marks an account that the
// password grant refuses.
FakeAuthServer::Account& FakeAuthServer::addAccount(std::string email, std::string password) {
    Account account;
    account.email = email;
    account.password = std::move(password);
    return accounts_[email] = account;
}

std::optional<std::string> FakeAuthServer::lastCode(const std::string& destination) const {
    auto it = codes_.find(destination);
    return it == codes_.end() ? std::nullopt : std::optional<std::string>(it->second);
}

std::optional<FakeAuthServer::Account> FakeAuthServer::accountForAccessToken(const std::string& token) const {
    auto it = access_.find(token);
    if (it == access_.end())
        return std::nullopt;
    // Tokens hold the e-mail and not the account, so a replaced account is found under its new id
    // by tokens issued earlier. The caller gets a copy.
    auto account = accounts_.find(it->second);
    return account == accounts_.end() ? std::nullopt : std::optional<Account>(account->second);
}

std::pair<std::string, std::string> FakeAuthServer::issueTokens(const std::string& email) {
    // A token must have an owner to be looked up later, so an unknown e-mail gets an account
    // without a password.
    if (!accounts_.count(email))
        addAccount(email, "");
    // The one-time codes draw on the same counter, so the numbers in successive tokens may have
    // gaps.
    ++counter_;
    const std::string access = "access-" + std::to_string(counter_) + "-" + Uuid::random().toString();
    const std::string refresh = "refresh-" + std::to_string(counter_) + "-" + Uuid::random().toString();
    access_[access] = email;
    liveRefresh_.insert(refresh);
    refreshOwner_[refresh] = email;
    return {access, refresh};
}

FakeReply FakeAuthServer::session(const std::string& email) {
    auto [access, refresh] = issueTokens(email);
    // issueTokens() has made sure that the account exists, so the index operator finds it here and
    // doesn't insert an empty one.
    const Account& account = accounts_[email];
    Json reply{{"access_token", access},
               {"refresh_token", refresh},
               {"expires_in", expiresIn},
               {"token_type", "bearer"},
               {"user", {{"id", account.id.toString()}, {"email", account.email}}}};
    return FakeReply::json(200, QByteArray::fromStdString(reply.dump()));
}

FakeReply FakeAuthServer::respond(const RecordedRequest& request) {
    const QString path = request.path;
    // This has to come before the key check: a browser opening the page sends no "apikey" header.
    if (path == QStringLiteral("/auth/v1/authorize"))
        return authorize(request);
    if (request.header("apikey").value_or("").toStdString() != anonKey)
        return error(401, "message", "Invalid API key");
    Json body = Json::object();
    if (!request.body.isEmpty()) {
        // With exceptions turned off, malformed text gives a discarded value, which becomes a 400
        // reply instead of an exception in the server.
        body = Json::parse(request.body.toStdString(), nullptr, false);
        if (body.is_discarded())
            return error(400, "msg", "Could not parse request body as JSON");
    }
    // A missing member and one that isn't a string both read as empty text, so the endpoints below
    // need no type checks.
    auto text = [&](const char* key) {
        return body.contains(key) && body[key].is_string() ? body[key].get<std::string>() : std::string();
    };

    if (path == QStringLiteral("/auth/v1/settings") && request.method == "GET")
        return FakeReply::json(
            200, QByteArray::fromStdString(Json{{"external", external}, {"disable_signup", false}}.dump()));
    if (path == QStringLiteral("/auth/v1/otp")) {
        const std::string destination = body.contains("email") ? text("email") : text("phone");
        // The remainder lies between 0 and 899999, so the code has six digits. With the counter at
        // 1 it is 107919, at 2 it is 115838. A new request for the same destination replaces the
        // code before it.
        codes_[destination] = std::to_string(100000 + (++counter_ * 7919) % 900000);
        return FakeReply::json(200, "{}");
    }
    if (path == QStringLiteral("/auth/v1/verify")) {
        const std::string destination = body.contains("email") ? text("email") : text("phone");
        auto it = codes_.find(destination);
        if (it == codes_.end() || it->second != text("token"))
            return error(403, "msg", "Token has expired or is invalid");
        // A code works once. A wrong guess returns above and leaves it in place for another try.
        codes_.erase(it);
        // The first verified code also creates the account, filed under whatever the code was sent
        // to, be it an e-mail or a phone number.
        if (!accounts_.count(destination))
            addAccount(destination, "");
        return session(destination);
    }
    if (path == QStringLiteral("/auth/v1/signup")) {
        const std::string email = text("email");
        if (accounts_.count(email))
            return error(400, "msg", "User already registered");
        // The account is stored in both modes; without autoConfirm the reply just carries no
        // tokens.
        Account& account = addAccount(email, text("password"));
        if (autoConfirm)
            return session(email);
        return FakeReply::json(
            200, QByteArray::fromStdString(Json{{"id", account.id.toString()}, {"email", email}}.dump()));
    }
    if (path == QStringLiteral("/auth/v1/recover"))
        return FakeReply::json(200, "{}");
    if (path == QStringLiteral("/auth/v1/token"))
        return token(request);
    if (path == QStringLiteral("/auth/v1/user")) {
        const std::string bearer = request.header("Authorization").value_or("").toStdString();
        auto account = bearer.starts_with("Bearer ") ? accountForAccessToken(bearer.substr(7)) : std::nullopt;
        if (!account)
            return error(401, "msg", "invalid JWT: unable to parse or verify signature");
        return FakeReply::json(200,
                               QByteArray::fromStdString(
                                   Json{{"id", account->id.toString()}, {"email", account->email}}.dump()));
    }
    if (path == QStringLiteral("/auth/v1/logout")) {
        // Logouts are counted even when the bearer token is missing or unknown.
        ++logouts_;
        const std::string bearer = request.header("Authorization").value_or("").toStdString();
        // Just the presented access token ends, after the seven characters of "Bearer " are cut
        // off. Other sessions of the account go on.
        if (bearer.starts_with("Bearer "))
            access_.erase(bearer.substr(7));
        FakeReply reply;
        reply.status = 204;
        return reply;
    }
    return error(404, "msg", "Not found");
}

FakeReply FakeAuthServer::token(const RecordedRequest& request) {
    const std::string grant = request.query.queryItemValue(QStringLiteral("grant_type")).toStdString();
    Json body = Json::parse(request.body.toStdString(), nullptr, false);
    auto text = [&](const char* key) {
        return body.is_object() && body.contains(key) && body[key].is_string() ? body[key].get<std::string>()
                                                                               : std::string();
    };
    if (grant == "password") {
        auto it = accounts_.find(text("email"));
        // The test for an empty stored password keeps accounts made by a code or a provider from
        // matching a request that has no password.
        if (it == accounts_.end() || it->second.password != text("password") || it->second.password.empty())
            return error(400, "error_description", "Invalid login credentials");
        return session(it->first);
    }
    if (grant == "refresh_token") {
        // Refused attempts count too, so a test can see a client that retries with a spent token.
        ++refreshes_;
        const std::string refresh = text("refresh_token");
        if (!liveRefresh_.count(refresh))
            return error(400, "error_description", "Invalid Refresh Token: Already Used");
        // Spending the token before session() issues the next pair is what makes rotation strict:
        // a second use of it gets the 400 above, as does a token that was never issued.
        liveRefresh_.erase(refresh);
        return session(refreshOwner_[refresh]);
    }
    if (grant == "pkce") {
        auto it = grants_.find(text("auth_code"));
        if (it == grants_.end() || s256(text("code_verifier")) != it->second.challenge)
            return error(400, "error_description", "invalid flow state, no valid flow state found");
        // The e-mail is copied because erasing the grant destroys the string it refers to. A wrong
        // verifier returns earlier and leaves the grant in place.
        const std::string email = it->second.email;
        grants_.erase(it);
        return session(email);
    }
    return error(400, "msg", "Unsupported grant type");
}

// The browser's part: after the provider's pages, the service sends the browser to the
// callback with a code bound to the challenge it was given.
FakeReply FakeAuthServer::authorize(const RecordedRequest& request) {
    const auto query = request.query;
    // The redirect address is itself percent-encoded inside the query, so it is decoded fully
    // before it is parsed as a URL.
    const QString redirect = query.queryItemValue(QStringLiteral("redirect_to"), QUrl::FullyDecoded);
    const std::string challenge = query.queryItemValue(QStringLiteral("code_challenge")).toStdString();
    // The method is compared exactly, in lower case: "S256" or "plain" is refused.
    if (redirect.isEmpty() || challenge.empty() ||
        query.queryItemValue(QStringLiteral("code_challenge_method")) != QStringLiteral("s256"))
        return error(400, "msg", "Bad authorize request");
    // The address is built from the provider's name, so two sign-ins through "google" reach the
    // same account.
    const std::string email =
        query.queryItemValue(QStringLiteral("provider")).toStdString() + "-user@example.org";
    if (!accounts_.count(email))
        addAccount(email, "");
    const std::string code = "code-" + Uuid::random().toString();
    // The grant keeps the challenge so that token() can demand the matching verifier from whoever
    // brings the code.
    grants_[code] = {challenge, email};
    // The service keeps the redirect address's own query and adds the code to it.
    QUrl location(redirect);
    QUrlQuery back(location);
    back.addQueryItem(QStringLiteral("code"), QString::fromStdString(code));
    location.setQuery(back);
    return FakeReply::redirect(302, location.toEncoded());
}

} // namespace tolvane::testing
