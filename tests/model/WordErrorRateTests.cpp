/*
 * Checks how text is split into comparable words, how the error rate between two texts is worked
 * out from them, and how the speech tests judge what was heard. Each of the three parts has a row
 * type, a parameterised test and a list of rows, so a new example needs just one more row. The
 * rate rows build on the word rules: case, punctuation and extra spaces must not count as errors.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "model/WordErrorRate.h"
#include "support/HeardSpeech.h"

namespace tolvane {
namespace {

struct WordsCase {
    std::string text;
    // The expected words in order. An empty list means that the text holds no letter or number, as
    // with bare punctuation.
    std::vector<std::string> words;
};

class NormalizedWordsTest : public ::testing::TestWithParam<WordsCase> {};

TEST_P(NormalizedWordsTest, SplitsIntoLowerCaseRunsOfLettersAndNumbers) {
    EXPECT_EQ(normalizedWords(GetParam().text), GetParam().words);
}

// The rows fix what ends a word. An emoji separates its neighbours just as a space does, a
// fraction sign counts as a number, and lowering the case works beyond ASCII.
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
    // Edits divided by the number of reference words, so it can exceed 1: "one" against three
    // other words takes one substitution and two insertions, which gives 3.
    double rate;
};

class WordEditDistanceTest : public ::testing::TestWithParam<RateCase> {};

TEST_P(WordEditDistanceTest, CountsEditsOverReferenceWords) {
    EXPECT_DOUBLE_EQ(wordEditDistance(GetParam().reference, GetParam().hypothesis), GetParam().rate);
}

// Two swapped words cost two edits, and 2 of 4 is 0.5; one word lost, added or replaced costs
// 0.25. With no reference words there is nothing to divide by: the rate is 0 if the hypothesis has
// none either, and 1 otherwise, even for five words.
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

// The judge the speech tests use: it passes what a recogniser on another processor may hear
// differently, and fails what the program would have done wrong (a take lost, cut short, out
// of order).
struct HeardCase {
    const char* what;
    // The takes in the order they were spoken. They stay separate here, while the heard text is
    // one string for all of them.
    std::vector<std::string> said;
    std::string heard;
    bool within;
};

class TakesHeardTest : public ::testing::TestWithParam<HeardCase> {};

TEST_P(TakesHeardTest, PassesMishearingAndFailsWhatTheProgramGotWrong) {
    // Converted to bool so that it can be compared with the expected verdict; rows that expect a
    // failure are as important as those that pass.
    EXPECT_EQ(bool(testing::takesHeardWithinBound(GetParam().said, GetParam().heard)), GetParam().within)
        << GetParam().what;
}

// The number of wrong words does not decide alone. Two misheard words out of eight pass, yet one
// missing word out of ten fails when it is the last, because the end was lost. A misheard last
// word passes, since something was heard in its place. A whole take missing or out of order fails
// even though the rest is word for word right.
INSTANTIATE_TEST_SUITE_P(
    WordErrorRate, TakesHeardTest,
    ::testing::Values(
        HeardCase{"every word", {"call my mother", "open the door"}, "Call my mother. Open the door.", true},
        HeardCase{"a short take's one misheard word", {"please find the rabbit"}, "Please find the habit.",
                  true},
        HeardCase{"a misheard last word is still heard",
                  {"please send the quarterly report to the finance team before friday"},
                  "Please send the quarterly report to the finance team before Fried.", true},
        HeardCase{"a quarter of a long take, rounded up",
                  {"we need three more chairs for the training"}, "We need free more chairs for the trading.",
                  true},
        HeardCase{"a take heard wrong throughout", {"please book a room for ten people"},
                  "Please look around for 10 p.p.l.", false},
        HeardCase{"a take cut short loses its end",
                  {"we should move the weekly planning meeting to thursday afternoon"},
                  "We should move the weekly planning meeting to Thursday", false},
        HeardCase{"a take lost between two",
                  {"please find the door", "please find the window", "please find the garden"},
                  "Please find the door. Please find the garden.", false},
        HeardCase{"two takes out of order", {"call my mother", "open the door"},
                  "Open the door. Call my mother.", false},
        HeardCase{"nothing heard", {"call my mother"}, "", false}));

} // namespace
} // namespace tolvane
