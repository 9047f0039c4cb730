/*
 * Checks a catalog of writing rules and the steps that turn a cleanup request into prompt text. A
 * detector scores lower-cased text against one rule. Selection picks a playbook from the profile
 * or the style, then orders the triggered rules, and rendering writes them under a header. The
 * tests follow that path from the catalog to the final string. They share the catalog through the
 * helpers at the top and copy a rule before changing it, so no test depends on another having run
 * first.
 */
#include <algorithm>
#include <cctype>
#include <set>

#include <gtest/gtest.h>

#include "base/Hash.h"
#include "base/Json.h"
#include "polish/CraftRuleSelection.h"
#include "polish/WritingCraftRule.h"

using namespace tolvane;

namespace {

using P = WritingCraftPlaybook;

const std::vector<WritingCraftRule>& catalog() {
    return WritingCraftRule::promptCatalog();
}

// The id must be in the catalog, because the search result is dereferenced without being compared
// with end(). A test that needs an unknown id therefore copies a known rule and renames it. The
// result refers to the catalog's own element, so a caller that wants to edit it takes a copy.
const WritingCraftRule& rule(std::string_view id) {
    const auto& rules = catalog();
    return *std::find_if(rules.begin(), rules.end(), [&](const auto& r) { return r.id == id; });
}

// Keeps the order of the input, so comparing the result checks the ranking of the selected rules
// as well as which ones were chosen.
std::vector<std::string> ids(const std::vector<WritingCraftRule>& rules) {
    std::vector<std::string> result;
    for (const auto& r : rules)
        result.push_back(r.id);
    return result;
}

// Sets no writing profile, so the playbook follows from the style. The default style, personal,
// leads to clearNatural, which the selection tests rely on when they pass only a text and a level.
CleanupRequest request(std::string transcript, CleanupLevel level,
                       WritingStyle style = WritingStyle::personal) {
    CleanupRequest result;
    result.transcript = std::move(transcript);
    result.level = level;
    result.style = style;
    return result;
}

} // namespace

TEST(WritingCraftRule, CatalogHoldsTheTwelveRulesWithTheirLevelsAndPlaybookCounts) {
    struct Row {
        std::string id;
        std::int64_t priority;
        // True means the rule is eligible at ultra alone, false means at both high and ultra.
        bool ultraOnly;
        std::size_t playbooks;
    };
    // Rows are in catalog order, which is by identifier and not by priority: WCE-007 has 90 but
    // comes after WCE-006 with 76. The loop compares by index, so a new rule needs its row at the
    // same position.
    const std::vector<Row> expected{
        {"WCE-001", 100, false, 14}, {"WCE-002", 98, false, 14}, {"WCE-003", 86, false, 12},
        {"WCE-004", 82, false, 8},   {"WCE-005", 78, false, 8},  {"WCE-006", 76, false, 8},
        {"WCE-007", 90, false, 5},   {"WCE-008", 74, false, 14}, {"WCE-009", 84, false, 5},
        {"WCE-010", 80, true, 12},   {"WCE-011", 72, true, 13},  {"WCE-012", 68, false, 14},
    };
    // A fatal assertion, because the loop below indexes the catalog with positions taken from the
    // expected rows and would read past its end if the catalog were shorter.
    ASSERT_EQ(catalog().size(), expected.size());
    std::set<std::int64_t> priorities;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const auto& r = catalog()[i];
        SCOPED_TRACE(r.id);
        EXPECT_EQ(r.id, expected[i].id);
        EXPECT_EQ(r.priority, expected[i].priority);
        // Medium appears in neither set. Selection has to treat a medium request as high, or no
        // rule would be eligible for it.
        const std::set<CleanupLevel> levels =
            expected[i].ultraOnly ? std::set<CleanupLevel>{CleanupLevel::ultra}
                                  : std::set<CleanupLevel>{CleanupLevel::high, CleanupLevel::ultra};
        EXPECT_EQ(r.eligibleLevels, levels);
        EXPECT_EQ(r.playbooks.size(), expected[i].playbooks);
        EXPECT_FALSE(r.requiresInvention);
        // The first two rows, WCE-001 and WCE-002, are automatic; the other ten need authorization
        // by the profile.
        EXPECT_EQ(r.autonomy,
                  i < 2 ? WritingCraftAutonomy::automatic : WritingCraftAutonomy::profileAuthorized);
        priorities.insert(r.priority);
    }
    // A set drops duplicates, so its size equals the number of rows only if no two rules share a
    // priority.
    EXPECT_EQ(priorities.size(), expected.size());

    std::vector<std::string> withDialogue;
    for (const auto& r : catalog())
        if (r.playbooks.contains(P::dialogueAndCharacter))
            withDialogue.push_back(r.id);
    EXPECT_EQ(withDialogue,
              (std::vector<std::string>{"WCE-001", "WCE-002", "WCE-008", "WCE-009", "WCE-012"}));
}

// The fields compared here do not show up in the rendered output tested further down, so the
// rendering tests would not notice a change to them.
TEST(WritingCraftRule, KeepsItsTextsExactly) {
    const auto& stop = rule("WCE-002");
    EXPECT_EQ(stop.name, "Stop when the text is already doing its job");
    EXPECT_EQ(stop.goal, "Protect the user's voice from compulsory rewriting.");
    EXPECT_EQ(stop.evidenceGrade, WritingCraftEvidenceGrade::b);
    EXPECT_EQ(
        stop.applyWhen,
        "the passage is already clear, appropriate for its audience, and consistent with the active profile");
    EXPECT_EQ(stop.overuseRisk, "none; this is the convergence check that prevents over-editing");
    EXPECT_EQ(stop.researchIDs, (std::vector<std::string>{"CP-AIW-11", "CP-REV-11", "CP-RHET-12"}));
    EXPECT_EQ(rule("WCE-003").evidenceGrade, WritingCraftEvidenceGrade::a);
    EXPECT_FALSE(rule("WCE-004").meaningPreserving);
}

// Raw values are case-sensitive: "B" is a grade while "b" gives no value, and "ProfileAuthorized"
// fails because of its capital P. In JSON the same raw value appears as a quoted string.
TEST(WritingCraftRule, EnumerationsConvertByTheirRawValues) {
    EXPECT_EQ(rawValue(WritingCraftEvidenceGrade::b), "B");
    EXPECT_EQ(enumFromRaw<WritingCraftEvidenceGrade>("D"), WritingCraftEvidenceGrade::d);
    EXPECT_EQ(enumFromRaw<WritingCraftEvidenceGrade>("b"), std::nullopt);
    EXPECT_EQ(json::encodeToString(WritingCraftEvidenceGrade::c), "\"C\"");
    EXPECT_EQ(json::decodeFromString<WritingCraftAutonomy>("\"profileAuthorized\""),
              WritingCraftAutonomy::profileAuthorized);
    EXPECT_EQ(enumFromRaw<WritingCraftAutonomy>("ProfileAuthorized"), std::nullopt);
}

TEST(WritingCraftRule, EqualityAndHashingCoverEveryField) {
    // Plain auto drops the reference and copies the rule, so adding a research ID below changes
    // this copy and leaves the shared catalog as it was for the comparison.
    auto copy = rule("WCE-008");
    EXPECT_EQ(copy, rule("WCE-008"));
    EXPECT_EQ(hashOf(copy), hashOf(rule("WCE-008")));
    copy.researchIDs.push_back("CP-EXTRA");
    EXPECT_NE(copy, rule("WCE-008"));
    EXPECT_NE(hashOf(copy), hashOf(rule("WCE-008")));
}

// --- Trigger detection

struct TriggerCase {
    // Becomes part of the test name once its punctuation and spaces are replaced, so labels must
    // still differ from one another after that replacement.
    const char* label;
    std::string id;
    std::string text; // already lower-cased, as the selection passes it
    P playbook;
    // No value means the rule is not triggered. The score is separate from the catalog priority,
    // even where the two agree: WCE-001 has 100 for both, but WCE-004 scores 96 with priority 82,
    // and WCE-002 scores 1 with priority 98.
    std::optional<std::int64_t> score;
};

class CraftTriggers : public ::testing::TestWithParam<TriggerCase> {};

TEST_P(CraftTriggers, ScoreTheRuleOrLeaveItOut) {
    const auto& c = GetParam();
    EXPECT_EQ(detectCraftTriggers(rule(c.id), c.text, c.playbook), c.score);
}

// Exactly 28 words without punctuation, so the links that WCE-003 counts come from what a row
// appends. Adding ", a; b because c" gives a comma, a semicolon and "because", three links, and
// scores 86. Adding ", x because y because z" makes the text longer still, at 33 words, but
// "because" counts once, which leaves two links and no score.
const std::string twentyEightWords =
    "one two three four five six seven eight nine ten eleven twelve thirteen fourteen fifteen sixteen "
    "seventeen eighteen nineteen twenty twentyone twentytwo twentythree twentyfour twentyfive twentysix "
    "twentyseven twentyeight";

// Many rows pair a text that scores with a near miss, to fix where a trigger begins. For WCE-008,
// "we can go" occurs twice in both texts, yet eight words score 82 and seven score nothing. For
// WCE-007 a blank line is not enough: the second paragraph must hold more than whitespace. In the
// accented row a combining mark follows "know", so the phrase ends inside a character and must not
// match. WCE-002 scores even on empty text.
INSTANTIATE_TEST_SUITE_P(
    Table, CraftTriggers,
    ::testing::Values(
        TriggerCase{"filler phrase", "WCE-001", "well, you know it works", P::clearNatural, 100},
        TriggerCase{"self restatement", "WCE-001", "the main thing i'm trying to say", P::clearNatural, 100},
        TriggerCase{"no residue", "WCE-001", "it works", P::clearNatural, std::nullopt},
        TriggerCase{"phrase ends inside an accented character", "WCE-001", "you know\u0301 it",
                    P::clearNatural, std::nullopt},
        TriggerCase{"stop rule always", "WCE-002", "", P::clearNatural, 1},
        TriggerCase{"long with three links", "WCE-003", twentyEightWords + ", a; b because c",
                    P::clearNatural, 86},
        TriggerCase{"long with two links", "WCE-003", twentyEightWords + ", a; b", P::clearNatural,
                    std::nullopt},
        TriggerCase{"a repeated link counts once", "WCE-003", twentyEightWords + ", x because y because z",
                    P::clearNatural, std::nullopt},
        TriggerCase{"buried point", "WCE-004", "so the point is we wait", P::clearNatural, 96},
        TriggerCase{"passive with actor", "WCE-005", "it was signed by ana", P::clearNatural, 72},
        TriggerCase{"by only at the edges", "WCE-005", "by then it was done by", P::clearNatural,
                    std::nullopt},
        TriggerCase{"nominalization", "WCE-006", "we need to make a decision", P::clearNatural, 70},
        TriggerCase{"two paragraphs", "WCE-007", "first part.\n\nsecond part.", P::clearNatural, 92},
        TriggerCase{"blank second paragraph", "WCE-007", "first part.\n\n \n", P::clearNatural, std::nullopt},
        TriggerCase{"eight words, first three recur", "WCE-008", "we can go we can go now ok",
                    P::clearNatural, 82},
        TriggerCase{"seven words never repeat enough", "WCE-008", "we can go we can go now", P::clearNatural,
                    std::nullopt},
        TriggerCase{"viewpoint needs a narrative playbook", "WCE-009", twentyEightWords, P::clearNatural,
                    std::nullopt},
        TriggerCase{"viewpoint in narrative", "WCE-009", twentyEightWords, P::literaryNarrative, 78},
        TriggerCase{"turn in narrative", "WCE-010", "she waited until dark", P::sceneAndTension, 88},
        TriggerCase{"turn outside narrative", "WCE-010", "she waited until dark", P::clearNatural,
                    std::nullopt},
        TriggerCase{"atmosphere never", "WCE-011", "rain. cold. grey. wind.", P::literaryNarrative,
                    std::nullopt},
        TriggerCase{"three sentences", "WCE-012", "one. two! three?", P::clearNatural, 68},
        TriggerCase{"two sentences", "WCE-012", "one. two!", P::clearNatural, std::nullopt}),
    [](const auto& info) {
        // GoogleTest rejects parameter names with spaces or punctuation, so each such character
        // becomes an underscore: "eight words, first three recur" turns into
        // "eight_words__first_three_recur".
        std::string name;
        // The cast to unsigned char matters because std::isalnum has undefined behavior for
        // negative values, which a plain char can hold.
        for (const char c : std::string(info.param.label))
            name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        return name;
    });

// WCE-002 scores on any text in the table, even an empty one. Changing nothing but its id removes
// the score, which shows that the detector picks its check by identifier and not by the rule's
// other fields.
TEST(CraftTriggers, UnknownIdentifierHasNoScore) {
    auto other = rule("WCE-002");
    other.id = "WCE-099";
    EXPECT_EQ(detectCraftTriggers(other, "anything", P::clearNatural), std::nullopt);
}

// --- Selection

TEST(SelectCraftRules, RawAndCleanHaveNoPlaybookAndMediumCountsAsHigh) {
    const std::string text = "I mean, you know, the point is we ship. Then we rest. Fine.";
    EXPECT_EQ(selectCraftRules(request(text, CleanupLevel::none), catalog()), std::nullopt);
    EXPECT_EQ(selectCraftRules(request(text, CleanupLevel::light), catalog()), std::nullopt);
    const auto medium = selectCraftRules(request(text, CleanupLevel::medium), catalog());
    // Without this check, two empty results would compare equal below and the test would pass with
    // nothing selected.
    ASSERT_TRUE(medium);
    EXPECT_EQ(medium, selectCraftRules(request(text, CleanupLevel::high), catalog()));
}

TEST(SelectCraftRules, StopRuleFollowsTheTriggeredRules) {
    const auto selection =
        selectCraftRules(request("I mean, we should go now.", CleanupLevel::high), catalog());
    ASSERT_TRUE(selection);
    EXPECT_EQ(selection->playbook, P::clearNatural);
    EXPECT_EQ(ids(selection->rules), (std::vector<std::string>{"WCE-001", "WCE-002"}));
}

TEST(SelectCraftRules, StopRuleLeadsTheTwoBestWhenMoreAreTriggered) {
    // "You know" triggers WCE-001, the blank line WCE-007 and the three sentences WCE-012. With
    // the stop rule, five rules compete for three places. The stop rule would lose on its score of
    // 1, so it takes the first place, and the two highest scores, 100 and 96, fill the rest.
    auto r = request("I think, you know, this matters.\n\nIt does. It really does.", CleanupLevel::high);
    WritingProfile profile;
    profile.craftPlaybook = P::academicArgument;
    r.writingProfile = profile;
    const auto selection = selectCraftRules(r, catalog());
    ASSERT_TRUE(selection);
    EXPECT_EQ(selection->playbook, P::academicArgument);
    // 001 (100), 004 (96), 007 (92), 012 (68) and the stop rule (1) were triggered.
    EXPECT_EQ(ids(selection->rules), (std::vector<std::string>{"WCE-002", "WCE-001", "WCE-004"}));
}

TEST(SelectCraftRules, PlaybookComesFromTheProfileOrTheStyle) {
    struct Case {
        std::optional<WritingProfile> profile;
        WritingStyle style;
        P expected;
    };
    // Paired below with an email request to show that the profile wins over the style: authored
    // work gives creativeNonfiction, not conciseEmail.
    WritingProfile authoredWork;
    authoredWork.category = WritingStyle::work;
    authoredWork.mode = WritingProfileMode::authored;
    // Same category and mode as above, so the differing result comes from the explicit playbook
    // alone, which outranks both.
    WritingProfile pinned = authoredWork;
    pinned.craftPlaybook = P::finalLineEdit;
    const std::vector<Case> cases{
        {std::nullopt, WritingStyle::personal, P::clearNatural},
        {std::nullopt, WritingStyle::work, P::professionalCredible},
        {std::nullopt, WritingStyle::email, P::conciseEmail},
        {std::nullopt, WritingStyle::other, P::clearNatural},
        {authoredWork, WritingStyle::email, P::creativeNonfiction},
        {pinned, WritingStyle::email, P::finalLineEdit},
    };
    for (const auto& c : cases) {
        auto r = request("hello", CleanupLevel::ultra, c.style);
        r.writingProfile = c.profile;
        // Dereferenced without a check, which is valid because the request is at ultra, a level
        // that yields a selection even when the text triggers little.
        EXPECT_EQ(selectCraftRules(r, catalog())->playbook, c.expected);
    }
}

TEST(SelectCraftRules, SceneRulesNeedUltraAndANarrativePlaybook) {
    // Three sentences, so WCE-012 scores 68 in all three requests below. The waiting and the
    // change also form a turn for WCE-010, but that rule counts only at ultra and under a
    // narrative playbook.
    const std::string text = "She waited by the door, but nobody came. Then the lights changed. She left.";
    WritingProfile narrative;
    narrative.craftPlaybook = P::sceneAndTension;
    auto r = request(text, CleanupLevel::high);
    r.writingProfile = narrative;
    EXPECT_EQ(ids(selectCraftRules(r, catalog())->rules), (std::vector<std::string>{"WCE-012", "WCE-002"}));
    // Only the level changes. WCE-010 now joins with 88 and sorts ahead of 68 and 1. Three rules
    // fit the limit, so the stop rule stays last instead of moving to the front.
    r.level = CleanupLevel::ultra;
    EXPECT_EQ(ids(selectCraftRules(r, catalog())->rules),
              (std::vector<std::string>{"WCE-010", "WCE-012", "WCE-002"}));
    // Under a playbook that admits the scene rule but is not narrative, it is never triggered.
    EXPECT_EQ(ids(selectCraftRules(request(text, CleanupLevel::ultra), catalog())->rules),
              (std::vector<std::string>{"WCE-012", "WCE-002"}));
}

TEST(SelectCraftRules, ListWithoutTheStopRuleAddsNone) {
    // Selection works on the list it is given and does not fetch the stop rule from the catalog.
    const std::vector<WritingCraftRule> onlyResidue{rule("WCE-001")};
    const auto selection = selectCraftRules(request("It works.", CleanupLevel::high), onlyResidue);
    // A selection with no rules differs from no selection: the playbook is still set, and
    // rendering then writes a fallback sentence under the header.
    ASSERT_TRUE(selection);
    EXPECT_TRUE(selection->rules.empty());
    EXPECT_EQ(
        renderCraftPlaybook(selection->playbook, selection->rules),
        "Playbook: Clear & natural. Apply only triggered operations; a suppression condition always wins.\n"
        "No craft operation triggered; prefer unchanged wording.");
}

// --- Rendering

TEST(RenderCraftPlaybook, WritesOneLinePerRuleUnderTheHeader) {
    // A rule's line holds its id in brackets, its instruction and then "Skip when" with the
    // suppression condition. Lines are joined by newlines, with none after the last.
    EXPECT_EQ(
        renderCraftPlaybook(P::clearNatural, {rule("WCE-002")}),
        "Playbook: Clear & natural. Apply only triggered operations; a suppression condition always wins.\n"
        "- [WCE-002] Prefer an unchanged result to a merely different result. Never rewrite solely to prove "
        "that editing occurred. Skip when there is a specific, explainable problem that another selected "
        "rule can fix.");

    // Rendering filters nothing: it takes no level and writes all twelve rules in the order given,
    // including the two meant for ultra alone. Adjacent literals are joined by the compiler, so a
    // break in the source is not a break in the output; only "\n" starts a new line. A change to
    // an instruction or suppression text in the catalog needs the same change here, down to the
    // spaces at the ends of the literals.
    EXPECT_EQ(
        renderCraftPlaybook(P::sceneAndTension, catalog()),
        "Playbook: Scene & tension. Apply only triggered operations; a suppression condition always wins.\n"
        "- [WCE-001] Remove only transcription residue. Keep meaningful hedges, deliberate fragments, "
        "dialect, "
        "emphasis, and self-correction that changes the claim. Skip when a repeated phrase creates emphasis, "
        "rhythm, "
        "character voice, or marks a meaningful qualification.\n"
        "- [WCE-002] Prefer an unchanged result to a merely different result. Never rewrite solely to prove "
        "that "
        "editing occurred. Skip when there is a specific, explainable problem that another selected rule can "
        "fix.\n"
        "- [WCE-003] Move dependent words closer, unnest the interruption, or sequence the clauses. Do not "
        "shorten "
        "a sentence merely because it is long. Skip when the long sentence remains easy to follow or its "
        "suspension is an intentional rhythmic effect.\n"
        "- [WCE-004] Promote the existing controlling idea or ask into a load-bearing position. Do not "
        "compose a "
        "point, owner, deadline, or request that was not supplied. Skip when the delayed reveal is "
        "intentional, the "
        "passage is narrative, or moving the point would change emphasis.\n"
        "- [WCE-005] Use the supplied actor and a direct verb. If the actor is missing, preserve the "
        "sentence "
        "rather than inferring one. Skip when the actor is unknown, intentionally omitted, irrelevant, or "
        "the "
        "passive construction accurately foregrounds the result.\n"
        "- [WCE-006] Express the same supplied action with a precise verb and keep every qualification, "
        "actor, "
        "and object intact. Skip when the noun is the established technical term or the nominal form is "
        "necessary for precision and cohesion.\n"
        "- [WCE-007] First preserve and clarify the existing controlling idea, sequence, and necessary "
        "support; "
        "only then refine diction and rhythm. Skip when the input is a short message, a fragment, or the "
        "user "
        "requested only a line edit.\n"
        "- [WCE-008] Keep the strongest complete expression and preserve any unique fact or qualification "
        "from "
        "the other occurrence. Skip when the recurrence is rhetorical, emotional, structural, mnemonic, or "
        "develops the idea.\n"
        "- [WCE-009] Render only information the established consciousness could know or perceive. Preserve "
        "intentional point-of-view shifts and never invent perception. Skip when the shift is intentional, "
        "omniscient, retrospective, quoted, or established by the project context.\n"
        "- [WCE-010] Organize existing details around the supplied turn and its consequence. If the turn is "
        "missing, do not create an event; leave the gap for the writer. Skip when no turn exists in the "
        "supplied "
        "material or the passage is intentionally summary rather than scene.\n"
        "- [WCE-011] Select and arrange only supplied details that reinforce one effect. Never add a sensory "
        "fact, gesture, setting element, or image. Skip when the detail would need to be invented, "
        "abstraction "
        "is the correct level, or specificity would distort what is typical.\n"
        "- [WCE-012] Vary the arrangement and cadence of existing material. Let strong constructions remain "
        "occasional; do not make every sentence conspicuous. Skip when parallel repetition is deliberate, "
        "memorable, emphatic, comic, or appropriate to the active voice.");
}
