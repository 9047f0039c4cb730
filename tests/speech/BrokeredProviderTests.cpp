/*
 * Checks where a speech provider gets its credential and what it does with it. The first group
 * runs brokered providers against a local fake realtime server, covering credential expiry, the
 * cost derived from the session the vendor reports, and which broker the factory hands to which
 * model. The second group covers the Mistral client, which uses a stored key directly and turns to
 * its broker when there is none. Both groups measure expiry against a manual clock that starts at
 * one fixed instant, so the results do not depend on the time of the run.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <QTimer>

#include "support/EventLoop.h"
#include "support/FakeProviderTokenBroker.h"
#include "support/FakeRealtimeServer.h"
#include "support/FakeSecretStore.h"

#include "model/ModelCatalog.h"
#include "model/WendralError.h"
#include "speech/BrokeredSpeechProvider.h"
#include "speech/MistralClient.h"
#include "speech/SpeechProviderFactory.h"

namespace tolvane {
namespace {

using testing::FakeProviderTokenBroker;
using testing::FakeRealtimeServer;
using testing::FakeSecretStore;
using testing::runTask;
using namespace std::chrono_literals;

const Date now = Date{} + std::chrono::hours(24 * 365 * 56);

// Gives the user message of whatever the call throws. A call that succeeds yields "(no error)", so
// a missing failure shows up as a plain text mismatch.
std::string failureOf(const std::function<void()>& run) {
    try {
        run();
    } catch (const std::exception& error) {
        return userMessageOf(error);
    }
    return "(no error)";
}

// Connects a provider to the fake server by way of the credential, whose URL is the server's own.
// Each call of provider() replaces the credential in the shared broker, so a provider should be
// started before the next one is made. The model ID must be in the catalog, because the lookup is
// dereferenced unchecked.
struct BrokeredFixture : ::testing::Test {
    FakeRealtimeServer server;
    std::shared_ptr<FakeProviderTokenBroker> broker = std::make_shared<FakeProviderTokenBroker>();
    std::shared_ptr<ManualWallClock> clock = std::make_shared<ManualWallClock>(now);

    std::shared_ptr<BrokeredSpeechProvider> provider(const char* modelID, std::chrono::seconds validFor = 60s) {
        TemporaryProviderCredential credential;
        credential.token = "secret";
        credential.connectionURL = server.url();
        credential.expiresAt = now + validFor;
        broker->credential = credential;
        return std::make_shared<BrokeredSpeechProvider>(*catalog::speechModel(modelID), broker, clock);
    }
};

TEST_F(BrokeredFixture, CredentialFreshnessNeedsMoreThanFiveSeconds) {
    // The clock stands at now, so the credential has exactly 5 s left and is refused, while 6 s is
    // enough. The null client shows that the refusal comes before any connection is made.
    EXPECT_EQ(failureOf([&] { runTask(provider("deepgram.nova-3", 5s)->start({}, {"Kubernetes"})); }),
              "Expired Deepgram credential is unavailable.");
    EXPECT_EQ(server.client, nullptr);
    auto fresh = provider("deepgram.nova-3", 6s);
    runTask(fresh->start({}, {" Kubernetes "}));
    EXPECT_EQ(broker->askedKeyterms.back(), std::vector<std::string>{" Kubernetes "}); // the source sanitises
    runTask(fresh->close());
}

TEST_F(BrokeredFixture, AssemblyAICostFollowsTheReportedSessionAndKeyterms) {
    struct Case {
        std::vector<std::string> keyterms;
        const char* termination; // nullptr: the vendor never reports
        std::optional<Decimal> cost;
    };
    // 1800 s is half an hour: 0.075 without keyterms and 0.095 with one, so a keyterm adds 0.02. A
    // blank term and one of 81 characters do not count towards that. A negative duration costs
    // zero, and without a report the cost is unknown, which is not the same as zero.
    const Case cases[] = {
        {{"Kubernetes"}, R"({"type":"Termination","session_duration_seconds":1800})", Decimal::parse("0.095")},
        {{"   ", std::string(81, 'k')}, R"({"type":"Termination","session_duration_seconds":1800})", Decimal::parse("0.075")},
        {{"Kubernetes"}, R"({"type":"Termination","session_duration_seconds":-5})", Decimal(0)},
        {{"Kubernetes"}, nullptr, std::nullopt},
    };
    for (const auto& c : cases) {
        server.onConnected = [](QWebSocket& socket) { socket.sendTextMessage(R"({"type":"Begin"})"); };
        // The case is captured by value because the handler stays on the server after the loop
        // variable is gone.
        server.onMessage = [c](QWebSocket& socket, const FakeRealtimeServer::Received& r) {
            if (r.isText && r.payload.contains("Terminate")) {
                // The final turn goes out before the termination, so its text has arrived by the
                // time the session is reported as ended.
                socket.sendTextMessage(R"({"type":"Turn","transcript":"done","end_of_turn":true})");
                if (c.termination)
                    socket.sendTextMessage(c.termination);
            }
        };
        auto p = provider("assemblyai.streaming");
        runTask(p->start({}, c.keyterms));
        runTask(p->send(CapturedAudioFrame{QByteArray(2, '\0'), 16000, 1, 1, {}}));
        if (c.termination)
            EXPECT_EQ(runTask(p->finish()), "done");
        else // without its termination the vendor may not have sent every turn: cut short
            EXPECT_THROW(runTask(p->finish()), TranscriptCutShortError);
        // The cost is read after finish(), since the duration it rests on arrives in the vendor's
        // answer to the terminate message.
        const auto cost = runTask(p->reportedCostUSD());
        EXPECT_EQ(cost.has_value(), c.cost.has_value());
        if (cost && c.cost) {
            EXPECT_EQ(*cost, *c.cost) << cost->toString();
        }
        runTask(p->close());
    }
    EXPECT_EQ(runTask(provider("deepgram.nova-3")->reportedCostUSD()), std::nullopt);
}

TEST_F(BrokeredFixture, FactoryGivesMistralTheMistralClientAndTheRestTheBroker) {
    auto mistral = std::make_shared<FakeProviderTokenBroker>();
    // The two brokers are separate objects, so comparing pointers shows which one a provider was
    // given. The null arguments are not needed for the models asked for here.
    SpeechProviderFactory factory{broker, mistral, nullptr, nullptr};
    const auto brokered = [&](const char* id) {
        return std::dynamic_pointer_cast<BrokeredSpeechProvider>(factory.makeProvider(id));
    };
    EXPECT_EQ(brokered("mistral.voxtral-mini-realtime")->broker(), mistral);
    EXPECT_EQ(brokered("deepgram.flux")->broker(), broker);
    EXPECT_EQ(brokered("deepgram.flux")->wireFormat(), SpeechWireFormat::deepgram);
    // Both providers are alive during the comparison, so different pointers mean that each call
    // builds a new one.
    EXPECT_NE(brokered("assemblyai.streaming"), brokered("assemblyai.streaming"));
}

// Nothing is stored at first, so a test reaches the broker unless it calls store(). An empty
// string still creates an entry, which is a different case from having none.
struct MistralFixture : ::testing::Test {
    std::shared_ptr<FakeSecretStore> secrets = std::make_shared<FakeSecretStore>();
    std::shared_ptr<FakeProviderTokenBroker> broker = std::make_shared<FakeProviderTokenBroker>();
    std::shared_ptr<ManualWallClock> clock = std::make_shared<ManualWallClock>(now);
    MistralClient client{secrets, broker, "mistral.example", clock};

    void store(const std::string& key) {
        secrets->items[{"com.orvesta.wendral.credentials", "mistral-api-key"}] =
            std::vector<std::uint8_t>(key.begin(), key.end());
    }
};

TEST_F(MistralFixture, AStoredKeyMakesADirectCredential) {
    store("sk-123");
    // With the broker set to ask for configuration, an available answer can only come from the
    // stored key.
    broker->answer = ProviderAvailability::requiresConfiguration();
    EXPECT_EQ(runTask(client.isConfigured("mistral.voxtral-mini-realtime")), ProviderAvailability::available());
    const auto credential = runTask(client.providerToken("mistral.voxtral-mini-realtime", {"k"}));
    EXPECT_EQ(credential.connectionURL.toString().toStdString(),
              "wss://mistral.example/v1/audio/transcriptions/realtime?model=voxtral-mini-transcribe-realtime-2602");
    EXPECT_EQ(credential.expiresAt, now + 1200s);
    // The key travels in the header, while the token field holds a fixed text in its place. The
    // credential lasts 1200 s from the clock's now, and the broker is not asked for either call.
    EXPECT_EQ(credential.headers->at("Authorization"), "Bearer sk-123");
    EXPECT_EQ(credential.token, "direct-api-key");
    EXPECT_TRUE(broker->askedModels.empty());
}

TEST_F(MistralFixture, WithoutAKeyTheBrokerAnswers) {
    TemporaryProviderCredential brokered;
    brokered.connectionURL = QUrl("wss://broker.example/ws");
    broker->credential = brokered;
    EXPECT_EQ(runTask(client.isConfigured("mistral.voxtral-mini-realtime")), ProviderAvailability::available());
    EXPECT_EQ(runTask(client.providerToken("mistral.voxtral-mini-realtime", {"a", "b"})).connectionURL, brokered.connectionURL);
    EXPECT_EQ(broker->askedKeyterms.back(), (std::vector<std::string>{"a", "b"}));
}

// An unlock prompt may keep the store waiting; the key is read on the secret-store worker,
// so the event loop goes on turning meanwhile: here it is the loop that answers the prompt.
TEST_F(MistralFixture, TheKeyIsReadWhileTheEventLoopTurns) {
    store("sk-123");
    auto answered = std::make_shared<std::atomic<bool>>(false);
    auto parked = std::make_shared<std::atomic<bool>>(false);
    // Runs on the thread that reads the store, hence the atomics. The wait is bounded at 200 × 10
    // ms, so a blocked event loop ends in a failed expectation and not in a hang.
    secrets->beforeCall = [answered, parked](const char*) {
        *parked = true;
        // The prompt stays open until the loop answers it, or two seconds at most.
        for (int i = 0; i < 200 && !*answered; ++i)
            std::this_thread::sleep_for(10ms);
    };
    // The timer can fire only while the event loop turns. It answers only after the store call has
    // parked, so an early tick cannot satisfy the check before the read has begun.
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [answered, parked] {
        if (*parked)
            *answered = true;
    });
    answer.start(1);
    EXPECT_EQ(runTask(client.isConfigured("mistral.voxtral-mini-realtime")), ProviderAvailability::available());
    EXPECT_TRUE(*answered) << "the event loop stood still while the store was asked";
    *answered = false;
    *parked = false;
    // The flags were cleared above, so fetching the token has to prove anew that it leaves the
    // loop running.
    EXPECT_EQ(runTask(client.providerToken("mistral.voxtral-mini-realtime", {})).headers->at("Authorization"),
              "Bearer sk-123");
    EXPECT_TRUE(*answered) << "the event loop stood still while the store was asked";
    secrets->beforeCall = nullptr;
}

TEST_F(MistralFixture, RefusedKeysAndModels) {
    const auto token = [&] { runTask(client.providerToken("mistral.voxtral-mini-realtime", {})); };
    // A line break at the end, one in the middle and a control character: each is refused, not
    // trimmed away. The key goes into an HTTP header, where a line break would end the line.
    // Fetching a token throws, while isConfigured() returns the same message as a reason.
    for (const char* key : {"sk-123\n", "sk-1\r\n23", "sk\x01"}) {
        store(key);
        EXPECT_EQ(failureOf(token), "Enter a valid Mistral API key.") << key;
        EXPECT_EQ(runTask(client.isConfigured("mistral.voxtral-mini-realtime")),
                  ProviderAvailability::unavailable("Enter a valid Mistral API key."));
    }
    // An empty entry is treated differently by the two calls: fetching a token throws a keychain
    // error with status 0, whereas isConfigured() passes the question on to the broker, as the
    // last model asked shows.
    store("");
    try {
        token();
        FAIL();
    } catch (const KeychainError& error) {
        EXPECT_EQ(error.status(), 0);
    }
    EXPECT_EQ(runTask(client.isConfigured("mistral.voxtral-mini-realtime")), ProviderAvailability::available());
    EXPECT_EQ(broker->askedModels.back(), "mistral.voxtral-mini-realtime");

    // A model from another vendor is turned down by both calls. The thrown message is the same
    // reason with "is unavailable." added.
    EXPECT_EQ(runTask(client.isConfigured("deepgram.nova-3")), ProviderAvailability::unavailable("Unsupported Mistral model"));
    EXPECT_EQ(failureOf([&] { runTask(client.providerToken("deepgram.nova-3", {})); }),
              "Unsupported Mistral model is unavailable.");
}

} // namespace
} // namespace tolvane
