/*
 * Follows a browser sign-in from the address it opens to the session it stores, with a fake
 * browser that records addresses and a fake service that answers them. signIn opens an address and
 * returns a waiting task; the test loads that address to get the callback, passes it to
 * handleCallback and then runs the task for the session. A callback counts only while its own
 * sign-in waits, so the order of these steps matters. Sign-in links that carry tokens take another
 * way: no task waits, and handleCallback itself returns the session. The last test calls
 * authClient directly for the rules on addresses.
 */
#include "CloudFixture.h"

#include "base/async/Cancellation.h"
#include "cloud/BrowserSignIn.h"
#include "support/FakeExternalBrowser.h"

namespace tolvane {
namespace {

using namespace testing;

class BrowserFlow : public CloudFixture {
protected:
    void SetUp() override {
        // The base set-up goes first, because the flow below is built from the base fixture's
        // authClient and sleeps.
        CloudFixture::SetUp();
        browser = std::make_shared<FakeExternalBrowser>();
        signInFlow = std::make_unique<BrowserSignIn>(authClient, browser, sleeps);
    }

    // What the user's browser does: load the authorisation address at the service and come
    // back with the address it is sent to.
    QUrl followInBrowser(const QUrl& address) {
        HttpRequest request;
        request.url = address;
        const auto reply = runTask(transport->send(request));
        // The transport hands back the redirect instead of following it, which lets the test read
        // the callback from Location. A missing header would give an empty address.
        EXPECT_EQ(reply.status, 302);
        return QUrl::fromEncoded(reply.header("Location").value_or(""));
    }

    std::shared_ptr<FakeExternalBrowser> browser;
    std::unique_ptr<BrowserSignIn> signInFlow;
    const std::string incomplete = SupabaseAuthClient::incompleteCallbackMessage;
    const std::string expired = SupabaseAuthClient::expiredVerifierMessage;
};

TEST_F(BrowserFlow, SignsInEndToEndAndAReplayExpires) {
    // The sign-in starts at once: the browser has its address before the returned task is run.
    auto pending = signInFlow->signIn(SocialSignInProvider::google);
    ASSERT_EQ(browser->opened.size(), 1u);
    const QUrl address = browser->opened[0];
    const QUrlQuery query(address);
    EXPECT_EQ(address.path(), QStringLiteral("/auth/v1/authorize"));
    QStringList names;
    for (const auto& item : query.queryItems())
        names << item.first;
    // The state is not a parameter of its own here; it travels inside redirect_to and so comes
    // back with the callback.
    EXPECT_EQ(names, (QStringList{"provider", "redirect_to", "code_challenge", "code_challenge_method"}));
    EXPECT_EQ(query.queryItemValue("code_challenge_method"), QStringLiteral("s256"));
    // A SHA-256 digest has 256 bits; at 6 bits a character, base64url without padding needs 43.
    EXPECT_EQ(query.queryItemValue("code_challenge").size(), 43);

    const QUrl callback = followInBrowser(address);
    // An empty result means the callback was passed on; the session then comes out of the waiting
    // task.
    EXPECT_FALSE(runTask(signInFlow->handleCallback(callback))) << "handed to the waiting sign-in";
    const UserSession session = runTask(std::move(pending));
    EXPECT_EQ(session.email, "google-user@example.org");
    EXPECT_EQ(runTask(sessions->readFromKeychain())->accessToken, session.accessToken);

    // The exchange used up the verifier, so the same callback finds none the second time.
    EXPECT_EQ(failureOf(signInFlow->handleCallback(callback)), expired);
}

// A page the user has open while a browser sign-in waits can open our scheme with anything
// it likes: someone else's tokens, someone else's code, an error report. None of them may
// complete, or end, the user's own sign-in.
TEST_F(BrowserFlow, ForgedCallbacksNeitherCompleteNorEndAWaitingSignIn) {
    // Mallory's own authorisation code, got by following her own sign-in at the service.
    HttpRequest own;
    own.url = auth.origin().resolved(QUrl(QStringLiteral(
        "auth/v1/authorize?provider=google&redirect_to=wendral%3A%2F%2Fauth%2Fcallback"
        "&code_challenge=E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM&code_challenge_method=s256")));
    const QUrl mallorysCallback =
        QUrl::fromEncoded(runTask(transport->send(own)).header("Location").value_or(""));
    const QString mallorysCode = QUrlQuery(mallorysCallback).queryItemValue(QStringLiteral("code"));
    ASSERT_FALSE(mallorysCode.isEmpty());
    auto [access, refresh] = auth.issueTokens("mallory@example.org");
    const QString tokens = QString::fromStdString("access_token=" + access + "&refresh_token=" + refresh);

    // Tokens in the fragment, tokens in the query, a code without state, a code with a wrong
    // state, and an error without and with a wrong state. None carries the state of the waiting
    // sign-in.
    const QString forms[] = {
        "wendral://auth/callback#" + tokens,
        "wendral://auth/callback?" + tokens,
        "wendral://auth/callback?code=" + mallorysCode,
        "wendral://auth/callback?code=" + mallorysCode + "&state=guessed",
        "wendral://auth/callback?error=access_denied&error_description=Sign-in%20was%20cancelled",
        "wendral://auth/callback?error=server_error&state=guessed",
    };
    for (const QString& form : forms) {
        SCOPED_TRACE(form.toStdString());
        auto pending = signInFlow->signIn(SocialSignInProvider::google);
        // The genuine callback is fetched before the forged one is handled, so its success
        // afterwards shows that the forged one left state and verifier untouched.
        const QUrl real = followInBrowser(browser->opened.back());
        EXPECT_EQ(failureOf(signInFlow->handleCallback(QUrl(form))), incomplete);
        EXPECT_FALSE(runTask(sessions->readFromKeychain()));

        EXPECT_FALSE(runTask(signInFlow->handleCallback(real)));
        const UserSession session = runTask(std::move(pending));
        EXPECT_EQ(session.email, "google-user@example.org");
        EXPECT_EQ(runTask(sessions->readFromKeychain())->email, "google-user@example.org");
        // Empties the keychain again; otherwise the next form's check that nothing was stored
        // would find this session.
        runTask(authClient->signOut());
    }
}

// The state a sign-in sends out comes back beside its code; a callback that carries it
// reports the service's error to the waiting sign-in and ends it.
TEST_F(BrowserFlow, TheServicesErrorForThisSignInEndsIt) {
    auto pending = signInFlow->signIn(SocialSignInProvider::google);
    // redirect_to is an address encoded within an address. It has to be fully decoded before its
    // own query can be searched for the state.
    const QUrl redirect(
        QUrlQuery(browser->opened.back()).queryItemValue(QStringLiteral("redirect_to"), QUrl::FullyDecoded));
    const QString state = QUrlQuery(redirect).queryItemValue(QStringLiteral("state"));
    EXPECT_EQ(state.size(), 43);
    EXPECT_EQ(redirect.adjusted(QUrl::RemoveQuery), QUrl("wendral://auth/callback"));
    QUrl report(redirect);
    report.setQuery("state=" + state + "&error=access_denied&error_description=User%20cancelled");
    // As with a successful callback, the caller gets an empty result and the outcome, here the
    // error, shows in the waiting task.
    EXPECT_FALSE(runTask(signInFlow->handleCallback(report)));
    EXPECT_EQ(failureOf(std::move(pending)), "User cancelled");
    // The reported error also dropped the verifier, so even a genuine code for this sign-in now
    // comes too late.
    EXPECT_EQ(failureOf(signInFlow->handleCallback(followInBrowser(browser->opened.back()))), expired);
}

TEST_F(BrowserFlow, TokensInAnAddressCountOnlyWhenExpected) {
    // A page opening our scheme with someone else's tokens while nothing waits.
    auto [access, refresh] = auth.issueTokens("mallory@example.org");
    const QUrl forged(QString::fromStdString("wendral://auth/callback#access_token=" + access +
                                             "&refresh_token=" + refresh));
    EXPECT_EQ(failureOf(signInFlow->handleCallback(forged)), incomplete);
    EXPECT_FALSE(runTask(sessions->readFromKeychain()));

    // After this run asked for a sign-in link for ada, only ada's link counts.
    runTask(authClient->requestEmailCode("ada@example.org"));
    // These tokens were issued by the service, but for another address than the one that asked for
    // the link.
    EXPECT_EQ(failureOf(signInFlow->handleCallback(forged)), incomplete);
    const QUrl junk("wendral://auth/callback#access_token=forged&refresh_token=forged");
    // Only the failure matters here, not its wording. Neither this attempt nor the one before uses
    // up ada's request, as her link below still works.
    EXPECT_NE(failureOf(signInFlow->handleCallback(junk)), "");
    EXPECT_FALSE(runTask(sessions->readFromKeychain()));

    auto [adaAccess, adaRefresh] = auth.issueTokens("ada@example.org");
    const QUrl link(QString::fromStdString("wendral://auth/callback#access_token=" + adaAccess +
                                           "&refresh_token=" + adaRefresh + "&expires_in=7200"));
    const auto session = runTask(signInFlow->handleCallback(link));
    ASSERT_TRUE(session);
    // Accepting a link ends with asking the service whose token it is, under the link's own access
    // token. Unlike the broker's GET, this one has no Content-Type.
    const auto& user = auth.requests.back();
    EXPECT_EQ(user.path, QStringLiteral("/auth/v1/user"));
    EXPECT_EQ(user.method, "GET");
    EXPECT_EQ(user.header("apikey"), QByteArray::fromStdString(auth.anonKey));
    EXPECT_EQ(user.header("Authorization"), "Bearer " + QByteArray::fromStdString(adaAccess));
    EXPECT_FALSE(user.header("Content-Type"));
    EXPECT_EQ(session->email, "ada@example.org");
    // expires_in=7200 is two hours counted from the fixture's clock, which stands still between
    // calls, so the comparison can be exact.
    EXPECT_EQ(session->expiresAt - clock->now(), std::chrono::hours(2));

    // A day later an old link no longer counts.
    runTask(authClient->signOut());
    runTask(authClient->requestEmailCode("ada@example.org"));
    // The request is fresh and the address matches, so age is the one reason left for refusing.
    // Exactly 24 hours is already too old.
    clock->advance(std::chrono::hours(24));
    auto [lateAccess, lateRefresh] = auth.issueTokens("ada@example.org");
    EXPECT_EQ(failureOf(signInFlow->handleCallback(QUrl(QString::fromStdString(
                  "wendral://auth/callback#access_token=" + lateAccess + "&refresh_token=" + lateRefresh)))),
              incomplete);
}

TEST_F(BrowserFlow, ExpiryAndCancelForgetTheVerifier) {
    auto waiting = signInFlow->signIn(SocialSignInProvider::google);
    const QUrl callback = followInBrowser(browser->opened.back());
    // The timeout must be sleeping before the clock moves; advancing earlier could pass it by and
    // leave the task waiting.
    ASSERT_TRUE(waitUntil([&] { return sleeps->pendingSleeps() == 1; }));
    sleeps->advance(BrowserSignIn::callbackWait);
    EXPECT_EQ(failureOf(std::move(waiting)), "Google sign-in did not complete.");
    // The callback was genuine, but the timeout has already forgotten its verifier.
    EXPECT_EQ(failureOf(signInFlow->handleCallback(callback)), expired);

    auto cancelled = signInFlow->signIn(SocialSignInProvider::google);
    const QUrl second = followInBrowser(browser->opened.back());
    signInFlow->cancel();
    // Cancelling shows as CancellationError and not as a message for the user; the verifier is
    // dropped just the same.
    EXPECT_THROW(runTask(std::move(cancelled)), CancellationError);
    EXPECT_EQ(failureOf(signInFlow->handleCallback(second)), expired);

    browser->available = false;
    EXPECT_EQ(failureOf(signInFlow->signIn(SocialSignInProvider::apple)), "Apple sign-in could not open.");
}

TEST_F(BrowserFlow, CallbackRules) {
    // Query and fragment are merged and the fragment wins, so code is "fragment". A plus stays a
    // plus, %41 becomes A, "empty=" is kept with an empty value, and "flag" without an equals sign
    // is left out.
    const auto parameters = SupabaseAuthClient::callbackParameters(
        QUrl("wendral://auth/callback?code=query&a=1&flag&plus=a+b&pct=%41#code=fragment&empty="));
    EXPECT_EQ(parameters.at("code"), "fragment");
    EXPECT_EQ(parameters.at("plus"), "a+b");
    EXPECT_EQ(parameters.at("pct"), "A");
    EXPECT_EQ(parameters.at("empty"), "");
    EXPECT_FALSE(parameters.count("flag"));

    const std::string notOurs = "That sign-in link was not intended for Tolvane.";
    // The path is compared with its case, scheme and host without. The upper-case address below
    // gets as far as "expired", which shows it was taken as ours and lacked only a verifier.
    EXPECT_EQ(failureOf(authClient->completeSocialSignIn(QUrl("wendral://auth/Callback?code=x"))), notOurs);
    EXPECT_EQ(failureOf(authClient->completeSocialSignIn(QUrl("https://auth/callback?code=x"))), notOurs);
    EXPECT_EQ(failureOf(authClient->completeSocialSignIn(QUrl("WENDRAL://AUTH/callback?code=x"))), expired);
    EXPECT_EQ(failureOf(authClient->completeSocialSignIn(QUrl("wendral://auth/callback"))), incomplete);
    // An access token without its refresh token is not enough.
    EXPECT_EQ(failureOf(authClient->completeSocialSignIn(QUrl("wendral://auth/callback?access_token=a"))),
              incomplete);
    // With no sign-in waiting a short code gives "expired", so "incomplete" here comes from the
    // length.
    EXPECT_EQ(failureOf(authClient->completeSocialSignIn(
                  QUrl("wendral://auth/callback?code=" + QString(9000, QLatin1Char('c'))))),
              incomplete);

    // Making the address is what records state and verifier; no browser is needed for the error
    // below to be matched.
    const QUrl redirect(QUrlQuery(authClient->socialSignInURL(SocialSignInProvider::apple))
                            .queryItemValue(QStringLiteral("redirect_to"), QUrl::FullyDecoded));
    const QString state = QUrlQuery(redirect).queryItemValue(QStringLiteral("state"));
    EXPECT_EQ(failureOf(authClient->completeSocialSignIn(
                  QUrl("wendral://auth/callback?state=" + state +
                       "&error=access_denied&error_description=User%20cancelled"))),
              "User cancelled");
    // While a sign-in waits, a code without state is "incomplete". "Expired" therefore shows that
    // the error above ended it.
    EXPECT_EQ(failureOf(authClient->completeSocialSignIn(QUrl("wendral://auth/callback?code=late"))),
              expired);

    for (int i = 0; i < 3; ++i) {
        const auto verifier = SupabaseAuthClient::makePKCEVerifier();
        // 43 characters is also the shortest verifier PKCE allows. The characters ruled out below
        // would need escaping in an address.
        EXPECT_EQ(verifier.size(), 43u);
        EXPECT_EQ(verifier.find_first_of("+/="), std::string::npos);
        EXPECT_EQ(SupabaseAuthClient::pkceChallenge(verifier), SupabaseAuthClient::pkceChallenge(verifier));
    }
    EXPECT_EQ(SupabaseAuthClient::pkceChallenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
              "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"); // RFC 7636, appendix B
}

} // namespace
} // namespace tolvane
