/*
 * Checks that a cleaned-up text leaves names tied to the same actions. Names found in both texts,
 * less calendar words and acronyms, become counted keys of two kinds: an anchor joins a name to a
 * neighbouring content word, and a role records on which side of a shared action it stands. The
 * check compares these maps between source and output, and a rejection lists the keys lost and
 * gained.
 */
#include "polish/NameBinding.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/Text.h"
#include "polish/ValidationDetail.h"

namespace tolvane::validator {
namespace {

icu::UnicodeString u(const std::string& text) {
    return text::toUnicode(text);
}

TEST(NameBindingAcronyms, AreAllCapitalWordsFolded) {
    EXPECT_EQ(acronyms(u("NASA and the API team met Lena in Oslo")), (WordSet{"nasa", "api"}));
    EXPECT_TRUE(acronyms(u("")).empty());
}

TEST(NameBindingProtectedNames, AreSharedNamesWithoutCalendarWordsOrAcronyms) {
    // Only "lena" is left, folded: Monday and April are calendar words and NASA is an acronym,
    // though all three occur in both texts.
    EXPECT_EQ(protectedNames(u("Lena met NASA on Monday in April"), u("On Monday in April Lena met NASA")),
              WordSet{"lena"});
    // A name in only one of the texts is the proper-name check's business.
    EXPECT_TRUE(protectedNames(u("Lena called"), u("Oskar called")).empty());
}

TEST(NameBindingNeighbours, StopAtClauseBreaksAndRelationshipMarkers) {
    // Tokens count from 0: "thanked" is 1, "Lena" 2, "because" 3, "fell" 5, "Omar" 6 and "left" 7.
    const icu::UnicodeString text = u("we thanked Lena because rain fell. Omar left");
    const auto tokens = wordTokens(text);
    ContentWordIndex index(text, tokens);
    using Keys = std::vector<std::string>;
    EXPECT_EQ(index.afterInClause(tokens[2].range, 1), Keys{}); // "because" stands in the way
    EXPECT_EQ(index.before(tokens[2].range.location, 1), Keys{"thanked"});
    EXPECT_EQ(index.afterInClause(tokens[5].range, 1), Keys{});         // "fell" ends its sentence
    EXPECT_EQ(index.before(tokens[6].range.location, 1), Keys{}); // "Omar" opens its sentence
    EXPECT_EQ(index.afterInClause(tokens[6].range, 1), Keys{"left"});
    // Past either end of the text.
    EXPECT_EQ(index.afterInClause(Utf16Range{text.length(), 0}, 1), Keys{});
    EXPECT_EQ(index.before(0, 1), Keys{});
}

TEST(NameBindingAnchors, FallBackToTheWordBeforeThenToNothing) {
    // A full stop follows the first "Lena", so the word before it serves, giving "lena|thanked".
    // The second has a sentence break on both sides and gets an empty anchor, which still counts
    // the name.
    EXPECT_EQ(nameAnchors(u("We thanked Lena. Lena."), {"lena"}),
              (CountMap{{"lena|thanked", 1}, {"lena|", 1}}));
    // The first "Lena" looks forward to "called" and the second falls back to it, so both add to
    // one key.
    EXPECT_EQ(nameAnchors(u("Lena called Lena"), {"lena"}), (CountMap{{"lena|called", 2}}));
    EXPECT_TRUE(nameAnchors(u("Lena called"), {}).empty());
}

TEST(NameBindingRoles, OnlyWhereSeveralNamesShareAnAction) {
    // A key reads name, side, action. Roles need two different names at the same action, so
    // neither the separate sentences nor the repeated name below yields one.
    EXPECT_EQ(nameRoles(u("Maria called Tom"), {"maria", "tom"}),
              (CountMap{{"maria|before|called", 1}, {"tom|after|called", 1}}));
    EXPECT_TRUE(nameRoles(u("Maria called. Tom waved."), {"maria", "tom"}).empty());
    EXPECT_TRUE(nameRoles(u("Lena called Lena"), {"lena"}).empty());
}

TEST(NameBindingCountMaps, MatchExactlyOrByPresence) {
    EXPECT_TRUE(countMapsMatch({{"a", 2}}, {{"a", 2}}, false));
    EXPECT_FALSE(countMapsMatch({{"a", 2}}, {{"a", 1}}, false));
    // With true as the last argument only the keys are compared, so 2 against 1 passes, but "a"
    // against "b" does not.
    EXPECT_TRUE(countMapsMatch({{"a", 2}}, {{"a", 1}}, true));
    EXPECT_FALSE(countMapsMatch({{"a", 1}}, {{"b", 1}}, true));
}

struct CheckCase {
    std::string name;
    std::string source;
    std::string output;
    bool presenceOnly;
    std::optional<std::string> detail; // none: accepted
};

class NameBindingCheck : public ::testing::TestWithParam<CheckCase> {};

TEST_P(NameBindingCheck, RejectsNamesAttachedToOtherActions) {
    const CheckCase& c = GetParam();
    const auto rejection = nameBindingRejection(u(c.source), u(c.output), c.presenceOnly);
    if (!c.detail) {
        EXPECT_FALSE(rejection) << *rejection->detail;
        return;
    }
    ASSERT_TRUE(rejection);
    EXPECT_FALSE(rejection->accepted);
    EXPECT_EQ(rejection->category, RejectCategory::nameBinding);
    EXPECT_EQ(rejection->reason, "a person or organization was attached to a different action");
    EXPECT_EQ(rejection->detail, c.detail);
}

// Swapping Maria and Tom leaves both anchors as they were, since each name still stands beside
// "called"; only the roles expose it. In the Lena and Omar row the anchors themselves change.
// "lena|signed" falling from 2 to 1 fails in strict mode and passes by presence.
INSTANTIATE_TEST_SUITE_P(
    NameBinding, NameBindingCheck,
    ::testing::Values(
        CheckCase{"SameBindings", "Maria called Tom about the invoice", "Maria called Tom about the invoice.",
                  false, std::nullopt},
        CheckCase{"RolesSwapped", "Maria called Tom", "Tom called Maria", false,
                  "name-role -maria|before|called -tom|after|called +maria|after|called +tom|before|called"},
        CheckCase{"AnchorsSwapped", "ask Lena to review and Omar to send",
                  "ask Lena to send and Omar to review", false,
                  "name-anchor -lena|review -omar|send +lena|send +omar|review"},
        CheckCase{"NameInOneTextOnly", "Lena called", "Oskar called", false, std::nullopt},
        CheckCase{"CalendarWordsAreFree", "Lena reviews it on Monday", "On Monday Lena reviews it", false,
                  std::nullopt},
        CheckCase{"AcronymsAreFree", "NASA launched the probe", "the probe launched NASA", false,
                  std::nullopt},
        CheckCase{"CountFell", "Lena signed and Lena signed again", "Lena signed again", false,
                  "name-anchor -lena|signed"},
        CheckCase{"CountFellPresenceOnly", "Lena signed and Lena signed again", "Lena signed again", true,
                  std::nullopt}),
    [](const auto& info) { return info.param.name; });

struct DetailCase {
    CountMap first;
    CountMap second;
    std::string expected;
};

class NameBindingDifferenceDetail : public ::testing::TestWithParam<DetailCase> {};

TEST_P(NameBindingDifferenceDetail, ListsLostThenGainedKeys) {
    EXPECT_EQ(differenceDetail(GetParam().first, GetParam().second), GetParam().expected);
}

// The list stops at six keys, and lost ones take up the room first. A key counts as lost as soon
// as its number falls: "a" going from 2 to 1 gives "-a", though both maps still hold it.
INSTANTIATE_TEST_SUITE_P(
    NameBinding, NameBindingDifferenceDetail,
    ::testing::Values(DetailCase{{{"a", 1}}, {{"a", 1}}, ""}, DetailCase{{{"a", 2}}, {{"a", 1}}, "-a"},
                      DetailCase{{}, {{"b", 1}}, "+b"}, DetailCase{{{"3", 1}}, {{"4", 1}}, "-3 +4"},
                      // A gained key never comes before a lost one, whatever their order.
                      DetailCase{{{"z", 1}}, {{"a", 1}}, "-z +a"},
                      // Four lost and four gained: the lost four, then the first two gained.
                      DetailCase{{{"d", 1}, {"b", 1}, {"c", 1}, {"a", 1}},
                                 {{"h", 1}, {"f", 1}, {"g", 1}, {"e", 1}},
                                 "-a -b -c -d +e +f"},
                      // Code-point order: "Z" (U+005A) before "a", "é" after "z".
                      DetailCase{{{"\u00e9", 1}, {"z", 1}, {"Z", 1}}, {}, "-Z -z -\u00e9"}));

} // namespace
} // namespace tolvane::validator
