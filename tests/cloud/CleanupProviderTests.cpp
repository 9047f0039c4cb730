/*
 * Checks how a cleanup request becomes the body sent to the broker, how the cloud provider hands
 * back the reply, and how the factory picks a provider for a model identifier. The body rules are
 * tested by calling cleanupBody directly, without any network. The provider tests then go through
 * the fixture's fake broker, so they need a sign-in before a request can leave. The factory test
 * sends nothing and looks only at the type it gets or the error thrown.
 */
#include "CloudFixture.h"

#include "model/WendralError.h"
#include "platform/linux/UnavailableSystemLanguageModel.h"
#include "polish/AppleLanguageCleanupProvider.h"
#include "polish/CleanupProviderFactory.h"
#include "polish/CloudCleanupProvider.h"
#include "polish/DeterministicCleanupProvider.h"

namespace tolvane {
namespace {

using namespace testing;

CleanupModelDescriptor descriptor(std::string id) {
    CleanupModelDescriptor d;
    d.id = std::move(id);
    d.provider = "test";
    return d;
}

std::vector<CleanupModelDescriptor> catalog() {
    return {descriptor("deterministic.local"), descriptor("apple.system-language-model"),
            descriptor("cloud.fast-primary"), descriptor("cloud.fast-secondary")};
}

WritingProfile profile() {
    WritingProfile p;
    p.name = "Work";
    p.mode = WritingProfileMode::authored;
    // Longer than the 1600 characters that reach the body, so that the cut shows.
    p.writingSample = std::string(2000, 's');
    p.instructions = "Be brief.";
    p.formality = 70;
    return p;
}

TEST(CleanupBody, FieldsPerOperationAndLevel) {
    struct Case {
        CleanupLevel level;
        const char* sentLevel;
        double temperature;
    };
    // Medium has no name of its own in the body: it is sent as "high", with the same temperature.
    // None and light use 0, the other levels 0.3.
    const Case levels[] = {{CleanupLevel::none, "none", 0},
                           {CleanupLevel::light, "light", 0},
                           {CleanupLevel::medium, "high", 0.3},
                           {CleanupLevel::high, "high", 0.3},
                           {CleanupLevel::ultra, "ultra", 0.3}};
    for (const auto& c : levels) {
        CleanupRequest request;
        request.transcript = "so um hello";
        request.level = c.level;
        auto body = BrokerClient::cleanupBody(request, "cloud.fast-primary",
                                              CloudCleanupProvider::craftChoice(request));
        SCOPED_TRACE(c.sentLevel);
        EXPECT_EQ(body["level"], c.sentLevel);
        EXPECT_EQ(body["temperature"].get<double>(), c.temperature);
        EXPECT_EQ(body["promptPolicyVersion"], "2026-08-03.substantive-ultra-v6");
        EXPECT_EQ(body["operation"], "polish");
        // An empty context is sent as an empty object, not left out.
        EXPECT_EQ(body["context"], json::Value::object());
        EXPECT_TRUE(body["craftRuleIDs"].is_array());
        // For none and light no playbook is sent, yet craftRuleIDs is still present as an array.
        const bool craft = c.level != CleanupLevel::none && c.level != CleanupLevel::light;
        EXPECT_EQ(body.contains("craftPlaybook"), craft);
        EXPECT_FALSE(body.contains("writingProfile"));
        EXPECT_FALSE(body.contains("voiceInstruction") || body.contains("repairCandidate"));
    }

    CleanupRequest edit;
    edit.writingProfile = profile();
    // The instruction is cut at 1000 characters as a reader sees them. After 999 x's the
    // thousandth is a thumbs-up with a skin tone, two code points in 8 bytes, so 1007 bytes are
    // kept. Counting code points would lose the tone, and counting bytes would split the emoji.
    edit.operation = CleanupOperation::voiceEdit(
        {std::string(999, 'x') + "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD" + std::string(200, 'y'), "source",
         VoiceEditIntent::shorten});
    auto body = BrokerClient::cleanupBody(edit, "cloud.fast-primary", std::nullopt);
    EXPECT_EQ(body["promptPolicyVersion"], "2026-07-31.selection-edit-v1");
    EXPECT_EQ(body["voiceIntent"], "shorten");
    EXPECT_EQ(body["voiceInstruction"], std::string(999, 'x') + "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD")
        << "the emoji stays whole";
    const auto& capsule = body["writingProfile"];
    // The profile goes out with all 13 fields; one that was never set, such as projectContext, is
    // an empty string.
    EXPECT_EQ(capsule.size(), 13u);
    EXPECT_EQ(capsule["writingSample"].get<std::string>().size(), 1600u);
    EXPECT_EQ(capsule["projectContext"], "");
    EXPECT_EQ(capsule["mode"], "authored");

    CleanupRequest repair;
    // Dates in the body are seconds since the start of 2001, so a rule changed 90 seconds after
    // that is sent as 90.0.
    repair.dictionaryRules = {
        DictionaryRule{Uuid::random(), "tolvane", "Tolvane", LibraryScope::personal, 2,
                       std::chrono::sys_days(std::chrono::year{2001} / 1 / 1) + std::chrono::seconds(90)}};
    repair.operation = CleanupOperation::repair({"src", std::string(9000, 'c'), std::string(400, 'f')});
    body = BrokerClient::cleanupBody(repair, "m", std::nullopt);
    EXPECT_EQ(body["promptPolicyVersion"], "2026-07-31.repair-v1");
    // The candidate is cut from 9000 to 8000 characters and the failure text from 400 to 300.
    EXPECT_EQ(body["repairCandidate"].get<std::string>().size(), 8000u);
    EXPECT_EQ(body["repairFailure"].get<std::string>().size(), 300u);
    EXPECT_EQ(body["dictionaryRules"][0]["updatedAt"], 90.0);
}

class CloudProvider : public CloudFixture {};

TEST_F(CloudProvider, ForwardsToTheBrokerAndKeepsItsAnswer) {
    signIn();
    CloudCleanupProvider provider(descriptor("cloud.fast-primary"), brokerClient);
    CleanupRequest request;
    request.transcript = "hello there";
    request.level = CleanupLevel::medium;
    // The reply names another model than the one asked for, and the result must report the
    // reply's. A null count stays unset, edgeMs fills serverEdgeMilliseconds, and the unknown
    // field "extra" does no harm.
    broker.scripted.push_back(FakeReply::json(
        200,
        R"({"text":"Hello there.","provider":"vendor","modelID":"cloud.other","inputTokens":null,"edgeMs":12,"extra":1})"));
    const auto result = runTask(provider.cleanup(request));
    EXPECT_EQ(result.text, "Hello there.");
    EXPECT_EQ(result.modelID, "cloud.other");
    EXPECT_FALSE(result.inputTokens);
    EXPECT_EQ(result.serverEdgeMilliseconds, 12);
    EXPECT_FALSE(result.measuredCostUSD);
    const auto sent = json::parse(broker.requests.back().body.toStdString());
    EXPECT_EQ(sent["modelID"], "cloud.fast-primary");
    EXPECT_EQ(sent["level"], "high");

    // The missing modelID is not filled in from the provider's own descriptor.
    broker.scripted.push_back(FakeReply::json(200, R"({"text":"x","provider":"vendor"})"));
    EXPECT_NE(failureOf(provider.cleanup(request)), "") << "a reply without modelID fails";

    CloudCleanupProvider unconfigured(descriptor("cloud.fast-primary"), makeBroker(std::nullopt));
    EXPECT_EQ(failureOf(unconfigured.cleanup(request)), "Provider broker is not configured is unavailable.");
}

TEST_F(CloudProvider, FactoryPicksByExactIdentifier) {
    CleanupProviderFactory factory(brokerClient, std::make_shared<UnavailableSystemLanguageModel>(),
                                   catalog());
    EXPECT_TRUE(dynamic_cast<DeterministicCleanupProvider*>(
        factory.makeCleanupProvider("deterministic.local").get()));
    // The system model is unavailable here, which does not stop its provider from being made.
    EXPECT_TRUE(dynamic_cast<AppleLanguageCleanupProvider*>(
        factory.makeCleanupProvider("apple.system-language-model").get()));
    auto cloud = factory.makeCleanupProvider("cloud.fast-primary");
    EXPECT_TRUE(dynamic_cast<CloudCleanupProvider*>(cloud.get()));
    EXPECT_EQ(cloud->model().id, "cloud.fast-primary");
    // Wrong case, an empty identifier and one absent from the catalogue are all refused, so the
    // "cloud." prefix alone is not enough.
    for (const char* unknown : {"Deterministic.Local", "", "cloud.unknown"}) {
        try {
            factory.makeCleanupProvider(unknown);
            // Reached only if the factory returns instead of throwing; without it the test would
            // pass unnoticed.
            ADD_FAILURE() << unknown;
        } catch (const WendralError& error) {
            EXPECT_EQ(error.kind(), WendralError::Case::providerUnavailable);
            // The error carries the identifier exactly as it was asked for.
            EXPECT_EQ(error.payload(), unknown);
        }
    }
    EXPECT_TRUE(broker.requests.empty()) << "making a provider sends nothing";
}

} // namespace
} // namespace tolvane
