/*
 * Checks how relationship markers such as "because", "if" and "unless" are counted, and how a
 * cleanup is rejected when they change. Counting, finding sentence starts and grouping bindings
 * are tested alone on small inputs. The check cases then run source and output through the same
 * preparation, compare the counts per kind, and look for swapped sides only if the counts raised
 * no objection. That order decides which reason a case expects, so a case meant for the reversal
 * rule needs equal counts on both sides.
 */
#include "polish/RelationshipCounts.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "base/Text.h"
#include "polish/HedgeSignature.h"
#include "polish/TextNormalization.h"

namespace tolvane::validator {
namespace {

using enum RelationshipKind;

// The hedge comparison text of the validator, which the relationship checks read.
icu::UnicodeString prepared(const std::string& text, bool presenceOnly = false) {
    // Folding comes first, because the contraction patterns are run on folded text. Each row then
    // works on the result of the rows before it.
    icu::UnicodeString result = text::toUnicode(TextNormalization::comparisonFold(text));
    for (const ContractionExpansion& row : TextNormalization::contractionExpansions())
        result = row.regex.replaceAll(result, row.expanded);
    return hedgeComparisonText(result, presenceOnly);
}

struct CountCase {
    std::string text;
    // Kinds without a marker are left out rather than listed with 0, so {} means that nothing was
    // found.
    RelationshipCounts expected;
};

class RelationshipCountsCount : public ::testing::TestWithParam<CountCase> {};

TEST_P(RelationshipCountsCount, CountsMarkersByKind) {
    // The text goes in without prepared(), which is why the count cases are already written in
    // lower case.
    EXPECT_EQ(relationshipCounts(text::toUnicode(GetParam().text)), GetParam().expected);
}

// A longer marker is counted once under its own kind: "only if" gives one onlyIf and no extra
// conditional. A line break starts a sentence just as a point does, so "then" opening the second
// line of "we packed\nthen we left" is not counted, while the same words on one line give one
// temporalOrder.
INSTANTIATE_TEST_SUITE_P(
    RelationshipCounts, RelationshipCountsCount,
    ::testing::Values(CountCase{"", {}}, CountCase{"we ship on friday", {}},
                      CountCase{"we missed the bus, so we walked", {{causal, 1}}},
                      CountCase{"we left, so they stayed", {{causal, 1}}},
                      // "so" and "then" after nothing but openers are connectives, not relationships.
                      CountCase{"so we walked", {}}, CountCase{"okay so we walked", {}},
                      CountCase{"well, then we left", {}}, CountCase{"all right, so we go", {}},
                      CountCase{"we packed.\nthen we left", {}}, CountCase{"we packed\nthen we left", {}},
                      CountCase{"we packed then we left", {{temporalOrder, 1}}},
                      CountCase{"we go only if asked", {{onlyIf, 1}}},
                      CountCase{"we go if asked", {{conditional, 1}}},
                      CountCase{"even though it rained we left", {{contrast, 1}}},
                      CountCase{"because it rained, we stayed; if asked, we go",
                                {{causal, 1}, {conditional, 1}}},
                      CountCase{"we wait unless it rains. meanwhile we pack, after lunch",
                                {{unless, 1}, {simultaneous, 1}, {temporalOrder, 1}}}));

TEST(RelationshipCountsSentenceStart, FindsThePositionAfterTheLastBreak) {
    // The breaks stand at 3, 8 and 15, and the answer is the position right after the last break
    // before the one asked for. From 12 that is 9, the space after "!", not the first letter of
    // "three". From 3 there is none, since the point itself is not before 3. A position past the
    // end acts like the end and gives 16.
    const icu::UnicodeString text = text::toUnicode("one. two! three\nfour");
    EXPECT_EQ(sentenceStartBefore(text, 0), std::nullopt);
    EXPECT_EQ(sentenceStartBefore(text, -3), std::nullopt);
    EXPECT_EQ(sentenceStartBefore(text, 3), std::nullopt);
    EXPECT_EQ(sentenceStartBefore(text, 4), 4);
    EXPECT_EQ(sentenceStartBefore(text, 5), 4);
    EXPECT_EQ(sentenceStartBefore(text, 12), 9);
    EXPECT_EQ(sentenceStartBefore(text, 1000), 16);
}

TEST(RelationshipCountsBindingsByKind, GroupsInInputOrder) {
    const RelationshipBinding first{causal, {"a"}, {"b"}, false};
    const RelationshipBinding second{contrast, {"c"}, {"d"}, true};
    const RelationshipBinding third{causal, {"e"}, {"f"}, false};
    // The third binding joins the first although another kind stands between them, and the two
    // keep their order within the group.
    EXPECT_EQ(bindingsByKind({first, second, third}),
              (BindingsByKind{{causal, {first, third}}, {contrast, {second}}}));
    EXPECT_TRUE(bindingsByKind({}).empty());
}

struct CheckCase {
    // Becomes part of the test name, so it must be unique and hold only characters that GoogleTest
    // allows there.
    std::string name;
    std::string source;
    std::string output;
    // Goes both into the preparation of the two texts and into the count rule; the reversal rule
    // does not receive it.
    bool presenceOnly;
    std::optional<std::string> reason; // none: accepted
    // Filled for count rejections only; a reversal is expected to carry no detail.
    std::optional<std::string> detail;
};

class RelationshipCountsCheck : public ::testing::TestWithParam<CheckCase> {};

// The two rules in the validator's order: counts first, then reversal.
TEST_P(RelationshipCountsCheck, RejectsChangedOrReversedRelationships) {
    const CheckCase& c = GetParam();
    const icu::UnicodeString source = prepared(c.source, c.presenceOnly);
    const icu::UnicodeString output = prepared(c.output, c.presenceOnly);
    auto rejection = relationshipCountRejection(source, output, c.presenceOnly);
    // Keeps a count rejection from being overwritten by the reversal rule.
    if (!rejection)
        rejection = relationshipReversalRejection(source, output);
    if (!c.reason) {
        // The streamed message is evaluated only when the expectation fails, so the empty optional
        // is not read on a pass.
        EXPECT_FALSE(rejection) << *rejection->reason;
        return;
    }
    // Stops before the lines below read through an empty optional.
    ASSERT_TRUE(rejection);
    EXPECT_FALSE(rejection->accepted);
    EXPECT_EQ(rejection->category, RejectCategory::relationship);
    EXPECT_EQ(rejection->reason, c.reason);
    EXPECT_EQ(rejection->detail, c.detail);
}

const std::string changed = "a causal, conditional, contrast, or temporal relationship changed";
const std::string reversed = "the subjects on either side of a relationship were reversed";

// The detail names one changed kind, the first by name and not by place in the text. When "only
// if" becomes "if", onlyIf falls from 1 to 0 and conditional rises from 0 to 1, and conditional is
// reported. With presenceOnly, going from two "because" to one passes, since the kind is still
// present. "Reversed" keeps one causal marker on both sides, so only the second rule can catch it;
// turning "because" into "so" while also swapping the clauses leaves cause and effect as they
// were.
INSTANTIATE_TEST_SUITE_P(
    RelationshipCounts, RelationshipCountsCheck,
    ::testing::Values(
        CheckCase{"NoMarkers", "we ship on friday", "we ship friday", false, std::nullopt, std::nullopt},
        CheckCase{"OnlyIfBecameIf", "we go only if asked", "we go if asked", false, changed,
                  "relationship:conditional 0\u21921"},
        CheckCase{"CountDropped", "we stayed because it rained and because it was cold",
                  "we stayed because it rained and was cold", false, changed, "relationship:causal 2\u21921"},
        CheckCase{"CountDroppedPresenceOnly", "we stayed because it rained and because it was cold",
                  "we stayed because it rained and was cold", true, std::nullopt, std::nullopt},
        CheckCase{"KindsInNameOrder", "because it rained, we stayed; if asked, we go",
                  "it rained, we stayed; asked, we go", false, changed, "relationship:causal 1\u21920"},
        CheckCase{"SimultaneousBeforeUnless", "we wait unless it rains. meanwhile we pack.",
                  "we wait. we pack.", false, changed, "relationship:simultaneous 1\u21920"},
        CheckCase{"OpeningSoIsNoRelationship", "okay so we walked home", "we walked home", false,
                  std::nullopt, std::nullopt},
        CheckCase{"Reversed", "We delayed the launch because the tests failed",
                  "The tests failed because we delayed the launch", false, reversed, std::nullopt},
        CheckCase{"FrontedClauseIsNotReversed", "We delayed the launch because the tests failed",
                  "Because the tests failed, we delayed the launch", false, std::nullopt, std::nullopt},
        CheckCase{"SoKeepsTheDirection", "We delayed the launch because the tests failed",
                  "The tests failed, so we delayed the launch", false, std::nullopt, std::nullopt},
        CheckCase{"SymmetricSwapIsFine", "the tests passed but the launch slipped",
                  "the launch slipped but the tests passed", false, std::nullopt, std::nullopt},
        CheckCase{"TwoOfAKindAreNotPaired", "we left because it rained. we ate because we were hungry.",
                  "it rained because we left. we ate because we were hungry.", false, std::nullopt,
                  std::nullopt},
        // Each crossed pair of sides shares one word of three: a Jaccard value of 0.2.
        CheckCase{"WeakCrossingIsNotReversal", "alpha bravo charlie because delta echo foxtrot",
                  "delta golf hotel because alpha india juliet", false, std::nullopt, std::nullopt}),
    [](const auto& info) { return info.param.name; });

} // namespace
} // namespace tolvane::validator
