/*
 * Checks how an edit the user makes to inserted text becomes a learned correction. The first table
 * derives a suggestion from the text before and after the edit, then asks whether that suggestion
 * is worth learning; a separate test probes the limits of that judgement with hand-made
 * suggestions. A second table covers the messages for corrections typed in by hand, which follow
 * looser rules. The last test fixes what makes two suggestions equal, and the expected values in
 * the first table rest on that equality.
 */
#include "polish/PersonalizationEngine.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

using tolvane::LearnedCorrectionContext;
using tolvane::PersonalizationEngine;
using tolvane::PersonalizationSuggestion;

namespace {

using Tokens = std::vector<std::string>;

// Takes its arguments by value and moves them on, so rows can pass literals and temporaries. A
// context of nullopt means none was found, which is not the same as a context with two empty
// sides.
PersonalizationSuggestion suggestion(std::string source, std::string replacement,
                                     std::optional<LearnedCorrectionContext> context) {
    return PersonalizationSuggestion{std::move(source), std::move(replacement), std::move(context)};
}

struct LearnCase {
    // Becomes part of the test's name through the lambda at the end of the table, so it must be
    // unique and hold just letters, digits or underscores.
    const char* name;
    std::string inserted;
    std::string edited;
    std::optional<PersonalizationSuggestion> expected;
    // Read only when a suggestion was derived. Rows that expect nullopt carry false as filler.
    bool learnable;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in place of its
// bytes.
void PrintTo(const LearnCase& c, std::ostream* out) {
    *out << c.name;
}

class CorrectionLearning : public ::testing::TestWithParam<LearnCase> {};

TEST_P(CorrectionLearning, DerivesOneSuggestionAndJudgesIt) {
    const LearnCase& c = GetParam();
    // Words shared at the start and at the end are set aside, and what lies between becomes a
    // single suggestion. "a b c d e" edited to "a x c y e" gives "b c d" to "x c y", with the
    // unchanged c inside. If one side has nothing left, as with added or deleted words, there is
    // no suggestion.
    const auto derived = PersonalizationEngine::deriveSuggestions(c.inserted, c.edited);
    EXPECT_EQ(derived, c.expected);
    // Guards the dereference. A row that wrongly yields nothing has already failed on the line
    // above.
    if (derived) {
        // Judges the derived value with the same two texts, so both steps are tested as they work
        // together.
        EXPECT_EQ(PersonalizationEngine::isLearnableCorrection(*derived, c.inserted, c.edited), c.learnable);
    }
}

// The context holds up to two words on each side, lowercased and without punctuation or accents:
// "Café, then" before the change becomes "cafe" and "then". A word with no letters, such as a lone
// dash, is dropped. Two replaced words can be learned and three cannot. A change of case or comma
// alone, or one that brings in an address or link, is derived but not learned.
INSTANTIATE_TEST_SUITE_P(
    Cases, CorrectionLearning,
    ::testing::Values(
        LearnCase{"Identical", "same words here", "same words here", std::nullopt, false},
        LearnCase{"OnlyWhitespaceChanged", "same words", " same\n words ", std::nullopt, false},
        LearnCase{"EmptyInserted", "", "anything", std::nullopt, false},
        LearnCase{"EmptyEdited", "anything", " ", std::nullopt, false},
        LearnCase{
            "MiddleWord", "We ate at Café, then Jon left early.", "We ate at Café, then John left early.",
            suggestion("Jon", "John", LearnedCorrectionContext{{"cafe", "then"}, {"left", "early"}}), true},
        LearnCase{"FirstWord", "Their going home now", "They're going home now",
                  suggestion("Their", "They're", LearnedCorrectionContext{{}, {"going", "home"}}), true},
        LearnCase{"LastWord", "send it to Jon", "send it to John",
                  suggestion("Jon", "John", LearnedCorrectionContext{{"it", "to"}, {}}), true},
        LearnCase{"OnlyWord", "Jon", "John", suggestion("Jon", "John", std::nullopt), false},
        LearnCase{"AppendedWords", "hello there", "hello there friend", std::nullopt, false},
        LearnCase{"InsertedWords", "hello there", "hello out there", std::nullopt, false},
        LearnCase{"DeletedWords", "hello out there", "hello there", std::nullopt, false},
        LearnCase{"OneOfTwoRepeatedWordsDeleted", "the the cat", "the cat", std::nullopt, false},
        LearnCase{"CaseOnly", "meet jon there", "meet Jon there",
                  suggestion("jon", "Jon", LearnedCorrectionContext{{"meet"}, {"there"}}), false},
        LearnCase{"CommaOnly", "meet jon there", "meet jon, there",
                  suggestion("jon", "jon,", LearnedCorrectionContext{{"meet"}, {"there"}}), false},
        LearnCase{"ThreeWords", "a b c d e", "a x y z e",
                  suggestion("b c d", "x y z", LearnedCorrectionContext{{"a"}, {"e"}}), false},
        LearnCase{"TwoSeparatedWords", "a b c d e", "a x c y e",
                  suggestion("b c d", "x c y", LearnedCorrectionContext{{"a"}, {"e"}}), false},
        LearnCase{"TwoWords", "I met jon smith today", "I met John Smyth today",
                  suggestion("jon smith", "John Smyth", LearnedCorrectionContext{{"i", "met"}, {"today"}}),
                  true},
        LearnCase{"EmailAddress", "write to bob today", "write to bob@example.com today",
                  suggestion("bob", "bob@example.com", LearnedCorrectionContext{{"write", "to"}, {"today"}}),
                  false},
        LearnCase{"Link", "visit site now", "visit https://x.io now",
                  suggestion("site", "https://x.io", LearnedCorrectionContext{{"visit"}, {"now"}}), false},
        LearnCase{"CurlyApostropheDropped", "I don\u2019t like Jon much", "I don\u2019t like John much",
                  suggestion("Jon", "John", LearnedCorrectionContext{{"dont", "like"}, {"much"}}), true},
        LearnCase{"StraightApostropheKept", "I don't like Jon much", "I don't like John much",
                  suggestion("Jon", "John", LearnedCorrectionContext{{"don't", "like"}, {"much"}}), true},
        LearnCase{"ContextWordsWithoutLettersDropped", "— Jon left", "— John left",
                  suggestion("Jon", "John", LearnedCorrectionContext{{}, {"left"}}), true}),
    [](const auto& info) { return std::string(info.param.name); });

// Starts from a suggestion that would pass and changes one thing at a time, so each refusal has
// one cause.
TEST(CorrectionLearnability, Limits) {
    // One word on one side is context enough. The cases further down show that a missing context
    // or one with both sides empty is not.
    const LearnedCorrectionContext context{{"to"}, {}};
    // The parentheses matter: with braces this would be a string of two characters. 48 is the
    // longest side that passes.
    const std::string side48(48, 'a');
    EXPECT_TRUE(PersonalizationEngine::isLearnableCorrection(suggestion(side48, "b", context), "a", "a"))
        << "48 characters";
    // Put on the replacement side, while 48 was tried on the source side, so the limit is seen to
    // apply to both.
    const std::string side49(49, 'a');
    EXPECT_FALSE(PersonalizationEngine::isLearnableCorrection(suggestion("b", side49, context), "a", "a"))
        << "49 characters";

    // The two texts may differ in length by at most 12: 10 against 22 passes and 10 against 23
    // does not, whichever is longer. They need not contain the suggestion's words for this
    // judgement.
    const auto jon = suggestion("Jon", "John", context);
    EXPECT_TRUE(
        PersonalizationEngine::isLearnableCorrection(jon, std::string(10, 'x'), std::string(22, 'x')));
    EXPECT_FALSE(
        PersonalizationEngine::isLearnableCorrection(jon, std::string(10, 'x'), std::string(23, 'x')));
    EXPECT_FALSE(
        PersonalizationEngine::isLearnableCorrection(jon, std::string(23, 'x'), std::string(10, 'x')));
    // Twelve UTF-16 units, not bytes: six two-unit emoji are 24 bytes.
    EXPECT_TRUE(PersonalizationEngine::isLearnableCorrection(jon, "", "😀😀😀😀😀😀"));

    EXPECT_FALSE(
        PersonalizationEngine::isLearnableCorrection(suggestion("Jon", "John", std::nullopt), "a", "a"));
    EXPECT_FALSE(PersonalizationEngine::isLearnableCorrection(
        suggestion("Jon", "John", LearnedCorrectionContext{}), "a", "a"));
    // Differences in accents alone, and below in an apostrophe alone, are not learned, just like
    // the change of case in the table.
    EXPECT_FALSE(
        PersonalizationEngine::isLearnableCorrection(suggestion("naïve", "naive", context), "a", "a"));
    EXPECT_FALSE(
        PersonalizationEngine::isLearnableCorrection(suggestion("dont", "don't", context), "a", "a"));
    EXPECT_FALSE(PersonalizationEngine::isLearnableCorrection(suggestion("", "John", context), "a", "a"));
}

// A correction entered by hand and the message it should bring. An expected nullopt means there is
// nothing to complain about.
struct MessageCase {
    std::string source;
    std::string replacement;
    std::optional<std::string> expected;
};

class CorrectionValidation : public ::testing::TestWithParam<MessageCase> {};

TEST_P(CorrectionValidation, ExplainsWhatIsWrong) {
    EXPECT_EQ(PersonalizationEngine::correctionValidationMessage(GetParam().source, GetParam().replacement),
              GetParam().expected);
}

// Checked first: when both sides are blank, this message appears and not the one for the
// replacement. White space alone counts as blank.
const std::string wrongWords = "Enter the words Tolvane got wrong.";
const std::string nothingInstead = "Enter what Tolvane should write instead.";
// Compared after trimming, and by canonical equivalence, so " Jon " equals "Jon" and both
// spellings of é are the same. Case does count: "jon" to "Jon" is allowed here, although it is not
// learned from an edit.
const std::string notDifferent = "The correction must be different from the original text.";
// Applies to each side by itself. 300 characters pass and 301 do not.
const std::string tooLong = "Keep each side of the correction under 300 characters.";
// Three lines pass and four do not, on either side.
const std::string tooManyLines = "Teach a short phrase rather than an entire passage.";

INSTANTIATE_TEST_SUITE_P(
    Cases, CorrectionValidation,
    ::testing::Values(MessageCase{"", "", wrongWords}, MessageCase{" \n\t", "x", wrongWords},
                      MessageCase{"x", " \n", nothingInstead}, MessageCase{" Jon ", "Jon", notDifferent},
                      MessageCase{"caf\u00E9", "cafe\u0301", notDifferent},
                      MessageCase{"jon", "Jon", std::nullopt},
                      MessageCase{std::string(300, 'a'), "b", std::nullopt},
                      MessageCase{std::string(301, 'a'), "b", tooLong},
                      MessageCase{"b", std::string(301, 'a'), tooLong},
                      MessageCase{"a\nb\nc", "x", std::nullopt}, MessageCase{"a\nb\nc\nd", "x", tooManyLines},
                      MessageCase{"x", "a\nb\u2028c\rd", tooManyLines},
                      // A carriage return and line feed end one line, not two.
                      MessageCase{"a\r\nb\r\nc", "x", std::nullopt}));

// The two forms of é differ in bytes but are the same text, and the context words must follow that
// rule as well as the source. The cases after it show what still counts as different: a missing
// context, the same word on the other side, and a capital letter.
TEST(PersonalizationSuggestion, EqualityIsCanonicalEquivalence) {
    const auto composed = suggestion("caf\u00E9", "x", LearnedCorrectionContext{{"caf\u00E9"}, {}});
    const auto decomposed = suggestion("cafe\u0301", "x", LearnedCorrectionContext{{"cafe\u0301"}, {}});
    EXPECT_EQ(composed, decomposed);
    EXPECT_NE(composed, suggestion("caf\u00E9", "x", std::nullopt));
    EXPECT_NE(composed, suggestion("caf\u00E9", "x", LearnedCorrectionContext{{}, {"caf\u00E9"}}));
    EXPECT_NE(composed, suggestion("Caf\u00E9", "x", LearnedCorrectionContext{{"caf\u00E9"}, {}}));
}

} // namespace
