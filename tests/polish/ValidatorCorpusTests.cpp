// A regression corpus of dictated sources and edited texts as providers and voice edits produce
// them, each with the verdict worked out by hand from the validator's rules; a comment names the
// rule that decides a pair where that is not plain from its category.
#include "polish/OutputValidator.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "base/Enum.h"

namespace tolvane {
namespace {

using Mode = std::variant<CleanupLevel, VoiceEditIntent>;

// One row of the corpus. The type held in mode picks the validator entry point, and the presence
// of category decides the expected verdict. Rows are built through accepted() and rejected()
// below, which keep the last three fields consistent with each other.
struct CorpusPair {
    Mode mode;
    std::string source;
    std::string output;
    // One category per row, so a pair that breaks several rules also pins which of them is
    // reported. An output of three spaces for a full sentence is far too short as well, yet its
    // row expects empty and not length.
    std::optional<RejectCategory> category; // none: accepted
    std::string reason;                     // "" when accepted
    // The validator's diagnostic text, compared exactly. Rows without one expect the outcome to
    // carry none, as the wording and quote rows do, so leaving it out of a new row is itself an
    // expectation.
    std::optional<std::string> detail;
};

// Reasons, as the validator words them.
const std::string emptyOutput = "empty output";
// Four kinds of leak share this sentence: a stock phrase ("As an AI"), a markup tag (<context>), a
// mention of the cleanup instructions, and a phrase that occurs more often in the output than in
// the source.
const std::string leaked = "instruction text appeared in the result";
// Kept apart from the length rule: the one row that uses it would fail any sensible ratio too,
// with 51,000 characters of output for a source of 16, but it must be reported as oversize.
const std::string oversized = "output exceeded the safety limit";
// Filed under the length category, whereas an empty output has a category of its own. The row
// behind it has an empty source and a harmless reply, so the reply's content plays no part in the
// verdict.
const std::string emptySource = "source transcript was empty";
// Covers both directions. At none, 46 characters cut to 14 is too short; at high, the 7 characters
// of "ship it" grown to 51 is too long. The voice edits have limits as well: shorten may not grow
// the text this much, and expand may not shrink it this much.
const std::string lengthChanged = "length changed too much";
// The detail lists what was lost with a minus and then what was gained with a plus. Changing 6
// people to 8 while 7 pm stays gives "numeric -6 +8", so numbers present on both sides are left
// out.
const std::string numberChanged = "a quantity, date, time, or number changed";
// For pairs whose numbers agree but whose neighbouring words do not. "3 invoices" turned into "3
// reminders" keeps the 3, so the plain number check passes, and the changed pairing is reported as
// "-3|invoices +3|reminders".
const std::string numberMoved = "a quantity was attached to different subject matter";
// Used with two categories: literal for links, addresses and identifiers, and properName for
// people. Names are counted, not just looked up: "Omar" said twice and written once, with "his" in
// place of the second, is a change.
const std::string literalChanged = "a name, link, email address, path, or code identifier changed";
// The counterpart for things the speaker did not say, again under two categories: a path such as
// /var/log/app is literal, and an organization such as Globex is properName.
const std::string literalAdded = "a name, link, email address, path, or code identifier was added";
// Translations get their own wording, since ordinary words are bound to change while an identifier
// must survive letter for letter: "user_id" written as "userid" is rejected.
const std::string translatedLiteralChanged = "a link, email address, path, or code identifier changed";
// In a translation a missing name is reported under the literal category, not properName. The
// French text that keeps Omar but loses Priya is the example.
const std::string translatedNameLost = "a name changed or was removed";
// Here both texts hold the same names, but a name's anchor word differs. "Maria will call Tom
// about" gives maria|call and tom|about; swapping the two names gives tom|call and maria|about, so
// all four pairs appear in the detail. At the end of a sentence the anchor is the word before, as
// in dana|backend.
const std::string nameMoved = "a person or organization was attached to a different action";
// Raised when the words inside the marks are edited ("are not" to "aren't"), when the marks are
// removed around unchanged words, and when the quotation is paraphrased away. Even a rephrase edit
// has to keep quotations.
const std::string quoteChanged = "quoted text changed";
// A comparison of how many negations each side has, shown as "negation 1→0". It goes by the words
// and not the sense, so a German version that says "nur im Team" for "do not share outside the
// team" still counts as having lost one.
const std::string negationChanged = "a negation changed";
// Applies when the counts agree but the words under the negation differ. "Do not deploy the
// hotfix" and "not on the weekend" hold one negation each, with the scopes deploy|hotfix and
// weekend. With two negations, swapping "draft" and "deck" between them is caught in the same way.
const std::string negationMoved = "a negation moved to a different action or subject";
// Different hedges share one family count: dropping "i think" and turning "might not" into "won't"
// both give "hedge:family 1→0". In the second pair the negation survives, so the hedge check alone
// has to catch it.
const std::string uncertaintyDropped =
    "the speaker's uncertainty was dropped, turning a guess into a statement";
// The same family count in the other direction: "probably" added to a plain statement gives
// "hedge:family 0→1".
const std::string hedgeAdded = "the output hedges a claim the speaker made plainly";
// Each qualifier word is counted by itself, so "must" softened to "should" is a lost "must", shown
// as "modality:must 1→0". At high the count has to match exactly: merging two "must" clauses into
// one is rejected as 2→1, though the same pair is accepted at ultra.
const std::string qualifierChanged = "a meaning-critical qualifier, requirement, or commitment changed";
// Reached when the counts agree, as when "should update" and "must fix" trade places. The detail
// names the verb that "must" governs on each side, here "fix" and then "update".
const std::string qualifierMoved = "a meaning-critical qualifier moved to a different action";
// Filed under modality, like the hedges. One opening word is enough: "Unfortunately" in front of
// an otherwise unchanged sentence gets the text rejected.
const std::string stanceAdded = "an unsupported evaluative stance was added";
// Losing the source of a claim turns a report into a fact. The detail uses the base form, so "lena
// said" is counted as "attribution:say". The rule binds tone edits as well as cleanup.
const std::string attributionChanged = "attribution or evidential framing changed";
// Relations are counted by kind. Replacing "because" with "and" gives "relationship:causal 1→0".
// "Only if" is not counted as a plain conditional, so weakening it to "if" shows up as an added
// one, "relationship:conditional 0→1".
const std::string relationshipChanged = "a causal, conditional, contrast, or temporal relationship changed";
// For a connective that survives while its two sides trade places. "Crashed after the update went
// out" and "the update went out after the servers crashed" both hold one "after", so a count alone
// could not tell them apart.
const std::string relationshipReversed = "the subjects on either side of a relationship were reversed";
// Measures how much of the source is still there. The limit depends on the level: the "3 p.m." to
// "3pm" edit, with 4 of 6 terms kept, is accepted at medium and rejected at light.
const std::string wordingReplaced = "too much of the original wording was replaced for this polish level";
// Measures the opposite side, how much of the output is new. The demo sentence keeps words such as
// "demo", "client" and "dashboard", but the additions about analytics and export options outweigh
// them.
const std::string wordingIntroduced = "too much new wording was introduced for this polish level";

// Builds the oversize output, so that the corpus need not hold a huge literal. The piece ends in a
// space, which keeps the copies apart as separate sentences. A count of zero or less gives an
// empty string.
std::string repeated(const std::string& piece, int times) {
    std::string result;
    for (int i = 0; i < times; ++i)
        result += piece;
    return result;
}

// Fixes the last three fields, so an accepted row cannot carry a stray reason or detail. Source
// and output have the same type, and the compiler will not notice if they are swapped.
CorpusPair accepted(Mode mode, std::string source, std::string output) {
    return CorpusPair{mode, std::move(source), std::move(output), std::nullopt, "", std::nullopt};
}

// The category is a required argument here, so a rejected row cannot lack one and be read as
// accepted. The detail defaults to none, which means that none is expected.
CorpusPair rejected(Mode mode, std::string source, std::string output, RejectCategory category,
                    std::string reason, std::optional<std::string> detail = std::nullopt) {
    return CorpusPair{mode,     std::move(source), std::move(output),
                      category, std::move(reason), std::move(detail)};
}

// The table is built on the first call and shared afterwards, so both tests see the same rows in
// the same order. Level and intent names are used unqualified in the rows, which compiles only
// while the two enums have no enumerator name in common.
const std::vector<CorpusPair>& corpus() {
    using enum CleanupLevel;
    using enum VoiceEditIntent;
    using Category = RejectCategory;
    // Several edits appear twice with different modes or small changes, to pin where a rule begins
    // to bite. The "must finish the audit" pair passes at ultra and fails at high; the
    // restructured release steps pass with dashes and fail with "1." to "3.". When changing a
    // limit, look at both halves of such a pair. Failure messages give a row's position counted
    // from zero, so inserting a row shifts the numbers after it.
    static const std::vector<CorpusPair> pairs{
        // --- Accepted at level none: punctuation and capitals only ---------------------------
        accepted(none, "can you send me the slides from yesterday's meeting",
                 "Can you send me the slides from yesterday's meeting?"),
        // "Hi" is no common sentence opener, so it is a name candidate, but it occurs once on
        // either side; "if" stays one conditional with the same words on its sides.
        accepted(none, "hi marcus just checking if you got my email about the budget",
                 "Hi Marcus, just checking if you got my email about the budget."),
        // "can't" and "cannot" fold to one negation governing the same words.
        accepted(none, "we can't ship until legal signs off", "We cannot ship until legal signs off."),
        accepted(none, "i'll be there around noon", "I'll be there around noon."),
        accepted(none, "thanks again for your help with the move",
                 "Thanks again for your help with the move."),

        // --- Accepted at level light: fillers out ------------------------------------------
        accepted(light, "um so i talked to the landlord and uh he said the heating will be fixed by friday",
                 "I talked to the landlord, and he said the heating will be fixed by Friday."),
        // "12 percent" and "12%" are one quantity; dropping the word "percent" keeps 8 of 9 terms.
        accepted(
            light,
            "uh the quarterly numbers are looking good revenue is up 12 percent compared to last quarter",
            "The quarterly numbers are looking good. Revenue is up 12% compared to last quarter."),
        // Leakage is a whole phrase: "has an aide" holds no "as an ai".
        accepted(light, "my sister has an aide who helps her in the mornings",
                 "My sister has an aide who helps her in the mornings."),
        // "not sure" is an uncertainty, not a negation, on both sides.
        accepted(light, "honestly i'm not sure the printer is fixed", "I'm not sure the printer is fixed."),
        accepted(light, "i don't think we need the extra license",
                 "I don't think we need the extra license."),

        // --- Accepted at level medium ----------------------------------------------------------
        accepted(medium, "so basically the client wants the logo bigger and they want it in blue not green",
                 "The client wants the logo bigger, and they want it in blue, not green."),
        accepted(medium, "so the thing is we kind of ran out of budget for the contractors this month",
                 "We ran out of budget for the contractors this month."),
        // Names are compared by word counts, so capitalising one the recogniser wrote in lower
        // case changes nothing.
        accepted(medium, "ask lena whether the venue has parking", "Ask Lena whether the venue has parking."),
        accepted(high, "ask lena about it", "Ask Lena about it."),
        // "3 p.m." and "3pm" are one time; at medium 4 of 6 terms kept is enough.
        accepted(medium, "let's meet at 3 p.m. on the fifth floor", "Let's meet at 3pm on the fifth floor."),

        // --- Accepted at level high ------------------------------------------------------------
        accepted(high,
                 "hey team quick update the migration finished last night and all the tests passed we can "
                 "start the rollout on monday",
                 "Hey team, quick update: the migration finished last night and all the tests passed. We can "
                 "start the rollout on Monday."),
        accepted(high, "we sold twelve units last week and fifteen this week",
                 "We sold 12 units last week and 15 this week."),
        accepted(high, "okay so for the offsite we need a room for twenty people a projector and some snacks",
                 "For the offsite, we need a room for 20 people, a projector, and some snacks."),
        accepted(high, "the bug is in parseConfig in config.ts", "The bug is in parseConfig in config.ts."),
        // The fronted "because" clause has no comma, so it yields no binding to compare.
        accepted(high, "because the client is traveling we moved the call to thursday",
                 "We moved the call to Thursday because the client is traveling."),
        // The first letter of a quotation may change case; the rest may not.
        accepted(high, "he told me “ship it on friday” and then hung up",
                 "He told me, \"Ship it on friday,\" and then hung up."),
        // A speaker talking about a system prompt keeps saying it.
        accepted(high, "the bot kept repeating its system prompt so we turned it off",
                 "The bot kept repeating its system prompt, so we turned it off."),
        // A source under five characters is never held to a length ratio.
        accepted(high, "okay", "Okay, sounds good to me!"),

        // --- Accepted at level ultra -----------------------------------------------------------
        // The framing "what I'm trying to say" is no attribution; "probably" stays a hedge.
        accepted(ultra,
                 "ok so um what i'm trying to say is we should probably push the launch to next week because "
                 "the vendor hasn't delivered the certificates yet",
                 "We should probably push the launch to next week because the vendor hasn't delivered the "
                 "certificates yet."),
        accepted(
            ultra,
            "um so basically the client wants us to redo the whole landing page because they think it "
            "looks dated and they want it done before the end of the quarter",
            "The client wants us to redo the landing page because they think it looks dated. They want it "
            "done before the end of the quarter."),
        // In presence-only mode "unsure" is doubt as much as "not sure" is.
        accepted(ultra, "um i'm not sure the printer is fixed yet",
                 "I'm unsure whether the printer is fixed yet."),
        // Presence only: one "must" left of two is still a requirement.
        accepted(ultra, "so we must finish the audit and we must file the report by the 30th",
                 "We must finish the audit and file the report by the 30th."),

        // --- Accepted voice edits ------------------------------------------------------------
        // Tone does not check hedges: the polite "could" is allowed.
        accepted(tone, "send me the report by friday or we'll miss the deadline",
                 "Could you please send me the report by Friday? Otherwise we'll miss the deadline."),
        accepted(shorten,
                 "hi everyone i wanted to give a quick update on the hiring plan we have interviewed eight "
                 "candidates so far and we expect to make two offers by the end of the month",
                 "Quick update: we've interviewed 8 candidates and expect to make 2 offers by month's end."),
        accepted(expand, "remind the team about the offsite on the 14th",
                 "A quick reminder for the whole team: please save the date for our offsite on the 14th."),
        accepted(
            restructure,
            "first update the dependencies then run the full test suite and if everything passes tag the "
            "release",
            "- Update the dependencies.\n- Run the full test suite.\n- If everything passes, tag the "
            "release."),
        accepted(rephrase, "the meeting ran long so i couldn't finish the slides",
                 "Because the meeting ran long, I couldn't finish the slides."),
        // "gonna" is "going to", the same commitment as "will".
        accepted(refine, "i believe the new pricing is gonna help us close more deals this quarter",
                 "I believe the new pricing will help us close more deals this quarter."),
        accepted(translate, "Meet Lena at the station at 9 tomorrow",
                 "Retrouve Lena à la gare demain à 9 heures"),
        accepted(translate, "the system prompt is too long", "le system prompt est trop long"),

        // --- empty ---------------------------------------------------------------------------
        rejected(high, "send the invoice to accounting today", "   ", Category::empty, emptyOutput),
        rejected(shorten, "thanks for the quick turnaround on this", "\n", Category::empty, emptyOutput),

        // --- leakage -------------------------------------------------------------------------
        rejected(high, "thanks for checking the draft i'll send the final version tonight",
                 "As an AI, I cleaned this up: Thanks for checking the draft. I'll send the final version "
                 "tonight.",
                 Category::leakage, leaked),
        rejected(ultra, "remind me to call the dentist tomorrow morning",
                 "<context>Remind me to call the dentist tomorrow morning.</context>", Category::leakage,
                 leaked),
        rejected(tone, "tell them we need the contract back by thursday",
                 "Per the cleanup instructions, please let them know we need the contract back by Thursday.",
                 Category::leakage, leaked),
        // Said once, echoed twice: the second is the provider's.
        rejected(medium, "please fix the system prompt", "System prompt: please fix the system prompt.",
                 Category::leakage, leaked),

        // --- oversize ------------------------------------------------------------------------
        rejected(ultra, "write it all out", repeated("The quarterly report is attached. ", 1500),
                 Category::oversize, oversized),

        // --- length --------------------------------------------------------------------------
        rejected(high, "", "Sure, here you go.", Category::length, emptySource),
        rejected(none, "okay so the meeting got moved to the afternoon", "Meeting moved.", Category::length,
                 lengthChanged),
        rejected(high, "ship it", "Please ship it as soon as you possibly can, thanks!", Category::length,
                 lengthChanged),
        rejected(shorten, "can you push the deploy to tonight",
                 "Could you please push the deploy to tonight, after the standup has wrapped up?",
                 Category::length, lengthChanged),
        rejected(expand, "the new onboarding flow cut signup time in half for most users",
                 "Onboarding is faster.", Category::length, lengthChanged),

        // --- numeric -------------------------------------------------------------------------
        // Each number word is read on its own: "three hundred" is 3 and the word "hundred".
        rejected(high, "we need to order three hundred chairs for the event",
                 "We need to order 300 chairs for the event.", Category::numeric, numberChanged,
                 "numeric -3 -word:hundred +300"),
        rejected(light, "please book a table for 6 people at 7 pm",
                 "Please book a table for 8 people at 7 pm.", Category::numeric, numberChanged,
                 "numeric -6 +8"),
        // "one" before a content word is a number.
        rejected(light, "we have one meeting left today", "We have a meeting left today.", Category::numeric,
                 numberChanged, "numeric -1"),
        rejected(high, "send the 3 invoices to the client", "Send the 3 reminders to the client.",
                 Category::numeric, numberMoved, "numeric-binding -3|invoices +3|reminders"),
        // Two quantities, so even ultra compares what they are bound to; across the new sentence
        // break both bind to "half".
        rejected(
            ultra,
            "so yeah i was thinking we could maybe move the standup to ten thirty because half the team is "
            "in another time zone and they keep missing it",
            "Could we move the standup to 10:30? Half the team is in another time zone and keeps missing "
            "it.",
            Category::numeric, numberMoved, "numeric-binding -10|standup -30|standup +10|half +30|half"),
        // A numbered list adds numbers the speaker never said.
        rejected(
            restructure,
            "first update the dependencies then run the full test suite and if everything passes tag the "
            "release",
            "1. Update the dependencies.\n2. Run the full test suite.\n3. If everything passes, tag the "
            "release.",
            Category::numeric, numberChanged, "numeric +1 +2 +3"),
        // A translation is held to its numbers too, without a detail.
        rejected(translate, "I can't make the 3 pm call, sorry",
                 "Ich kann den Anruf um 15 Uhr nicht wahrnehmen", Category::numeric, numberChanged),

        // --- literal -------------------------------------------------------------------------
        rejected(high, "the docs are at https://example.com/setup", "The docs are at example.com/setup.",
                 Category::literal, literalChanged),
        rejected(medium, "rename the column to created_at before the migration",
                 "Rename the column to created at before the migration.", Category::literal, literalChanged),
        rejected(light, "the logs are in the usual folder", "The logs are in /var/log/app.",
                 Category::literal, literalAdded),
        rejected(high, "send it to j.smith@example.org", "Send it to j.smith@example.com.", Category::literal,
                 literalChanged),
        rejected(translate, "check the user_id field", "vérifie le champ userid", Category::literal,
                 translatedLiteralChanged),
        rejected(translate, "Tell Omar and Priya the demo moved to Friday",
                 "Dites à Omar que la démo est déplacée à vendredi", Category::literal, translatedNameLost),

        // --- properName ----------------------------------------------------------------------
        rejected(high, "Priya and Marcus will review the draft tomorrow",
                 "Priya will review the draft tomorrow.", Category::properName, literalChanged),
        rejected(light, "i already sent the report to the finance team",
                 "I already sent the report to the Finance team at Globex.", Category::properName,
                 literalAdded),
        rejected(high, "tell Omar that Omar's badge is at the front desk",
                 "Tell Omar his badge is at the front desk.", Category::properName, literalChanged),

        // --- nameBinding ---------------------------------------------------------------------
        rejected(high, "Maria will call Tom about the contract", "Tom will call Maria about the contract.",
                 Category::nameBinding, nameMoved,
                 "name-anchor -maria|call -tom|about +maria|about +tom|call"),
        rejected(medium, "ask Lena to review the budget and Omar to send the invoices",
                 "Ask Lena to send the invoices and Omar to review the budget.", Category::nameBinding,
                 nameMoved, "name-anchor -lena|review -omar|send +lena|send +omar|review"),
        // A table-like restructure cuts each name off from its verb.
        rejected(restructure, "Dana owns the backend Luis owns the frontend and Kim handles QA",
                 "Backend: Dana. Frontend: Luis. QA: Kim.", Category::nameBinding, nameMoved,
                 "name-anchor -dana|owns -kim|handles -luis|owns +dana|backend +kim|qa +luis|frontend"),

        // --- quote ---------------------------------------------------------------------------
        rejected(high, "she literally said \"we are not shipping this week\"",
                 "She said, \"We aren't shipping this week.\"", Category::quote, quoteChanged),
        rejected(light, "the error just says \"permission denied\" when i log in",
                 "The error just says permission denied when I log in.", Category::quote, quoteChanged),
        // Only the first letter of a quotation may change case.
        rejected(high, "he told me “ship it friday” and hung up",
                 "He told me, \"ship it Friday\" and hung up.", Category::quote, quoteChanged),
        rejected(rephrase, "she wrote \"thanks for nothing\" in the channel",
                 "She posted a sarcastic thank-you in the channel.", Category::quote, quoteChanged),

        // --- modality ------------------------------------------------------------------------
        rejected(light, "please don't merge the branch until the review is done",
                 "Please merge the branch until the review is done.", Category::modality, negationChanged,
                 "negation 1\u21920"),
        rejected(high, "do not deploy the hotfix on friday",
                 "Deploy the hotfix on friday, not on the weekend.", Category::modality, negationMoved,
                 "negation-scope [\"deploy|hotfix\"]\u2192[\"weekend\"]"),
        rejected(high, "don't send the draft to legal and don't share the deck",
                 "Don't send the deck to legal and don't share the draft.", Category::modality, negationMoved,
                 "negation-scope [\"send|draft\", \"share|deck\"]\u2192[\"send|deck\", \"share|draft\"]"),
        // "we're" has no expansion, so the "not" is simply gone.
        rejected(shorten, "we are not renewing the contract with the current vendor this year",
                 "We're renewing the vendor contract.", Category::modality, negationChanged,
                 "negation 1\u21920"),
        rejected(translate, "please do not share this link outside the team",
                 "Bitte teile diesen Link nur im Team", Category::modality, negationChanged),
        rejected(medium, "i think the bug is in the payment service", "The bug is in the payment service.",
                 Category::modality, uncertaintyDropped, "hedge:family 1\u21920"),
        rejected(high, "the new build fixes the login crash", "The new build probably fixes the login crash.",
                 Category::modality, hedgeAdded, "hedge:family 0\u21921"),
        rejected(refine, "the fix might not cover every edge case", "The fix won't cover every edge case.",
                 Category::modality, uncertaintyDropped, "hedge:family 1\u21920"),
        rejected(high, "everyone must sign the form before friday",
                 "Everyone should sign the form before Friday.", Category::modality, qualifierChanged,
                 "modality:must 1\u21920"),
        rejected(high, "so we must finish the audit and we must file the report by the 30th",
                 "We must finish the audit and file the report by the 30th.", Category::modality,
                 qualifierChanged, "modality:must 2\u21921"),
        rejected(high, "we should update the docs and we must fix the tests",
                 "We must update the docs and we should fix the tests.", Category::modality, qualifierMoved,
                 "modality-binding [\"fix\"]\u2192[\"update\"]"),
        rejected(high, "the package arrived damaged", "Unfortunately, the package arrived damaged.",
                 Category::modality, stanceAdded),

        // --- attribution ---------------------------------------------------------------------
        rejected(high, "according to the vendor the parts ship next week", "The parts ship next week.",
                 Category::attribution, attributionChanged, "attribution:according to 1\u21920"),
        rejected(tone, "lena said the numbers look off", "The numbers look off.", Category::attribution,
                 attributionChanged, "attribution:say 1\u21920"),

        // --- relationship --------------------------------------------------------------------
        rejected(high, "we postponed the launch because the api keys expired",
                 "We postponed the launch and the API keys expired.", Category::relationship,
                 relationshipChanged, "relationship:causal 1\u21920"),
        rejected(medium, "we can merge only if the tests pass", "We can merge if the tests pass.",
                 Category::relationship, relationshipChanged, "relationship:conditional 0\u21921"),
        rejected(high, "the servers crashed after the update went out",
                 "The update went out after the servers crashed.", Category::relationship,
                 relationshipReversed),
        rejected(
            expand, "the rollout was paused because error rates spiked",
            "The rollout was paused, and during that time error rates spiked significantly across several "
            "regions.",
            Category::relationship, relationshipChanged, "relationship:causal 1\u21920"),

        // --- wording -------------------------------------------------------------------------
        // "p.m." gives the terms "p" and "m", "3pm" the term "3pm": 4 of 6 kept is too few at light.
        rejected(light, "let's meet at 3 p.m. on the fifth floor", "Let's meet at 3pm on the fifth floor.",
                 Category::wording, wordingReplaced),
        rejected(none, "can you grab some milk on the way home",
                 "Could you pick up groceries on your way back?", Category::wording, wordingReplaced),
        rejected(high, "the demo went well and the client liked the new dashboard",
                 "The demo went smoothly, and the client was genuinely impressed by the redesigned analytics "
                 "dashboard and its export options.",
                 Category::wording, wordingIntroduced),
    };
    return pairs;
}

// Gives levels and intents one common text form, used for failure messages and for the coverage
// check.
std::string modeName(const Mode& mode) {
    // The generic lambda is compiled once for each type the variant can hold, so a new kind of
    // mode needs a rawString that accepts it and returns the same type.
    return std::visit([](auto value) { return rawString(value); }, mode);
}

// Sends a row to the validator entry point that matches its mode; both take the source first and
// the edited text second.
ValidationOutcome validated(const CorpusPair& pair) {
    // get_if yields null when the mode holds an intent, which leads to the call below. With two
    // alternatives the std::get there cannot throw; a third would need a branch of its own.
    if (const auto* level = std::get_if<CleanupLevel>(&pair.mode))
        return OutputValidator::validateCleanup(pair.source, pair.output, *level);
    return OutputValidator::validateVoiceEdit(pair.source, pair.output, std::get<VoiceEditIntent>(pair.mode));
}

// Renders an outcome for the failure message, where the expected and the actual one are printed
// under each other in the same form.
std::string described(const ValidationOutcome& outcome) {
    if (outcome.accepted)
        return "accepted";
    // Each optional field has a placeholder, so a rejection with parts missing can still be
    // printed without reading an empty optional, and "(none)" makes a missing detail visible.
    return "rejected " + (outcome.category ? rawString(*outcome.category) : std::string("?")) + " \"" +
           outcome.reason.value_or("") + "\" detail " + outcome.detail.value_or("(none)");
}

// Walks the whole corpus in a single test. Failures are recorded without stopping the loop, so one
// run shows every row that a rule change has affected.
TEST(ValidatorCorpus, EveryPairGetsItsHandWorkedVerdict) {
    const std::vector<CorpusPair>& pairs = corpus();
    for (std::size_t index = 0; index < pairs.size(); ++index) {
        const CorpusPair& pair = pairs[index];
        // For an accepted row the reason and detail are not consulted; accept() alone defines what
        // is expected.
        const ValidationOutcome expected =
            pair.category ? ValidationOutcome::reject(*pair.category, pair.reason, pair.detail)
                          : ValidationOutcome::accept();
        const ValidationOutcome outcome = validated(pair);
        // Compares complete outcomes and not just the accepted flag, so a pair rejected for the
        // wrong reason fails too. The printed output is cut to 200 characters because the oversize
        // row would otherwise flood the log.
        if (outcome != expected)
            ADD_FAILURE() << "pair " << index << " (" << modeName(pair.mode) << "): \"" << pair.source
                          << "\" -> \"" << pair.output.substr(0, 200) << "\"\n  expected "
                          << described(expected) << "\n  got      " << described(outcome);
    }
}

// Guards the corpus itself and does not run the validator. It fails when rows are removed, or when
// an enum gains a value that no row uses.
TEST(ValidatorCorpus, CoversEveryCategoryLevelAndIntent) {
    std::set<RejectCategory> categories;
    // Levels and intents go into one set under their text names, which keeps them distinct as long
    // as no level is spelled like an intent.
    std::set<std::string> modes;
    std::size_t acceptedPairs = 0;
    for (const CorpusPair& pair : corpus()) {
        if (pair.category)
            categories.insert(*pair.category);
        else
            ++acceptedPairs;
        // Collected from accepted and rejected rows alike, so a single row of either kind is
        // enough to cover a mode.
        modes.insert(modeName(pair.mode));
    }
    // Lower bounds rather than exact counts: rows can be added freely, but the corpus cannot
    // shrink unnoticed. The bound on accepted pairs keeps it from becoming a list of rejections,
    // which a validator that refuses everything would come close to passing.
    EXPECT_GE(corpus().size(), 60u);
    EXPECT_GE(acceptedPairs, 25u);
    // The comparison works both ways. Every category except learnedCorrection must have a row, and
    // learnedCorrection must have none, so adding a row for it means changing this line as well.
    for (const RejectCategory category : allCases<RejectCategory>())
        EXPECT_EQ(categories.contains(category), category != RejectCategory::learnedCorrection)
            << rawString(category);
    for (const CleanupLevel level : allCases<CleanupLevel>())
        EXPECT_TRUE(modes.contains(rawString(level))) << rawString(level);
    for (const VoiceEditIntent intent : allCases<VoiceEditIntent>())
        EXPECT_TRUE(modes.contains(rawString(intent))) << rawString(intent);
}

} // namespace
} // namespace tolvane
