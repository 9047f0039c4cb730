/*
 * Builds the fixed catalog of editorial operations offered to a language model and hands it out by
 * reference. Small helpers produce the sets of cleanup levels and playbooks, and buildCatalog
 * combines them with each rule's texts, grades and priority. promptCatalog runs that once, on its
 * first call, and returns the same vector from then on. The rules stand in identifier order, which
 * is not priority order, so a caller that wants the strongest rule first has to compare priorities
 * itself.
 */
#include "polish/WritingCraftRule.h"

#include "base/Enum.h"

namespace tolvane {

namespace {

using Grade = WritingCraftEvidenceGrade;
using Autonomy = WritingCraftAutonomy;
using P = WritingCraftPlaybook;

// Returned by value, so each rule owns its own set and no two entries share one.
std::set<CleanupLevel> highAndUltra() {
    return {CleanupLevel::high, CleanupLevel::ultra};
}

// Used by WCE-010 and WCE-011, which reshape scenes and details; the other ten rules are open at
// high as well.
std::set<CleanupLevel> ultraOnly() {
    return {CleanupLevel::ultra};
}

// Taken from the enum's own cases, so a playbook added there becomes eligible for every rule that
// uses this set, without a change here.
std::set<P> allPlaybooks() {
    const auto cases = allCases<P>();
    return {cases.begin(), cases.end()};
}

// Starts from the full set and removes, so a new playbook is included unless it is named. Naming
// one twice does no harm, since erasing an absent value does nothing.
std::set<P> allPlaybooksExcept(std::initializer_list<P> excluded) {
    auto result = allPlaybooks();
    for (const auto playbook : excluded)
        result.erase(playbook);
    return result;
}

// The playbooks whose writing is argued or reported rather than narrated.
std::set<P> expositoryPlaybooks() {
    // Listed by hand, unlike allPlaybooks: a new expository playbook gets WCE-004, WCE-005 and
    // WCE-006 only once it is added here.
    return {P::clearNatural,     P::professionalCredible,  P::conciseEmail,       P::warmPersuasive,
            P::academicArgument, P::researchPaperRevision, P::structuralRevision, P::finalLineEdit};
}

// Has no playbook in common with expositoryPlaybooks, so WCE-009, which uses this set, is never
// eligible for the same playbook as WCE-004 to WCE-006.
std::set<P> narrativePlaybooks() {
    return {P::creativeNonfiction, P::literaryNarrative, P::sceneAndTension, P::dialogueAndCharacter,
            P::descriptionAndImagery};
}

// Each rule is initialized by position, in the order the struct declares its fields. Neighbouring
// strings, and the two flags, can be swapped without a compile error, so check the order when
// editing. The apply and skip texts are lower-case fragments without a full stop because the skip
// text follows " Skip when " in a prompt; the instruction is made of whole sentences. Priorities
// are all different, so a tie between two rules always has a winner.
std::vector<WritingCraftRule> buildCatalog() {
    std::vector<WritingCraftRule> rules;
    // Matches the number of rules below and only avoids reallocation; a further rule would still
    // be stored correctly.
    rules.reserve(12);

    // Has the highest priority, 100, and so wins every tie. It is about abandoned speech, such as
    // a false start, whereas WCE-008 deals with a complete idea stated twice.
    rules.push_back({
        "WCE-001",
        "Remove spoken residue without deleting thought",
        "Repair the transcription channel while preserving intent and register.",
        Grade::b,
        Autonomy::automatic,
        true,
        false,
        highAndUltra(),
        allPlaybooks(),
        "the passage contains fillers, false starts, duplicated fragments, or a restatement that clearly "
        "replaces an abandoned start",
        "a repeated phrase creates emphasis, rhythm, character voice, or marks a meaningful qualification",
        "Remove only transcription residue. Keep meaningful hedges, deliberate fragments, dialect, "
        "emphasis, and self-correction that changes the claim.",
        "a flattened voice or a stronger claim than the speaker made",
        {"CP-NFIC-08", "CP-AIW-09"},
        100,
    });
    // Triggers on text that is already good, and its skip text gives way when another selected
    // rule has a concrete problem to fix. It and WCE-001 are the only automatic rules; at 98 it
    // loses a tie to that one alone.
    rules.push_back({
        "WCE-002",
        "Stop when the text is already doing its job",
        "Protect the user's voice from compulsory rewriting.",
        Grade::b,
        Autonomy::automatic,
        true,
        false,
        highAndUltra(),
        allPlaybooks(),
        "the passage is already clear, appropriate for its audience, and consistent with the active profile",
        "there is a specific, explainable problem that another selected rule can fix",
        "Prefer an unchanged result to a merely different result. Never rewrite solely to prove that "
        "editing occurred.",
        "none; this is the convergence check that prevents over-editing",
        {"CP-AIW-11", "CP-REV-11", "CP-RHET-12"},
        98,
    });
    // The only rule graded a. Length by itself is no trigger: a long sentence that reads easily
    // falls under the skip text, and the instruction repeats that limit.
    rules.push_back({
        "WCE-003",
        "Reduce dependency distance, not sentence length",
        "Make complex sentences easier to process without producing choppy prose.",
        Grade::a,
        Autonomy::profileAuthorized,
        true,
        false,
        highAndUltra(),
        allPlaybooksExcept({P::sceneAndTension, P::dialogueAndCharacter}),
        "words that depend on each other are separated by long interruptions or nested clauses",
        "the long sentence remains easy to follow or its suspension is an intentional rhythmic effect",
        "Move dependent words closer, unnest the interruption, or sequence the clauses. Do not shorten a "
        "sentence merely because it is long.",
        "a row of short, monotonous sentences",
        {"CP-COG-02", "CP-COG-03"},
        86,
    });
    // Not marked as meaning-preserving: moving a point can change emphasis, which is also a reason
    // to skip. The instruction may only promote a point or request the passage already contains.
    rules.push_back({
        "WCE-004",
        "Make the point findable",
        "Let the reader locate the controlling idea without enforcing one universal sentence position.",
        Grade::b,
        Autonomy::profileAuthorized,
        false,
        false,
        highAndUltra(),
        expositoryPlaybooks(),
        "the point or request already exists but is buried behind setup, throat-clearing, or secondary "
        "detail",
        "the delayed reveal is intentional, the passage is narrative, or moving the point would change "
        "emphasis",
        "Promote the existing controlling idea or ask into a load-bearing position. Do not compose a point, "
        "owner, deadline, or request that was not supplied.",
        "every paragraph sounding like a memo and losing useful buildup",
        {"CP-NFIC-01", "CP-NFIC-09", "CP-PERS-04"},
        82,
    });
    // Needs an actor named in the passage itself. "The budget was cut" stays passive unless the
    // text says elsewhere who cut it, which is how the rule can be marked as meaning-preserving
    // and free of invention.
    rules.push_back({
        "WCE-005",
        "Restore the actor only when the actor is known",
        "Clarify responsibility without guessing who acted.",
        Grade::c,
        Autonomy::profileAuthorized,
        true,
        false,
        highAndUltra(),
        expositoryPlaybooks(),
        "the sentence hides an actor that is explicitly named elsewhere in the supplied passage",
        "the actor is unknown, intentionally omitted, irrelevant, or the passive construction accurately "
        "foregrounds the result",
        "Use the supplied actor and a direct verb. If the actor is missing, preserve the sentence rather "
        "than inferring one.",
        "invented responsibility or repetitive subject-first prose",
        {"CP-NFIC-05", "CP-REV-12"},
        78,
    });
    // Turns "carry out an inspection of the pump" into "inspect the pump". Being marked as
    // meaning-preserving rests on the instruction to keep every qualification, actor and object.
    rules.push_back({
        "WCE-006",
        "Unhide the verb",
        "Replace bureaucratic scaffolding with direct action while preserving the claim.",
        Grade::c,
        Autonomy::profileAuthorized,
        true,
        false,
        highAndUltra(),
        expositoryPlaybooks(),
        "an existing action is buried in a nominalization, noun stack, or wordy prepositional phrase",
        "the noun is the established technical term or the nominal form is necessary for precision and "
        "cohesion",
        "Express the same supplied action with a precise verb and keep every qualification, actor, and "
        "object intact.",
        "casual wording that loses technical precision",
        {"CP-NFIC-06", "CP-PERS-07"},
        76,
    });
    // Draws three playbooks from the expository set and two from the narrative one, so neither
    // helper fits and the list is written out. At 90 it wins ties against the sentence-level rules
    // WCE-003, WCE-005 and WCE-006, in keeping with its aim of settling structure first.
    rules.push_back({
        "WCE-007",
        "Revise the argument before polishing sentences",
        "Improve the shape of a substantial piece instead of decorating a weak structure.",
        Grade::b,
        Autonomy::profileAuthorized,
        false,
        false,
        highAndUltra(),
        {P::academicArgument, P::researchPaperRevision, P::structuralRevision, P::creativeNonfiction,
         P::literaryNarrative},
        "the supplied passage has multiple paragraphs or clearly contains a claim, development, and "
        "conclusion",
        "the input is a short message, a fragment, or the user requested only a line edit",
        "First preserve and clarify the existing controlling idea, sequence, and necessary support; only "
        "then refine diction and rhythm.",
        "reorganizing a passage whose structure was already intentional",
        {"CP-REV-01", "CP-REV-02", "CP-REV-03"},
        90,
    });
    // Merging must not lose facts: of "the bridge is closed" and "the bridge is closed until May",
    // the result has to keep "until May". Open to every playbook, so the skip text alone protects
    // deliberate recurrence in narrative.
    rules.push_back({
        "WCE-008",
        "Cut conceptual repetition, not purposeful recurrence",
        "Remove restated ideas while preserving emphasis and progression.",
        Grade::b,
        Autonomy::profileAuthorized,
        false,
        false,
        highAndUltra(),
        allPlaybooks(),
        "two nearby passages make the same claim without adding evidence, qualification, escalation, "
        "rhythm, or a new consequence",
        "the recurrence is rhetorical, emotional, structural, mnemonic, or develops the idea",
        "Keep the strongest complete expression and preserve any unique fact or qualification from the "
        "other occurrence.",
        "thin prose stripped of emphasis, cadence, and cumulative force",
        {"CP-REV-08", "CP-NFIC-08"},
        74,
    });
    // Marked as meaning-preserving because it only corrects an accidental slip out of a viewpoint
    // the passage has already established; a deliberate shift is a reason to skip.
    rules.push_back({
        "WCE-009",
        "Hold one governing consciousness",
        "Keep point of view coherent inside a narrative passage.",
        Grade::c,
        Autonomy::profileAuthorized,
        true,
        false,
        highAndUltra(),
        narrativePlaybooks(),
        "the supplied passage establishes a viewpoint character or narrator and an accidental phrase "
        "escapes that perspective",
        "the shift is intentional, omniscient, retrospective, quoted, or established by the project context",
        "Render only information the established consciousness could know or perceive. Preserve intentional "
        "point-of-view shifts and never invent perception.",
        "flattening deliberate narrative distance or omniscience",
        {"CP-FIC-03", "CP-FIC-04"},
        84,
    });
    // The exclusions remove just two narrative playbooks, so conciseEmail and the other expository
    // ones remain eligible. There the apply and skip texts must keep the rule away from passages
    // without a turn. requiresInvention stays false because a missing turn is left as a gap.
    rules.push_back({
        "WCE-010",
        "Shape the existing turn of the scene",
        "Make a scene's change and consequence easier to feel without manufacturing plot.",
        Grade::c,
        Autonomy::profileAuthorized,
        false,
        false,
        ultraOnly(),
        allPlaybooksExcept({P::dialogueAndCharacter, P::descriptionAndImagery}),
        "the supplied material already contains a pressure, choice, discovery, reversal, or changed "
        "relationship",
        "no turn exists in the supplied material or the passage is intentionally summary rather than scene",
        "Organize existing details around the supplied turn and its consequence. If the turn is missing, do "
        "not create an event; leave the gap for the writer.",
        "forcing every quiet passage into melodrama",
        {"CP-FIC-01", "CP-FIC-02", "CP-REV-12"},
        80,
    });
    // Unlike WCE-010 it admits descriptionAndImagery. It works by selecting among details already
    // supplied, which may drop some of them, and it is not marked as meaning-preserving.
    rules.push_back({
        "WCE-011",
        "Build atmosphere from a few supported details",
        "Create coherence and force through selection rather than decorative accumulation.",
        Grade::c,
        Autonomy::profileAuthorized,
        false,
        false,
        ultraOnly(),
        allPlaybooksExcept({P::dialogueAndCharacter}),
        "the source already supplies multiple concrete details and some clearly support the same emotional "
        "or perceptual quality",
        "the detail would need to be invented, abstraction is the correct level, or specificity would "
        "distort what is typical",
        "Select and arrange only supplied details that reinforce one effect. Never add a sensory fact, "
        "gesture, setting element, or image.",
        "purple prose, obvious symbolism, or a scene stripped to one emotional note",
        {"CP-FIC-10", "CP-COG-12", "CP-PERS-12"},
        72,
    });
    // Has the lowest priority, 68, and so loses every tie. It cites CP-RHET-12 as WCE-002 does:
    // research identifiers may recur across rules and cannot serve as keys.
    rules.push_back({
        "WCE-012",
        "Vary construction without performing style",
        "Create controlled cadence while keeping attention on the subject.",
        Grade::c,
        Autonomy::profileAuthorized,
        true,
        false,
        highAndUltra(),
        allPlaybooks(),
        "several adjacent sentences repeat the same length, opening, clause pattern, or cadence without "
        "purpose",
        "parallel repetition is deliberate, memorable, emphatic, comic, or appropriate to the active voice",
        "Vary the arrangement and cadence of existing material. Let strong constructions remain occasional; "
        "do not make every sentence conspicuous.",
        "self-conscious prose in which every sentence competes for attention",
        {"CP-RHET-10", "CP-RHET-12", "CP-FIC-13"},
        68,
    });
    return rules;
}

} // namespace

const std::vector<WritingCraftRule>& WritingCraftRule::promptCatalog() {
    // C++ lets one thread run this initialization while others calling at the same time wait for
    // it. The vector is const and never grows, so references to single rules stay valid as long as
    // the catalog does.
    static const std::vector<WritingCraftRule> catalog = buildCatalog();
    return catalog;
}

} // namespace tolvane
