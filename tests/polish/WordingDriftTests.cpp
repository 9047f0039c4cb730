/*
 * Tests the measure of how far a polished text strays from the speaker's wording. Text is folded
 * and split into terms, which skip filler and are reduced to stems or class words. The two term
 * sets are then compared: the share of source terms kept must reach one limit, and the share of
 * new terms in the output must stay within another. The tests follow that path from single stems
 * to the verdict, then check which cleanup levels apply it.
 */
#include "polish/WordingDrift.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/Enum.h"
#include "base/Text.h"
#include "polish/TextNormalization.h"

namespace tolvane::validator {
namespace {

// Brings text to the form in which these tests hand it to the term and drift functions: comparison
// folding first, then contractions written out. Each row works on the result of the rows before
// it, so the table's order can matter.
icu::UnicodeString folded(const std::string& text) {
    icu::UnicodeString result = text::toUnicode(TextNormalization::comparisonFold(text));
    for (const ContractionExpansion& row : TextNormalization::contractionExpansions())
        result = row.regex.replaceAll(result, row.expanded);
    return result;
}

struct StemCase {
    std::string word;
    std::string stem;
};

class WordingDriftStem : public ::testing::TestWithParam<StemCase> {};

TEST_P(WordingDriftStem, ReducesAWordToItsStem) {
    EXPECT_EQ(wordingStem(GetParam().word), GetParam().stem);
}

// Stems need to agree with each other, not to be real words: "make", "makes" and "made" all meet
// at "mak". "shipping" and "ships" do not meet, a gap that the class words in wordingTerms close.
// Short words such as "bed" and "is" keep endings that longer words lose, and a possessive is cut
// after either form of apostrophe.
INSTANTIATE_TEST_SUITE_P(
    WordingDrift, WordingDriftStem,
    ::testing::Values(StemCase{"shipping", "shipp"}, StemCase{"shipped", "shipp"}, StemCase{"ships", "ship"},
                      StemCase{"ship", "ship"}, StemCase{"make", "mak"}, StemCase{"makes", "mak"},
                      StemCase{"made", "mak"}, StemCase{"studies", "study"}, StemCase{"lies", "li"},
                      StemCase{"lena's", "lena"}, StemCase{"lena\u2019s", "lena"}, StemCase{"was", "was"},
                      StemCase{"is", "is"}, StemCase{"went", "go"}, StemCase{"bed", "bed"},
                      StemCase{"notes", "not"}, StemCase{"caf\u00e9s", "caf\u00e9"}, StemCase{"", ""}));

// The first two texts both leave no terms, so turning "told me" into "said to me" costs no
// wording. Numbers are left out too: "42 cats" leaves only "cat".
TEST(WordingDriftTerms, LeaveOutFunctionDiscourseAndSpeechWords) {
    EXPECT_EQ(wordingTerms(folded("He told me")), std::set<std::string>{});
    EXPECT_EQ(wordingTerms(folded("He said to me")), std::set<std::string>{});
    EXPECT_EQ(wordingTerms(folded("basically, okay so it probably stopped because of 42 cats")),
              (std::set<std::string>{"stopp", "cat"}));
    // Every form of "ship" is one class word, whatever its stem.
    EXPECT_EQ(wordingTerms(folded("shipped ships")), std::set<std::string>{"deliver"});
}

// Twenty-four distinct terms, each its own stem family.
const std::vector<std::string> words{"apple",  "banana", "cherry", "grape",    "lemon",     "mango",
                                     "olive",  "peach",  "melon",  "kiwi",     "plum",      "fig",
                                     "lime",   "guava",  "papaya", "quince",   "berry",     "walnut",
                                     "almond", "cashew", "pecan",  "hazelnut", "pistachio", "date"};

// from + count must not exceed the 24 words, since the index is unchecked; joined(20, 4) reaches
// the last one.
std::string joined(std::size_t from, std::size_t count) {
    std::string text;
    for (std::size_t i = from; i < from + count; ++i)
        text += (text.empty() ? "" : " ") + words[i];
    return text;
}

struct DriftCase {
    std::string name;
    std::string source;
    std::string output;
    ValidationPolicy::WordingLimits limits;
    std::optional<std::string> reason; // none: accepted
};

class WordingDriftCheck : public ::testing::TestWithParam<DriftCase> {};

TEST_P(WordingDriftCheck, JudgesKeptAndNewWording) {
    const DriftCase& c = GetParam();
    const auto rejection = wordingDriftRejection(folded(c.source), folded(c.output), c.limits);
    if (!c.reason) {
        // The message is evaluated only if the expectation fails, which is when rejection does
        // hold a value.
        EXPECT_FALSE(rejection) << *rejection->reason;
        return;
    }
    // Ends the test when there is no rejection, because the lines below dereference it.
    ASSERT_TRUE(rejection);
    EXPECT_FALSE(rejection->accepted);
    EXPECT_EQ(rejection->category, RejectCategory::wording);
    EXPECT_EQ(rejection->reason, c.reason);
    EXPECT_EQ(rejection->detail, std::nullopt);
}

// The first number is the least share of source terms to keep, the second the largest share of new
// terms in the output.
const ValidationPolicy::WordingLimits light{0.75, 0.15};
const ValidationPolicy::WordingLimits medium{0.45, 0.4};
const std::string replaced = "too much of the original wording was replaced for this polish level";
const std::string introduced = "too much new wording was introduced for this polish level";

// Both limits are inclusive. At light, 6 / 8 = 0.75 keeps enough and 5 / 8 = 0.625 does not,
// though it clears medium's 0.45. With 3 / 20 = 0.15 new terms the text passes and with 4 / 20 =
// 0.2 it fails, even though 16 / 20 = 0.8 of the source is kept. A side with only three terms is
// not measured, so there even a complete replacement passes.
INSTANTIATE_TEST_SUITE_P(
    WordingDrift, WordingDriftCheck,
    ::testing::Values(
        DriftCase{"KeptSixOfEight", joined(0, 8), joined(0, 6), light, std::nullopt},
        DriftCase{"KeptFiveOfEight", joined(0, 8), joined(0, 5), light, replaced},
        DriftCase{"KeptFiveOfEightAtMedium", joined(0, 8), joined(0, 5), medium, std::nullopt},
        DriftCase{"ThreeSourceTermsNeverReplaced", joined(0, 3), joined(3, 3), light, std::nullopt},
        DriftCase{"ThreeNewOfTwenty", joined(0, 20), joined(0, 17) + " " + joined(20, 3), light,
                  std::nullopt},
        DriftCase{"FourNewOfTwenty", joined(0, 20), joined(0, 16) + " " + joined(20, 4), light, introduced},
        DriftCase{"ThreeOutputTermsNeverNew", "", joined(0, 3), light, std::nullopt},
        DriftCase{"FillersCostNothing", "basically we probably need apple banana cherry grape",
                  "we need apple banana cherry grape", light, std::nullopt}),
    [](const auto& info) { return info.param.name; });

// Only the gentle levels carry wording limits; ultra and every voice edit skip the check.
TEST(WordingDriftLevels, RunOnlyWhereTheLevelHasLimits) {
    const std::string source = "apple banana cherry grape";
    // No term is shared, and four source terms are enough to be measured. Both limits are broken,
    // with 0 / 4 kept and 4 / 4 new, so the expected reason also shows that kept wording is
    // checked first.
    const std::string output = "lemon mango olive peach";
    for (const CleanupLevel level :
         {CleanupLevel::none, CleanupLevel::light, CleanupLevel::medium, CleanupLevel::high})
        EXPECT_EQ(OutputValidator::validateCleanup(source, output, level).reason, replaced)
            << rawValue(level);
    EXPECT_TRUE(OutputValidator::validateCleanup(source, output, CleanupLevel::ultra).accepted);
    // With 23 characters against 25 (0.92), the output stays clear of the length limits, so
    // acceptance here speaks for the missing wording check.
    for (const VoiceEditIntent intent : allCases<VoiceEditIntent>())
        EXPECT_TRUE(OutputValidator::validateVoiceEdit(source, output, intent).accepted) << rawValue(intent);
}

} // namespace
} // namespace tolvane::validator
