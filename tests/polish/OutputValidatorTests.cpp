/*
 * Pins down when a polished text is accepted against the speech it came from, and which category,
 * reason and detail a refusal carries. A table of source and output pairs runs through one
 * parameterised test for cleanup at a given level, and separate tests check the policies behind
 * the levels and the voice edit intents. Several pairs appear twice with just the level or intent
 * changed, so the policy alone explains the different outcome. Expected refusals are built by one
 * helper from shared reason strings, which must match the validator's wording character for
 * character.
 */
#include "polish/OutputValidator.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

#include "base/Enum.h"

using namespace tolvane;

namespace {

// The output is looked at before the source. With an empty source and an output of spaces and line
// breaks this reason is expected, while an empty source with a real word as output is refused for
// its source instead.
constexpr const char* emptyOutput = "empty output";
// Markers are counted on both sides. "please fix the system prompt" holds the marker once and its
// output twice, so 2 against 1 is leakage, while one mention on each side passes.
constexpr const char* leakageReason = "instruction text appeared in the result";
// Stands for both ends of the length range. A blank source shares the category but has its own
// reason text, because no ratio can be formed from it.
constexpr const char* lengthChanged = "length changed too much";
// Shared by two categories: a lost identifier is reported as literal and a lost name as
// properName. The text alone can't tell them apart, so each row must give the right category as
// well.
constexpr const char* literalChanged = "a name, link, email address, path, or code identifier changed";
// Also shared by literal and properName. "Thus" in place of "ok" counts as an added name because
// it is capitalised and not on the list of common words, even though it opens the sentence.
constexpr const char* literalAdded = "a name, link, email address, path, or code identifier was added";
// Covers a change in the number of negations. A negation that keeps its count but lands on other
// words has a different reason, and its detail lists the words in scope.
constexpr const char* negationChanged = "a negation changed";
// Used when hedges disappear, at high and at ultra alike. The opposite change, from 0 hedges to 1,
// is refused with another reason.
constexpr const char* uncertaintyDropped =
    "the speaker's uncertainty was dropped, turning a guess into a statement";
// The stance check works in one direction: adding "unfortunately" is refused, while removing it
// passes at the same level. This refusal carries no detail.
constexpr const char* stanceAdded = "an unsupported evaluative stance was added";

// Builds the outcome a row expects. Leaving out the detail is itself an expectation: nullopt then
// has to equal the validator's detail, so a refusal that starts to carry one fails its row.
ValidationOutcome rejected(RejectCategory category, const char* reason,
                           std::optional<std::string> detail = std::nullopt) {
    return ValidationOutcome::reject(category, reason, std::move(detail));
}

// Makes texts of an exact length for the ratio and size rows. "ship" plus 9,599 times " ship" is 4
// + 9,599 * 5 = 47,999 characters, which passes, while 48,001 is refused as oversize. A count of
// zero or less gives an empty string.
std::string repeated(const std::string& piece, int times) {
    std::string result;
    for (int i = 0; i < times; ++i)
        result += piece;
    return result;
}

// One row of the cleanup table. The suite has no name generator, so GoogleTest numbers the tests,
// and the stream operator below is what puts the readable name into a failure message.
struct CleanupCase {
    std::string name;
    // May be blank. An output of 48,001 characters against an empty source is still refused as
    // oversize, because the size check runs before the source is looked at.
    std::string source;
    std::string output;
    // Decides how strict the comparison is. Moving a single quantity from "invoices" to "bills" is
    // refused at high and passes at ultra, but once the source holds two quantities, 5 and 2,
    // ultra refuses it as well.
    CleanupLevel level;
    // For a passing row this is the shared accepted value, so category, reason and detail must
    // then also equal what accept() sets.
    ValidationOutcome expected;

    // Has to be a friend or a free function in the same namespace, since GoogleTest finds it by
    // argument-dependent lookup. Without it a failing row would be printed as raw bytes.
    friend std::ostream& operator<<(std::ostream& out, const CleanupCase& c) { return out << c.name; }
};

class OutputValidatorCleanup : public ::testing::TestWithParam<CleanupCase> {};

// Compares the four fields one by one instead of the whole outcome, so a failing row shows which
// part is off. EXPECT rather than ASSERT lets the remaining fields be reported after the first
// mismatch.
TEST_P(OutputValidatorCleanup, DecidesWithCategoryReasonAndDetail) {
    const CleanupCase& c = GetParam();
    const ValidationOutcome outcome = OutputValidator::validateCleanup(c.source, c.output, c.level);
    EXPECT_EQ(outcome.accepted, c.expected.accepted);
    // Shows which check stopped the text. When 3 units become 4 in an output that also loses a
    // negation, a name and an identifier, numeric is expected, because the number check comes
    // first.
    EXPECT_EQ(outcome.category, c.expected.category);
    EXPECT_EQ(outcome.reason, c.expected.reason);
    EXPECT_EQ(outcome.detail, c.expected.detail);
}

using enum CleanupLevel;
using enum RejectCategory;
// The expected value of the passing rows. The using enum lines above let the rows write bare level
// and category names, so a new enumerator whose name exists in both enums would make that name
// ambiguous here.
const ValidationOutcome accepted = ValidationOutcome::accept();

// Most rows change one thing, so the named check alone can decide. Rows meant to pass guard
// against overreach: "could you" is a request and no hedge, a self-correcting "No, sorry" is no
// negation, and moving the "because" clause to the front keeps cause and effect. "only if" is not
// counted as a plain conditional, which is why turning it into "if" reads 0 to 1. For "must"
// moving from review to send, the detail names the word bound before and after. When adding a row,
// check that no earlier check catches it first.
INSTANTIATE_TEST_SUITE_P(
    Checks, OutputValidatorCleanup,
    ::testing::Values(
        CleanupCase{"OnlyWhitespaceIsEmpty", "", " \n\t ", high, rejected(empty, emptyOutput)},
        CleanupCase{"AsAnAIIsLeakageEvenAtUltra", "here is the text", "As an AI, here is the cleaned text",
                    ultra, rejected(RejectCategory::leakage, leakageReason)},
        CleanupCase{"ContextTagIsLeakage", "hello there", "hello <context> there", light,
                    rejected(RejectCategory::leakage, leakageReason)},
        CleanupCase{"TagGluedToAWordIsLeakage", "hello there", "hello</context>there", light,
                    rejected(RejectCategory::leakage, leakageReason)},
        // A marker counts only as a whole phrase, and only beyond what the speaker said.
        CleanupCase{"AideIsNotAsAnAI", "she has an aide who books the rooms",
                    "She has an aide who books the rooms.", high, accepted},
        CleanupCase{"SpeakerTalksAboutTheSystemPrompt", "the system prompt is too long so trim it",
                    "The system prompt is too long, so trim it.", high, accepted},
        CleanupCase{"MarkerMoreOftenThanSpokenIsLeakage", "please fix the system prompt",
                    "System prompt: please fix the system prompt.", ultra,
                    rejected(RejectCategory::leakage, leakageReason)},
        // Any white space joins the words of a marker, as it does in speech.
        CleanupCase{"MarkerAcrossALineBreakIsLeakage", "trim the notes", "System\nprompt: trim the notes",
                    light, rejected(RejectCategory::leakage, leakageReason)},
        CleanupCase{"MarkerAcrossDoubledSpacesIsLeakage", "here is the text",
                    "As  an\tAI, here is the text", light, rejected(RejectCategory::leakage, leakageReason)},
        CleanupCase{"SizeComesBeforeTheEmptySource", "", repeated("a", 48'001), ultra,
                    rejected(oversize, "output exceeded the safety limit")},
        CleanupCase{"EmptySourceIsLength", "  ", "hello", high,
                    rejected(length, "source transcript was empty")},
        CleanupCase{"FourCharacterSourceSkipsTheRatio", "ship", "ship" + repeated(" ship", 9'599), none,
                    accepted},
        CleanupCase{"LightAllows160Percent", repeated("a", 100), repeated("a", 160), light, accepted},
        CleanupCase{"LightRejects161Percent", repeated("a", 100), repeated("a", 161), light,
                    rejected(length, lengthChanged)},
        CleanupCase{"NoneAllows75Percent", repeated("a", 100), repeated("a", 75), none, accepted},
        CleanupCase{"NoneRejects74Percent", repeated("a", 100), repeated("a", 74), none,
                    rejected(length, lengthChanged)},
        CleanupCase{"ChangedQuantity", "ship 3 units", "ship 4 units", high,
                    rejected(numeric, "a quantity, date, time, or number changed", "numeric -3 +4")},
        CleanupCase{"QuantityMovedToOtherSubject", "we need 5 invoices", "we need 5 bills", high,
                    rejected(numeric, "a quantity was attached to different subject matter",
                             "numeric-binding -5|invoices +5|bills")},
        CleanupCase{"UltraLetsASingleQuantityMove", "we need 5 invoices", "we need 5 bills", ultra, accepted},
        CleanupCase{"UltraBindsWhenTwoQuantities", "we need 5 invoices and 2 forms",
                    "we need 5 bills and 2 forms", ultra,
                    rejected(numeric, "a quantity was attached to different subject matter",
                             "numeric-binding -5|invoices +5|bills")},
        CleanupCase{"IdentifierChanged", "check the field user_id", "check the field user ID", high,
                    rejected(literal, literalChanged)},
        CleanupCase{"PathAdded", "save it in the notes folder", "save it in /tmp/notes", high,
                    rejected(literal, literalAdded)},
        CleanupCase{"NameDropped", "Lena and Oskar agreed to ship the report on time",
                    "Lena agreed to ship the report on time", none, rejected(properName, literalChanged)},
        CleanupCase{"NameDroppedAtUltra", "Lena and Oskar agreed to ship the report on time",
                    "Lena agreed to ship the report on time", ultra, rejected(properName, literalChanged)},
        CleanupCase{"NameCountFell", "Lena called Lena's manager", "Lena called her manager", high,
                    rejected(properName, literalChanged)},
        CleanupCase{"UltraComparesNamePresence", "Lena called Lena's manager", "Lena called her manager",
                    ultra, accepted},
        CleanupCase{"CapitalisedNameStillCounts", "ask lena about it", "Ask Lena about it.", high, accepted},
        CleanupCase{"SentenceOpenerNotInCommonWordsIsAName", "ok we ship it", "Thus, we ship it", none,
                    rejected(properName, literalAdded)},
        CleanupCase{"QuotationEdited", "he said “Ship It” today", "he said “ship it” today", high,
                    rejected(quote, "quoted text changed")},
        CleanupCase{"NegationDropped", "please don't send it today", "please send it today", high,
                    rejected(modality, negationChanged, "negation 1\u21920")},
        CleanupCase{"NegationMoved", "do not deploy on friday", "deploy on friday, not monday", high,
                    rejected(modality, "a negation moved to a different action or subject",
                             "negation-scope [\"deploy|friday\"]\u2192[\"monday\"]")},
        CleanupCase{"ScopeWidthTwoSeesTheDay", "do not deploy on friday", "do not deploy on monday", high,
                    rejected(modality, "a negation moved to a different action or subject",
                             "negation-scope [\"deploy|friday\"]\u2192[\"deploy|monday\"]")},
        CleanupCase{"ScopeListsAreBracketedAndCommaSeparated",
                    "do not deploy on friday and do not email the client",
                    "do not deploy on monday and do not email the client", high,
                    rejected(modality, "a negation moved to a different action or subject",
                             "negation-scope [\"deploy|friday\", \"email|client\"]\u2192[\"deploy|monday\", "
                             "\"email|client\"]")},
        CleanupCase{"ScopeWidthOneAtUltra", "do not deploy on friday", "do not deploy on monday", ultra,
                    accepted},
        CleanupCase{"UncertaintyIsNotANegation", "I'm not sure it is done", "It might be done", ultra,
                    accepted},
        // Read before the rewrites, "not sure" would be one negation against none.
        CleanupCase{"NotSureCountsNoNegation", "I'm not sure it works", "I'm unsure it works.", ultra,
                    accepted},
        CleanupCase{"CorrectedNegationIsNotCounted", "not the blue one, actually just the red one",
                    "just the red one", ultra, accepted},
        CleanupCase{"DontKnowWhyStaysANegation", "we don't know why it failed", "we know why it failed", high,
                    rejected(modality, negationChanged, "negation 1\u21920")},
        CleanupCase{"SelfCorrectingNoIsNotANegation", "No, sorry, Tuesday works", "Sorry, Tuesday works",
                    high, accepted},
        CleanupCase{"PoliteCouldIsNotAHedge", "could you send it today", "send it today", high, accepted},
        CleanupCase{"HedgeDropped", "i think we should ship it", "we should ship it", high,
                    rejected(modality, uncertaintyDropped, "hedge:family 1\u21920")},
        CleanupCase{"HedgeDroppedAtUltra", "i think we should ship it", "we should ship it", ultra,
                    rejected(modality, uncertaintyDropped, "hedge:family 1\u21920")},
        CleanupCase{"HedgeAdded", "we ship it today", "we might ship it today", high,
                    rejected(modality, "the output hedges a claim the speaker made plainly",
                             "hedge:family 0\u21921")},
        CleanupCase{"RequirementWeakened", "we must ship and must test", "we must ship and test", high,
                    rejected(modality, "a meaning-critical qualifier, requirement, or commitment changed",
                             "modality:must 2\u21921")},
        CleanupCase{"UltraComparesQualifierPresence", "we must ship and must test", "we must ship and test",
                    ultra, accepted},
        CleanupCase{"QualifiersSwappedActions", "we should send the report and must review the plan",
                    "we must send the report and should review the plan", high,
                    rejected(modality, "a meaning-critical qualifier moved to a different action",
                             "modality-binding [\"review\"]\u2192[\"send\"]")},
        CleanupCase{"StanceAdded", "the build failed on the main branch last night",
                    "unfortunately the build failed on the main branch last night", none,
                    rejected(modality, stanceAdded)},
        CleanupCase{"StanceRemoved", "unfortunately the build failed on the main branch last night",
                    "the build failed on the main branch last night", none, accepted},
        CleanupCase{
            "AttributionDropped", "lena said the build failed", "the build failed", high,
            rejected(attribution, "attribution or evidential framing changed", "attribution:say 1\u21920")},
        CleanupCase{"CauseDropped", "we left because it rained", "we left and it rained", high,
                    rejected(relationship,
                             "a causal, conditional, contrast, or temporal relationship changed",
                             "relationship:causal 1\u21920")},
        CleanupCase{"OnlyIfBecameIf", "we ship only if tests pass", "we ship if tests pass", high,
                    rejected(relationship,
                             "a causal, conditional, contrast, or temporal relationship changed",
                             "relationship:conditional 0\u21921")},
        CleanupCase{"CauseReversed", "We delayed the launch because the tests failed",
                    "The tests failed because we delayed the launch", high,
                    rejected(relationship, "the subjects on either side of a relationship were reversed")},
        CleanupCase{"CauseMovedToFront", "We delayed the launch because the tests failed",
                    "Because the tests failed, we delayed the launch", high, accepted},
        CleanupCase{"NamesSwappedRoles", "Maria called Tom", "Tom called Maria", high,
                    rejected(nameBinding, "a person or organization was attached to a different action",
                             "name-role -maria|before|called -tom|after|called +maria|after|called "
                             "+tom|before|called")},
        CleanupCase{"WordingReplacedAtLight", "please review the quarterly budget draft tonight",
                    "please check the yearly plan tonight", light,
                    rejected(wording, "too much of the original wording was replaced for this polish level")},
        CleanupCase{"WordingIntroducedAtLight", "please send it over to them",
                    "please send the final draft to the team", light,
                    rejected(wording, "too much new wording was introduced for this polish level")},
        CleanupCase{"ThreeNewTermsNeverCountAsIntroduced", "please send it over to them",
                    "please send the final draft", none, accepted},
        CleanupCase{"UltraHasNoWordingCheck", "please review the quarterly budget draft tonight",
                    "please check the yearly plan tonight", ultra, accepted},
        // The first failing check decides: numbers come before literals, names and negations.
        CleanupCase{"NumbersBeforeEverythingLater", "please don't ship 3 units to Lena via user_id",
                    "please ship 4 units to Oskar via user ID", high,
                    rejected(numeric, "a quantity, date, time, or number changed", "numeric -3 +4")},
        CleanupCase{"LiteralsBeforeNames", "ask Lena about user_id", "ask about user ID", high,
                    rejected(literal, literalChanged)},
        CleanupCase{"NegationsBeforeHedges", "i think it is not done", "it is done", high,
                    rejected(modality, negationChanged, "negation 1\u21920")}));

// Ties the behaviour seen in the table to the policy values behind it, so a changed limit fails
// here with the value in view.
TEST(OutputValidator, PoliciesFollowTheLevelTable) {
    // The level needs its full name here. The local variable none is already in scope inside its
    // own initialiser and hides the enumerator, and the same holds for ultra below.
    const auto none = OutputValidator::policy(CleanupLevel::none);
    // The values are positional, so reordering the policy's fields changes what they mean. The
    // lower length limit of 0.75 matches the table: 75 of 100 characters pass at none and 74 do
    // not.
    EXPECT_EQ(none, (ValidationPolicy{true, true, true, false, 2, ValidationPolicy::WordingLimits{0.75, 0.15},
                                      0.75, 1.5}));
    // The table has no row at medium. This equality is what carries the results checked at high
    // over to that level.
    EXPECT_EQ(OutputValidator::policy(CleanupLevel::medium), OutputValidator::policy(CleanupLevel::high));
    const auto ultra = OutputValidator::policy(CleanupLevel::ultra);
    // Ultra asks whether something is still there, not how often. "must" going from 2 to 1 passes,
    // and so does a name mentioned once instead of twice, but a name that vanishes is still
    // refused.
    EXPECT_TRUE(ultra.comparesPresenceOnly);
    // With one word in scope, "do not deploy on friday" yields just "deploy", so a change to
    // monday goes unnoticed. With two words the scope is "deploy|friday" and the change is
    // refused.
    EXPECT_EQ(ultra.negationScopeWords, 1);
    EXPECT_FALSE(ultra.wordingLimits.has_value());
    // An exact comparison is sound because 3.25 has an exact binary form.
    EXPECT_EQ(ultra.maxLengthRatio, 3.25);
    // Goes through allCases instead of a written list, so an intent added there is covered without
    // touching this test. The streamed raw value tells which intent failed.
    for (const VoiceEditIntent intent : allCases<VoiceEditIntent>())
        EXPECT_FALSE(OutputValidator::policy(intent).wordingLimits.has_value()) << rawValue(intent);
}

// The source has one negation and the output none, so the count falls from 1 to 0. Whole outcomes
// are compared, which makes the absent detail for translate part of what is checked.
TEST(OutputValidator, EveryVoiceEditButTranslateComparesNegations) {
    for (const VoiceEditIntent intent : allCases<VoiceEditIntent>()) {
        const auto outcome =
            OutputValidator::validateVoiceEdit("please don't send it today", "please send it today", intent);
        if (intent == VoiceEditIntent::translate)
            EXPECT_EQ(outcome, rejected(modality, negationChanged))
                << "the translation validator has no detail";
        else
            EXPECT_EQ(outcome, rejected(modality, negationChanged, "negation 1\u21920")) << rawValue(intent);
    }
}

// Tries the length limits that belong to an intent instead of a level. For shorten, 8 of 100
// characters pass and 111 fail; for expand, 74 fail and 600 pass. The two passing sizes show what
// must be allowed, not where the limit lies.
TEST(OutputValidator, VoiceEditRatiosFollowTheIntent) {
    // A run of one letter has no numbers, names or negations that an earlier check could object
    // to, so length decides.
    const std::string source = repeated("a", 100);
    EXPECT_TRUE(
        OutputValidator::validateVoiceEdit(source, repeated("a", 8), VoiceEditIntent::shorten).accepted);
    EXPECT_EQ(OutputValidator::validateVoiceEdit(source, repeated("a", 111), VoiceEditIntent::shorten),
              rejected(length, lengthChanged));
    EXPECT_EQ(OutputValidator::validateVoiceEdit(source, repeated("a", 74), VoiceEditIntent::expand),
              rejected(length, lengthChanged));
    EXPECT_TRUE(
        OutputValidator::validateVoiceEdit(source, repeated("a", 600), VoiceEditIntent::expand).accepted);
}

// The same pair is tried under four intents that must let the added stance through and one that
// must not.
TEST(OutputValidator, VoiceEditsWithoutModalitySkipTheStanceCheck) {
    // The closing "as we all saw" is needed. It makes both texts 60 characters long, a ratio of 1.
    // Without it the source has 46, and 60 / 46 is about 1.3, more than the 1.11 that shorten
    // already refuses.
    const std::string source = "the build failed on the main branch last night as we all saw";
    const std::string output = "unfortunately the build failed on the main branch last night";
    for (const VoiceEditIntent intent : {VoiceEditIntent::tone, VoiceEditIntent::shorten,
                                         VoiceEditIntent::restructure, VoiceEditIntent::rephrase})
        EXPECT_TRUE(OutputValidator::validateVoiceEdit(source, output, intent).accepted) << rawValue(intent);
    // The counterpart to the loop: it proves that this pair does trip the stance check where the
    // check applies. Otherwise the four passes above could mean that the word is not recognised at
    // all.
    EXPECT_EQ(OutputValidator::validateVoiceEdit(source, output, VoiceEditIntent::refine),
              rejected(modality, stanceAdded));
}

TEST(OutputValidator, TranslateUsesItsOwnValidation) {
    // The core would take "Triff" and "Montag" for new names; a translation may rename days.
    EXPECT_TRUE(OutputValidator::validateVoiceEdit("Meet Lena on Monday", "Triff Lena am Montag",
                                                   VoiceEditIntent::translate)
                    .accepted);
    // Runs the same German text through an ordinary intent to show that the intent makes the
    // difference. Just the verdict is compared, so the test does not fix which check refuses it.
    EXPECT_FALSE(OutputValidator::validateVoiceEdit("Meet Lena on Monday", "Triff Lena am Montag",
                                                    VoiceEditIntent::refine)
                     .accepted);
}

} // namespace
