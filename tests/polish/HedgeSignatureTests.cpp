/*
 * Pins down how a cleaned-up sentence is compared with its source for changes in certainty and
 * obligation. The checks work on folded text: hedges are rewritten into canonical words, framing
 * phrases are cut, and qualifiers such as "must" are tied to the first content word after them in
 * their clause. The early tests cover these steps one at a time, and the last table runs them
 * together through hedgeAndModalityRejection.
 */
#include "polish/HedgeSignature.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "base/Text.h"
#include "polish/TextNormalization.h"

namespace tolvane::validator {
namespace {

icu::UnicodeString u(const std::string& text) {
    return text::toUnicode(text);
}

// The form the validator hands these checks: folded, contractions spelled out.
icu::UnicodeString folded(const std::string& text) {
    // Folding comes first because the expansion patterns are meant for folded text. The rows then
    // run in table order, each on the result of the one before, so a later row can match what an
    // earlier one wrote.
    icu::UnicodeString result = u(TextNormalization::comparisonFold(text));
    for (const ContractionExpansion& row : TextNormalization::contractionExpansions())
        result = row.regex.replaceAll(result, row.expanded);
    return result;
}

struct NormalizeCase {
    std::string input;
    // When true, weaker hedge words are rewritten as well: "maybe it works" keeps its "maybe"
    // under false, while "maybe it works, unsure" becomes "might it works, might" under true.
    bool presenceOnly;
    std::string expected;
};

class HedgeSignatureNormalize : public ::testing::TestWithParam<NormalizeCase> {};

TEST_P(HedgeSignatureNormalize, RewritesHedgesIntoCanonicalWords) {
    EXPECT_EQ(text::toUtf8(normalizeHedges(folded(GetParam().input), GetParam().presenceOnly)),
              GetParam().expected);
}

// The expected strings are for comparison, not for reading, so broken grammar and odd spacing
// belong to them: "we are not entirely convinced" shrinks to "might", and a cut framing phrase
// leaves "yes,but  we ship" with two spaces. A hedge taken back in a later sentence goes in both
// places, as "it is  fine. actually, not." shows. "probably need to" and "probably should" both
// end as "should probably", so word order does not pass for a change.
INSTANTIATE_TEST_SUITE_P(
    HedgeSignature, HedgeSignatureNormalize,
    ::testing::Values(NormalizeCase{"I'm not sure it ships", false, "might it ships"},
                      NormalizeCase{"it might ship", false, "it might ship"},
                      NormalizeCase{"we are not entirely convinced", false, "might"},
                      NormalizeCase{"needless to say, we ship on friday", false, " we ship on friday"},
                      NormalizeCase{"ok, needless to say, we ship", false, "ok, we ship"},
                      NormalizeCase{"yes, but needless to say, we ship", false, "yes,but  we ship"},
                      // A framing clause of more than 80 characters is not framing.
                      NormalizeCase{"ok, " + std::string(81, 'x') + " to say, we ship", false,
                                    "ok, " + std::string(81, 'x') + " to say, we ship"},
                      NormalizeCase{"what I'm trying to say is we ship", false, " is we ship"},
                      NormalizeCase{"it is probably fine. actually, not probably.", false,
                                    "it is  fine. actually, not."},
                      NormalizeCase{"probably, no, not probably", false, "probably, no, not"},
                      NormalizeCase{"we probably need to call", false, "we should probably call"},
                      NormalizeCase{"we should probably call", false, "we should probably call"},
                      NormalizeCase{"he probably should call", false, "he should probably call"},
                      NormalizeCase{"maybe it works", false, "maybe it works"},
                      NormalizeCase{"maybe it works, unsure", true, "might it works, might"},
                      NormalizeCase{"", true, ""}));

TEST(HedgeSignatureQualifierActions, BindTheFirstContentWordOfTheClause) {
    // The map leads from a qualifier family's number to the words it governs: "must" is family 0
    // and binds "send", "should" is family 2 and binds "review".
    EXPECT_EQ(qualifierActions(folded("we must send it and should review the plan")),
              (QualifierActions{{0, {"send"}}, {2, {"review"}}}));
    // A sentence end, or a relationship marker word, ends the qualifier's clause.
    EXPECT_EQ(qualifierActions(folded("we must. send it.")), QualifierActions{});
    EXPECT_EQ(qualifierActions(folded("we must, and then send it")), QualifierActions{});
    // The comma alone does not.
    EXPECT_EQ(qualifierActions(folded("we must, of course, send it")), (QualifierActions{{0, {"course"}}}));
    EXPECT_EQ(qualifierActions(folded("")), QualifierActions{});
}

TEST(HedgeSignatureQualifierActions, ClauseWalkStopsAtBreaksAndMarkers) {
    const icu::UnicodeString text = folded("must do it; send the plan");
    const auto tokens = wordTokens(text);
    ContentWordIndex index(text, tokens);
    // {0, 4} covers "must". The walk then meets only "do" and "it", which do not count as content
    // words, and the semicolon stops it before "send".
    EXPECT_TRUE(index.afterInClause({0, 4}, 2).empty());
    // A zero-length range at unit 12 sits right where "send" starts, so that word itself counts as
    // following. The 2 is the number of words wanted, and "the" is skipped.
    EXPECT_EQ(index.afterInClause({12, 0}, 2), (std::vector<std::string>{"send", "plan"}));
    EXPECT_EQ(index.afterInClause({-10, 0}, 1), std::vector<std::string>{});
    const std::vector<WordToken> none;
    EXPECT_TRUE(ContentWordIndex(text, none).afterInClause({0, 0}, 3).empty());
}

TEST(HedgeSignatureQualifierBinding, ReportsTheFirstSharedFamilyThatMoved) {
    // Both families occur in both texts with their actions exchanged. "must" has the lower number,
    // so its pair is returned: "review" from the first text and "send" from the second. "should"
    // would give them the other way round.
    const auto mismatch =
        qualifierBindingMismatch(folded("we should send the report and must review the plan"),
                                 folded("we must send the report and should review the plan"));
    ASSERT_TRUE(mismatch);
    EXPECT_EQ(mismatch->first, std::set<std::string>{"review"});
    EXPECT_EQ(mismatch->second, std::set<std::string>{"send"});
    // One shared family alone is never compared.
    EXPECT_FALSE(qualifierBindingMismatch(folded("we must send it"), folded("we must review it")));
}

struct RejectionCase {
    // Becomes part of the test's name, so it has to be unique in the table and made of letters,
    // digits or underscores, as GoogleTest requires.
    std::string name;
    std::string source;
    std::string output;
    bool presenceOnly;
    std::optional<std::string> reason; // none: accepted
    // Can be empty on a rejection too: the added-stance row expects a reason without a detail.
    std::optional<std::string> detail;
};

class HedgeSignatureRejection : public ::testing::TestWithParam<RejectionCase> {};

TEST_P(HedgeSignatureRejection, JudgesHedgesQualifiersBindingAndStance) {
    const RejectionCase& c = GetParam();
    const icu::UnicodeString source = folded(c.source);
    const icu::UnicodeString output = folded(c.output);
    // The first pair of texts follows the row's flag and the second pair is prepared with false in
    // every case, so a presence-only run still hands over the strictly normalized wording.
    const auto rejection = hedgeAndModalityRejection(
        hedgeComparisonText(source, c.presenceOnly), hedgeComparisonText(output, c.presenceOnly),
        hedgeComparisonText(source, false), hedgeComparisonText(output, false), c.presenceOnly);
    if (!c.reason) {
        // The streamed reason is evaluated only when the expectation fails, that is, when there is
        // a rejection to read it from.
        EXPECT_FALSE(rejection) << *rejection->reason;
        return;
    }
    ASSERT_TRUE(rejection);
    EXPECT_FALSE(rejection->accepted);
    EXPECT_EQ(rejection->category, RejectCategory::modality);
    EXPECT_EQ(rejection->reason, c.reason);
    EXPECT_EQ(rejection->detail, c.detail);
}

const std::string dropped = "the speaker's uncertainty was dropped, turning a guess into a statement";
const std::string added = "the output hedges a claim the speaker made plainly";
const std::string qualifierChanged = "a meaning-critical qualifier, requirement, or commitment changed";

INSTANTIATE_TEST_SUITE_P(
    HedgeSignature, HedgeSignatureRejection,
    ::testing::Values(RejectionCase{"HedgeDropped", "it will probably rain", "it will rain", false, dropped,
                                    "hedge:family 1\u21920"},
                      RejectionCase{"HedgeDroppedPresenceOnly", "i think we should ship it",
                                    "we should ship it", true, dropped, "hedge:family 1\u21920"},
                      RejectionCase{"HedgeAdded", "it will rain", "it will probably rain", false, added,
                                    "hedge:family 0\u21921"},
                      RejectionCase{"NotSureIsMight", "I'm not sure it ships", "it might ship", false,
                                    std::nullopt, std::nullopt},
                      RejectionCase{"HedgeCountsNeedOnlyPresence", "it may rain, it might snow",
                                    "it may rain and snow", false, std::nullopt, std::nullopt},
                      RejectionCase{"QualifierCountChanged", "we must ship it and must test it",
                                    "we must ship it and test it", false, qualifierChanged,
                                    "modality:must 2\u21921"},
                      RejectionCase{"QualifierPresenceOnly", "we must ship it and must test it",
                                    "we must ship it and test it", true, std::nullopt, std::nullopt},
                      RejectionCase{"QualifierDropped", "you need to call her", "call her", true,
                                    qualifierChanged, "modality:need to 1\u21920"},
                      RejectionCase{"RequiredIsMust", "a review is required", "you must review", false,
                                    std::nullopt, std::nullopt},
                      RejectionCase{"PoliteRequestIsNoCommitment", "could you send it", "send it", false,
                                    std::nullopt, std::nullopt},
                      RejectionCase{"PoliteWishIsNoHedge", "it would be great if we could ship friday",
                                    "we ship friday", false, std::nullopt, std::nullopt},
                      RejectionCase{"FramingIsNoQualifier", "what I was going to say is we must ship",
                                    "we must ship", false, std::nullopt, std::nullopt},
                      RejectionCase{"QualifierMoved", "we should send the report and must review the plan",
                                    "we must send the report and should review the plan", false,
                                    "a meaning-critical qualifier moved to a different action",
                                    "modality-binding [\"review\"]\u2192[\"send\"]"},
                      RejectionCase{"StanceAdded", "the build failed", "clearly the build failed", false,
                                    "an unsupported evaluative stance was added", std::nullopt},
                      RejectionCase{"StanceRemoved", "clearly the build failed", "the build failed", false,
                                    std::nullopt, std::nullopt}),
    [](const auto& info) { return info.param.name; });

} // namespace
} // namespace tolvane::validator
