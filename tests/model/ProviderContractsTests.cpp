/*
 * Pins the contracts between the app and its speech and cleanup providers: how a spoken edit is
 * sorted into an intent, how a cleanup operation carries its command, how token cost is estimated,
 * and how descriptors, policies and credentials read and write JSON. The model builders supply
 * complete values that the tests copy and change in one field, so each check isolates that field.
 * Exact JSON texts fix key names and order, while the refused inputs show that a bad value fails
 * the whole decode. The last test runs a minimal speech provider to reach behaviour inherited from
 * the base class.
 */
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/Hash.h"
#include "base/Json.h"
#include "model/CleanupProvider.h"
#include "model/CleanupRequest.h"
#include "model/ModelDescriptors.h"
#include "model/ProviderAvailability.h"
#include "model/ProviderConnectionPolicy.h"
#include "model/ProviderTokenBroker.h"
#include "model/SpeechProvider.h"
#include "model/TemporaryProviderCredential.h"
#include "support/EventLoop.h"

namespace tolvane {
namespace {

// The text must be a valid decimal, because the parse result is dereferenced without a check.
// Starting from text keeps a price such as 0.15 exact, which a double could not.
Decimal dec(std::string_view text) {
    return *Decimal::parse(text);
}

// --- voice edits and cleanup operations ----------------------------------------------------

TEST(VoiceEditIntentTest, InfersTheFirstMatchingList) {
    // Order settles texts that fit more than one intent: "make it shorter and more formal" gives
    // shorten, not tone, and "rewrite as a list" gives rephrase although "make this a list" gives
    // restructure. Case makes no difference, and an empty instruction gives refine.
    const std::vector<std::pair<std::string, VoiceEditIntent>> cases{
        {"Translate this into Spanish", VoiceEditIntent::translate},
        {"say it in FRENCH please", VoiceEditIntent::translate},
        {"make it shorter and more formal", VoiceEditIntent::shorten},
        {"Élaborate on the second point", VoiceEditIntent::expand},
        {"make this a list", VoiceEditIntent::restructure},
        {"Make It More PROFESSIONAL", VoiceEditIntent::tone},
        {"make this informal", VoiceEditIntent::tone},
        {"more directly please", VoiceEditIntent::tone},
        {"rewrite as a list", VoiceEditIntent::rephrase},
        {"fix the grammar", VoiceEditIntent::refine},
        {"", VoiceEditIntent::refine},
    };
    for (const auto& [instruction, intent] : cases)
        EXPECT_EQ(inferVoiceEditIntent(instruction), intent) << instruction;
}

TEST(VoiceEditIntentTest, ContainsAnyIsAPlainSubstringTest) {
    // A needle may match inside a longer word, as "trim" does in "trimming". Case counts here, so
    // a caller that wants to ignore it must fold the text first. An empty list matches nothing.
    const std::vector<std::string_view> needles{"move the", "trim"};
    EXPECT_TRUE(containsAny("please trimming", needles));
    EXPECT_FALSE(containsAny("Move the", needles));
    EXPECT_FALSE(containsAny("anything", {}));
}

TEST(VoiceEditIntentTest, JsonIsTheBareRawText) {
    EXPECT_EQ(json::encodeToString(VoiceEditIntent::restructure), "\"restructure\"");
    // Going through allCases means that a new intent is covered without a change here.
    for (auto intent : allCases<VoiceEditIntent>())
        EXPECT_EQ(json::decode<VoiceEditIntent>(json::encode(intent)), intent);
    // Decoding is strict about case, unlike the inference from spoken text above.
    EXPECT_THROW(json::decodeFromString<VoiceEditIntent>("\"Restructure\""), json::JsonError);
    EXPECT_THROW(json::decodeFromString<VoiceEditIntent>("\"summarize\""), json::JsonError);
}

TEST(CleanupOperationTest, CarriesItsCommandAndBrokerName) {
    const VoiceEditCommand edit{"make this a list", "a, b and c", VoiceEditIntent::restructure};
    const CleanupRepairCommand repair{"We met at 5.", "We met at 6.", "numeric"};

    // The raw text of the kind is the name the broker sees, so renaming one changes the protocol.
    const std::vector<std::pair<CleanupOperation, std::string>> cases{
        {CleanupOperation::voiceEdit(edit), "voiceEdit"},
        {CleanupOperation::repair(repair), "repair"},
        {CleanupOperation::polish(), "polish"},
    };
    for (const auto& [operation, name] : cases)
        EXPECT_EQ(rawValue(operation.kind()), name);

    // The accessors return a pointer that is null when the operation is of another kind. Check the
    // kind or the pointer before dereferencing, as polish has neither command.
    EXPECT_EQ(*CleanupOperation::voiceEdit(edit).voiceEditCommand(), edit);
    EXPECT_EQ(CleanupOperation::voiceEdit(edit).repairCommand(), nullptr);
    EXPECT_EQ(*CleanupOperation::repair(repair).repairCommand(), repair);
    EXPECT_EQ(CleanupOperation::polish().voiceEditCommand(), nullptr);
    EXPECT_EQ(CleanupOperation(), CleanupOperation::polish());
    // The two repairs differ only in their second text, so equality must look into the command and
    // not just at the kind.
    EXPECT_NE(CleanupOperation::repair(repair), CleanupOperation::repair({"We met at 5.", "x", "numeric"}));

    // A repair reuses the first pass's request with only the operation replaced.
    CleanupRequest request;
    request.transcript = "We met at 5.";
    CleanupRequest second = request;
    second.operation = CleanupOperation::repair(repair);
    EXPECT_EQ(second.transcript, request.transcript);
    EXPECT_EQ(second.operation.kind(), CleanupOperation::Case::repair);
}

// --- descriptors and policies ----------------------------------------------------------------

CleanupModelDescriptor cleanupModel(std::optional<Decimal> inputPrice, std::optional<Decimal> outputPrice) {
    // The values are positional. The last two are US dollar prices per million tokens, which is
    // the unit behind the sums in the cost test.
    return CleanupModelDescriptor{"model-a",
                                  "vendor",
                                  "Model A",
                                  Locality::cloud,
                                  128000,
                                  8192,
                                  {CleanupLevel::medium, CleanupLevel::high},
                                  ProviderAuthenticationMode::brokeredRequest,
                                  inputPrice,
                                  outputPrice};
}

TEST(CleanupModelDescriptorTest, EstimatesTokenCost) {
    struct Case {
        std::optional<Decimal> inputPrice, outputPrice;
        std::optional<int> inputTokens, outputTokens;
        std::optional<Decimal> cost;
    };
    // In the first row 1000 tokens at 3 per million cost 0.003 and 500 at 15 cost 0.0075, together
    // 0.0105. The second row needs exact decimals: 0.00000015 plus 0.0000006. Two zero prices give
    // 0 even without token counts, and the row with price -1 also gives 0, not a negative cost. A
    // missing price gives no estimate, and so does a missing count when either price is above
    // zero, as in the last row, where the input is free but the output count is unknown.
    const std::vector<Case> cases{
        {dec("3"), dec("15"), 1000, 500, dec("0.0105")},
        {dec("0.15"), dec("0.6"), 1, 1, dec("0.00000075")},
        {dec("3"), dec("0"), 2000, 0, dec("0.006")},
        {dec("0"), dec("0"), std::nullopt, std::nullopt, dec("0")},
        {dec("0"), dec("-1"), 10, 10, dec("0")},
        {std::nullopt, dec("15"), 1000, 500, std::nullopt},
        {dec("3"), std::nullopt, 1000, 500, std::nullopt},
        {dec("3"), dec("15"), std::nullopt, 500, std::nullopt},
        {dec("0"), dec("15"), 1000, std::nullopt, std::nullopt},
    };
    // The rows have no names, so the index in the message tells which one failed.
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        EXPECT_EQ(cleanupModel(c.inputPrice, c.outputPrice).estimatedCost(c.inputTokens, c.outputTokens),
                  c.cost)
            << "case " << i;
    }
}

// The exact JSON text in JsonRoundTripsWithFieldNamesAsKeys spells out these values, so the two
// must change together. SilentSpeechProvider returns this descriptor as well.
SpeechModelDescriptor speechModel() {
    return SpeechModelDescriptor{"stream-1",
                                 "vendor",
                                 "Stream One",
                                 Locality::cloud,
                                 {"en", "fr"},
                                 {SpeechFeature::streaming, SpeechFeature::keytermHints},
                                 ProviderAuthenticationMode::temporaryToken,
                                 BillingBasis::audioHour,
                                 dec("0.39"),
                                 false};
}

TEST(ModelDescriptorTest, EqualityAndHashCoverEveryField) {
    SpeechModelDescriptor reordered = speechModel();
    // The same features listed in another order must compare equal, and equal values must also
    // hash alike, or lookups in hashed containers would miss them.
    reordered.features = {SpeechFeature::keytermHints, SpeechFeature::streaming};
    EXPECT_EQ(reordered, speechModel());
    EXPECT_EQ(hashOf(reordered), hashOf(speechModel()));

    SpeechModelDescriptor benchmark = speechModel();
    // The benchmark flag is the last field, and it must count in both equality and hash.
    benchmark.isBenchmarkOnly = true;
    EXPECT_NE(benchmark, speechModel());
    EXPECT_NE(hashOf(benchmark), hashOf(speechModel()));

    SpeechModelDescriptor unpriced = speechModel();
    unpriced.pricePerAudioHourUSD.reset();
    EXPECT_NE(unpriced, speechModel());
}

TEST(ModelDescriptorTest, JsonRoundTripsWithFieldNamesAsKeys) {
    const auto speech = speechModel();
    // Fixes the key order and the form of each value; the price is written as a bare number, 0.39,
    // not as a string.
    EXPECT_EQ(
        json::encodeToString(speech),
        R"({"id":"stream-1","provider":"vendor","displayName":"Stream One","locality":"cloud",)"
        R"("supportedLanguages":["en","fr"],"features":["streaming","keytermHints"],)"
        R"("authenticationMode":"temporaryToken","billingBasis":"audioHour","pricePerAudioHourUSD":0.39,)"
        R"("isBenchmarkOnly":false})");
    EXPECT_EQ(json::decode<SpeechModelDescriptor>(json::encode(speech)), speech);

    SpeechModelDescriptor free = speech;
    // A missing price is left out and comes back missing. It must not turn into 0, which would
    // state a price where none is known.
    free.pricePerAudioHourUSD.reset();
    EXPECT_FALSE(json::encode(free).contains("pricePerAudioHourUSD"));
    EXPECT_EQ(json::decode<SpeechModelDescriptor>(json::encode(free)), free);

    const auto cleanup = cleanupModel(dec("3"), dec("15"));
    EXPECT_EQ(json::decode<CleanupModelDescriptor>(json::encode(cleanup)), cleanup);
}

TEST(ModelDescriptorTest, DecodingCleanupDescriptorKeysOptionalPricesOnly) {
    // Each variant below is a copy of this document with one change, so a result can be traced to
    // that change alone.
    auto document = json::encode(cleanupModel(dec("3"), dec("15")));
    auto withoutPrice = document;
    withoutPrice.erase("outputPricePerMillionTokensUSD");
    EXPECT_EQ(json::decode<CleanupModelDescriptor>(withoutPrice), cleanupModel(dec("3"), std::nullopt));
    auto nullPrice = document;
    // A null price reads the same as a missing one.
    nullPrice["inputPricePerMillionTokensUSD"] = nullptr;
    EXPECT_EQ(json::decode<CleanupModelDescriptor>(nullPrice), cleanupModel(std::nullopt, dec("15")));

    auto withoutLimit = document;
    // Only the prices may be missing; without contextLimit the decode fails instead of falling
    // back to a default.
    withoutLimit.erase("contextLimit");
    EXPECT_THROW(json::decode<CleanupModelDescriptor>(withoutLimit), json::JsonError);
    auto unknownLevel = document;
    // One unknown level refuses the whole descriptor, although the level beside it is valid.
    unknownLevel["supportedLevels"] = {"medium", "extreme"};
    EXPECT_THROW(json::decode<CleanupModelDescriptor>(unknownLevel), json::JsonError);
}

TEST(ProviderConnectionPolicyTest, JsonRoundTripsAndRefusesUnknownMethods) {
    // The values fill the fields from left to right, line by line: 300 and 60 are the token
    // lifetime and prefetch window in seconds, 80 is the frame cadence, and 1500 and 3000 are the
    // connect and finalize timeouts in milliseconds. Two swapped numbers would still compile; the
    // exact text below is what catches them.
    const ProviderConnectionPolicy policy{300,  60,
                                          true, BillingBasis::sessionHour,
                                          80,   ProviderConnectionPolicy::FinalizationMethod::endOfInput,
                                          1500, 3000};
    const auto text = json::encodeToString(policy);
    EXPECT_EQ(
        text,
        R"({"tokenLifetimeSeconds":300,"prefetchWindowSeconds":60,"warmConnectionAllowed":true,)"
        R"("billingBasis":"sessionHour","frameCadenceMilliseconds":80,"finalizationMethod":"endOfInput",)"
        R"("connectTimeoutMilliseconds":1500,"finalizeTimeoutMilliseconds":3000})");
    EXPECT_EQ(json::decodeFromString<ProviderConnectionPolicy>(text), policy);

    // The token lifetime is optional, and a policy without it must survive the round trip without
    // the key.
    ProviderConnectionPolicy tokenless = policy;
    tokenless.tokenLifetimeSeconds.reset();
    EXPECT_FALSE(json::encode(tokenless).contains("tokenLifetimeSeconds"));
    EXPECT_EQ(json::decode<ProviderConnectionPolicy>(json::encode(tokenless)), tokenless);

    auto hyphenated = json::encode(policy);
    // The accepted text is endOfInput, spelled like the enumerator; the hyphenated form counts as
    // unknown.
    hyphenated["finalizationMethod"] = "end-of-input";
    EXPECT_THROW(json::decode<ProviderConnectionPolicy>(hyphenated), json::JsonError);
}

TEST(ProviderAvailabilityTest, UnavailableComparesByReason) {
    // The reason is part of the value, so code that asks only whether a provider is unavailable
    // can't compare against one sample value.
    EXPECT_EQ(ProviderAvailability::unavailable("A"), ProviderAvailability::unavailable("A"));
    EXPECT_NE(ProviderAvailability::unavailable("A"), ProviderAvailability::unavailable("B"));
    EXPECT_NE(ProviderAvailability::unavailable("A"), ProviderAvailability::available());
    EXPECT_NE(ProviderAvailability::unavailable("A"), ProviderAvailability::requiresConfiguration());
    EXPECT_NE(ProviderAvailability::available(), ProviderAvailability::requiresConfiguration());
    EXPECT_EQ(ProviderAvailability::unavailable("A").reason(), "A");
}

// --- credentials -----------------------------------------------------------------------------

TEST(TemporaryProviderCredentialTest, JsonRoundTripsInTheDecodersDateForm) {
    // The expiry has no fraction of a second, and the text below shows that none is written for
    // it.
    const TemporaryProviderCredential credential{
        "tok-123", QUrl("wss://speech.example.com/v1/listen?model=a"),
        *json::parseIso8601("2026-03-01T12:00:05Z"), std::map<std::string, std::string>{{"X-Region", "eu"}}};
    const auto document = json::encode(credential, json::brokerReplyOptions);
    EXPECT_EQ(json::dump(document),
              R"({"token":"tok-123","connectionURL":"wss://speech.example.com/v1/listen?model=a",)"
              R"("expiresAt":"2026-03-01T12:00:05Z","headers":{"X-Region":"eu"}})");
    EXPECT_EQ(json::decode<TemporaryProviderCredential>(document, json::brokerReplyOptions), credential);

    auto fractional = document;
    // The decoder also takes a fraction, and .250 must add exactly 250 milliseconds instead of
    // being cut off.
    fractional["expiresAt"] = "2026-03-01T12:00:05.250Z";
    EXPECT_EQ(json::decode<TemporaryProviderCredential>(fractional, json::brokerReplyOptions).expiresAt,
              credential.expiresAt + std::chrono::milliseconds(250));
}

TEST(TemporaryProviderCredentialTest, HeadersAreOptionalAndTheRestRequired) {
    const auto reply = [](std::string_view body) {
        return json::decodeFromString<TemporaryProviderCredential>(body, json::brokerReplyOptions);
    };
    // The braces are left off so that a case can append a headers key before closing the object.
    const std::string base =
        R"("token":"t","connectionURL":"wss://h.example/ws","expiresAt":"2026-03-01T12:00:00Z")";
    EXPECT_FALSE(reply("{" + base + "}").headers.has_value());
    EXPECT_FALSE(reply("{" + base + R"(,"headers":null})").headers.has_value());
    // Absent headers aren't written back, neither as null nor as an empty object.
    EXPECT_FALSE(json::encode(reply("{" + base + "}"), json::brokerReplyOptions).contains("headers"));

    // The first three bodies each lack one required key. The others have a relative URL, a host
    // with a space in it, a date that isn't ISO 8601, a number as the token, and an array where an
    // object is needed.
    const std::vector<std::string> refused{
        R"({"connectionURL":"wss://h.example/ws","expiresAt":"2026-03-01T12:00:00Z"})",
        R"({"token":"t","expiresAt":"2026-03-01T12:00:00Z"})",
        R"({"token":"t","connectionURL":"wss://h.example/ws"})",
        R"({"token":"t","connectionURL":"/relative/path","expiresAt":"2026-03-01T12:00:00Z"})",
        R"({"token":"t","connectionURL":"wss://bad host/ws","expiresAt":"2026-03-01T12:00:00Z"})",
        R"({"token":"t","connectionURL":"wss://h.example/ws","expiresAt":"yesterday"})",
        R"({"token":7,"connectionURL":"wss://h.example/ws","expiresAt":"2026-03-01T12:00:00Z"})",
        R"([])",
    };
    for (const auto& body : refused)
        EXPECT_THROW(reply(body), json::JsonError) << body;
}

// --- provider contracts ----------------------------------------------------------------------

// An engine that measures no cost of its own inherits the contract's answer.
class SilentSpeechProvider : public SpeechProvider {
public:
    // Returns a reference to the member, so it is valid only as long as the provider lives.
    const SpeechModelDescriptor& model() const override { return model_; }
    // Each call makes a new stream, and nothing in this class ever puts a partial into it.
    QCoro::Task<std::shared_ptr<AsyncStream<SpeechPartial>>> partialResults() override {
        co_return AsyncStream<SpeechPartial>::make();
    }
    QCoro::Task<ProviderAvailability> availability() override { co_return ProviderAvailability::available(); }
    // A co_return is what makes each of these bodies a coroutine that yields the Task the
    // interface asks for; they finish without doing any work.
    QCoro::Task<void> start(DictationRequest, std::vector<std::string>) override { co_return; }
    QCoro::Task<void> send(CapturedAudioFrame) override { co_return; }
    QCoro::Task<std::string> finish() override { co_return std::string(); }
    QCoro::Task<void> cancel() override { co_return; }
    QCoro::Task<void> close() override { co_return; }

private:
    SpeechModelDescriptor model_ = speechModel();
};

TEST(SpeechProviderTest, ReportsNoCostUnlessItMeasuresOne) {
    SilentSpeechProvider provider;
    // reportedCostUSD isn't overridden above, so this runs the base class version. The empty
    // result means that no cost was measured, which differs from a cost of zero. The call returns
    // a task, so runTask has to drive it to its end before there is a value to compare.
    EXPECT_EQ(testing::runTask(provider.reportedCostUSD()), std::nullopt);
}

} // namespace
} // namespace tolvane
