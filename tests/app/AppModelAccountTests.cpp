#include <gtest/gtest.h>

#include "app/AppModel.h"
#include "app/AppModelFixture.h"

#include "app/AppPreferences.h"
#include "cloud/SessionStore.h"
#include "cloud/SupabaseAuthClient.h"

namespace tolvane {
namespace {

using namespace testing;
using namespace std::chrono_literals;

using Case = CustomerAccountState::Case;

const std::string signedInNotice = "Tolvane is signed in.";
const std::string incomplete = SupabaseAuthClient::incompleteCallbackMessage;

class AccountTest : public AppModelTest {
protected:
    void SetUp() override {
        AppModelTest::SetUp();
        useCloud();
    }

    Case state() { return model().accountState().kind(); }
    std::string failure() {
        const auto* message = model().accountState().message();
        return message ? *message : std::string();
    }
    bool settle(const std::function<bool()>& done) { return time.runUntil(done, 5min); }
    bool signedIn() { return state() == Case::signedIn; }
    int pulls() const { return broker().pulls; }

    // What the user's browser does with the authorisation address: the service answers with
    // the address it sends the browser back to.
    QUrl followInBrowser(const QUrl& address) {
        HttpRequest request;
        request.url = address;
        const auto reply = time.run(transport()->send(request));
        EXPECT_EQ(reply.status, 302);
        return QUrl::fromEncoded(reply.header("Location").value_or(""));
    }
};

// ---- Launch restore ----

TEST_F(AccountTest, TheLaunchRestoreEndsInTheStateTheServiceAllows) {
    struct Row {
        const char* name;
        std::function<void(AccountTest&)> arrange;
        Case state;
        std::string message;
        bool syncs;
    };
    const Row rows[] = {
        {"nobody stored", [](AccountTest&) {}, Case::signedOut, "", false},
        {"a stored session", [](AccountTest& t) { t.storeSession("ada@example.org"); }, Case::signedIn, "", true},
        {"the summary fails",
         [](AccountTest& t) {
             t.storeSession("ada@example.org");
             t.broker().scripted.push_back(FakeReply::json(503, R"({"error":"Broker is resting"})"));
         },
         Case::failed, "Broker is resting is unavailable.", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        rebuildModel();
        row.arrange(*this);
        const int pullsBefore = pulls();
        time.run(model().restoreAccountSession());
        EXPECT_TRUE(model().accountRestoreFinished());
        EXPECT_EQ(state(), row.state);
        EXPECT_EQ(failure(), row.message);
        EXPECT_EQ(model().librarySyncState().kind() == LibrarySyncState::Case::signedOut, !row.syncs);
        settle([&] { return !model().isLibrarySyncRunning() || model().librarySyncTask_finished(); });
        EXPECT_EQ(pulls() > pullsBefore, row.syncs);
        EXPECT_FALSE(model().startupIssue()) << "the restore shows no notice";
    }
}

TEST_F(AccountTest, WithoutAConfiguredServiceTheAccountIsUnavailable) {
    useCloud(false);
    time.run(model().restoreAccountSession());
    EXPECT_EQ(state(), Case::unavailable);
    EXPECT_TRUE(model().accountRestoreFinished());
}

TEST_F(AccountTest, SignInOptionsComeFromTheServiceAndStayEmailOnlyWhenItCannotSay) {
    auth().external = {{"email", true}, {"google", true}, {"apple", true}, {"phone", true}};
    time.run(model().restoreAccountSession());
    EXPECT_EQ(model().accountSignInCapabilities(), (AccountSignInCapabilities{true, true, true, true}));

    rebuildModel();
    auth().scripted.push_back(FakeReply::json(500, "{}"));
    time.run(model().restoreAccountSession());
    EXPECT_EQ(model().accountSignInCapabilities(), AccountSignInCapabilities{});
    EXPECT_EQ(state(), Case::signedOut);
}

TEST_F(AccountTest, AFailedRestoreRunsAgainOnlyWhileItsFailureStands) {
    storeSession("ada@example.org");
    broker().scripted.push_back(FakeReply::json(503, R"({"error":"Broker is resting"})"));
    time.run(model().restoreAccountSession());
    ASSERT_EQ(state(), Case::failed);

    model().retryAccountRestoreIfFailed();
    ASSERT_TRUE(settle([&] { return signedIn(); }));

    // A failure of something else is not the restore's to replace.
    time.run(model().signInWithPassword("ada@example.org", ""));
    ASSERT_EQ(failure(), "Enter your password.");
    model().retryAccountRestoreIfFailed();
    time.advance(1s);
    EXPECT_EQ(failure(), "Enter your password.");
}

// ---- Browser sign-in and callbacks ----

TEST_F(AccountTest, ABrowserSignInThroughItsCallbackSignsInAndSyncsOnce) {
    model().setSelectedDestination(DashboardDestination::home);
    time.run(model().restoreAccountSession());
    model().signInWithProvider(SocialSignInProvider::google);
    EXPECT_EQ(model().accountState(), CustomerAccountState::authorizing(SocialSignInProvider::google));
    ASSERT_EQ(browser().opened.size(), 1u);

    model().handleAuthenticationCallback(followInBrowser(browser().opened[0]));
    EXPECT_EQ(state(), Case::verifying);
    EXPECT_TRUE(model().accountCallbackInFlight());
    EXPECT_EQ(model().selectedDestination(), DashboardDestination::settings);

    ASSERT_TRUE(settle([&] { return !model().accountCallbackInFlight(); }));
    ASSERT_TRUE(signedIn());
    EXPECT_EQ(model().accountState().summary()->email, "google-user@example.org");
    EXPECT_EQ(model().startupIssue(), signedInNotice);
    ASSERT_TRUE(settle([&] { return pulls() == 1; }));
}

TEST_F(AccountTest, BrowserSignInsThatDoNotComeBack) {
    struct Row {
        const char* name;
        SocialSignInProvider provider;
        std::function<void(AccountTest&)> act;
        Case state;
        std::string message;
        std::size_t opened;
    };
    const Row rows[] = {
        {"provider not enabled", SocialSignInProvider::apple, [](AccountTest&) {}, Case::failed,
         "Apple sign-in is not enabled for this beta yet.", 0},
        {"the desktop refuses", SocialSignInProvider::google, [](AccountTest& t) { t.browser().accepts = false; },
         Case::failed, "Google sign-in could not open.", 1},
        {"the user cancels", SocialSignInProvider::google, [](AccountTest& t) { t.model().cancelBrowserSignIn(); },
         Case::signedOut, "", 1},
        {"nobody comes back", SocialSignInProvider::google, [](AccountTest& t) { t.time.advance(11min, 1s); },
         Case::failed, "Google sign-in did not complete.", 1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        rebuildModel();
        time.run(model().restoreAccountSession());
        if (std::string(row.name) == "the desktop refuses")
            row.act(*this);
        model().signInWithProvider(row.provider);
        if (std::string(row.name) != "the desktop refuses")
            row.act(*this);
        time.settle();
        EXPECT_EQ(state(), row.state);
        EXPECT_EQ(failure(), row.message);
        EXPECT_EQ(browser().opened.size(), row.opened);
    }
}

TEST_F(AccountTest, ACallbackPassesOnlyWhileOneIsExpected) {
    time.run(model().restoreAccountSession());
    model().setSelectedDestination(DashboardDestination::home);
    auto [access, refresh] = auth().issueTokens("ada@example.org");
    const QUrl link(QString::fromStdString("wendral://auth/callback#access_token=" + access +
                                           "&refresh_token=" + refresh));
    struct Row {
        const char* name;
        QUrl url;
    };
    const Row unexpected[] = {
        {"tokens nobody asked for", link},
        {"a code without a sign-in", QUrl("wendral://auth/callback?code=abc")},
        {"another address of our scheme", QUrl("wendral://elsewhere/open")},
    };
    for (const auto& row : unexpected) {
        SCOPED_TRACE(row.name);
        model().setStartupIssue(std::nullopt);
        model().handleAuthenticationCallback(row.url);
        time.settle();
        EXPECT_EQ(model().startupIssue(), incomplete);
        EXPECT_EQ(state(), Case::signedOut);
        EXPECT_FALSE(model().accountCallbackInFlight());
        EXPECT_EQ(model().selectedDestination(), DashboardDestination::home);
    }

    // This run asked for ada's e-mail link: the same link now signs her in.
    time.run(model().sendEmailSignInCode("ada@example.org"));
    model().handleAuthenticationCallback(link);
    // A second address while the first completes is dropped.
    model().handleAuthenticationCallback(QUrl("wendral://auth/callback?error=second"));
    ASSERT_TRUE(settle([&] { return !model().accountCallbackInFlight(); }));
    EXPECT_TRUE(signedIn());
    EXPECT_EQ(model().selectedDestination(), DashboardDestination::settings);
}

// ---- One-time codes ----

TEST_F(AccountTest, CodeRequestsWaitOutTheirCooldown) {
    time.run(model().restoreAccountSession());
    AppModel* m = &model();
    const auto sendEmail = [m]() { return m->sendEmailSignInCode("ada@example.org"); };

    model().requestSignInCode(AccountCodeDestination::email("ada@example.org"), sendEmail);
    EXPECT_EQ(state(), Case::sendingCode);
    ASSERT_TRUE(settle([&] { return state() == Case::codeSent; }));
    EXPECT_EQ(model().accountState(), CustomerAccountState::codeSent(AccountCodeDestination::email("ada@example.org")));
    const auto cooldown = model().preferences().accountChallengeCooldownUntil();
    EXPECT_EQ(cooldown, wallClock()->now() + 60s);

    wallClock()->advance(1s);
    model().requestSignInCode(AccountCodeDestination::email("ada@example.org"), sendEmail);
    EXPECT_EQ(failure(), "Please wait before requesting another sign-in code.");
    EXPECT_EQ(model().preferences().accountChallengeCooldownUntil(), cooldown);

    wallClock()->advance(60s);
    const auto sendPhone = [m]() { return m->sendPhoneSignInCode("+1 (555) 123-4567"); };
    model().requestSignInCode(AccountCodeDestination::phone("+1 (555) 123-4567"), sendPhone);
    ASSERT_TRUE(settle([&] { return state() == Case::codeSent; }));
    EXPECT_EQ(model().accountState().destination()->value(), "+15551234567");

    // The service says how long to wait: that wait replaces the usual minute.
    wallClock()->advance(61s);
    auth().scripted.push_back(FakeReply::json(429, R"({"msg":"Too many requests"})"));
    auth().scripted.back().headers.push_back({"Retry-After", "300"});
    model().requestSignInCode(AccountCodeDestination::email("ada@example.org"), sendEmail);
    ASSERT_TRUE(settle([&] { return state() == Case::failed; }));
    EXPECT_EQ(model().preferences().accountChallengeCooldownUntil(), wallClock()->now() + 300s);
}

TEST_F(AccountTest, AVerifiedCodeSignsIn) {
    auth().addAccount("ada@example.org", "correct horse 1");
    time.run(model().restoreAccountSession());
    time.run(model().sendEmailSignInCode("ada@example.org"));
    time.run(model().verifySignInCode(AccountCodeDestination::email("ada@example.org"), "12"));
    EXPECT_EQ(failure(), "Enter the code from your email.");

    time.run(model().verifySignInCode(AccountCodeDestination::email("ada@example.org"),
                                      *auth().lastCode("ada@example.org")));
    EXPECT_TRUE(signedIn());
    EXPECT_EQ(model().startupIssue(), signedInNotice);
}

// ---- Password, sign-up and reset ----

TEST_F(AccountTest, PasswordSignUpAndResetEndWhereTheServiceSays) {
    auth().addAccount("ada@example.org", "correct horse 1");
    time.run(model().restoreAccountSession());

    time.run(model().signInWithPassword("ada@example.org", "wrong horse"));
    EXPECT_EQ(state(), Case::failed);
    time.run(model().signInWithPassword("ada@example.org", "correct horse 1"));
    EXPECT_TRUE(signedIn());
    EXPECT_EQ(model().startupIssue(), signedInNotice);
    ASSERT_TRUE(settle([&] { return pulls() == 1; }));

    time.run(model().signUp("new@example.org", "abcdefghi1"));
    EXPECT_EQ(model().accountState(),
              CustomerAccountState::awaitingEmail("Check your email for a confirmation link, then sign in. If an "
                                                  "account already used that address, the email will say so."));
    auth().autoConfirm = true;
    time.run(model().signUp("newer@example.org", "abcdefghi1"));
    EXPECT_TRUE(signedIn());
    EXPECT_EQ(model().accountState().summary()->email, "newer@example.org");

    const auto requests = auth().requests.size();
    time.run(model().sendPasswordReset("no-at-sign.example.org"));
    EXPECT_EQ(failure(), "Enter a valid email address.");
    EXPECT_EQ(auth().requests.size(), requests);
    time.run(model().sendPasswordReset("ada@example.org"));
    EXPECT_EQ(model().accountState(),
              CustomerAccountState::awaitingEmail("If that address has a Tolvane account, a reset link is on its "
                                                  "way. Open it to choose a new password, then sign in here."));
}

} // namespace
} // namespace tolvane
