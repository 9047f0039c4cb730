/*
 * Checks how learned corrections are chosen, applied to a text and offered as vocabulary hints.
 * Rules are narrowed to the enabled ones that fit the target; their matches then compete for the
 * text, longer sources first and newer rules next, and the winners are replaced without searching
 * the new text again. The ids of the rules that took effect come back beside the text, so the
 * tests compare both.
 */
#include "polish/PersonalizationEngine.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "base/Text.h"

using tolvane::AppliedLearnedCorrections;
using tolvane::Date;
using tolvane::LearnedCorrectionCategory;
using tolvane::LearnedCorrectionContext;
using tolvane::LearnedCorrectionOrigin;
using tolvane::LearnedCorrectionRule;
using tolvane::PersonalizationEngine;
using tolvane::Uuid;

namespace {

Date day(int n) {
    return Date{} + std::chrono::hours(24 * n);
}

// Every call draws a new random id, so rules with the same text stay distinct and reported ids can
// be traced back to them. Copies keep the id, which lets withContext and the tables pass rules by
// value.
LearnedCorrectionRule rule(std::string source, std::string replacement, int updatedDay = 0) {
    LearnedCorrectionRule result;
    result.id = Uuid::random();
    result.source = std::move(source);
    result.replacement = std::move(replacement);
    result.isEnabled = true;
    result.updatedAt = day(updatedDay);
    return result;
}

LearnedCorrectionRule withContext(LearnedCorrectionRule base, std::vector<std::string> left,
                                  std::vector<std::string> right) {
    base.context = LearnedCorrectionContext{std::move(left), std::move(right)};
    return base;
}

AppliedLearnedCorrections apply(const std::string& text, const std::vector<LearnedCorrectionRule>& rules,
                                std::optional<std::string> target = std::nullopt) {
    return PersonalizationEngine::applyLearnedCorrections(text, rules, target);
}

TEST(LearnedCorrections, SelectsEnabledRulesForTheTarget) {
    auto everywhere = rule("teh", "the");
    auto editorOnly = rule("teh", "the");
    editorOnly.targetBundleIdentifier = "org.example.editor";
    auto mailOnly = rule("teh", "the");
    mailOnly.targetBundleIdentifier = "org.example.mail";
    auto disabled = rule("teh", "the");
    disabled.isEnabled = false;
    const std::vector rules{everywhere, editorOnly, mailOnly, disabled};

    // The result keeps the input order. A rule without a target fits everywhere and a bound rule
    // fits only its own identifier, compared exactly, so the upper-case lookup below finds just
    // the unbound rule.
    EXPECT_EQ(PersonalizationEngine::learnedRulesForTarget(rules, "org.example.editor"),
              (std::vector{everywhere, editorOnly}));
    EXPECT_EQ(PersonalizationEngine::learnedRulesForTarget(rules, std::nullopt), (std::vector{everywhere}));
    EXPECT_EQ(PersonalizationEngine::learnedRulesForTarget(rules, "ORG.EXAMPLE.EDITOR"),
              (std::vector{everywhere}));

    // Application does the same filtering itself: a bound rule has no effect when no target is
    // given, and a disabled one has none even with a target.
    EXPECT_EQ(apply("teh cat", {editorOnly}).text, "teh cat");
    EXPECT_EQ(apply("teh cat", {editorOnly}, "org.example.mail").appliedRuleIDs, std::vector<Uuid>{});
    EXPECT_EQ(apply("teh cat", {disabled}, "org.example.editor").text, "teh cat");
    EXPECT_EQ(apply("teh cat", {editorOnly}, "org.example.editor"),
              (AppliedLearnedCorrections{"the cat", {editorOnly.id}}));
}

struct ApplyCase {
    const char* name;
    std::vector<LearnedCorrectionRule> rules;
    std::string text;
    std::string expected;
    std::vector<std::size_t> appliedRules; // indexes into `rules`, in reporting order
};

// GoogleTest finds this overload through the type's namespace and prints a case by its name
// instead of dumping its contents.
void PrintTo(const ApplyCase& c, std::ostream* out) {
    *out << c.name;
}

class LearnedCorrectionApplication : public ::testing::TestWithParam<ApplyCase> {};

TEST_P(LearnedCorrectionApplication, ReplacesAndReports) {
    const ApplyCase& c = GetParam();
    const auto result = apply(c.text, c.rules);
    EXPECT_EQ(result.text, c.expected);
    std::vector<Uuid> expectedIDs;
    // Ids are random, so a row can only point at its rules by position. Order counts, because the
    // vectors are compared whole.
    for (const auto index : c.appliedRules)
        expectedIDs.push_back(c.rules[index].id);
    EXPECT_EQ(result.appliedRuleIDs, expectedIDs);
}

const LearnedCorrectionRule iphone = rule("iphone", "iPhone");
const LearnedCorrectionRule newYork = rule("new york", "NYC");
const LearnedCorrectionRule newYorkCity = rule("new york city", "NYC", 1);
// Newer than newYorkCity but shorter, 9 characters against 13, so their overlap shows that length
// is weighed before date.
const LearnedCorrectionRule yorkCity = rule("york city", "York", 5);
const LearnedCorrectionRule olderAbCd = rule("ab cd", "X", 1);
// As long as olderAbCd and overlapping it on "cd" in "ab cd ef", which leaves the update day, 2
// against 1, to decide.
const LearnedCorrectionRule newerCdEf = rule("cd ef", "Y", 2);
const LearnedCorrectionRule there = withContext(rule("there", "their"), {"LOST"}, {"keys"});
const LearnedCorrectionRule thereBeforeKeys = withContext(rule("there", "their"), {}, {"keys"});
const LearnedCorrectionRule thereAfterLost = withContext(rule("there", "their"), {"lost"}, {});

// Applied ids come in order of precedence, not of position in the text or the rule list. In "ab cd
// ef; ab cd" the newer rule wins the overlap and is listed first, then the older one for its match
// at the end. In "ok!!yes" the matches cover units 0 to 2 and 3 to 6, so they touch without
// overlapping, and the longer "!yes" is listed first. Sources ignore case but not accents, while
// context words ignore both. Where a rule has left and right context, both must hold.
INSTANTIATE_TEST_SUITE_P(
    Cases, LearnedCorrectionApplication,
    ::testing::Values(
        ApplyCase{"NoRules", {}, "leave me alone", "leave me alone", {}},
        ApplyCase{"AnyCaseReplacedVerbatimEveryOccurrence",
                  {iphone},
                  "My IPHONE, her Iphone and iphone.",
                  "My iPhone, her iPhone and iPhone.",
                  {0}},
        ApplyCase{"AcrossLineBreaksAndSpaces", {newYork}, "new\nyork or New    York", "NYC or NYC", {0}},
        ApplyCase{"NotInsideWordsNorNextToDigits",
                  {newYork},
                  "new yorker anew york new york2",
                  "new yorker anew york new york2",
                  {}},
        ApplyCase{"PunctuationMayTouch", {newYork}, "(new york)-based", "(NYC)-based", {0}},
        ApplyCase{"NotDiacriticInsensitive", {rule("café", "coffee")}, "cafe or CAFÉ", "cafe or coffee", {0}},
        ApplyCase{"LongerSourceWinsAnOverlap", {yorkCity, newYorkCity}, "new york city", "NYC", {1}},
        ApplyCase{"NewerWinsAtEqualLength", {olderAbCd, newerCdEf}, "ab cd ef", "ab Y", {1}},
        ApplyCase{"LoserReportedWhenItReplacedElsewhere",
                  {olderAbCd, newerCdEf},
                  "ab cd ef; ab cd",
                  "ab Y; X",
                  {1, 0}},
        ApplyCase{"TouchingMatchesBothReplaced",
                  {rule("ok!", "OK!"), rule("!yes", "!YES")},
                  "ok!!yes",
                  "OK!!YES",
                  {1, 0}},
        ApplyCase{"ReplacementNeverSearchedAgain", {rule("cat", "cat cat")}, "cat", "cat cat", {0}},
        ApplyCase{"NoCascadeBetweenRules", {rule("nyc", "new york"), newYork}, "nyc", "new york", {0}},
        ApplyCase{"ContextFoldedAndPunctuationIgnored",
                  {there},
                  "We lost, there keys. We lost there phone. Found there keys.",
                  "We lost, their keys. We lost there phone. Found there keys.",
                  {0}},
        ApplyCase{"ContextWithoutDiacritics",
                  {withContext(rule("there", "their"), {"cafe"}, {})},
                  "At the Café, there",
                  "At the Café, their",
                  {0}},
        ApplyCase{
            "RightContextAtStart", {thereBeforeKeys}, "There keys are here", "their keys are here", {0}},
        ApplyCase{"LeftContextNeverAtStart", {thereAfterLost}, "there keys", "there keys", {}},
        ApplyCase{"ContextSkipsWordsWithoutLetters", {thereAfterLost}, "lost — there", "lost — their", {0}},
        ApplyCase{"TokenThatNormalisesToNothingNeverMatches",
                  {withContext(rule("there", "their"), {"—"}, {})},
                  "lost — there",
                  "lost — there",
                  {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LearnedCorrections, ContextComparesAtTheRangeEdges) {
    const auto text = tolvane::text::toUnicode("Ünder ONE, there two");
    const LearnedCorrectionContext context{{"under", "one"}, {"TWO"}};
    // "Ünder ONE, " is 11 UTF-16 units long, so {11, 5} is exactly "there". Left words are given
    // in text order, the last one standing nearest the range.
    EXPECT_TRUE(PersonalizationEngine::contextMatches(context, {11, 5}, text));
    EXPECT_FALSE(PersonalizationEngine::contextMatches(
        context, {10, 5}, text)); // the range's last unit is not where the word ends
    // Three words are asked for but only two stand before the range, and a context does not match
    // in part.
    EXPECT_FALSE(PersonalizationEngine::contextMatches(LearnedCorrectionContext{{"x", "under", "one"}, {}},
                                                       {11, 5}, text));
    // An empty context and an absent one both set no condition, so they match even an empty range
    // at the start.
    EXPECT_TRUE(PersonalizationEngine::contextMatches(LearnedCorrectionContext{}, {0, 0}, text));
    EXPECT_TRUE(PersonalizationEngine::contextMatches(std::nullopt, {0, 0}, text));
}

TEST(LearnedCorrections, VocabularyHintsAreTheUsersOwnSpokenRulesMostConfirmedFirst) {
    auto hint = [](std::string replacement, LearnedCorrectionCategory category, std::int64_t confirmations,
                   double confidence, int updatedDay) {
        auto result = rule("x", std::move(replacement), updatedDay);
        result.category = category;
        result.confirmationCount = confirmations;
        result.confidence = confidence;
        return result;
    };
    using enum LearnedCorrectionCategory;
    auto observed = hint("Observed", vocabulary, 99, 1, 0);
    observed.origin = LearnedCorrectionOrigin::observed;
    auto boundElsewhere = hint("Elsewhere", vocabulary, 99, 1, 0);
    boundElsewhere.targetBundleIdentifier = "org.example.other";
    // The entries with 99 confirmations would head the list if they got past the filter, so each
    // tests an exclusion: observed origin, another target, a category such as punctuation or
    // writing style, or an empty replacement. The 80 and 81 character entries mark the longest
    // replacement let through.
    const std::vector rules{
        hint("Older", vocabulary, 3, 0.5, 1),
        hint("Newer", speechRecognition, 3, 0.5, 2),
        hint("Surer", vocabulary, 3, 0.9, 0),
        hint("Most confirmed", speechRecognition, 7, 0.1, 0),
        hint("Punctuation", punctuation, 99, 1, 0),
        hint("Style", writingStyle, 99, 1, 0),
        observed,
        boundElsewhere,
        hint("", vocabulary, 99, 1, 0),
        hint(std::string(80, 'a'), vocabulary, 0, 0, 0),
        hint(std::string(81, 'b'), vocabulary, 0, 0, 0),
    };
    // The call returns replacement texts, not rules. Confirmations decide first (7 before 3), then
    // confidence (0.9 before 0.5), then the later update day (2 before 1); the entry with no
    // confirmations comes last.
    EXPECT_EQ(PersonalizationEngine::rulesForApplication(rules, "org.example.editor"),
              (std::vector<std::string>{"Most confirmed", "Surer", "Newer", "Older", std::string(80, 'a')}));
}

} // namespace
