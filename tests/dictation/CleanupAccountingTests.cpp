/*
 * Checks how a cleanup run is chosen and then booked: the effective model decides whether a
 * provider runs, and the record functions write model, outcome, tokens, cost and timings through a
 * ledger. Usage and cost build up over successive calls, while the model and server time follow
 * the latest result. Where a provider reported nothing, token counts are estimated from the text
 * length.
 */
#include "dictation/CleanupAccounting.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tolvane {
namespace {

using namespace cleanupAccounting;

// The ledger has to refer to these members, not copy them: the tests pass a temporary ledger and
// then read the changes back from Books. A Books must therefore outlive any ledger made from it.
struct Books {
    std::string model = "cloud.fast-primary";
    CleanupOutcome outcome = CleanupOutcome::notRequested;
    std::optional<CleanupTokenUsage> usage;
    std::optional<Decimal> cost;
    StageTimings timings;

    CleanupLedger ledger() { return CleanupLedger{model, outcome, usage, cost, timings}; }
};

// Empty token counts mean the provider reported none, which is booked differently from a count of
// zero.
CleanupResult result(std::string model, std::optional<int> in, std::optional<int> out,
                     std::optional<Decimal> measured = std::nullopt) {
    CleanupResult r;
    r.text = "text";
    r.modelID = std::move(model);
    r.inputTokens = in;
    r.outputTokens = out;
    r.measuredCostUSD = measured;
    return r;
}

TEST(CleanupChoice, TheProviderRunsOnlyAtRefineAndUltraWithAModelAllowedHere) {
    struct Row {
        CleanupLevel level;
        std::string model;
        bool localOnly;
        std::string effective;
        bool runs;
    };
    const std::vector<Row> rows{
        {CleanupLevel::none, "cloud.fast-primary", false, "cloud.fast-primary", false},
        {CleanupLevel::light, "cloud.fast-primary", false, "cloud.fast-primary", false},
        {CleanupLevel::medium, "cloud.fast-primary", false, "cloud.fast-primary", true},
        {CleanupLevel::high, "cloud.fast-primary", true, "deterministic.local", false},
        {CleanupLevel::ultra, "apple.system-language-model", true, "apple.system-language-model", true},
        // Unknown to the catalogue: kept, so the factory's refusal is what the user hears of.
        {CleanupLevel::high, "cloud.unheard-of", true, "cloud.unheard-of", true},
        {CleanupLevel::high, "deterministic.local", false, "deterministic.local", false},
    };
    for (const auto& row : rows) {
        // The effective model, not the requested one, goes into runsProvider. With local only set,
        // the cloud model at high becomes deterministic.local, and that is why no provider runs.
        const auto effective = effectiveCleanupModel(row.model, row.localOnly);
        EXPECT_EQ(effective, row.effective) << row.model;
        EXPECT_EQ(runsProvider(row.level, effective), row.runs) << row.model;
    }
}

TEST(CleanupChoice, RulesOnlyBookkeepingSaysWhetherCleanupWasAskedFor) {
    // Both levels book the same local model, so the outcome and its validation text are what tell
    // "not asked for" from "done by rules alone".
    Books raw;
    recordRulesOnly(raw.ledger(), CleanupLevel::none);
    EXPECT_EQ(raw.model, "deterministic.local");
    EXPECT_EQ(raw.outcome, CleanupOutcome::notRequested);
    EXPECT_EQ(raw.timings.validationOutcome, "notRequested");
    Books clean;
    recordRulesOnly(clean.ledger(), CleanupLevel::light);
    EXPECT_EQ(clean.outcome, CleanupOutcome::deterministicOnly);
    EXPECT_EQ(clean.timings.validationOutcome, "deterministicOnly");
}

TEST(CleanupUsage, SumsCountOnlyReportedTokensAndServerTimesAreReplaced) {
    Books books;
    auto first = result("cloud.fast-primary", std::nullopt, std::nullopt);
    first.serverEdgeMilliseconds = 40;
    recordCleanupUsage(books.ledger(), {first});
    // Usage exists although both counts are empty: a call was made, but its tokens are unknown.
    ASSERT_TRUE(books.usage);
    EXPECT_EQ(*books.usage, CleanupTokenUsage(std::nullopt, std::nullopt));
    EXPECT_FALSE(books.cost); // a cloud model without prices costs nothing we can know
    EXPECT_EQ(books.timings.cleanupServerEdgeMilliseconds, 40);

    auto second = result("cloud.fast-secondary", 120, 30);
    second.serverEdgeMilliseconds = 15;
    // The result without counts adds nothing to the sums, giving 120 and 30. The server time goes
    // from 40 to 15, not to 55, and the last result names the model.
    recordCleanupUsage(books.ledger(), {result("cloud.fast-primary", std::nullopt, std::nullopt), second});
    EXPECT_EQ(*books.usage, CleanupTokenUsage(120, 30));
    EXPECT_EQ(books.timings.cleanupInputTokens, 120);
    EXPECT_EQ(books.timings.cleanupOutputTokens, 30);
    EXPECT_EQ(books.timings.cleanupServerEdgeMilliseconds, 15);
    EXPECT_EQ(books.model, "cloud.fast-secondary");

    // With no results there is no last model to take, so the earlier name must stay.
    recordCleanupUsage(books.ledger(), {});
    EXPECT_EQ(books.model, "cloud.fast-secondary");
}

TEST(CleanupUsage, AMeasuredCostWinsOverThePriceListAndCostsAddInDecimal) {
    Books books;
    recordCleanupUsage(books.ledger(), {result("apple.system-language-model", 1000, 1000, Decimal::parse("0.1")),
                                        result("apple.system-language-model", 1000, 1000)});
    EXPECT_EQ(books.cost, Decimal::parse("0.1")); // the free model's listed price adds 0
    // Cost carries over from the call before. 0.1 + 0.2 equals 0.3 exactly in decimal, which
    // binary doubles would miss.
    recordCleanupUsage(books.ledger(), {result("cloud.fast-primary", 1, 1, Decimal::parse("0.2"))});
    EXPECT_EQ(books.cost, Decimal::parse("0.3"));
}

TEST(CleanupUsage, EstimatesFollowTheCharacterCountsWithTheirFloors) {
    struct Row {
        std::string text;
        std::int64_t extra;
        int input;
        int output;
    };
    // Input is 400 plus a quarter of the characters and the extra, rounded up: (1 + 2000) / 4 =
    // 500.25 gives 901. Output is half the text's characters, at least 32: 100 gives 50, while 62
    // gives 31 and is lifted to 32. The extra does not count towards output.
    const std::vector<Row> rows{
        {"", 0, 400, 32},
        {std::string(100, 'a'), 0, 425, 50},
        {"é", 2000, 901, 32}, // one user-perceived character of two bytes
        {std::string(62, 'a'), 0, 416, 32}, // 2 × 62 + 3 is not above 127
    };
    for (const auto& row : rows) {
        const auto estimate = estimateUnreportedCleanup("cloud.fast-primary", row.text, row.extra);
        EXPECT_EQ(estimate.inputTokens, row.input) << row.text.size();
        EXPECT_EQ(estimate.outputTokens, row.output) << row.text.size();
        EXPECT_FALSE(estimate.costUSD);
    }
    // An empty cost means the price is unknown; this model is listed as free, so its cost is a
    // known 0.
    EXPECT_EQ(estimateUnreportedCleanup("apple.system-language-model", "", 0).costUSD, Decimal(0));
}

TEST(CleanupUsage, AFailedProviderIsBookedAsAnEstimateUnderItsModel) {
    Books books;
    // Tokens already booked are kept: 10 + 400 gives 410 input, and the empty output count plus
    // the floor of 32 gives 32.
    books.usage = CleanupTokenUsage(10, std::nullopt);
    recordProviderFallback(books.ledger(), "apple.system-language-model", "", 0, 812.5);
    EXPECT_EQ(books.model, "apple.system-language-model");
    EXPECT_EQ(books.outcome, CleanupOutcome::providerFallback);
    EXPECT_EQ(*books.usage, CleanupTokenUsage(410, 32));
    EXPECT_EQ(books.timings.cleanupTokensIncludeUnreportedEstimate, true);
    EXPECT_EQ(books.timings.cleanupCostIncludesUnreportedEstimate, true);
    EXPECT_EQ(books.cost, Decimal(0));
    EXPECT_EQ(books.timings.cleanupMilliseconds, 812.5);
    EXPECT_EQ(books.timings.cleanupFirstPassMilliseconds, 812.5);
    EXPECT_EQ(books.timings.cleanupFirstPassProviderMilliseconds, 812.5);
    EXPECT_EQ(books.timings.cleanupPassCount, 1);
    EXPECT_EQ(books.timings.validationOutcome, "providerFallback");
}

} // namespace
} // namespace tolvane
