/*
 * Drives the broker client against a fake broker and checks both the requests it sends and how it
 * turns replies into values or error text. A test signs in through the fixture before it expects a
 * request to go out, because requests carry the session's access token. It may then queue a reply
 * on broker.scripted, runs the call to its end and reads broker.requests.back(). With nothing
 * queued, the fake broker answers by itself. The fixture's clock is moved by hand, so a session
 * can go stale without waiting.
 */
#include "CloudFixture.h"

#include "base/async/Cancellation.h"
#include "cloud/ReplyDecoding.h"
#include "model/WendralError.h"

namespace tolvane {
namespace {

using namespace testing;

class Broker : public CloudFixture {};

TEST_F(Broker, FrameSendsExactHeadersAndJoinsPaths) {
    const UserSession session = signIn();

    // Both spellings of the base must give /functions/v1/account: no doubled slash from the
    // second, no lost v1 from the first. The base's own query has to survive the join as well.
    for (const char* base : {"/functions/v1", "/functions/v1/"}) {
        QUrl url = broker.origin();
        url.setPath(QString::fromLatin1(base));
        url.setQuery(QStringLiteral("region=eu"));
        auto client = makeBroker(url);
        runTask(client->accountSummary());
        const auto& request = broker.requests.back();
        EXPECT_EQ(request.path, QStringLiteral("/functions/v1/account")) << base;
        EXPECT_EQ(request.query.queryItemValue(QStringLiteral("region")), QStringLiteral("eu"));
        EXPECT_EQ(request.method, "GET");
        EXPECT_EQ(request.header("Content-Type"), "application/json");
        EXPECT_EQ(request.header("X-Tolvane-Contract-Version"), "1");
        EXPECT_EQ(request.header("apikey"), QByteArray::fromStdString(broker.anonKey));
        EXPECT_EQ(request.header("Authorization"),
                  "Bearer " + QByteArray::fromStdString(session.accessToken));
        // A GET still carries Content-Type, although it has no body.
        EXPECT_TRUE(request.body.isEmpty());
    }
}

TEST_F(Broker, NothingIsSentWithoutABaseURLOrWhenTheSessionFails) {
    auto unconfigured = makeBroker(std::nullopt);
    EXPECT_EQ(failureOf(unconfigured->accountSummary()), "Provider broker is not configured is unavailable.");
    try {
        runTask(unconfigured->usageReport({}));
    } catch (const WendralError& error) {
        // The payload is the bare reason. The " is unavailable." ending seen above is added when
        // the error is turned into text, which is why that message reads oddly.
        EXPECT_EQ(error.kind(), WendralError::Case::providerUnavailable);
        EXPECT_EQ(error.payload(), "Provider broker is not configured");
    }
    // Plain http to another machine would carry the token in clear.
    EXPECT_FALSE(BrokerClient::configurationFor("http://broker.tolvane.app/v1").baseURL);
    // Surrounding blanks and line breaks are dropped before the address is judged.
    EXPECT_TRUE(BrokerClient::configurationFor("  https://broker.tolvane.app/v1 \n").baseURL);
    // Availability follows from the base URL alone: this test has not signed in yet, and the
    // configured client still reports available.
    EXPECT_EQ(runTask(unconfigured->isConfigured(std::string("any.model"))).kind(),
              ProviderAvailability::Case::requiresConfiguration);
    EXPECT_EQ(runTask(brokerClient->isConfigured(std::string("any.model"))).kind(),
              ProviderAvailability::Case::available);

    // A stored session due for refresh whose refresh the service refuses.
    UserSession stale = signIn();
    // Queued at the auth service, not the broker, since the refresh comes before the broker call.
    // Its error text must come out unchanged, without the " is unavailable." ending.
    auth.scripted.push_back(
        FakeReply::json(400, R"({"error_description":"Invalid Refresh Token: Already Used"})"));
    clock->advance(std::chrono::hours(2));
    EXPECT_EQ(failureOf(brokerClient->accountSummary()), "Invalid Refresh Token: Already Used");
    // Covers the whole test: neither the unconfigured calls, the availability checks nor the
    // refused refresh reached the broker.
    EXPECT_TRUE(broker.requests.empty());
}

TEST_F(Broker, StatusesBodiesAndDates) {
    signIn();
    // The broker's own text is used only when the body is a JSON object whose "error" is a
    // non-empty string. An empty string, a number, an array, HTML or no body at all falls back to
    // the status code.
    const std::pair<QByteArray, std::string> failures[] = {
        {R"({"error":"Quota used up"})", "Quota used up"}, {R"({"error":""})", "Broker returned 500"},
        {R"({"error":7})", "Broker returned 500"},         {R"(["error"])", "Broker returned 500"},
        {"<html>oops</html>", "Broker returned 500"},      {"", "Broker returned 500"},
    };
    for (const auto& [body, text] : failures) {
        broker.scripted.push_back(FakeReply::json(500, body));
        EXPECT_EQ(failureOf(brokerClient->accountSummary()), text + " is unavailable.") << body.toStdString();
    }
    broker.scripted.push_back(FakeReply::json(401, ""));
    EXPECT_EQ(failureOf(brokerClient->accountSummary()), "Broker returned 401 is unavailable.");

    // Empty successes: fine where nothing is read, a decoding error where a field is required.
    FakeReply noContent;
    // An empty string from failureOf means the call succeeded, so a 204 is accepted here.
    noContent.status = 204;
    broker.scripted.push_back(noContent);
    EXPECT_EQ(failureOf(brokerClient->usageReport({})), "");
    broker.scripted.push_back(FakeReply::json(200, ""));
    EXPECT_NE(failureOf(brokerClient->accountSummary()), "");
    // The export is handed back as raw bytes, so an empty body is a valid result. The status is
    // still checked, as the 404 below shows.
    broker.scripted.push_back(FakeReply::json(200, ""));
    EXPECT_TRUE(runTask(brokerClient->accountExport()).isEmpty());
    broker.scripted.push_back(FakeReply::json(404, ""));
    EXPECT_EQ(failureOf(brokerClient->accountExport()), "Broker returned 404 is unavailable.");

    // Fractional seconds, whole seconds and an offset are all accepted. 16:05:09+02:00 is 14:05:09
    // in UTC, and the first 19 characters leave out fraction and zone, so one expected text fits
    // all three.
    for (const char* date :
         {"2026-08-03T14:05:09.250Z", "2026-08-03T14:05:09Z", "2026-08-03T16:05:09+02:00"}) {
        broker.scripted.push_back(FakeReply::json(
            200,
            QByteArray(R"({"token":"t","connectionURL":"wss://e.test/x","expiresAt":")") + date + R"("})"));
        EXPECT_EQ(json::formatIso8601(runTask(brokerClient->providerToken("m", {})).expiresAt).substr(0, 19),
                  "2026-08-03T14:05:09");
    }
    // A space in place of the T, or a date without a time, is refused rather than guessed at.
    for (const char* date : {"2026-08-03 14:05:09", "2026-08-03"}) {
        broker.scripted.push_back(FakeReply::json(
            200,
            QByteArray(R"({"token":"t","connectionURL":"wss://e.test/x","expiresAt":")") + date + R"("})"));
        EXPECT_NE(failureOf(brokerClient->providerToken("m", {})).find("Invalid ISO-8601 date"),
                  std::string::npos);
    }
}

TEST_F(Broker, AccountEndpoints) {
    const UserSession session = signIn();
    const auto summary = runTask(brokerClient->accountSummary());
    EXPECT_EQ(summary.userID, session.userID);
    EXPECT_EQ(summary.email, "ada@example.org");

    EXPECT_TRUE(runTask(brokerClient->deleteAccount()));
    const auto& deletion = broker.requests.back();
    EXPECT_EQ(deletion.method, "DELETE");
    EXPECT_EQ(deletion.body, R"({"confirmation":"DELETE"})");
    // The result is the reply's "deleted" field: false is an ordinary answer, while a reply
    // without the field is an error.
    broker.scripted.push_back(FakeReply::json(200, R"({"deleted":false})"));
    EXPECT_FALSE(runTask(brokerClient->deleteAccount()));
    broker.scripted.push_back(FakeReply::json(200, R"({"gone":true})"));
    EXPECT_NE(failureOf(brokerClient->deleteAccount()), "");

    const Uuid conflict = Uuid::fromString("0b9a3c1e-5d2f-4a8b-9c7d-1e2f3a4b5c6d");
    broker.scripted.push_back(FakeReply::json(200, R"({"resolved":true,"resolution":"useMine"})"));
    runTask(brokerClient->resolveConflict(conflict, LibraryConflictResolution::useMine));
    // The identifier was parsed from lower case but is sent in upper case. Comparing parsed JSON
    // keeps the order of keys out of the check.
    EXPECT_EQ(
        json::parse(broker.requests.back().body.toStdString()),
        json::parse(
            R"({"action":"resolveConflict","conflictID":"0B9A3C1E-5D2F-4A8B-9C7D-1E2F3A4B5C6D","resolution":"useMine"})"));
    // An empty list is still sent, as an empty array.
    runTask(brokerClient->mutateLibrary({}, session.userID));
    EXPECT_EQ(broker.requests.back().body, R"({"action":"mutate","mutations":[]})");
}

TEST_F(Broker, LibraryRequestsGoOnlyUnderTheirAccount) {
    signIn();
    // A random account differs from the signed-in one, so the call ends as cancelled before any
    // request is made.
    EXPECT_THROW(runTask(brokerClient->pullLibrary(Uuid::random())), CancellationError);
    EXPECT_TRUE(broker.requests.empty());
}

TEST_F(Broker, KeytermsAreSanitisedAndUsageReportsWritten) {
    signIn();
    // Terms are trimmed first and measured afterwards. 80 characters is the longest kept; a term
    // of 81 is dropped whole, not shortened.
    std::vector<std::string> keyterms = {"", "  ", " Tolvane \n", std::string(81, 'k'), std::string(80, 'k')};
    EXPECT_EQ(BrokerClient::sanitizedKeyterms(keyterms),
              (std::vector<std::string>{"Tolvane", std::string(80, 'k')}));
    // Blanks go before the limit of 50 is applied: the ten empty entries use up no places, so
    // term0 to term49 remain.
    std::vector<std::string> seventy(10, "");
    for (int i = 0; i < 60; ++i)
        seventy.push_back("term" + std::to_string(i));
    const auto kept = BrokerClient::sanitizedKeyterms(seventy);
    ASSERT_EQ(kept.size(), 50u);
    EXPECT_EQ(kept.front(), "term0");
    EXPECT_EQ(kept.back(), "term49");

    const auto credential = runTask(brokerClient->providerToken("eleven.realtime", {}));
    EXPECT_EQ(credential.token, "engine-token");
    EXPECT_FALSE(credential.headers);
    EXPECT_EQ(broker.requests.back().body, R"({"modelID":"eleven.realtime","keyterms":[]})");

    BrokerClient::UsageReport report;
    report.sessionID = Uuid::fromString("0b9a3c1e-5d2f-4a8b-9c7d-1e2f3a4b5c6d");
    report.provider = "deepgram";
    report.modelID = "deepgram.nova";
    report.outcome = "dictation:pasteboardPaste";
    report.estimatedCostUSD = Decimal::parse("0.0012").value();
    runTask(brokerClient->usageReport(report));
    const auto sent = json::parse(broker.requests.back().body.toStdString());
    // A count that was not set is left out, not sent as null. The cost goes out as a JSON number
    // with its four decimals intact.
    EXPECT_FALSE(sent.contains("inputTokens"));
    EXPECT_EQ(json::dump(sent["estimatedCostUSD"]), "0.0012");
    EXPECT_EQ(sent["sessionID"], "0B9A3C1E-5D2F-4A8B-9C7D-1E2F3A4B5C6D");
}

} // namespace
} // namespace tolvane
