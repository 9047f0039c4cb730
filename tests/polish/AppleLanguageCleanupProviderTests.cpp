/*
 * Checks how a cleanup provider turns a request into a session with an on-device model, and how it
 * reports a model that cannot be used. The fixture shares its fake with the provider: a test sets
 * the fake's state or queues replies, runs the provider's coroutine to its end with runTask, then
 * reads the prompts and session instructions the fake recorded. Replies have to be queued before
 * the call that uses them. The last test puts the Linux model in the fake's place.
 */
#include "polish/AppleLanguageCleanupProvider.h"

#include <memory>
#include <stdexcept>

#include <gtest/gtest.h>

#include "model/WendralError.h"
#include "platform/linux/UnavailableSystemLanguageModel.h"
#include "polish/CleanupPromptBuilder.h"
#include "support/EventLoop.h"
#include "support/FakeSystemLanguageModel.h"

using namespace tolvane;
using tolvane::testing::FakeSystemLanguageModel;
using tolvane::testing::runTask;
using Reason = SystemLanguageModel::UnavailableReason;

namespace {

CleanupModelDescriptor appleModel() {
    CleanupModelDescriptor model;
    model.id = "apple.system-language-model";
    model.provider = "apple";
    model.displayName = "Apple System Language Model";
    model.locality = Locality::onDevice;
    return model;
}

CleanupRequest request(std::string transcript, CleanupLevel level) {
    CleanupRequest r;
    r.transcript = std::move(transcript);
    r.level = level;
    return r;
}

// Members are built in the order they are declared, so system must stay above provider, whose
// initializer uses it. Each test gets a fresh pair, with no replies or records left over from
// another test.
class AppleLanguageCleanupProviderTest : public ::testing::Test {
protected:
    std::shared_ptr<FakeSystemLanguageModel> system = std::make_shared<FakeSystemLanguageModel>();
    AppleLanguageCleanupProvider provider{appleModel(), system};
};

} // namespace

TEST_F(AppleLanguageCleanupProviderTest, AvailabilityMessageNamesTheReason) {
    EXPECT_EQ(runTask(provider.cleanupAvailabilityMessage()), std::nullopt);

    const std::vector<std::pair<Reason, std::string>> cases{
        {Reason::deviceNotEligible, "This computer is not eligible"},
        {Reason::appleIntelligenceNotEnabled, "Apple Intelligence is off"},
        {Reason::modelNotReady, "Apple model is not ready"},
        {Reason::other, "Apple model is unavailable"},
    };
    // The same provider is asked again after each change of state, so an answer kept from an
    // earlier call would fail here. The detail text does not appear in the message.
    for (const auto& [reason, message] : cases) {
        system->state = SystemLanguageModel::Availability::unavailable(reason, "detail");
        EXPECT_EQ(runTask(provider.cleanupAvailabilityMessage()), message);
    }
}

TEST_F(AppleLanguageCleanupProviderTest, UnavailableModelFailsWithoutASession) {
    system->state =
        SystemLanguageModel::Availability::unavailable(Reason::appleIntelligenceNotEnabled, "off");
    // FAIL returns from the test and does not throw, so the catch below cannot swallow it.
    // Catching by hand lets the whole error and its user message be compared, not just its type.
    try {
        runTask(provider.cleanup(request("hello", CleanupLevel::high)));
        FAIL() << "cleanup succeeded without a model";
    } catch (const WendralError& error) {
        EXPECT_EQ(error, WendralError::providerUnavailable("Apple System Language Model"));
        EXPECT_EQ(error.userMessage(), "Apple System Language Model is unavailable.");
    }
    // Both records stay empty, so availability has to be checked before a session is made.
    EXPECT_TRUE(system->sessionInstructions.empty());
    EXPECT_TRUE(system->prompts.empty());
}

TEST_F(AppleLanguageCleanupProviderTest, PrewarmedSessionGetsTheRequestsInstructionsAndPrompt) {
    system->replies.push_back(std::string("  Hello there.\n\n"));
    const auto r = request("um hello there", CleanupLevel::light);
    const auto result = runTask(provider.cleanup(r));

    // The whole struct is compared, so a field left at its default here must be unset in the
    // result too. The text is the reply without its outer whitespace.
    CleanupResult expected;
    expected.text = "Hello there.";
    expected.provider = "Apple";
    expected.modelID = "apple.system-language-model";
    expected.measuredCostUSD = Decimal(0); // free, not unknown; no token counts, no broker fields
    EXPECT_EQ(result, expected);

    ASSERT_EQ(system->prompts.size(), 1u);
    EXPECT_EQ(system->prompts[0].instructions, CleanupPromptBuilder::cleanupInstructions(r));
    EXPECT_EQ(system->prompts[0].text, CleanupPromptBuilder::cleanupPrompt(r));
    EXPECT_TRUE(system->prompts[0].prewarmedFirst);
}

TEST_F(AppleLanguageCleanupProviderTest, EachOperationGetsItsOwnFreshSession) {
    // Replies are taken in order, one per call. Two entries in sessionInstructions show two
    // sessions; one session reused for the voice edit would leave a single entry.
    system->replies = {std::string("first"), std::string("second")};
    auto repair = request("source text", CleanupLevel::high);
    repair.operation = CleanupOperation::repair({"source text", "draft", "numeric"});
    auto voiceEdit = request("source text", CleanupLevel::high);
    voiceEdit.operation = CleanupOperation::voiceEdit({"shorter", "source text", VoiceEditIntent::shorten});

    EXPECT_EQ(runTask(provider.cleanup(repair)).text, "first");
    EXPECT_EQ(runTask(provider.cleanup(voiceEdit)).text, "second");
    EXPECT_EQ(system->sessionInstructions,
              (std::vector<std::string>{CleanupPromptBuilder::cleanupInstructions(repair),
                                        CleanupPromptBuilder::cleanupInstructions(voiceEdit)}));
    ASSERT_EQ(system->prompts.size(), 2u);
    EXPECT_EQ(system->prompts[1].text, CleanupPromptBuilder::cleanupPrompt(voiceEdit));
}

TEST_F(AppleLanguageCleanupProviderTest, EmptyReplyComesBackEmptyForTheValidatorToReject) {
    system->replies.push_back(std::string(" \n\t "));
    EXPECT_EQ(runTask(provider.cleanup(request("hello", CleanupLevel::ultra))).text, "");
}

TEST_F(AppleLanguageCleanupProviderTest, ModelFailurePassesThroughUnchanged) {
    system->replies.push_back(std::make_exception_ptr(std::runtime_error("guardrail violation")));
    // The inner catch checks the message and rethrows, so that EXPECT_THROW still sees the
    // exception and can check its type.
    EXPECT_THROW(
        {
            try {
                runTask(provider.cleanup(request("hello", CleanupLevel::high)));
            } catch (const std::runtime_error& error) {
                EXPECT_STREQ(error.what(), "guardrail violation");
                throw;
            }
        },
        std::runtime_error);
}

TEST(UnavailableSystemLanguageModel, LinuxReportsNoModelAndTheProviderIsNeverUsable) {
    auto linuxModel = std::make_shared<UnavailableSystemLanguageModel>();
    const auto state = linuxModel->availability();
    EXPECT_EQ(state.unavailableReason, Reason::other);
    const auto probe = linuxModel->probe();
    EXPECT_FALSE(probe.available);
    EXPECT_EQ(probe.reason, "No on-device language model is available on Linux.");
    EXPECT_THROW(linuxModel->makeSession("instructions"), Error);

    // The Linux model reports Reason::other, so the provider gives the same message as for that
    // reason in the table above, and cleanup ends in a WendralError.
    AppleLanguageCleanupProvider provider(appleModel(), linuxModel);
    EXPECT_EQ(runTask(provider.cleanupAvailabilityMessage()), "Apple model is unavailable");
    EXPECT_THROW(runTask(provider.cleanup(request("hello", CleanupLevel::high))), WendralError);
}
