/*
 * Checks text folding, contraction expansion and phrase counting against tables of literal inputs
 * and expected answers. Folding underlies the other checks too: contraction patterns run on text
 * that has already been folded, and phrases must be found whatever their case, accents or spacing.
 * The state that could leak between tests is ICU's default locale, which one test changes and then
 * puts back.
 */
#include "polish/TextNormalization.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <unicode/locid.h>

#include "base/Text.h"

using tolvane::TextNormalization;

namespace {

struct FoldCase {
    std::string input;
    std::string expected;
};

class ComparisonFold : public ::testing::TestWithParam<FoldCase> {};

TEST_P(ComparisonFold, FoldsCaseDiacriticsWidthQuotesAndWhitespace) {
    EXPECT_EQ(TextNormalization::comparisonFold(GetParam().input), GetParam().expected);
    // The UTF-16 overload takes a shorter road for plain ASCII, to the same fold.
    EXPECT_EQ(tolvane::text::toUtf8(TextNormalization::comparisonFold(tolvane::text::toUnicode(GetParam().input))),
              GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ComparisonFold,
    ::testing::Values(FoldCase{"", ""}, FoldCase{" \t\n \u3000", ""}, FoldCase{"Café CRÈME", "cafe creme"},
                      FoldCase{"NAÏVE façade", "naive facade"},
                      FoldCase{"\uFF21\uFF22\uFF23 \uFF11\uFF12", "abc 12"}, // full-width letters and digits
                      FoldCase{"\uFF76\uFF9E", "\u30AB"}, // half-width ｶﾞ folds like ガ
                      FoldCase{"\u30AC", "\u30AB"},       // ガ
                      FoldCase{"one\ttwo\n\nthree   four", "one two three four"}, // whitespace runs
                      FoldCase{"  leading and trailing \n", "leading and trailing"},
                      FoldCase{"Don\u2019t", "don't"}, FoldCase{"\u2018single\u2019", "'single'"},
                      FoldCase{"\u201CQuoted\u201D", "\"quoted\""},
                      FoldCase{"\u0130f I think", "if i think"},
                      FoldCase{"\tMiXed  CASE\r\n", "mixed case"},
                      FoldCase{"a\uFF21b c\uFF22", "aab cb"})); // width forms amid plain text

// The user's locale must not change case: Turkish would turn "I" into dotless "ı" and make
// "I think" miss every English word list.
TEST(ComparisonFoldLocale, IgnoresATurkishDefaultLocale) {
    // The default locale belongs to the whole process, so it is kept here and set again after the
    // loop; otherwise later tests would run under az_AZ.
    const icu::Locale previous = icu::Locale::getDefault();
    for (const char* name : {"tr_TR", "az_AZ"}) {
        UErrorCode status = U_ZERO_ERROR;
        icu::Locale::setDefault(icu::Locale(name), status);
        ASSERT_TRUE(U_SUCCESS(status));
        EXPECT_EQ(TextNormalization::comparisonFold("I think If IT"), "i think if it") << name;
    }
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(previous, status);
}

// Folds first, so that capitals and curly apostrophes reach the patterns as lower case and "'".
// Each row then works on the result of the row before it, in table order.
std::string expandedContractions(const std::string& text) {
    icu::UnicodeString current = tolvane::text::toUnicode(TextNormalization::comparisonFold(text));
    for (const auto& row : TextNormalization::contractionExpansions())
        current = row.regex.replaceAll(current, row.expanded);
    return tolvane::text::toUtf8(current);
}

TEST(ContractionTable, ExpandsEveryRowOfTheTable) {
    // Rows are matched to the production table by position, so a row added or moved there needs
    // the same change at the same place here.
    const std::vector<std::pair<std::string, std::string>> table{
        {"i'll", "i will"},          {"we'll", "we will"},      {"you'll", "you will"},
        {"they'll", "they will"},    {"it'll", "it will"},      {"he'll", "he will"},
        {"she'll", "she will"},      {"that'll", "that will"},  {"i'd", "i would"},
        {"we'd", "we would"},        {"you'd", "you would"},    {"they'd", "they would"},
        {"can't", "cannot"},         {"won't", "will not"},     {"don't", "do not"},
        {"doesn't", "does not"},     {"didn't", "did not"},     {"isn't", "is not"},
        {"aren't", "are not"},       {"wasn't", "was not"},     {"weren't", "were not"},
        {"shouldn't", "should not"}, {"wouldn't", "would not"}, {"couldn't", "could not"},
        {"mustn't", "must not"},     {"haven't", "have not"},   {"hasn't", "has not"},
        {"hadn't", "had not"},       {"i've", "i have"},        {"we've", "we have"},
        {"you've", "you have"},      {"they've", "they have"},  {"i'm", "i am"},
        {"it's", "it is"},           {"that's", "that is"},     {"there's", "there is"},
        {"let's", "let us"},         {"gonna", "going to"},     {"gotta", "have to"},
        {"wanna", "want to"},
    };
    // A fatal check, because the loop indexes the production table with this table's row numbers
    // and would run past its end if that one were shorter.
    ASSERT_EQ(TextNormalization::contractionExpansions().size(), table.size());
    for (std::size_t row = 0; row < table.size(); ++row) {
        const auto& [contraction, expansion] = table[row];
        // This tries the row's own pattern on the bare contraction. The check after it runs the
        // whole table, so it also fails if another row spoils the result.
        EXPECT_TRUE(TextNormalization::contractionExpansions()[row].regex.matches(
            tolvane::text::toUnicode(contraction)))
            << "row " << row + 1;
        EXPECT_EQ(expandedContractions(contraction), expansion) << "row " << row + 1;
    }
}

TEST(ContractionTable, AppliesToFoldedTextAsWholeWordsOnly) {
    EXPECT_EQ(expandedContractions("I\u2019LL be there"), "i will be there");
    EXPECT_EQ(expandedContractions("Don\u2019t go, it's late."), "do not go, it is late.");
    // A letter or digit touching either end makes it another word, while the brackets in the next
    // case do not.
    EXPECT_EQ(expandedContractions("xdon't don'tx sgonna gonna2"), "xdon't don'tx sgonna gonna2");
    EXPECT_EQ(expandedContractions("(gonna)"), "(going to)");
}

struct CountCase {
    std::string phrase;
    std::string text;
    int expected;
};

class PhraseOccurrenceCount : public ::testing::TestWithParam<CountCase> {};

TEST_P(PhraseOccurrenceCount, CountsWholeFoldedPhrases) {
    EXPECT_EQ(TextNormalization::phraseOccurrenceCount(GetParam().phrase, GetParam().text),
              GetParam().expected)
        << GetParam().phrase << " in " << GetParam().text;
}

// A blank phrase counts as zero rather than matching everywhere. Pattern characters are literal,
// so "a.b" is found once in "axb a.b". A digit next to the phrase blocks a match, as in "cat5",
// but an apostrophe does not, as in "new york's".
INSTANTIATE_TEST_SUITE_P(
    Cases, PhraseOccurrenceCount,
    ::testing::Values(CountCase{"", "anything at all", 0}, CountCase{" \n\t", "anything at all", 0},
                      CountCase{"new york", "New   York and new\nyork", 2},
                      CountCase{"new york", "new york's best, new york.", 2},
                      CountCase{"cat", "concatenate cat", 1}, CountCase{"cat", "cat5 5cat catcat", 0},
                      CountCase{"C++", "I write c++ and C++.", 2}, CountCase{"a.b", "axb a.b", 1},
                      CountCase{"[x]", "[x] x (x)", 1}, CountCase{"Café", "CAFE cafe\u0301 café", 3},
                      CountCase{"\u201Cit\u2019s\u201D", "\"IT'S\"", 1}));

} // namespace
