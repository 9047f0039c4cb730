/*
 * Pins the model catalogue and the keyterm filter to literal values, so that a changed identifier,
 * order, timeout or price shows up as a failing test. The catalogue is read both by identifier and
 * as whole lists, and the lists must agree with the lookups. The keyterm test feeds the filter
 * single strings first and then a list.
 */
#include <gtest/gtest.h>

#include "model/Keyterms.h"
#include "model/ModelCatalog.h"

namespace tolvane {
namespace {

TEST(Catalog, LooksUpSpeechModelsByExactIdentifierOnly) {
    struct Case {
        const char* id;
        const char* displayName; // nullptr: not found
    };
    // Matching is exact: another case, a leading space or a mere prefix finds nothing. The
    // identifier of a cleanup model is not found among the speech models either.
    const Case cases[] = {
        {"apple.speech-transcriber", "PocketSphinx"},
        {"local.parakeet-mlx-0.6b-v2", "Whisper"},
        {"Apple.speech-transcriber", nullptr},
        {" apple.speech-transcriber", nullptr},
        {"apple.speech", nullptr},
        {"deepgram.flux", "Flux"},
        {"local.parakeet-mlx-0.6b-v3", "Parakeet MLX 0.6B \u00B7 Multilingual"},
        {"cloud.fast-primary", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        const auto* model = catalog::speechModel(c.id);
        if (!c.displayName) {
            EXPECT_EQ(model, nullptr) << c.id;
        } else {
            // ASSERT, because the next line dereferences the pointer.
            ASSERT_NE(model, nullptr) << c.id;
            EXPECT_EQ(model->displayName, c.displayName);
        }
    }
    EXPECT_EQ(catalog::speechModels().size(), 10u);
    // This pins a position, so an entry inserted earlier in the list fails here.
    EXPECT_EQ(catalog::speechModels()[5].id, "apple.speech-transcriber");
    EXPECT_EQ(catalog::cleanupModels().size(), 4u);
}

TEST(Catalog, ProductionListsKeepCatalogueOrder) {
    const auto speech = catalog::productionSpeechModels();
    ASSERT_EQ(speech.size(), 3u);
    EXPECT_EQ(speech[0].id, "assemblyai.streaming");
    EXPECT_EQ(speech[1].id, "apple.speech-transcriber");
    EXPECT_EQ(speech[2].id, "local.parakeet-mlx-0.6b-v2");
    const auto cleanup = catalog::productionCleanupModels();
    ASSERT_EQ(cleanup.size(), 2u);
    EXPECT_EQ(cleanup[0].id, "deterministic.local");
    EXPECT_EQ(cleanup[1].id, "cloud.fast-primary");
}

TEST(Catalog, EveryModelButTheBenchmarkOneHasAPolicy) {
    for (const auto& model : catalog::speechModels()) {
        // Both sides are booleans, so the check works in both directions: a model added without a
        // policy fails, and so does a policy given to deepgram.flux.
        EXPECT_EQ(catalog::connectionPolicy(model.id) == nullptr, model.id == "deepgram.flux") << model.id;
        EXPECT_TRUE(model.features.count(SpeechFeature::streaming) && model.features.count(SpeechFeature::partialResults));
        EXPECT_EQ(model.features.count(SpeechFeature::onDevice) == 1, model.locality == Locality::onDevice);
        EXPECT_EQ(model.supportedLanguages.size(), model.id == "local.parakeet-mlx-0.6b-v3" ? 4u : 1u);
    }
    // Ten speech models less the one without a policy.
    EXPECT_EQ(catalog::connectionPoliciesByModelID().size(), 9u);
    EXPECT_EQ(catalog::connectionPolicy("assemblyai.streaming")->connectTimeoutMilliseconds, 2500);
    EXPECT_EQ(catalog::connectionPolicy("assemblyai.universal-3-pro")->connectTimeoutMilliseconds, 1500);
    EXPECT_EQ(catalog::connectionPolicy("assemblyai.streaming")->finalizeTimeoutMilliseconds, 1000);
    EXPECT_EQ(catalog::connectionPolicy("apple.speech-transcriber")->finalizeTimeoutMilliseconds, 3000);
    EXPECT_EQ(catalog::connectionPolicy("mistral.voxtral-mini-realtime")->frameCadenceMilliseconds, 50);
    EXPECT_FALSE(catalog::connectionPolicy("apple.speech-transcriber")->tokenLifetimeSeconds.has_value());
}

TEST(Catalog, PricesAndCostEstimates) {
    // An absent price and a price of zero are different answers: the first model has no price, the
    // next one costs nothing.
    EXPECT_FALSE(catalog::speechModel("openai.realtime-transcription")->pricePerAudioHourUSD.has_value());
    EXPECT_EQ(catalog::speechModel("apple.speech-transcriber")->pricePerAudioHourUSD, Decimal(0));
    EXPECT_EQ(catalog::speechModel("deepgram.nova-3")->pricePerAudioHourUSD, Decimal::parse("0.462"));
    EXPECT_EQ(catalog::estimatedCleanupCost("deterministic.local", std::nullopt, std::nullopt), Decimal(0));
    // Without a known price the estimate is empty, not zero, even when both figures are given.
    EXPECT_EQ(catalog::estimatedCleanupCost("cloud.fast-primary", 1000, 200), std::nullopt);
    EXPECT_EQ(catalog::estimatedCleanupCost("no.such-model", 1000, 200), std::nullopt);
}

TEST(Keyterms, SanitisesByTheOneRule) {
    const std::string eighty(80, 'k');
    // Tells the units apart: 40 emoji are 80 UTF-16 units but 160 UTF-8 bytes, so a limit counted
    // in bytes would refuse them, and one counted in code points would accept the extra letter.
    const std::string emoji40 = [] {
        std::string s;
        for (int i = 0; i < 40; ++i)
            s += "\U0001F600"; // two UTF-16 units each
        return s;
    }();
    struct Case {
        std::string input;
        std::optional<std::string> expected;
    };
    // Trimming comes before measuring: eighty letters between two spaces are 82 characters long
    // and still pass, while 81 letters are refused, not cut.
    const Case cases[] = {
        {"  Kubernetes \n", "Kubernetes"}, {"   ", std::nullopt},           {"", std::nullopt},
        {eighty, eighty},                  {eighty + "k", std::nullopt},  {" " + eighty + " ", eighty},
        {emoji40, emoji40},                {emoji40 + "a", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sanitizedKeyterm(c.input), c.expected) << c.input;

    std::vector<std::string> sixty;
    for (int i = 0; i < 60; ++i)
        sixty.push_back(i == 0 ? " " : "term" + std::to_string(i));
    // The blank first entry is dropped before the limit of 50 is applied, so term1 to term50 stay
    // and term51 to term59 are cut.
    const auto kept = sanitizedKeyterms(sixty);
    ASSERT_EQ(kept.size(), 50u);
    EXPECT_EQ(kept.front(), "term1");
    EXPECT_EQ(kept.back(), "term50");
}

} // namespace
} // namespace tolvane
