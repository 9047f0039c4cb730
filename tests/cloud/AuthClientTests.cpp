/*
 * Runs the account client against a fake auth service, with a clock moved by hand and a fake
 * secret store, and checks what is sent, saved and reported. The service records requests in
 * auth.requests and answers from auth.scripted when a reply is queued there; secrets takes queued
 * failures in the same way. These queues and the recorded list carry over within a test, so the
 * order of calls decides which reply or status a call meets. A session passes from sign-in to the
 * session store, and validSession hands it out or refreshes it as the clock moves.
 */
#include "CloudFixture.h"

#include "base/Log.h"
#include "base/Text.h"

namespace tolvane {
namespace {

using namespace testing;

class Auth : public CloudFixture {
protected:
    // Parses the body so that tests compare JSON values and not the exact text.
    json::Value bodyOf(const RecordedRequest& request) { return json::parse(request.body.toStdString()); }
};

TEST_F(Auth, EveryRequestHasItsPathBodyRedirectAndHeaders) {
    auth.addAccount("ada@example.org", "correct horse 1");
    runTask(authClient->requestEmailCode(" Ada@Example.org "));
    runTask(authClient->requestPhoneCode("+1 555 123 4567"));
    runTask(authClient->signIn("ada@example.org", "correct horse 1"));
    runTask(authClient->signUp("new@example.org", "abcdefghi1"));
    runTask(authClient->requestPasswordReset("ada@example.org"));
    // The codes come from the two code requests made earlier in this test and are filed under the
    // normalised address or number, so those requests have to come before the verifications.
    runTask(authClient->verifyEmailCode("ADA@example.org ", *auth.lastCode("ada@example.org")));
    runTask(authClient->verifyPhoneCode("+1 555 123 4567", *auth.lastCode("+15551234567")));

    // An empty grant means the parameter is absent, as Qt returns an empty string for a missing
    // query item. A null body is not compared, since a verification carries a code the service
    // made up; its fixed fields are checked after the loop.
    struct Expected {
        const char* path;
        const char* grant;
        const char* body;
        bool redirect;
    };
    const Expected expected[] = {
        {"/auth/v1/otp", "", R"({"email":"ada@example.org","create_user":true})", true},
        {"/auth/v1/otp", "", R"({"phone":"+15551234567","create_user":true,"channel":"sms"})", false},
        {"/auth/v1/token", "password", R"({"email":"ada@example.org","password":"correct horse 1"})", false},
        {"/auth/v1/signup", "", R"({"email":"new@example.org","password":"abcdefghi1"})", true},
        {"/auth/v1/recover", "", R"({"email":"ada@example.org"})", false},
        {"/auth/v1/verify", "", nullptr, false},
        {"/auth/v1/verify", "", nullptr, false},
    };
    // Asserted, because the loop below indexes auth.requests by position in this table.
    ASSERT_EQ(auth.requests.size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        const auto& request = auth.requests[i];
        SCOPED_TRACE(expected[i].path);
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.path.toStdString(), expected[i].path);
        EXPECT_EQ(request.query.queryItemValue(QStringLiteral("grant_type")).toStdString(),
                  expected[i].grant);
        if (expected[i].body) {
            EXPECT_EQ(bodyOf(request), json::parse(expected[i].body));
        }
        // Decoded in full, since the callback address may be percent-encoded inside the query.
        EXPECT_EQ(request.query.queryItemValue(QStringLiteral("redirect_to"), QUrl::FullyDecoded),
                  expected[i].redirect ? QStringLiteral("wendral://auth/callback") : QString());
        EXPECT_EQ(request.header("Content-Type"), "application/json");
        EXPECT_EQ(request.header("apikey"), QByteArray::fromStdString(auth.anonKey));
        // The third request has already signed in, yet the later ones still carry the API key
        // alone.
        EXPECT_FALSE(request.header("Authorization"));
    }
    EXPECT_EQ(bodyOf(auth.requests[5])["type"], "email");
    EXPECT_EQ(bodyOf(auth.requests[5])["email"], "ada@example.org");
    EXPECT_EQ(bodyOf(auth.requests[6])["type"], "sms");

    // Called after the loop, so that its request does not upset the count of seven.
    const auto capabilities = runTask(authClient->signInCapabilities());
    EXPECT_EQ(capabilities, (AccountSignInCapabilities{false, true, true, false}));
    EXPECT_EQ(auth.requests.back().path, QStringLiteral("/auth/v1/settings"));
    EXPECT_FALSE(auth.requests.back().header("Content-Type"));
}

TEST_F(Auth, InputIsCheckedBeforeAnythingIsSent) {
    // Both fields are bad here; the message shows that the address is checked before the password.
    EXPECT_EQ(failureOf(authClient->signIn("not-an-address", "")), "Enter a valid email address.");
    EXPECT_EQ(failureOf(authClient->signIn("ada@example.org", "")), "Enter your password.");
    EXPECT_EQ(failureOf(authClient->signUp("ada@example.org", "short1")), "Use at least 10 characters.");
    EXPECT_EQ(failureOf(authClient->verifyEmailCode("ada@example.org", "12345")),
              "Enter the sign-in code from your email.");
    EXPECT_EQ(failureOf(authClient->verifyPhoneCode("555 123 4567", "123456")),
              "Enter a phone number with its country code, such as +1 555 123 4567.");
    // The service saw nothing, so each refusal above came from the client itself.
    EXPECT_TRUE(auth.requests.empty());

    // A key made of blanks counts as no key.
    auto unconfigured = std::make_shared<SupabaseAuthClient>(
        SupabaseAuthClient::Configuration{auth.origin(), "  "}, sessions, transport, clock);
    EXPECT_EQ(failureOf(unconfigured->requestEmailCode("ada@example.org")),
              "Tolvane accounts are not configured in this build.");
    EXPECT_EQ(failureOf(unconfigured->signInCapabilities()),
              "Tolvane accounts are not configured in this build.");
    // Here the key is good but the address is plain http, which is enough to leave the client
    // unconfigured.
    auto cleartext = std::make_shared<SupabaseAuthClient>(
        SupabaseAuthClient::Configuration{QUrl("http://auth.tolvane.app"), auth.anonKey}, sessions, transport,
        clock);
    EXPECT_FALSE(cleartext->isConfigured());
    EXPECT_TRUE(auth.requests.empty());
}

TEST_F(Auth, RepliesBecomeSessionsOrErrors) {
    auth.addAccount("ada@example.org", "correct horse 1");
    EXPECT_EQ(failureOf(authClient->signIn("ada@example.org", "wrong password")),
              "That email and password do not match an account.");

    // A lifetime of zero is raised to 60 seconds. The exact comparison below works because the
    // test clock stands still during the sign-in.
    auth.expiresIn = 0;
    const auto before = clock->now();
    const UserSession session = runTask(authClient->signIn("ada@example.org", "correct horse 1"));
    EXPECT_EQ(session.expiresAt - before, std::chrono::seconds(60));
    EXPECT_EQ(session.email, "ada@example.org");
    EXPECT_EQ(runTask(sessions->readFromKeychain())->accessToken, session.accessToken);

    auto outcome = runTask(authClient->signUp("fresh@example.org", "abcdefghi1"));
    EXPECT_FALSE(outcome.signedIn) << "a confirmation e-mail was sent";
    // This reply has no expires_in, so the session gets the default lifetime of one hour.
    auth.scripted.push_back(FakeReply::json(
        200,
        R"({"access_token":"a","refresh_token":"r","user":{"id":"0b9a3c1e-5d2f-4a8b-9c7d-1e2f3a4b5c6d"}})"));
    outcome = runTask(authClient->signUp("other@example.org", "abcdefghi1"));
    ASSERT_TRUE(outcome.signedIn);
    EXPECT_EQ(outcome.signedIn->expiresAt - clock->now(), std::chrono::hours(1));

    auth.scripted.push_back(FakeReply::json(200, ""));
    EXPECT_NE(failureOf(authClient->signIn("ada@example.org", "correct horse 1")), "")
        << "an empty session reply is no session";
    // Added as it stands, 1e12 seconds would overflow a 64-bit count of nanoseconds, which ends
    // near 9.2e9 seconds.
    auth.scripted.push_back(FakeReply::json(
        200,
        R"({"access_token":"a","refresh_token":"r","expires_in":1e12,"user":{"id":"0b9a3c1e-5d2f-4a8b-9c7d-1e2f3a4b5c6d"}})"));
    EXPECT_EQ(runTask(authClient->signIn("ada@example.org", "correct horse 1")).expiresAt - clock->now(),
              std::chrono::hours(24 * 365))
        << "a lifetime is held to a year";

    // When the keyring refuses the session, the sign-in fails though the service accepted it.
    secrets->addStatuses.push_back(SecretStatus::authFailed);
    // Clears the session saved above. The queued status is still waiting when the next sign-in
    // saves its own.
    runTask(authClient->signOut());
    EXPECT_NE(failureOf(authClient->signIn("ada@example.org", "correct horse 1")), "");
}

TEST_F(Auth, SessionsAreReusedAbove120SecondsAndRefreshedAtOrBelow) {
    auth.expiresIn = 3600;
    const UserSession first = signIn();
    // This leaves 121 seconds and no refresh; one second more leaves 120, where refreshing starts.
    clock->advance(std::chrono::seconds(3600 - 121));
    EXPECT_EQ(runTask(authClient->validSession())->accessToken, first.accessToken);
    EXPECT_EQ(auth.refreshCount(), 0);
    clock->advance(std::chrono::seconds(1));
    const auto refreshed = runTask(authClient->validSession());
    EXPECT_NE(refreshed->accessToken, first.accessToken);
    EXPECT_EQ(auth.refreshCount(), 1);
    const auto& request = auth.requests.back();
    EXPECT_EQ(request.query.queryItemValue(QStringLiteral("grant_type")), QStringLiteral("refresh_token"));
    EXPECT_EQ(request.header("apikey"), QByteArray::fromStdString(auth.anonKey));
    EXPECT_FALSE(request.header("Authorization"));

    // A refused refresh leaves the stored session as it was.
    clock->advance(std::chrono::hours(2));
    auth.scripted.push_back(FakeReply::json(500, R"({"msg":"database unavailable"})"));
    // The service's msg is passed on as the error text.
    EXPECT_EQ(failureOf(authClient->validSession()), "database unavailable");
    EXPECT_EQ(runTask(sessions->readFromKeychain())->accessToken, refreshed->accessToken);
}

// Concurrent callers share one refresh: the rotating token is spent once.
TEST_F(Auth, ConcurrentRefreshesSpendOneToken) {
    signIn();
    clock->advance(std::chrono::hours(2));
    // Both calls are made before either result is awaited, so the second finds the first one's
    // refresh under way.
    auto a = authClient->validSession();
    auto b = authClient->validSession();
    const auto first = runTask(std::move(a));
    const auto second = runTask(std::move(b));
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->accessToken, second->accessToken);
    EXPECT_EQ(auth.refreshCount(), 1);
}

// A refresh that ends after a sign-out stores nothing: the user stays signed out.
TEST_F(Auth, RefreshEndingAfterSignOutStoresNothing) {
    signIn();
    clock->advance(std::chrono::hours(2));
    auth.holdNextReplies = 1; // the service rotates the token, but its answer is late
    auto refreshing = authClient->validSession();
    // The call starts the refresh without being awaited. Waiting for the held reply makes sure the
    // service has the request before the sign-out; otherwise the two might not overlap.
    ASSERT_TRUE(waitUntil([&] { return auth.heldCount() == 1; }));
    // Only one reply is held, so the sign-out can finish while the refresh still waits.
    runTask(authClient->signOut());
    auth.releaseHeld();
    // The waiting caller gets an empty result, not an error, and neither the keyring nor the
    // client has a session afterwards.
    EXPECT_FALSE(runTask(std::move(refreshing)));
    EXPECT_FALSE(runTask(sessions->readFromKeychain()));
    EXPECT_FALSE(runTask(authClient->validSession()));
}

// A refresh that ends after a new sign-in does not replace the new session.
TEST_F(Auth, RefreshEndingAfterANewSignInKeepsTheNewSession) {
    signIn();
    clock->advance(std::chrono::hours(2));
    auth.holdNextReplies = 1;
    auto refreshing = authClient->validSession();
    ASSERT_TRUE(waitUntil([&] { return auth.heldCount() == 1; }));
    // This sign-in completes while the refresh is still held, so the new session is already stored
    // when the old reply arrives.
    const UserSession grace = signIn("grace@example.org", "another horse 2");
    auth.releaseHeld();
    // The caller who asked under the old session is handed the new one, not the token its own
    // refresh brought back.
    EXPECT_EQ(runTask(std::move(refreshing))->accessToken, grace.accessToken);
    EXPECT_EQ(runTask(sessions->readFromKeychain())->userID, grace.userID);
}

// Sign-out forgets the session in this run even when the keyring item cannot be deleted,
// and says so.
TEST_F(Auth, SignOutAlwaysForgetsAndReportsAnUndeletedItem) {
    signIn();
    secrets->removeStatuses.push_back(SecretStatus::authFailed);
    const auto outcome = runTask(authClient->signOut());
    ASSERT_TRUE(outcome.undeletedItemMessage);
    EXPECT_NE(outcome.undeletedItemMessage->find("could not be removed"), std::string::npos);
    // The item could not be deleted, so an empty result here means the client remembers the
    // sign-out and does not read the item back.
    EXPECT_FALSE(runTask(authClient->validSession()));
    EXPECT_EQ(auth.logoutCount(), 1);
    // The logout is still the last request, as validSession sent nothing after it.
    const auto& logout = auth.requests.back();
    EXPECT_EQ(logout.path, QStringLiteral("/auth/v1/logout"));
    EXPECT_EQ(logout.method, "POST");
    EXPECT_EQ(logout.header("apikey"), QByteArray::fromStdString(auth.anonKey));
    // Unlike the sign-in and refresh requests, logout carries the user's own token besides the API
    // key.
    EXPECT_TRUE(logout.header("Authorization").value_or("").startsWith("Bearer access-"));
    EXPECT_FALSE(logout.header("Content-Type"));
    EXPECT_TRUE(logout.body.isEmpty());

    // Offline or refused logout: still signed out, quietly.
    signIn();
    auth.scripted.push_back(FakeReply::json(500, "{}"));
    EXPECT_FALSE(runTask(authClient->signOut()).undeletedItemMessage);
    EXPECT_FALSE(runTask(sessions->readFromKeychain()));
}

// No token, password, code or key reaches a log line or an error text.
TEST_F(Auth, SecretsStayOutOfLogsAndErrors) {
    // Created first, so that it is there to record the log lines of the steps below.
    LogCapture log;
    // The secrets planted by this test contain MARKER, so one search finds them; the session's
    // tokens and the API key are looked for separately.
    const std::string password = "MARKER-password-1";
    auth.addAccount("ada@example.org", password);
    std::vector<std::string> texts;
    texts.push_back(failureOf(authClient->signIn("ada@example.org", "MARKER-wrong-2")));
    const UserSession session = runTask(authClient->signIn("ada@example.org", password));
    // The JSON breaks off inside the token, where a parse error might quote the text around the
    // break.
    auth.scripted.push_back(
        FakeReply::json(200, QByteArray("{\"access_token\":\"") + session.accessToken.c_str()));
    texts.push_back(failureOf(authClient->signIn("ada@example.org", password)));
    texts.push_back(
        failureOf(authClient->completeSocialSignIn(QUrl("wendral://auth/callback?code=MARKER-code-3"))));
    // This callback carries tokens in its fragment, where the one before has a code in its query.
    texts.push_back(failureOf(authClient->completeSocialSignIn(QUrl(QString::fromStdString(
        "wendral://auth/callback#access_token=" + session.accessToken + "&refresh_token=MARKER-r")))));
    // Replaces the stored item with JSON that breaks off after MARKER. A new store reads it, as
    // one that already has a session may answer from memory.
    secrets->items.begin()->second = std::vector<std::uint8_t>{'{', '"', 'M', 'A', 'R', 'K', 'E', 'R'};
    auto fresh = std::make_shared<SessionStore>(secrets);
    texts.push_back(failureOf(fresh->load()));
    // Gathered last, after every step has had its chance to log.
    for (const auto& record : log.records())
        texts.push_back(record.message);
    for (const auto& text : texts) {
        EXPECT_EQ(text.find("MARKER"), std::string::npos) << text;
        EXPECT_EQ(text.find(session.accessToken), std::string::npos) << text;
        EXPECT_EQ(text.find(session.refreshToken), std::string::npos) << text;
        EXPECT_EQ(text.find(auth.anonKey), std::string::npos) << text;
    }
}

TEST_F(Auth, SessionStoreCachesAndRetries) {
    EXPECT_FALSE(runTask(sessions->load()));
    const UserSession session = signIn();
    // A second store over the same secrets starts with nothing loaded, so its first load meets the
    // failure queued below.
    auto other = std::make_shared<SessionStore>(secrets);
    secrets->findStatuses.push_back(SecretStatus::authFailed);
    EXPECT_NE(failureOf(other->load()), "");
    EXPECT_EQ(runTask(other->load())->accessToken, session.accessToken) << "a failed load is retried in full";

    const QByteArray stored = session.encoded();
    const auto document = json::parse(stored.toStdString());
    EXPECT_EQ(document["userID"], session.userID.toString());
    EXPECT_FALSE(document.contains("email") && session.email == std::nullopt);
    UserSession epoch = session;
    // Expiry is written as seconds since 1 January 2001, so one minute past that date becomes 60.
    epoch.expiresAt = std::chrono::sys_days(std::chrono::year{2001} / 1 / 1) + std::chrono::seconds(60);
    epoch.email.reset();
    const auto encoded = json::parse(epoch.encoded().toStdString());
    EXPECT_EQ(encoded["expiresAt"], 60.0);
    EXPECT_FALSE(encoded.contains("email"));
    // Ids are written in upper case, but a saved one in lower case must read back as the same
    // user.
    std::string lower = epoch.encoded().toStdString();
    const std::string upper = epoch.userID.toString();
    lower.replace(lower.find(upper), upper.size(), text::lowercased(upper));
    EXPECT_EQ(UserSession::decode(QByteArray::fromStdString(lower)).userID, epoch.userID);
    // The expiry must be a JSON number; the string form is refused, not converted.
    EXPECT_THROW(
        UserSession::decode(
            R"({"accessToken":"a","refreshToken":"r","expiresAt":"60","userID":"0b9a3c1e-5d2f-4a8b-9c7d-1e2f3a4b5c6d"})"),
        DecodingError);
    // An expiry to the nanosecond, as a clock gives it, is written with more digits than a
    // double keeps; the saved session must still read back.
    UserSession precise = session;
    // Each round moves the time by 37 seconds and 62,615,533 nanoseconds, which gives many
    // different fractions of a second to write and read.
    for (std::int64_t n = 1; n < 2000; ++n) {
        precise.expiresAt = std::chrono::sys_days(std::chrono::year{2026} / 12 / 14) + std::chrono::seconds(n * 37) +
                            std::chrono::nanoseconds(n * 7919 * 7907);
        const UserSession read = UserSession::decode(precise.encoded());
        // Near 2026 a double counting seconds from 2001 has steps of about 0.12 microseconds, so a
        // millisecond leaves ample room for rounding and still catches a misread number.
        ASSERT_LT(std::chrono::abs(read.expiresAt - precise.expiresAt), std::chrono::milliseconds(1)) << n;
    }
}

} // namespace
} // namespace tolvane
