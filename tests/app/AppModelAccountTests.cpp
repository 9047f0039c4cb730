/*
 * Drives the model's account side through real requests to sign-in and broker fakes on loopback:
 * restoring a session, browser sign-in, one-time codes, passwords, sign-up and reset. A test
 * prepares the fakes or the keyring first, then calls the account, then reads the state, the
 * notice and often what the fakes counted. Calls that return a task are run to their end by the
 * virtual clock, while those that only start work are followed by a wait on a state or flag. A
 * sign-in also starts a library pass, so pulls are counted only once syncing is idle.
 */
#include "app/AccountFixture.h"

#include <QUrlQuery>

namespace tolvane {
namespace {

using namespace testing;
using namespace std::chrono_literals;

using Case = CustomerAccountState::Case;

// The one notice that the browser, link, code and password sign-ins below all have to end with. A
// restored session must not show it.
const std::string signedInNotice = "Tolvane is signed in.";
// Taken from the client itself, so a rewording there doesn't break these tests. It is the expected
// notice for callbacks that the account turns away.
const std::string incomplete = SupabaseAuthClient::incompleteCallbackMessage;

class AccountTest : public AccountFixture {
public:
    Case state() { return m().account().accountState().kind(); }

    // What the user's browser does with the authorisation address: the service answers with
    // the address it sends the browser back to.
    QUrl followInBrowser(const QUrl& address) {
        // The address goes through the same transport as the model's requests. A redirect has to
        // come back as a plain 302 reply here, because its Location header is the result.
        HttpRequest request;
        request.url = address;
        const auto reply = time.run(transport->send(request));
        // EXPECT rather than ASSERT, since the ASSERT macros can only return from void functions.
        // After a wrong status the helper still returns, with an empty address if there is no
        // Location.
        EXPECT_EQ(reply.status, 302);
        // The header is already percent-encoded, so it is parsed as encoded text. A code or token
        // in it then reaches the callback handler unchanged.
        return QUrl::fromEncoded(reply.header("Location").value_or(""));
    }
};

// ---- Launch restore ----

TEST_F(AccountTest, TheLaunchRestoreEndsInTheStateTheServiceAllows) {
    // One start of the app: arrange fills the keyring and queues replies, and the other fields say
    // where the restore must end. The syncs field covers both the pulls and the library's own
    // signed-out state.
    struct Row {
        const char* name;
        std::function<void(AccountTest&)> arrange;
        Case state;
        std::string message;
        bool syncs;
    };
    const Row rows[] = {
        {"nobody stored", [](AccountTest&) {}, Case::signedOut, "", false},
        {"a stored session", [](AccountTest& t) { t.storeSession("ada@example.org"); }, Case::signedIn, "",
         true},
        {"the summary fails",
         [](AccountTest& t) {
             t.storeSession("ada@example.org");
             // Queued after the session is stored and used up by one broker request. The expected
             // message shows how the text is built: the broker's error, "Broker is resting",
             // followed by " is unavailable."
             t.broker.scripted.push_back(FakeReply::json(503, R"({"error":"Broker is resting"})"));
         },
         Case::failed, "Broker is resting is unavailable.", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        make();
        // The keyring outlives make(), so a session stored by one row would still be there for the
        // next. Clearing it keeps the rows independent of their order.
        time.run(m().sessionStore().clear());
        row.arrange(*this);
        // The fake broker is shared by all rows and its counter keeps growing. Only the difference
        // from this value belongs to the row.
        const int pulls = broker.pulls;
        time.run(m().account().restoreAccountSession());
        EXPECT_TRUE(m().account().accountRestoreFinished());
        EXPECT_EQ(state(), row.state);
        EXPECT_EQ(stateText(), row.message);
        // The restore can return while the library pass it started is still running. Reading the
        // counter before the pass ends could miss its pull.
        ASSERT_TRUE(syncIdle());
        // Compares two booleans: a row that syncs needs at least one more pull, the others need
        // none. The exact number is left open here.
        EXPECT_EQ(broker.pulls > pulls, row.syncs);
        EXPECT_EQ(m().library().librarySyncState().kind() == LibrarySyncState::Case::signedOut, !row.syncs);
        EXPECT_EQ(notice(), "") << "the restore shows no notice";
    }
}

TEST_F(AccountTest, WithoutAConfiguredServiceTheAccountIsUnavailable) {
    // All three settings have to be emptied before make(), so that the new model is built without
    // them. The fake service itself keeps running, which gives the empty request list at the end
    // its meaning: nothing was even tried.
    bundle->values.clear();
    deploymentBrokerURL.clear();
    authenticationURL.reset();
    make();
    time.run(m().account().restoreAccountSession());
    EXPECT_EQ(state(), Case::unavailable);
    EXPECT_TRUE(m().account().accountRestoreFinished());
    EXPECT_TRUE(auth.requests.empty());
}

TEST_F(AccountTest, SignInOptionsComeFromTheServiceAndStayEmailOnlyWhenItCannotSay) {
    auth.external = {{"email", true}, {"google", true}, {"apple", true}, {"phone", true}};
    time.run(m().account().restoreAccountSession());
    EXPECT_EQ(m().account().accountSignInCapabilities(), (AccountSignInCapabilities{true, true, true, true}));

    make();
    // One failing reply for the new model's question about sign-in options. The expected value is
    // then the default-constructed set, and the account still ends signed out, because not knowing
    // the options is no failure of the account.
    auth.scripted.push_back(FakeReply::json(500, "{}"));
    time.run(m().account().restoreAccountSession());
    EXPECT_EQ(m().account().accountSignInCapabilities(), AccountSignInCapabilities{});
    EXPECT_EQ(state(), Case::signedOut);
}

TEST_F(AccountTest, AFailedRestoreRunsAgainOnlyWhileItsFailureStands) {
    storeSession("ada@example.org");
    // A single scripted failure: the first restore uses it up, and the retry gets the fake's
    // normal answer.
    broker.scripted.push_back(FakeReply::json(503, R"({"error":"Broker is resting"})"));
    time.run(m().account().restoreAccountSession());
    ASSERT_EQ(state(), Case::failed);

    // Only starts the retry and returns nothing to wait for, hence the wait on the state in the
    // next line.
    m().account().retryAccountRestoreIfFailed();
    ASSERT_TRUE(until([&] { return state() == Case::signedIn; }));

    // A failure of something else is not the restore's to replace.
    time.run(m().account().signInWithPassword("ada@example.org", ""));
    // The empty password puts its own message in place of the restored account's state. The state
    // now shows a failure that did not come from a restore.
    ASSERT_EQ(stateText(), "Enter your password.");
    m().account().retryAccountRestoreIfFailed();
    // Gives a wrongly started restore time to run. Without it the text would be unchanged simply
    // because nothing had happened yet.
    settle();
    EXPECT_EQ(stateText(), "Enter your password.");
}

TEST_F(AccountTest, TheNetworkComingBackOrAWakeRunsAFailedLaunchRestoreAgain) {
    // Stored once for both rounds. Each make() below builds a new model that finds the same
    // session in the keyring, as a new launch would.
    storeSession("ada@example.org");
    sleepWake->start();
    for (const bool byWake : {false, true}) {
        SCOPED_TRACE(byWake ? "wake" : "network");
        make();
        m().background().startRecoveryWakeObserver();
        // Starts both rounds offline. In the network round this makes the later satisfied path a
        // real change; in the wake round the path stays unsatisfied, so the wake alone must bring
        // the restore back.
        m().background().handleRecoveryNetworkPath(NetworkPathStatus::unsatisfied);
        broker.scripted.push_back(FakeReply::json(503, R"({"error":"Broker is resting"})"));
        time.run(m().account().restoreAccountSession());
        ASSERT_EQ(state(), Case::failed);

        if (byWake)
            sleepWake->wake();
        else
            m().background().handleRecoveryNetworkPath(NetworkPathStatus::satisfied);
        EXPECT_TRUE(until([&] { return state() == Case::signedIn; })) << stateText();
        // The sign-in starts a library pass; on a busy computer its requests could still be on
        // their way and take the next pass's scripted failure for themselves.
        ASSERT_TRUE(syncIdle());
    }
}

// ---- Browser sign-in and callbacks ----

TEST_F(AccountTest, ABrowserSignInThroughItsCallbackSignsInAndSyncsOnce) {
    // The local read after the restore has to be over before the sign-in. Otherwise its seeded
    // profiles could ask for a second pass and the count of exactly one pull below would fail.
    restore();
    m().account().signInWithProvider(SocialSignInProvider::google);
    // Checked without running anything in between: the state changes inside the call, and the
    // browser has been given its address by then too.
    EXPECT_EQ(m().account().accountState(), CustomerAccountState::authorizing(SocialSignInProvider::google));
    ASSERT_EQ(browser->opened.size(), 1u);

    m().account().handleAuthenticationCallback(followInBrowser(browser->opened[0]));
    // Also set inside the call, before the code is exchanged. The in-flight flag and the move to
    // the settings page come with it, so the user sees progress at once.
    EXPECT_EQ(state(), Case::verifying);
    EXPECT_TRUE(m().account().accountCallbackInFlight());
    EXPECT_EQ(m().selectedDestination(), DashboardDestination::settings);

    ASSERT_TRUE(until([&] { return !m().account().accountCallbackInFlight(); }));
    ASSERT_EQ(state(), Case::signedIn) << stateText();
    // The test never names this address. It comes from the fake service's account for the
    // provider, so it shows that the summary was read with the exchanged session.
    EXPECT_EQ(m().account().accountState().summary()->email, "google-user@example.org");
    EXPECT_EQ(notice(), signedInNotice);
    ASSERT_TRUE(syncIdle());
    EXPECT_EQ(broker.pulls, 1);
    EXPECT_EQ(m().library().librarySyncState().kind(), LibrarySyncState::Case::synced);
}

// While the browser sign-in waits, a page opening our scheme with someone else's tokens is
// turned away without touching the account, and the user's own callback still signs in.
TEST_F(AccountTest, AForgedCallbackDuringABrowserSignInLeavesItWaiting) {
    restore();
    m().account().signInWithProvider(SocialSignInProvider::google);
    // These tokens are issued by the fake service for another account, so the callback can't be
    // refused for being malformed or unknown. What counts is that the waiting sign-in did not ask
    // for them.
    auto [access, refresh] = auth.issueTokens("mallory@example.org");
    m().account().handleAuthenticationCallback(QUrl(QString::fromStdString(
        "wendral://auth/callback#access_token=" + access + "&refresh_token=" + refresh)));
    settle();
    EXPECT_EQ(m().account().accountState(), CustomerAccountState::authorizing(SocialSignInProvider::google))
        << stateText();
    EXPECT_EQ(notice(), incomplete);
    // The state alone would not show tokens that were written but not yet used. An empty keyring
    // proves that a later launch can't pick up the other account either.
    EXPECT_FALSE(storedSession());

    // The address opened at the start is followed only now, so the refused callback can't have
    // used up or replaced the waiting sign-in.
    m().account().handleAuthenticationCallback(followInBrowser(browser->opened[0]));
    ASSERT_TRUE(until([&] { return !m().account().accountCallbackInFlight(); }));
    ASSERT_EQ(state(), Case::signedIn) << stateText();
    EXPECT_EQ(m().account().accountState().summary()->email, "google-user@example.org");
}

// Four ways a browser sign-in ends without its callback. The opened field tells them apart
// further: a provider that is not offered opens nothing (0), while a refusal by the desktop is
// still one recorded attempt (1).
TEST_F(AccountTest, BrowserSignInsThatDoNotComeBack) {
    struct Row {
        const char* name;
        SocialSignInProvider provider;
        bool browserAccepts;
        std::function<void(AccountTest&)> then;
        Case state;
        std::string message;
        std::size_t opened;
    };
    // The last row moves virtual time by 10 minutes and 1 second, after which the sign-in has been
    // given up as failed. A cancel by the user is no failure: it ends signed out with no message.
    const Row rows[] = {
        {"provider not enabled", SocialSignInProvider::apple, true, [](AccountTest&) {}, Case::failed,
         "Apple sign-in is not offered by this copy of Tolvane.", 0},
        {"the desktop refuses", SocialSignInProvider::google, false, [](AccountTest&) {}, Case::failed,
         "Google sign-in could not open.", 1},
        {"the user cancels", SocialSignInProvider::google, true,
         [](AccountTest& t) { t.m().account().cancelBrowserSignIn(); }, Case::signedOut, "", 1},
        {"nobody comes back", SocialSignInProvider::google, true,
         [](AccountTest& t) { t.time.advance(10min + 1s, 1s); }, Case::failed,
         "Google sign-in did not complete.", 1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The fake browser is shared by the rows. Its list is emptied and its answer set each
        // time, or the second row's refusal would carry over to the third.
        browser->opened.clear();
        browser->accepts = row.browserAccepts;
        make();
        time.run(m().account().restoreAccountSession());
        m().account().signInWithProvider(row.provider);
        row.then(*this);
        settle();
        EXPECT_EQ(state(), row.state);
        EXPECT_EQ(stateText(), row.message);
        EXPECT_EQ(browser->opened.size(), row.opened);
        // Whatever ended the sign-in, its code can no longer be exchanged.
        m().account().handleAuthenticationCallback(QUrl("wendral://auth/callback?code=late"));
        EXPECT_EQ(notice(), incomplete);
    }
}

// The same link is first refused and later accepted. Only the request for an e-mail code in
// between differs, so that request is what makes a callback expected.
TEST_F(AccountTest, ACallbackPassesOnlyWhileOneIsExpected) {
    auth.addAccount("ada@example.org", "correct horse 1");
    time.run(m().account().restoreAccountSession());
    auto [access, refresh] = auth.issueTokens("ada@example.org");
    const QUrl link(QString::fromStdString("wendral://auth/callback#access_token=" + access +
                                           "&refresh_token=" + refresh));
    // One address of each shape: tokens in the fragment, a code in the query, and one that is not
    // the callback path. All must end in the same notice and change nothing.
    const QUrl unexpected[] = {link, QUrl("wendral://auth/callback?code=abc"),
                               QUrl("wendral://elsewhere/open")};
    for (const auto& url : unexpected) {
        SCOPED_TRACE(url.toString().toStdString());
        // Removes what the previous address left behind, so that each one has to raise the notice
        // itself.
        m().setStartupIssue(std::nullopt);
        m().account().handleAuthenticationCallback(url);
        settle();
        EXPECT_EQ(notice(), incomplete);
        EXPECT_EQ(state(), Case::signedOut);
        EXPECT_FALSE(m().account().accountCallbackInFlight());
        EXPECT_EQ(m().selectedDestination(), DashboardDestination::home);
    }
    EXPECT_FALSE(storedSession());

    // This run asked for ada's e-mail link: the same link now signs her in, and a second
    // address while the first completes is dropped.
    time.run(m().account().sendEmailSignInCode("ada@example.org"));
    m().account().handleAuthenticationCallback(link);
    // No event runs between the two calls, so the first callback is certainly still in flight
    // here. If this one were taken up, its error would keep the sign-in from succeeding.
    m().account().handleAuthenticationCallback(QUrl("wendral://auth/callback?error=second"));
    ASSERT_TRUE(until([&] { return !m().account().accountCallbackInFlight(); }));
    EXPECT_EQ(state(), Case::signedIn) << stateText();
    EXPECT_EQ(m().selectedDestination(), DashboardDestination::settings);
    EXPECT_EQ(notice(), signedInNotice);
}

// ---- One-time codes ----

TEST_F(AccountTest, CodeRequestsWaitOutTheirCooldown) {
    time.run(m().account().restoreAccountSession());
    // A plain pointer is enough for the senders below to capture, because this test never calls
    // make() again and the model stays the same.
    AppModel* model = &m();
    const AppAccount::CodeSender sendEmail = [model]() {
        return model->account().sendEmailSignInCode("Ada@Example.org");
    };

    // The destination is what the state shows, and the sender is what performs the request. The
    // account can therefore check the cooldown first and never call the sender at all.
    m().account().requestSignInCode(AccountCodeDestination::email("Ada@Example.org"), sendEmail);
    EXPECT_EQ(state(), Case::sendingCode);
    ASSERT_TRUE(until([&] { return state() != Case::sendingCode; }));
    EXPECT_EQ(m().account().accountState(),
              CustomerAccountState::codeSent(AccountCodeDestination::email("Ada@Example.org")));
    const auto cooldown = m().preferences().accountChallengeCooldownUntil();
    // The cooldown is stored in the preferences as a point in time, one minute from now. The wall
    // clock moves only when the test moves it, which is why an exact comparison works.
    EXPECT_EQ(cooldown, wallClock->now() + 60s);

    // One second into the minute leaves 59, so the next request has to be refused.
    wallClock->advance(1s);
    const auto requests = auth.requests.size();
    m().account().requestSignInCode(AccountCodeDestination::email("Ada@Example.org"), sendEmail);
    EXPECT_EQ(stateText(), "Please wait before requesting another sign-in code.");
    // A refused request must not start the minute again, or a user who keeps pressing would never
    // get a code.
    EXPECT_EQ(m().preferences().accountChallengeCooldownUntil(), cooldown);
    settle();
    EXPECT_EQ(auth.requests.size(), requests);

    // Now 1 + 60 = 61 seconds after the first request, one second past its cooldown.
    wallClock->advance(60s);
    const AppAccount::CodeSender sendText = [model]() {
        return model->account().sendPhoneSignInCode("+1 (555) 123-4567");
    };
    m().account().requestSignInCode(AccountCodeDestination::phone("+1 (555) 123-4567"), sendText);
    ASSERT_TRUE(until([&] { return state() != Case::sendingCode; }));
    // The number is sent and shown without its spaces, brackets and dash: "+1 (555) 123-4567"
    // becomes "+15551234567". The e-mail address above kept its capitals.
    EXPECT_EQ(m().account().accountState(),
              CustomerAccountState::codeSent(AccountCodeDestination::phone("+15551234567")));

    // The service names its own wait: it replaces the minute.
    wallClock->advance(61s);
    FakeReply limited = FakeReply::json(429, R"({"msg":"Slow down"})");
    limited.headers.push_back({"Retry-After", "300"});
    auth.scripted.push_back(limited);
    m().account().requestSignInCode(AccountCodeDestination::email("Ada@Example.org"), sendEmail);
    ASSERT_TRUE(until([&] { return state() != Case::sendingCode; }));
    EXPECT_EQ(stateText(), "Too many sign-in attempts. Wait before trying again.");
    EXPECT_EQ(m().preferences().accountChallengeCooldownUntil(), wallClock->now() + 300s);
}

TEST_F(AccountTest, AVerifiedCodeSignsIn) {
    auth.addAccount("ada@example.org", "correct horse 1");
    time.run(m().account().restoreAccountSession());
    time.run(m().account().sendEmailSignInCode("ada@example.org"));
    // Two digits are not a whole code and bring up the prompt. The code sent before must still
    // work afterwards, which the next call shows.
    time.run(m().account().verifySignInCode(AccountCodeDestination::email("ada@example.org"), "12"));
    EXPECT_EQ(stateText(), "Enter the sign-in code from your email.");

    time.run(m().account().verifySignInCode(AccountCodeDestination::email("ada@example.org"),
                                            *auth.lastCode("ada@example.org")));
    EXPECT_EQ(state(), Case::signedIn) << stateText();
    EXPECT_EQ(notice(), signedInNotice);
}

// ---- Password, sign-up and reset ----

TEST_F(AccountTest, PasswordSignUpAndResetEndWhereTheServiceSays) {
    auth.addAccount("ada@example.org", "correct horse 1");
    restore();

    // The address exists and only the password is wrong. The attempt must fail without a notice,
    // and it must not add to the single pull counted below.
    time.run(m().account().signInWithPassword("ada@example.org", "wrong horse 1"));
    EXPECT_EQ(state(), Case::failed);
    EXPECT_EQ(notice(), "");
    time.run(m().account().signInWithPassword("ada@example.org", "correct horse 1"));
    EXPECT_EQ(state(), Case::signedIn) << stateText();
    EXPECT_EQ(notice(), signedInNotice);
    ASSERT_TRUE(syncIdle());
    EXPECT_EQ(broker.pulls, 1) << "one pass per sign-in";

    time.run(m().account().signUp("new@example.org", "abcdefghi1"));
    EXPECT_EQ(
        m().account().accountState(),
        CustomerAccountState::awaitingEmail("Check your email for a confirmation link, then sign in. If an "
                                            "account already used that address, the email will say so."));
    // Until here the fake wanted new addresses confirmed, so signing up ended in a wait for
    // e-mail. With this set, the same call returns a session and signs in at once, replacing the
    // account that was signed in.
    auth.autoConfirm = true;
    time.run(m().account().signUp("newer@example.org", "abcdefghi1"));
    ASSERT_EQ(state(), Case::signedIn) << stateText();
    EXPECT_EQ(m().account().accountState().summary()->email, "newer@example.org");

    // Shows that an address without an at sign is refused before any request: the count must be
    // the same after the call.
    const auto requests = auth.requests.size();
    time.run(m().account().sendPasswordReset("no-at-sign.example.org"));
    EXPECT_EQ(stateText(), "Enter a valid email address.");
    EXPECT_EQ(auth.requests.size(), requests);
    time.run(m().account().sendPasswordReset("ada@example.org"));
    EXPECT_EQ(
        m().account().accountState(),
        CustomerAccountState::awaitingEmail("If that address has a Tolvane account, a reset link is on its "
                                            "way. Open it to choose a new password, then sign in here."));
}

} // namespace
} // namespace tolvane
