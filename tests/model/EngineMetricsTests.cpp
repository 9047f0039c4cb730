/*
 * Checks how raw dictation results, learned rules and latency samples are reduced to engine
 * metrics, and how a stored run survives JSON. Small builders fill one valid object each, and a
 * test changes just the fields it is about before handing the list to a static summary function.
 * Percentile reduction is tested first on its own, because the live summaries return the same
 * distribution type for their latencies. The last part encodes a full run with the store options,
 * decodes it again, and then damages single keys to separate optional from required ones. Tests
 * share no mutable state, so they can run in any order.
 */
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/Hash.h"
#include "base/Json.h"
#include "model/EngineMetrics.h"

namespace tolvane {
namespace {

using namespace std::chrono_literals;
// Only used as input. NaN is unequal even to itself, so an expected distribution that held it
// could never match.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// --- distributions --------------------------------------------------------------------------

struct DistributionCase {
    // Becomes the suffix of the generated test name, so it must be unique in the list and made of
    // letters, digits or underscores, as GoogleTest demands.
    const char* name;
    std::vector<double> samples;
    // Written as count, median, 95th percentile. The count covers only the samples that were kept,
    // and both percentiles are absent when it is 0.
    EngineMetricDistribution expected;
};

// Yields 1.0, 2.0 up to n, so each value equals its own rank and an expected percentile can be
// read as a rank.
std::vector<double> oneTo(int n) {
    std::vector<double> values(static_cast<std::size_t>(n));
    std::iota(values.begin(), values.end(), 1.0);
    return values;
}

class EngineMetricDistributionTest : public ::testing::TestWithParam<DistributionCase> {};

// Nearest rank picks an existing sample at position ceil(p * n) of the sorted list and never
// interpolates. With 20 samples the median is rank 10 and the 95th percentile rank 19; with 4
// samples ceil(3.8) gives rank 4. Exact equality on doubles is therefore fine here.
TEST_P(EngineMetricDistributionTest, TakesNearestRankPercentilesOfSoundSamples) {
    EXPECT_EQ(EngineMetricDistribution::fromSamples(GetParam().samples), GetParam().expected);
}

// In the first case -3 and NaN drop out, leaving 80, 100, 120: rank ceil(1.5) = 2 gives 100 and
// rank ceil(2.85) = 3 gives 120. The last case shows that the sign bit alone does not make a
// sample negative; as -0.0 == 0.0, it is the count of 1 that proves the value was kept.
INSTANTIATE_TEST_SUITE_P(
    EngineMetrics, EngineMetricDistributionTest,
    ::testing::Values(DistributionCase{"faultySamplesDropped", {120, -3, nan, 80, 100}, {3, 100, 120}},
                      DistributionCase{"empty", {}, {0, std::nullopt, std::nullopt}},
                      DistributionCase{"onlyFaulty", {-1, inf, -inf, nan}, {0, std::nullopt, std::nullopt}},
                      DistributionCase{"two", {20, 10}, {2, 10, 20}},
                      DistributionCase{"one", {42}, {1, 42, 42}},
                      DistributionCase{"four", {4, 3, 2, 1}, {4, 2, 4}},
                      DistributionCase{"twenty", oneTo(20), {20, 10, 19}},
                      DistributionCase{"negativeZeroKept", {-0.0}, {1, -0.0, -0.0}}),
    [](const auto& info) { return std::string(info.param.name); });

// --- learning snapshot -------------------------------------------------------------------------

LearnedCorrectionRule rule(LearnedCorrectionOrigin origin, bool enabled, std::int64_t negative,
                           std::int64_t applications) {
    LearnedCorrectionRule r;
    // A fresh id for each rule keeps rules with otherwise equal fields distinct, such as the two
    // unused observed ones below.
    r.id = Uuid::random();
    r.origin = origin;
    r.isEnabled = enabled;
    r.negativeFeedbackCount = negative;
    r.applicationCount = applications;
    return r;
}

TEST(EngineLearningSnapshotTest, ClassifiesRulesByOriginStateAndFeedback) {
    using enum LearnedCorrectionOrigin;
    // An empty list must give the same value as a default-built snapshot, not an error.
    EXPECT_EQ(EngineLearningSnapshot::fromRules({}), EngineLearningSnapshot{});
    // Mixes both origins with both enabled states, and gives disabled observed rules with and
    // without negative feedback, since feedback splits that group.
    const std::vector<LearnedCorrectionRule> rules{rule(manual, true, 0, 5),    rule(manual, false, 2, 1),
                                                   rule(observed, true, 1, 7),  rule(observed, false, 0, 0),
                                                   rule(observed, false, 0, 0), rule(observed, false, 3, 2)};
    // The first four counts add up to 5 for six rules, so they are no partition of the list. The
    // last two are sums over all rules, disabled ones included: applications 5+1+7+0+0+2 = 15 and
    // negative feedback 0+2+1+0+0+3 = 6.
    EXPECT_EQ(EngineLearningSnapshot::fromRules(rules), (EngineLearningSnapshot{1, 1, 2, 1, 15, 6}));
}

// --- live summaries ------------------------------------------------------------------------------

ProviderTrace trace(std::string model, bool fallback, std::optional<std::string> message = std::nullopt) {
    // Positional initialisation, so the order must follow the fields of ProviderTrace. Both dates
    // are equal, which leaves the attempt with no duration of its own.
    return {"vendor", std::move(model), Date{}, Date{}, fallback, std::nullopt, std::move(message)};
}

// Builds a take that counts as ready and inserted unless a test says otherwise: its text is not
// blank and its outcome is a plain paste. No timings are set, so it adds nothing to the latency
// distributions.
DictationResult dictation(std::string speechModel, std::vector<ProviderTrace> traces = {}) {
    DictationResult r;
    r.id = Uuid::random();
    r.finalText = "Hello there.";
    r.speechModelID = std::move(speechModel);
    r.cleanupModelID = "deterministic.local";
    r.providerTrace = std::move(traces);
    r.insertionOutcome = InsertionOutcome::pasteboardPaste;
    return r;
}

TEST(LiveSpeechModelSummaryTest, LeavesSelectionEditsOut) {
    // Differs from an ordinary take only in its operation, so nothing else can be the reason it is
    // left out.
    auto edit = dictation("apple.speech-transcriber");
    edit.operation = DictationOperation::voiceEdit;
    EXPECT_TRUE(LiveSpeechModelSummary::summaries({edit, edit}).empty());
    EXPECT_TRUE(LiveSpeechModelSummary::summaries({}).empty());
}

TEST(LiveSpeechModelSummaryTest, AttributesToTheFirstEngineTriedAndSortsById) {
    // The first trace that is not a fallback names the group; without one, the take's own speech
    // model id does. The second take is thus filed under Apple's engine although the fallback
    // produced it, and the third under its own id because its sole trace is a fallback.
    const auto summaries = LiveSpeechModelSummary::summaries({
        dictation("mistral.voxtral-mini-realtime"),
        dictation("fallback.used", {trace("apple.speech-transcriber", false), trace("fallback.used", true)}),
        dictation("local.parakeet-mlx-0.6b-v2", {trace("fallback.only", true)}),
        dictation("mistral.voxtral-mini-realtime", {trace("mistral.voxtral-mini-realtime", false)}),
    });
    // Stops the test here on a wrong size, since the lines below index into the vector.
    ASSERT_EQ(summaries.size(), 3u);
    EXPECT_EQ(summaries[0].id, "apple.speech-transcriber");
    EXPECT_EQ(summaries[0].sampleCount, 1);
    // The fallback is charged to the engine that was tried first, not to the one that stepped in;
    // "fallback.used" gets no group.
    EXPECT_EQ(summaries[0].fallbackCount, 1);
    EXPECT_EQ(summaries[1].id, "local.parakeet-mlx-0.6b-v2");
    EXPECT_EQ(summaries[1].fallbackCount, 1);
    EXPECT_EQ(summaries[2].id, "mistral.voxtral-mini-realtime");
    // One take without traces and one with a matching trace land in the same group, so both ways
    // of finding the id must agree.
    EXPECT_EQ(summaries[2].sampleCount, 2);
    EXPECT_EQ(summaries[2].fallbackCount, 0);
}

TEST(LiveSpeechModelSummaryTest, CountsOutcomesOfOneGroup) {
    const std::string model = "apple.speech-transcriber";
    std::vector<DictationResult> results;

    // Three messages but two errors: the one made only of whitespace does not count, while
    // surrounding blanks around real text do no harm.
    auto ready = dictation(model, {trace(model, false, "  timed out "), trace(model, false, " \n "),
                                   trace(model, false, "HTTP 500")});
    ready.insertionOutcome = InsertionOutcome::accessibilityReplacement;
    ready.cleanupOutcome = CleanupOutcome::applied;
    ready.timings.releaseToSpeechFinalMeasuredMilliseconds = 300;
    ready.timings.releaseToInsertionMilliseconds = 450;
    results.push_back(ready);

    // Blank text and no readiness flag, so this take is a sample but not a readiness sample.
    auto blank = dictation(model);
    blank.finalText = " \n\t";
    blank.insertionOutcome = InsertionOutcome::accessibilityReplacementUnverified;
    blank.cleanupOutcome = CleanupOutcome::acceptedNotInserted;
    // There is no measured release-to-final time, so it is derived from these two: 200 + 20 = 220.
    blank.timings.asrFinalizeMilliseconds = 200;
    blank.timings.audioStopMilliseconds = 20;
    results.push_back(blank);

    auto flaggedNotReady = dictation(model);
    // The flag overrides the non-blank text, which would otherwise have counted as ready.
    flaggedNotReady.timings.transcriptWasReady = false;
    flaggedNotReady.insertionOutcome = InsertionOutcome::copiedForManualInsertion;
    flaggedNotReady.recoverabilityState = RecoverabilityState::audioEncryptedForRetry;
    flaggedNotReady.cleanupOutcome = CleanupOutcome::rejected;
    flaggedNotReady.timings.releaseToInsertionMilliseconds = -4; // a clock fault, left out
    results.push_back(flaggedNotReady);

    // The reverse of the take above: empty text, yet ready because the flag says so.
    auto flaggedReadyBlank = dictation(model);
    flaggedReadyBlank.finalText = "";
    flaggedReadyBlank.timings.transcriptWasReady = true;
    flaggedReadyBlank.insertionOutcome = InsertionOutcome::focusChanged;
    flaggedReadyBlank.cleanupOutcome = CleanupOutcome::providerFallback;
    results.push_back(flaggedReadyBlank);

    // These two cleanup outcomes raise none of the four cleanup counters checked below, which is
    // why those add up to 4 for 6 samples.
    for (auto outcome : {CleanupOutcome::processing, CleanupOutcome::deterministicOnly}) {
        auto other = dictation(model);
        other.cleanupOutcome = outcome;
        other.insertionOutcome = InsertionOutcome::failed;
        results.push_back(other);
    }

    const auto summaries = LiveSpeechModelSummary::summaries(results);
    ASSERT_EQ(summaries.size(), 1u);
    const auto& s = summaries[0];
    EXPECT_EQ(s.sampleCount, 6);
    // The blank final text without a flag gives no verdict; the flag decides where present.
    EXPECT_EQ(s.transcriptReadinessSampleCount, 5);
    // Ready are the first take, the flagged blank one and the two from the loop; the one flagged
    // false is a sample only.
    EXPECT_EQ(s.transcriptReadyCount, 4);
    EXPECT_EQ(s.successfulInsertionCount, 2);
    EXPECT_EQ(s.providerErrorAttempts, 2);
    EXPECT_EQ(s.fallbackCount, 0);
    EXPECT_EQ(s.pendingRecoveryCount, 1);
    EXPECT_EQ(s.cleanupAppliedCount, 1);
    EXPECT_EQ(s.cleanupAcceptedNotInsertedCount, 1);
    EXPECT_EQ(s.cleanupRejectedCount, 1);
    // Comes from the providerFallback outcome, which is counted apart from fallbackCount: that one
    // looks at the traces and stays 0.
    EXPECT_EQ(s.cleanupUnavailableCount, 1);
    // Samples are 220 derived and 300 measured. With two samples the median is rank 1, the lower
    // one.
    EXPECT_EQ(s.releaseToSpeechFinal, (EngineMetricDistribution{2, 220, 300}));
    EXPECT_EQ(s.releaseToInsertion, (EngineMetricDistribution{1, 450, 450}));
}

// A take counts as inserted exactly when the rest of the program holds that it reached its
// field: a paste the field could not show back was delivered, and is no failure here.
TEST(LiveSpeechModelSummaryTest, CountsAsInsertedWhatReachedTheField) {
    const std::pair<InsertionOutcome, bool> cases[] = {
        {InsertionOutcome::accessibilityReplacement, true},
        {InsertionOutcome::accessibilityReplacementUnverified, true},
        {InsertionOutcome::pasteboardPaste, true},
        {InsertionOutcome::pasteboardPasteUnverified, true},
        {InsertionOutcome::copiedForManualInsertion, false},
        {InsertionOutcome::focusChanged, false},
        {InsertionOutcome::secureField, false},
        {InsertionOutcome::failed, false},
        {InsertionOutcome::notAttempted, false},
    };
    for (const auto& [outcome, reached] : cases) {
        auto result = dictation("model");
        result.insertionOutcome = outcome;
        const auto summaries = LiveSpeechModelSummary::summaries({result});
        ASSERT_EQ(summaries.size(), 1u);
        // Printing the raw outcome tells which row failed, as all rows share this line.
        EXPECT_EQ(summaries[0].successfulInsertionCount, reached ? 1 : 0) << rawValue(outcome);
        // Holds the summary and the shared predicate to the same verdict, so that a change to one
        // alone is noticed.
        EXPECT_EQ(reachedField(outcome), reached) << rawValue(outcome);
    }
}

TEST(LiveSpeechModelSummaryTest, PricesAnHourOfAudio) {
    const std::string model = "mistral.voxtral-mini-realtime";
    auto first = dictation(model);
    first.audioDurationSeconds = 1800;
    first.estimatedCostUSD = *Decimal::parse("0.2");
    auto second = first;
    second.estimatedCostUSD = *Decimal::parse("0.3");
    auto broken = first;
    // One NaN added to a sum would turn the whole total into NaN, so the take's duration must be
    // skipped while its group still gets a price.
    broken.audioDurationSeconds = nan;
    broken.estimatedCostUSD = 0;

    const auto s = LiveSpeechModelSummary::summaries({first, second, broken}).at(0);
    EXPECT_EQ(s.audioSeconds, 3600);
    EXPECT_EQ(s.estimatedCostUSD, *Decimal::parse("0.5"));
    // 1800 + 1800 seconds make exactly one hour, so the hourly price equals the total cost of 0.2
    // + 0.3.
    EXPECT_EQ(s.estimatedCostPerAudioHourUSD, *Decimal::parse("0.50"));
}

TEST(LiveSpeechModelSummaryTest, NoHourlyPriceWithoutAudio) {
    auto zero = dictation("a");
    zero.audioDurationSeconds = 0;
    zero.estimatedCostUSD = *Decimal::parse("0.75");
    auto negative = zero;
    // A negative duration must not be subtracted: the total stays 0 rather than becoming -12.
    negative.audioDurationSeconds = -12;

    const auto s = LiveSpeechModelSummary::summaries({zero, negative}).at(0);
    EXPECT_EQ(s.audioSeconds, 0);
    EXPECT_EQ(s.estimatedCostUSD, *Decimal::parse("1.5"));
    // Cost is still summed, 0.75 twice, but dividing by zero audio has no answer, so the price is
    // absent instead of zero or infinite.
    EXPECT_EQ(s.estimatedCostPerAudioHourUSD, std::nullopt);
    EXPECT_EQ(s.releaseToSpeechFinal, (EngineMetricDistribution{0, std::nullopt, std::nullopt}));
}

// --- stored runs ------------------------------------------------------------------------------

EngineMetricRun sampleRun() {
    // Fills the run with differing values, so that a field written under the wrong key would show
    // up in the comparison. Some optionals stay empty on purpose for the tests of omitted keys.
    EngineMetricRun run;
    run.id = Uuid::fromString("3F2504E0-4F89-41D3-9A0C-0305E82C3301");
    run.label = "Week 12";
    run.appVersion = "1.4.0";
    run.buildNumber = "140";
    run.startedAt = Date(1'700'000'000'000ms);
    run.endedAt = Date(1'700'600'000'000ms);
    run.sampleCount = 42;
    run.speechModelIDs = {"apple.speech-transcriber"};
    run.cleanupModelIDs = {"deterministic.local"};
    run.cleanupLevels = {"light", "medium"};
    run.audioMinutes = 12.5;
    run.estimatedCostUSD = *Decimal::parse("0.0375");
    run.fallbackRate = 0.125;
    run.providerErrorAttempts = 2;
    run.refinePolish = {3, 1, 1, 0, 0, 0.2};
    // The second and last values are absent. The second is acceptedNotInserted, whose key must
    // then not be written at all.
    run.ultraPolish = {1, std::nullopt, 0, 1, 0, std::nullopt};
    run.learning = EngineLearningSnapshot{1, 2, 3, 4, 5, 6};
    run.latencyByStage = {{"release_to_insert", {40, 510, 980}},
                          {"cleanup", {0, std::nullopt, std::nullopt}}};
    return run;
}

TEST(EngineMetricRunTest, RoundTripsThroughTheStoreForm) {
    const auto run = sampleRun();
    const auto encoded = json::encode(run, json::storeOptions);
    // The stage map has to become an object keyed by stage name, not a list of pairs.
    EXPECT_TRUE(encoded["latencyByStage"].is_object());
    EXPECT_EQ(encoded["latencyByStage"]["release_to_insert"]["p95Milliseconds"], 980);
    EXPECT_FALSE(encoded.contains("selectionEditSampleCount"));
    EXPECT_FALSE(encoded["ultraPolish"].contains("acceptedNotInserted"));
    const auto decoded = json::decode<EngineMetricRun>(encoded, json::storeOptions);
    EXPECT_EQ(decoded, run);
    // Equal values must hash equally, or lookups in hashed containers would miss a decoded run.
    EXPECT_EQ(hashOf(decoded), hashOf(run));
}

TEST(EngineMetricRunTest, OptionalKeysMayBeMissingButRequiredOnesMayNot) {
    auto encoded = json::encode(sampleRun(), json::storeOptions);
    // Two forms of absence, a key that is gone and a key set to null, must both read as an empty
    // optional.
    encoded.erase("learning");
    encoded["fallbackRate"] = nullptr;
    const auto decoded = json::decode<EngineMetricRun>(encoded, json::storeOptions);
    EXPECT_EQ(decoded.learning, std::nullopt);
    EXPECT_EQ(decoded.fallbackRate, std::nullopt);

    // Each edit does one kind of damage: a required key removed at the top or in a nested object,
    // a number given as text, or an array where an object belongs. Numeric text is refused, not
    // converted, for counts and cost alike.
    for (auto edit : std::vector<std::function<void(json::Value&)>>{
             [](auto& d) { d.erase("refinePolish"); },
             [](auto& d) { d["ultraPolish"].erase("processing"); },
             [](auto& d) { d["latencyByStage"]["cleanup"]["sampleCount"] = "0"; },
             [](auto& d) { d["estimatedCostUSD"] = "0.0375"; },
             [](auto& d) { d["latencyByStage"] = json::Value::array(); },
         }) {
        // Encoded anew for each edit, so one damage cannot hide that another is accepted.
        auto broken = json::encode(sampleRun(), json::storeOptions);
        edit(broken);
        EXPECT_THROW(json::decode<EngineMetricRun>(broken, json::storeOptions), DecodingError)
            << broken.dump();
    }
}

} // namespace
} // namespace tolvane
