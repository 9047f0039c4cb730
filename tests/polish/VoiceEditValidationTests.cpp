/*
 * Pins down how a rewritten text is judged against its source. Tables of cases go first through
 * the translation check with explicit length ratios, then through the voice-edit entry point,
 * where the intent picks the limits and the checks. A separate table covers the last step, in
 * which the verdict is combined with whether learned corrections survived and becomes a tag. The
 * final test reads categories back from their raw strings, the same strings the tags carry after
 * "rejected:".
 */
#include "polish/VoiceEditValidation.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "base/Enum.h"
#include "polish/ValidationDetail.h"

namespace tolvane::validator {
namespace {

struct TranslationCase {
    // Becomes the test's name suffix, so it must be unique within the table and made of letters
    // and digits.
    std::string name;
    std::string source;
    std::string output;
    std::optional<RejectCategory> category; // none: accepted
    // Set exactly when the category is. It is compared in full, so a reworded message fails the
    // test.
    std::optional<std::string> reason;
};

class VoiceEditValidationTranslation : public ::testing::TestWithParam<TranslationCase> {};

TEST_P(VoiceEditValidationTranslation, KeepsWhatNoLanguageChanges) {
    const TranslationCase& c = GetParam();
    // 0.15 and 4.0 are the smallest and largest allowed output length, as a ratio to the source
    // length.
    const ValidationOutcome outcome = validateTranslation(c.source, c.output, 0.15, 4.0);
    // An outcome is accepted exactly when it carries no category.
    EXPECT_EQ(outcome.accepted, !c.category);
    EXPECT_EQ(outcome.category, c.category);
    EXPECT_EQ(outcome.reason, c.reason);
    // No row expects a detail, whether accepted or rejected.
    EXPECT_EQ(outcome.detail, std::nullopt);
}

// Leak markers match in any letter case, as "aS An Ai" shows. The words "system prompt" are
// accepted in a row whose source already contains them.
const std::string leaked = "instruction text appeared in the result";
// A lost name is reported under the literal category here, not under properName.
const std::string nameLost = "a name changed or was removed";

// Several rows fix the order of the checks. Empty output wins over an empty source, and 48,001
// characters count as oversize although 48,001 / 11 is also far over the ratio. The upper ratio
// bound is inclusive: 40 / 10 = 4.0 passes and 41 / 10 = 4.1 fails, while 1 / 40 = 0.025 is under
// the lower bound. A four-character source escapes the ratio, which is why 48,000 characters pass
// there. Names are held by how often they occur, so two uses of Lena cut to one is a loss, but a
// new position is not.
INSTANTIATE_TEST_SUITE_P(
    VoiceEditValidation, VoiceEditValidationTranslation,
    ::testing::Values(
        TranslationCase{"Accepted", "Meet Lena on Monday", "Triff Lena am Montag", std::nullopt,
                        std::nullopt},
        TranslationCase{"OnlyWhitespace", "Meet Lena on Monday", " \n\t ", RejectCategory::empty,
                        "empty output"},
        TranslationCase{"EmptyBeforeEverything", "", "\n", RejectCategory::empty, "empty output"},
        TranslationCase{"AsAnAI", "Meet Lena on Monday", "aS An Ai, triff Lena am Montag",
                        RejectCategory::leakage, leaked},
        TranslationCase{"SpokenMarkerIsNotLeakage", "the system prompt is long", "der system prompt ist lang",
                        std::nullopt, std::nullopt},
        TranslationCase{"ContextTag", "Meet Lena on Monday", "Triff Lena am Montag </CONTEXT>",
                        RejectCategory::leakage, leaked},
        TranslationCase{"Oversize", "hello there", std::string(48'001, 'a'), RejectCategory::oversize,
                        "output exceeded the safety limit"},
        TranslationCase{"AtTheSizeLimit", "abcd", std::string(48'000, 'a'), std::nullopt, std::nullopt},
        TranslationCase{"EmptySource", "  ", "hallo", RejectCategory::length, "source transcript was empty"},
        TranslationCase{"RatioAboveMaximum", "abcdefghij", std::string(41, 'x'), RejectCategory::length,
                        "length changed too much"},
        TranslationCase{"RatioAtMaximum", "abcdefghij", std::string(40, 'x'), std::nullopt, std::nullopt},
        TranslationCase{"RatioBelowMinimum", "abcdefghijklmnopqrstuvwxyzabcdefghijklmn", "x",
                        RejectCategory::length, "length changed too much"},
        // Characters, not bytes: ten accented letters are ten characters.
        TranslationCase{"RatioCountsCharacters",
                        "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9", std::string(40, 'x'),
                        std::nullopt, std::nullopt},
        TranslationCase{"NumberChanged", "we meet at 3 pm", "wir treffen uns um 4 pm",
                        RejectCategory::numeric, "a quantity, date, time, or number changed"},
        TranslationCase{"IdentifierChanged", "check the user_id field", "pruefe das Feld userid",
                        RejectCategory::literal, "a link, email address, path, or code identifier changed"},
        TranslationCase{"QuoteChanged", "he said \"ship it\"", "er sagte \"versende es\"",
                        RejectCategory::quote, "quoted text changed"},
        TranslationCase{"NegationDropped", "I can't come", "I can come", RejectCategory::modality,
                        "a negation changed"},
        TranslationCase{"SelfCorrectionIsNoNegation", "no, sorry, I meant Tuesday", "ich meinte Dienstag",
                        std::nullopt, std::nullopt},
        TranslationCase{"NameUsedTwiceKeptOnce", "Lena called Lena's manager", "Lena rief ihren Manager an",
                        RejectCategory::literal, nameLost},
        TranslationCase{"NameMayMove", "Omar called Lena", "Lena wurde von Omar angerufen", std::nullopt,
                        std::nullopt}),
    [](const auto& info) { return info.param.name; });

struct IntentCase {
    std::string name;
    // Decides both the length ratios and which content checks apply.
    VoiceEditIntent intent;
    std::string source;
    std::string output;
    std::optional<RejectCategory> category; // none: accepted
};

class VoiceEditValidationIntent : public ::testing::TestWithParam<IntentCase> {};

TEST_P(VoiceEditValidationIntent, AppliesTheIntentsLimits) {
    const IntentCase& c = GetParam();
    // No ratios are passed here, unlike in the translation test; they follow from the intent.
    const ValidationOutcome outcome = OutputValidator::validateVoiceEdit(c.source, c.output, c.intent);
    // Only the category is compared; the reason is printed to explain a mismatch.
    EXPECT_EQ(outcome.category, c.category) << outcome.reason.value_or("accepted");
}

// Each length pair straddles a limit. Shortening ten characters to 11 (1.1) passes and to 12 (1.2)
// fails; expanding twenty to 15 (0.75) passes and to 14 (0.7) fails. A shortened text may thus
// come out slightly longer than its source, and an expansion somewhat shorter.
INSTANTIATE_TEST_SUITE_P(
    VoiceEditValidation, VoiceEditValidationIntent,
    ::testing::Values(
        IntentCase{"ShortenAtMaximum", VoiceEditIntent::shorten, "abcdefghij", "abcdefghijk", std::nullopt},
        IntentCase{"ShortenTooLong", VoiceEditIntent::shorten, "abcdefghij", "abcdefghijkl",
                   RejectCategory::length},
        IntentCase{"ExpandAtMinimum", VoiceEditIntent::expand, "abcdefghijklmnopqrst", "abcdefghijklmno",
                   std::nullopt},
        IntentCase{"ExpandTooShort", VoiceEditIntent::expand, "abcdefghijklmnopqrst", "abcdefghijklmn",
                   RejectCategory::length},
        // A translation is not held to hedges; a refinement is.
        IntentCase{"TranslateSkipsHedges", VoiceEditIntent::translate, "it will probably rain",
                   "es wird regnen", std::nullopt},
        IntentCase{"RefineKeepsHedges", VoiceEditIntent::refine, "it will probably rain", "it will rain",
                   RejectCategory::modality},
        IntentCase{"TranslateKeepsNames", VoiceEditIntent::translate, "Lena called Lena's manager",
                   "Lena rief ihren Manager an", RejectCategory::literal}),
    [](const auto& info) { return info.param.name; });

struct TagCase {
    bool accepted;
    std::optional<RejectCategory> category;
    // False turns an otherwise accepted result into a rejection.
    bool learnedCorrectionsKept;
    // Holds the final acceptance, the tag text and the final category, in that order.
    OutcomeTag expected;
};

class VoiceEditValidationOutcomeTag : public ::testing::TestWithParam<TagCase> {};

TEST_P(VoiceEditValidationOutcomeTag, FoldsInTheLearnedCorrectionVerdict) {
    const TagCase& c = GetParam();
    EXPECT_EQ(outcomeTag(c.accepted, c.category, c.learnedCorrectionsKept), c.expected);
}

// The tag is "accepted", or "rejected:" followed by the category's raw value. With no name
// function given, these cases are numbered by their position in the table.
INSTANTIATE_TEST_SUITE_P(
    VoiceEditValidation, VoiceEditValidationOutcomeTag,
    ::testing::Values(
        TagCase{true, std::nullopt, true, {true, "accepted", std::nullopt}},
        TagCase{true,
                std::nullopt,
                false,
                {false, "rejected:learnedCorrection", RejectCategory::learnedCorrection}},
        TagCase{false, RejectCategory::numeric, true, {false, "rejected:numeric", RejectCategory::numeric}},
        // A rejection keeps the validator's category, whatever the learned-correction verdict.
        TagCase{false,
                RejectCategory::properName,
                false,
                {false, "rejected:properName", RejectCategory::properName}}));

// Raw values match by exact letter case, and an unmatched string gives no value instead of falling
// back to a default category.
TEST(VoiceEditValidationRejectCategory, ReadsOnlyExactRawValues) {
    EXPECT_EQ(enumFromRaw<RejectCategory>("numeric"), RejectCategory::numeric);
    EXPECT_EQ(enumFromRaw<RejectCategory>("learnedCorrection"), RejectCategory::learnedCorrection);
    EXPECT_EQ(enumFromRaw<RejectCategory>("Numeric"), std::nullopt);
    EXPECT_EQ(enumFromRaw<RejectCategory>(""), std::nullopt);
}

} // namespace
} // namespace tolvane::validator
