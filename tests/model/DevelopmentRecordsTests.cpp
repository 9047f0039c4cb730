/*
 * Checks that calibration results and test runs survive JSON storage, that damaged records are
 * refused, and that speech accuracy and reading prompts are derived as expected. Builders make a
 * bare result, a full one, and runs that hold them; the tests encode, edit and decode these with
 * json::storeOptions on both sides. The evidence tests feed runs with chosen word error rates to
 * bySpeechModel and compare the averages per model. The generator tests replace the random source
 * with fixed draws, so the shuffle can be followed step by step.
 */
#include <algorithm>
#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/Enum.h"
#include "base/Json.h"
#include "model/DevelopmentPromptGenerator.h"
#include "model/DevelopmentTestRun.h"
#include "model/ModelCalibrationResult.h"

namespace tolvane {
namespace {

using namespace std::chrono_literals;

// Takes milliseconds because the store options write dates in that unit, so a date built here
// loses nothing in a round trip.
Date at(std::chrono::milliseconds sinceEpoch) {
    return Date(sinceEpoch);
}

// Sets the required fields and leaves the optional ones absent. It does not assign exactMatch,
// which is still written as a required key. The ids are fixed, so two calls give equal results and
// the encoded id can be compared as text.
ModelCalibrationResult bareResult() {
    ModelCalibrationResult r;
    r.id = Uuid::fromString("0F8FAD5B-D9CB-469F-A165-70867728950E");
    r.runID = Uuid::fromString("7C9E6679-7425-40DE-944B-E07FC1F90AE7");
    r.createdAt = at(1'700'000'000'000ms);
    r.speechModelID = "mistral.voxtral-mini-realtime";
    r.cleanupModelID = "deterministic.local";
    r.cleanupLevel = CleanupLevel::light;
    r.referenceTranscript = "Please call Linnea.";
    r.rawTranscript = "please call linnea";
    r.finalTranscript = "Please call Linnea.";
    r.inputRoute = "Built-in Microphone";
    r.audioDurationSeconds = 2.5;
    r.connectMilliseconds = 120.5;
    r.finalizeMilliseconds = 340;
    r.cleanupMilliseconds = 12;
    r.validationMilliseconds = 1.25;
    r.validationPassed = true;
    r.thermalStateBefore = "nominal";
    r.thermalStateAfter = "fair";
    return r;
}

// Adds the optional fields to the bare result, so a round trip covers them too. The costs agree
// with each other: 0.000125 + 0.1 = 0.100125. None of them is a sum of binary fractions, which is
// why they are parsed from text as Decimal.
ModelCalibrationResult fullResult() {
    auto r = bareResult();
    r.wordErrorRate = 0.25;
    r.punctuationF1 = 0.5;
    r.keytermAccuracy = 1;
    r.exactMatch = true;
    r.editRate = 0.125;
    r.firstPartialMilliseconds = 210;
    r.inputTokens = 812;
    r.outputTokens = 96;
    r.speechCostUSD = *Decimal::parse("0.000125");
    r.cleanupCostUSD = *Decimal::parse("0.1");
    r.estimatedCostUSD = *Decimal::parse("0.100125");
    r.validationMessage = "Changed a number.";
    r.failure = "Provider timed out.";
    return r;
}

// Varies just the two inputs the evidence depends on, the speech model and its word error rate;
// nullopt stands for a result that was not rated.
ModelCalibrationResult withRate(std::string model, std::optional<double> rate) {
    auto r = bareResult();
    r.speechModelID = std::move(model);
    r.wordErrorRate = rate;
    return r;
}

// The run and its prompt get random ids, so two calls give unequal runs even for the same results.
// Tests that need equal runs must copy one.
DevelopmentTestRun runWith(std::vector<ModelCalibrationResult> results) {
    DevelopmentTestRun run;
    run.id = Uuid::random();
    run.createdAt = at(1'700'000'100'000ms);
    run.configuration = {"apple.speech-transcriber", "deterministic.local", CleanupLevel::medium,
                         WritingStyle::work, true};
    run.prompts = {
        {Uuid::random(), DevelopmentPromptCategory::names, "Tamsin uses Tolvane.", {"Tamsin", "Tolvane"}}};
    run.results = std::move(results);
    return run;
}

// Goes through text, not just a JSON value, so number formatting and parsing are covered too. Both
// directions need the same options, because these decide how dates are written.
template <class T> T roundTrip(const T& value) {
    return json::decodeFromString<T>(json::encodeToString(value, json::storeOptions), json::storeOptions);
}

TEST(DevelopmentRecordsTest, CalibrationResultWithoutOptionalsOmitsTheirKeysAndRoundTrips) {
    const auto result = bareResult();
    const auto encoded = json::encode(result, json::storeOptions);
    for (const char* key : {"wordErrorRate", "punctuationF1", "keytermAccuracy", "editRate",
                            "firstPartialMilliseconds", "inputTokens", "outputTokens", "speechCostUSD",
                            "cleanupCostUSD", "estimatedCostUSD", "validationMessage", "failure"})
        EXPECT_FALSE(encoded.contains(key)) << key;
    // The 18 fields assigned in bareResult plus exactMatch make 19. A new required field changes
    // this count.
    EXPECT_EQ(encoded.size(), 19u);
    EXPECT_EQ(encoded["createdAt"], 1'700'000'000'000);
    EXPECT_EQ(encoded["id"], "0F8FAD5B-D9CB-469F-A165-70867728950E");
    EXPECT_EQ(roundTrip(result), result);
}

TEST(DevelopmentRecordsTest, FullCalibrationResultRoundTripsWithExactDecimals) {
    const auto result = fullResult();
    const auto text = json::encodeToString(result, json::storeOptions);
    // The cost has to appear as a bare JSON number with these digits, without quotes, exponent or
    // rounding.
    EXPECT_NE(text.find("\"speechCostUSD\":0.000125"), std::string::npos) << text;
    EXPECT_EQ(roundTrip(result), result);
}

TEST(DevelopmentRecordsTest, TestRunRoundTripsAndWritesKeysInFieldOrder) {
    const auto run = runWith({fullResult(), bareResult()});
    EXPECT_EQ(roundTrip(run), run);
    // Comparing the whole text pins the order of the keys, which a round trip would not notice.
    EXPECT_EQ(json::encodeToString(run.configuration),
              R"({"speechModelID":"apple.speech-transcriber","cleanupModelID":"deterministic.local",)"
              R"("cleanupLevel":"medium","writingStyle":"work","keytermHintsEnabled":true})");
}

TEST(DevelopmentRecordsTest, DecodingReadsAbsentOptionalsAndAnyCaseUuids) {
    // Starts from a result with the optionals filled, so an absent value after decoding comes from
    // the edits below and not from the builder.
    auto encoded = json::encode(fullResult(), json::storeOptions);
    // Null and a missing key mean the same for an optional field; wordErrorRate, erased below,
    // takes the other path.
    encoded["failure"] = nullptr;
    // The same id as in bareResult but in lower case; the last check shows that both spellings
    // give one Uuid.
    encoded["id"] = "0f8fad5b-d9cb-469f-a165-70867728950e";
    encoded.erase("wordErrorRate");
    // An unknown key is ignored and does not make decoding fail.
    encoded["somethingNew"] = 3;
    const auto decoded = json::decode<ModelCalibrationResult>(encoded, json::storeOptions);
    EXPECT_EQ(decoded.failure, std::nullopt);
    EXPECT_EQ(decoded.wordErrorRate, std::nullopt);
    EXPECT_EQ(decoded.id, fullResult().id);
}

TEST(DevelopmentRecordsTest, MalformedRecordsFailToDecodeAsAWhole) {
    const auto result = json::encode(bareResult(), json::storeOptions);
    const auto run = json::encode(runWith({bareResult()}), json::storeOptions);
    // Here isRun names the type that the document must be decoded as, since the cases mix whole
    // runs and single results.
    struct Case {
        const char* name;
        json::Value document;
        bool isRun;
    };
    std::vector<Case> cases;
    // Each edit gets its own copy of an intact document, so a case holds one defect and the cases
    // do not affect one another. The parameter edit is auto because each lambda has its own type.
    auto add = [&](const char* name, bool isRun, auto edit) {
        auto document = isRun ? run : result;
        edit(document);
        cases.push_back({name, document, isRun});
    };
    add("missing exactMatch", false, [](auto& d) { d.erase("exactMatch"); });
    add("null required text", false, [](auto& d) { d["inputRoute"] = nullptr; });
    // Text is not converted to a number, even when it would read as one.
    add("number as text", false, [](auto& d) { d["connectMilliseconds"] = "120"; });
    add("bad uuid", false, [](auto& d) { d["runID"] = "not-a-uuid"; });
    add("unknown level", false, [](auto& d) { d["cleanupLevel"] = "extreme"; });
    // From here on the defects sit inside a run. A bad configuration, prompt or result fails the
    // whole run instead of being dropped from it.
    add("level not a raw value", true, [](auto& d) { d["configuration"]["cleanupLevel"] = "Medium"; });
    add("style not a raw value", true, [](auto& d) { d["configuration"]["writingStyle"] = "formal"; });
    add("category in other case", true, [](auto& d) { d["prompts"][0]["category"] = "Names"; });
    add("bad nested result", true, [](auto& d) { d["results"][0].erase("thermalStateAfter"); });
    add("prompts not a list", true, [](auto& d) { d["prompts"] = json::Value::object(); });
    for (const auto& c : cases) {
        if (c.isRun)
            EXPECT_THROW(json::decode<DevelopmentTestRun>(c.document, json::storeOptions), DecodingError)
                << c.name;
        else
            EXPECT_THROW(json::decode<ModelCalibrationResult>(c.document, json::storeOptions), DecodingError)
                << c.name;
    }
}

TEST(DevelopmentRecordsTest, PromptCategoryParsesOnlyExactRawValues) {
    EXPECT_EQ(enumFromRaw<DevelopmentPromptCategory>("conversational"),
              DevelopmentPromptCategory::conversational);
    EXPECT_EQ(enumFromRaw<DevelopmentPromptCategory>("Everyday"), std::nullopt);
}

TEST(DevelopmentRecordsTest, RunsThatDifferOnlyInResultOrderAreNotEqual) {
    const auto run = runWith({withRate("a", 0.1), withRate("b", 0.2)});
    // A copy keeps the random ids of the run, so the order of the results is the only difference
    // left.
    auto reordered = run;
    std::ranges::reverse(reordered.results);
    EXPECT_NE(run, reordered);
    // Reversing again restores equality, which shows that order alone caused the inequality above.
    std::ranges::reverse(reordered.results);
    EXPECT_EQ(run, reordered);
}

TEST(DevelopmentRecordsTest, PhasesAndStagesCompareByCaseAndValues) {
    using Phase = ModelCalibrationPhase;
    // A default phase equals Idle, so code may rely on a fresh value being idle.
    EXPECT_EQ(Phase{}, Phase{Phase::Idle{}});
    // The extra parentheses are needed: commas inside braces would otherwise split the macro's
    // arguments.
    EXPECT_EQ((Phase{Phase::Running{"Voxtral", 1, 3}}), (Phase{Phase::Running{"Voxtral", 1, 3}}));
    EXPECT_NE((Phase{Phase::Running{"Voxtral", 1, 3}}), (Phase{Phase::Running{"Voxtral", 2, 3}}));
    EXPECT_NE(Phase{Phase::Recording{}}, Phase{Phase::Preparing{}});
    using Stage = DevelopmentCenterStage;
    EXPECT_EQ(Stage{}, Stage{Stage::Setup{}});
    // Both hold the number 2, so they can differ only by which stage they are.
    EXPECT_NE(Stage{Stage::Ready{2}}, Stage{Stage::Recording{2}});
    EXPECT_NE(Stage{Stage::Failed{"a"}}, Stage{Stage::Failed{"b"}});
}

// The outer list of runs has one entry per test run, the inner list that run's results. The name
// becomes part of the test's name, so it must be unique and use letters and digits.
struct EvidenceCase {
    const char* name;
    std::vector<std::vector<ModelCalibrationResult>> runs;
    std::map<std::string, GuidedSpeechAccuracyEvidence> expected;
};

class GuidedSpeechAccuracyEvidenceTest : public ::testing::TestWithParam<EvidenceCase> {};

TEST_P(GuidedSpeechAccuracyEvidenceTest, AveragesAccuracyPerExactModelIdentifier) {
    std::vector<DevelopmentTestRun> runs;
    for (const auto& results : GetParam().runs)
        runs.push_back(runWith(results));
    const auto evidence = GuidedSpeechAccuracyEvidence::bySpeechModel(runs);
    // Equal sizes together with the lookups below prove that no unexpected model is present.
    // Stopping here also keeps later failures readable.
    ASSERT_EQ(evidence.size(), GetParam().expected.size());
    for (const auto& [model, expected] : GetParam().expected) {
        ASSERT_TRUE(evidence.contains(model)) << model;
        EXPECT_DOUBLE_EQ(evidence.at(model).accuracy, expected.accuracy) << model;
        EXPECT_EQ(evidence.at(model).sampleCount, expected.sampleCount) << model;
    }
}

// Accuracy is one minus the word error rate, averaged per model over all runs. For acrossRuns, A
// has rates 0.1 and 0.3, giving 0.9 and 0.7, so 0.8 from 2 samples; B has 1.5, which would give
// -0.5 but counts as 0. An unrated result enters neither the average nor the count, and a model
// with no rated result gets no entry. Identifiers that differ only in case stay apart.
INSTANTIATE_TEST_SUITE_P(
    DevelopmentRecords, GuidedSpeechAccuracyEvidenceTest,
    ::testing::Values(
        EvidenceCase{"noRuns", {}, {}},
        EvidenceCase{"noRates", {{withRate("A", std::nullopt)}, {withRate("B", std::nullopt)}}, {}},
        EvidenceCase{"acrossRuns",
                     {{withRate("A", 0.1), withRate("B", 1.5)}, {withRate("A", 0.3)}},
                     {{"A", {0.8, 2}}, {"B", {0, 1}}}},
        EvidenceCase{
            "unratedResultIgnored", {{withRate("A", 0.2), withRate("A", std::nullopt)}}, {{"A", {0.8, 1}}}},
        EvidenceCase{"exactIdentifiers",
                     {{withRate("Model", 0), withRate("model", 0.5)}},
                     {{"Model", {1, 1}}, {"model", {0.5, 1}}}},
        // A rate below 0 is not capped: accuracy can pass 1.
        EvidenceCase{"negativeRate", {{withRate("A", -0.5)}}, {{"A", {1.5, 1}}}}),
    [](const auto& info) { return std::string(info.param.name); });

// Without any rate the answer is nullopt and not an accuracy of zero, which would look like a
// measured result.
TEST(DevelopmentRecordsTest, FromResultsGivesNoEvidenceWithoutRates) {
    EXPECT_EQ(GuidedSpeechAccuracyEvidence::fromResults({}), std::nullopt);
    EXPECT_EQ(GuidedSpeechAccuracyEvidence::fromResults({withRate("A", std::nullopt)}), std::nullopt);
}

// --- prompt generator ---------------------------------------------------------------------

TEST(DevelopmentPromptGeneratorTest, MakesTwoDifferentTablePromptsPerCategoryInOrder) {
    const auto prompts = makeDevelopmentPrompts();
    ASSERT_EQ(prompts.size(), 10u);
    const auto categories = allCases<DevelopmentPromptCategory>();
    std::set<Uuid> ids;
    for (std::size_t i = 0; i < prompts.size(); ++i) {
        const auto& prompt = prompts[i];
        // Prompts come in pairs, so i / 2 gives the category: 0 and 1 belong to the first, 8 and 9
        // to the fifth.
        EXPECT_EQ(prompt.category, categories[i / 2]);
        const auto& table = DevelopmentPromptGenerator::candidates(prompt.category);
        // Looks the prompt up by its text in the category's own table, then checks that the
        // keyterms come from that same entry and were not mixed with another's.
        auto match = std::ranges::find(table, prompt.text, &DevelopmentPromptGenerator::Candidate::text);
        ASSERT_NE(match, table.end()) << prompt.text;
        EXPECT_EQ(prompt.expectedKeyterms, match->keyterms);
        ids.insert(prompt.id);
    }
    for (std::size_t i = 0; i < prompts.size(); i += 2)
        EXPECT_NE(prompts[i].text, prompts[i + 1].text);
    EXPECT_EQ(ids.size(), 10u);
    // A second call must hand out new ids, even where it picks the same sentences.
    for (const auto& prompt : makeDevelopmentPrompts())
        EXPECT_FALSE(ids.contains(prompt.id));
}

TEST(DevelopmentPromptGeneratorTest, EveryDrawOfTheShuffleGivesADifferentOrderedPair) {
    // Fisher–Yates over three candidates draws from [0,3) then [0,2): six draws, six orders.
    const auto category = DevelopmentPromptCategory::numbers;
    std::set<std::pair<std::string, std::string>> pairs;
    for (std::size_t first = 0; first < 3; ++first) {
        for (std::size_t second = 0; second < 2; ++second) {
            // The nested loops list the possible draws, from {0, 0} to {2, 1}, and the lambda
            // returns them in place of random numbers.
            std::vector<std::size_t> draws{first, second};
            std::size_t next = 0;
            const auto prompts =
                DevelopmentPromptGenerator::promptsForCategory(category, [&](std::size_t bound) {
                    // Confirms the order of the bounds: the first draw must allow 0 to 2 and the
                    // second 0 to 1. An opposite order would fail for a first draw of 2.
                    EXPECT_LT(draws[next], bound);
                    return draws[next++];
                });
            ASSERT_EQ(prompts.size(), 2u);
            // The pair is ordered, so the same two sentences in swapped places count as two
            // entries.
            pairs.emplace(prompts[0].text, prompts[1].text);
        }
    }
    EXPECT_EQ(pairs.size(), 6u);
}

TEST(DevelopmentPromptGeneratorTest, TopsUpShortCandidateListsWithTheFallbackSentence) {
    const auto fallback = DevelopmentPromptGenerator::fallbackCandidate().text;
    EXPECT_EQ(fallback, "Please read this sentence exactly as it appears.");
    // Zero is a valid draw for any bound above zero, so this suits lists of whatever length.
    auto first = [](std::size_t) -> std::size_t { return 0; };
    const auto category = DevelopmentPromptCategory::technical;

    const auto one =
        DevelopmentPromptGenerator::promptsFromCandidates(category, {{"Only one.", {"one"}}}, first);
    // The single candidate comes first and keeps its keyterms; the fallback fills the second place
    // and has none.
    ASSERT_EQ(one.size(), 2u);
    EXPECT_EQ(one[0].text, "Only one.");
    EXPECT_EQ(one[0].expectedKeyterms, std::vector<std::string>{"one"});
    EXPECT_EQ(one[1].text, fallback);
    EXPECT_TRUE(one[1].expectedKeyterms.empty());

    const auto none = DevelopmentPromptGenerator::promptsFromCandidates(category, {}, first);
    ASSERT_EQ(none.size(), 2u);
    EXPECT_EQ(none[0].text, fallback);
    EXPECT_EQ(none[1].text, fallback);
    // Both prompts carry the same sentence, so only the ids tell them apart.
    EXPECT_NE(none[0].id, none[1].id);
    EXPECT_EQ(none[1].category, category);
}

} // namespace
} // namespace tolvane
