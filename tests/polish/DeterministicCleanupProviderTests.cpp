/*
 * Runs the deterministic cleanup provider on short transcripts and compares the text and the
 * result record it returns. Two builders supply the model descriptor and the request, and runTask
 * drives each cleanup call to its end so that a test can compare the value directly.
 */
#include "polish/DeterministicCleanupProvider.h"

#include <gtest/gtest.h>

#include "support/EventLoop.h"

using namespace tolvane;
using tolvane::testing::runTask;

namespace {

CleanupModelDescriptor ruleEngineModel() {
    CleanupModelDescriptor model;
    model.id = "deterministic.local";
    model.provider = "local";
    model.displayName = "Rules";
    model.locality = Locality::onDevice;
    return model;
}

CleanupRequest request(std::string transcript, CleanupLevel level,
                       std::vector<DictionaryRule> dictionary = {}) {
    CleanupRequest result;
    result.transcript = std::move(transcript);
    result.level = level;
    result.dictionaryRules = std::move(dictionary);
    return result;
}

} // namespace

TEST(DeterministicCleanupProvider, RunsTheRulePrePassAtTheRequestedLevel) {
    DeterministicCleanupProvider provider(ruleEngineModel());
    const auto raw = runTask(provider.cleanup(request("um hello comma I think", CleanupLevel::none)));
    // At level none the spoken word "comma" still becomes a mark, but the filler "um", the space
    // before the mark and the lower-case start all stay. The four levels below have to agree on
    // one tidied text.
    EXPECT_EQ(raw.text, "um hello , I think");
    for (const auto level :
         {CleanupLevel::light, CleanupLevel::medium, CleanupLevel::high, CleanupLevel::ultra})
        EXPECT_EQ(runTask(provider.cleanup(request("um hello comma I think", level))).text, "Hello, I think");

    DictionaryRule rule;
    rule.trigger = "wendy";
    rule.replacement = "Wendral";
    // Dictionary rules and the trimming of outer white space apply even at level none: " ask wendy
    // \n" loses both ends, and "wendy" becomes "Wendral".
    EXPECT_EQ(runTask(provider.cleanup(request(" ask wendy \n", CleanupLevel::none, {rule}))).text,
              "ask Wendral");
    EXPECT_EQ(runTask(provider.cleanup(request("", CleanupLevel::light))).text, "");
}

TEST(DeterministicCleanupProvider, ReportsItsModelAndAZeroCost) {
    DeterministicCleanupProvider provider(ruleEngineModel());
    EXPECT_EQ(provider.model(), ruleEngineModel());

    CleanupResult expected;
    expected.text = "Hello";
    expected.provider = "local";
    expected.modelID = "deterministic.local";
    expected.measuredCostUSD = Decimal(0); // zero, not unknown; every other optional stays absent
    EXPECT_EQ(runTask(provider.cleanup(request("hello", CleanupLevel::light))), expected);
}
