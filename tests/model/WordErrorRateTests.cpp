#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "model/WordErrorRate.h"

namespace tolvane {
namespace {

struct WordsCase {
    std::string text;
    std::vector<std::string> words;
};

class NormalizedWordsTest : public ::testing::TestWithParam<WordsCase> {};

TEST_P(NormalizedWordsTest, SplitsIntoLowerCaseRunsOfLettersAndNumbers) {
    EXPECT_EQ(normalizedWords(GetParam().text), GetParam().words);
}

INSTANTIATE_TEST_SUITE_P(
    WordErrorRate, NormalizedWordsTest,
    ::testing::Values(WordsCase{"Hello,   World!", {"hello", "world"}},
                      // The apostrophe separates; the underscore joins.
                      WordsCase{"don't touch snake_case", {"don", "t", "touch", "snake_case"}},
                      // Currency sign, grouping and decimal point all separate the digit runs.
                      WordsCase{"$4,275.50", {"4", "275", "50"}}, WordsCase{"ÉCOLE", {"école"}},
                      // A letter with a combining accent stays one character of its word.
                      WordsCase{"cafe\u0301 au lait", {"cafe\u0301", "au", "lait"}},
                      WordsCase{"½ cup", {"½", "cup"}}, WordsCase{"hi👍🏽there", {"hi", "there"}},
                      WordsCase{"3:45 p.m.", {"3", "45", "p", "m"}}, WordsCase{"", {}},
                      WordsCase{" ... — ", {}}));

struct RateCase {
    std::string reference;
    std::string hypothesis;
    double rate;
};

class WordEditDistanceTest : public ::testing::TestWithParam<RateCase> {};

TEST_P(WordEditDistanceTest, CountsEditsOverReferenceWords) {
    EXPECT_DOUBLE_EQ(wordEditDistance(GetParam().reference, GetParam().hypothesis), GetParam().rate);
}

INSTANTIATE_TEST_SUITE_P(
    WordErrorRate, WordEditDistanceTest,
    ::testing::Values(RateCase{"Please call Linnea, today.", "please  call linnea today", 0},
                      // Canonically equivalent spellings are the same word.
                      RateCase{"caf\u00e9", "cafe\u0301", 0}, RateCase{"", "", 0}, RateCase{" ... ", "", 0},
                      RateCase{"", "one", 1}, RateCase{"?!", "one two three four five", 1},
                      RateCase{"one two", "", 1}, RateCase{"one", "alpha beta gamma", 3},
                      RateCase{"the quick brown fox", "quick the brown fox", 0.5},
                      RateCase{"the quick brown fox", "the brown fox", 0.25},
                      RateCase{"the quick brown fox", "the very quick brown fox", 0.25},
                      RateCase{"the quick brown fox", "the quick red fox", 0.25}));

} // namespace
} // namespace tolvane
