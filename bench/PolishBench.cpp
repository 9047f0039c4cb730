// The rule engine's cost per dictation. Every pass is measured beside one plain ICU regex pass
// over the same text (a compiled matcher replacing one case-insensitive word), so the counter
// "x_regex_pass" says how many such passes a step costs, whatever the machine. The budget: the
// whole pre-pass of a 500-word dictation under one millisecond on one core.
//
// The dictations, the 200-entry dictionary, the 50 snippets and the 300 learned corrections are
// generated from fixed word lists by a fixed-seed generator, so every run measures the same work;
// a share of the triggers and sources occur in the text, the rest only cost their search.
#include <benchmark/benchmark.h>

#include "Dice.h"
#include "RegexBaseline.h"

#include <time.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <unicode/regex.h>

#include "base/Enum.h"
#include "base/Text.h"
#include "model/CleanupLevel.h"
#include "platform/linux/MemoryReuse.h"
#include "polish/DeterministicCleanupEngine.h"
#include "polish/PersonalizationEngine.h"
#include "polish/TextNormalization.h"

using namespace tolvane;

namespace {

// Twenty names crossed with the eight kinds below give the first 160 dictionary entries.
// speakSentence picks entries by number, so adding or removing a name here moves where the
// technical terms start (index 160).
constexpr std::array<std::string_view, 20> codenames = {
    "atlas",   "beacon", "cobalt",   "delta",  "ember",  "falcon",  "granite", "harbor", "iris",   "juniper",
    "kestrel", "lumen",  "meridian", "nimbus", "orchid", "pioneer", "quartz",  "raven",  "summit", "tundra"};
// The order counts: the kinds form the outer loop in dictionary(), so "project" fills entries 0 to
// 19 and "team" entries 20 to 39, the only name entries that speakSentence says.
constexpr std::array<std::string_view, 8> nameKinds = {"project", "team",    "client",   "vendor",
                                                       "product", "account", "campaign", "office"};
// Spoken form, then the spelling the user wants.
constexpr std::array<std::string_view, 40> technicalTerms = {"kubernetes|Kubernetes",
                                                             "postgres|PostgreSQL",
                                                             "jira|Jira",
                                                             "github|GitHub",
                                                             "gitlab|GitLab",
                                                             "figma|Figma",
                                                             "slack|Slack",
                                                             "zoom|Zoom",
                                                             "salesforce|Salesforce",
                                                             "hubspot|HubSpot",
                                                             "notion|Notion",
                                                             "confluence|Confluence",
                                                             "python|Python",
                                                             "javascript|JavaScript",
                                                             "typescript|TypeScript",
                                                             "graphql|GraphQL",
                                                             "kafka|Kafka",
                                                             "redis|Redis",
                                                             "terraform|Terraform",
                                                             "ansible|Ansible",
                                                             "docker|Docker",
                                                             "nginx|NGINX",
                                                             "linux|Linux",
                                                             "macos|macOS",
                                                             "iphone|iPhone",
                                                             "android|Android",
                                                             "excel|Excel",
                                                             "powerpoint|PowerPoint",
                                                             "tableau|Tableau",
                                                             "snowflake|Snowflake",
                                                             "okta|Okta",
                                                             "stripe|Stripe",
                                                             "shopify|Shopify",
                                                             "zendesk|Zendesk",
                                                             "asana|Asana",
                                                             "trello|Trello",
                                                             "dropbox|Dropbox",
                                                             "s three|S3",
                                                             "a p i|API",
                                                             "q three|Q3"};
// Ten things for each of the five owners below make the 50 snippets. The owner is the outer loop,
// so the first ten triggers all begin with "my".
constexpr std::array<std::string_view, 10> snippetThings = {
    "address", "phone number", "signature",     "sign off",     "calendar link",
    "bio",     "intro",        "meeting notes", "availability", "disclaimer"};
constexpr std::array<std::string_view, 5> snippetOwners = {"my", "our", "team", "office", "support"};
// Heard, then meant.
constexpr std::array<std::string_view, 15> misheardFirstNames = {
    "jon|John",   "katherine|Kathryn", "steven|Stephen", "sara|Sarah",  "mathew|Matthew",
    "shawn|Sean", "eric|Erik",         "alan|Allan",     "brian|Bryan", "megan|Meghan",
    "aaron|Erin", "ann|Anne",          "jeff|Geoff",     "carl|Karl",   "nicolas|Nicholas"};
// One surname holds a letter outside ASCII, so the learned corrections and the texts that use it
// also carry a multi-byte character.
constexpr std::array<std::string_view, 20> surnames = {
    "smith",   "nguyen", "garcia",    "okafor", "m\u00FCller", "kowalski", "tanaka",
    "schmidt", "rossi",  "johansson", "dubois", "patel",       "kim",      "silva",
    "novak",   "cohen",  "murphy",    "larsen", "reyes",       "haddad"};

// Cuts at the first bar: "s three|S3" has it at index 7 and gives "s three" and "S3". Without a
// bar, find returns npos and npos + 1 wraps to 0, so both halves would be the whole string.
std::pair<std::string, std::string> split(std::string_view pair) {
    const std::size_t bar = pair.find('|');
    return {std::string(pair.substr(0, bar)), std::string(pair.substr(bar + 1))};
}

// Raises the first letter of each space-separated word: "project atlas" becomes "Project Atlas".
// Only the bytes a to z change, so multi-byte characters pass through whole, and a word that
// starts with one stays as it is.
std::string capitalised(std::string_view words) {
    std::string result(words);
    bool start = true;
    for (char& c : result) {
        if (start && c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
        // Set after every character, so only the one straight after a space counts as a start; a
        // hyphen or an apostrophe does not open a new word.
        start = c == ' ';
    }
    return result;
}

// Dates are counted from the epoch rather than from the clock, so the age and order of the rules
// are the same in every run.
Date at(int hours) {
    return Date{} + std::chrono::hours(hours);
}

// Project and product names, then technical terms spelt as the user wants them.
const std::vector<DictionaryRule>& dictionary() {
    // Built on the first call and kept for the life of the process, so callers may hold the
    // reference. measureAgainstBaseline runs each step once before it starts timing, which keeps
    // this construction out of the figures.
    static const std::vector<DictionaryRule> rules = [] {
        std::vector<DictionaryRule> result;
        for (const auto kind : nameKinds)
            for (const auto name : codenames) {
                const std::string trigger = std::string(kind) + " " + std::string(name);
                result.push_back({Uuid::random(), trigger, capitalised(trigger), {}, 1, at(1)});
            }
        // These 40 entries follow the 160 names, at indices 160 to 199; speakSentence relies on
        // that offset.
        for (const auto term : technicalTerms) {
            auto [trigger, replacement] = split(term);
            result.push_back({Uuid::random(), std::move(trigger), std::move(replacement), {}, 1, at(1)});
        }
        return result;
    }();
    return rules;
}

const std::vector<SnippetRule>& snippets() {
    static const std::vector<SnippetRule> rules = [] {
        std::vector<SnippetRule> result;
        for (const auto owner : snippetOwners)
            for (const auto thing : snippetThings) {
                const std::string trigger = std::string(owner) + " " + std::string(thing);
                // Each trigger expands to its own heading and the same three lines, so one short
                // phrase in the dictation becomes a multi-line block in the pre-pass output.
                const std::string content =
                    capitalised(trigger) +
                    ":\nAlex Morgan, Northwind Studio\n14 Harbour Street, Leeds LS1 4AB\n"
                    "+44 113 496 0000 \u2022 alex@northwind.example";
                result.push_back({Uuid::random(), trigger, content, {}, 1, at(2)});
            }
        return result;
    }();
    return rules;
}

// Misheard names: every first name with every surname, a seventh of them learned in context,
// a thirteenth switched off, an eleventh bound to the mail application the dictation goes to.
const std::vector<LearnedCorrectionRule>& learnedRules() {
    static const std::vector<LearnedCorrectionRule> rules = [] {
        std::vector<LearnedCorrectionRule> result;
        // Counts rules across both loops and alone decides which traits a rule gets. The divisors
        // 7, 11 and 13 share no factor, so the traits also meet: rule 38 ("katherine reyes")
        // leaves 12 by 13, 3 by 7 and 5 by 11, and is switched off, has a context and is bound to
        // an application.
        int index = 0;
        for (const auto names : misheardFirstNames)
            for (const auto surname : surnames) {
                const auto [heard, meant] = split(names);
                LearnedCorrectionRule rule;
                rule.id = Uuid::random();
                rule.source = heard + " " + std::string(surname);
                rule.replacement = meant + " " + capitalised(surname);
                rule.isEnabled = index % 13 != 12;
                // One hour apart, so no two of the 300 rules share a date.
                rule.updatedAt = at(index);
                // The context word is "with" because speakSentence says "with" right before a
                // misheard name, so the word stands in the text next to the sources it belongs to.
                if (index % 7 == 3)
                    rule.context = LearnedCorrectionContext{{"with"}, {}};
                if (index % 11 == 5)
                    rule.targetBundleIdentifier = "org.example.Mail";
                result.push_back(std::move(rule));
                ++index;
            }
        return result;
    }();
    return rules;
}

// A user with a large library: 4,000 dictionary entries and 5,000 learned corrections, more
// phrases than the engine's pattern cache holds. Most share their first words with the text (the
// code names, the misheard names) and differ further on, so narrowing by the first word alone
// would compile nearly all of them for every dictation.
constexpr std::array<std::string_view, 25> qualifiers = {
    "alpha", "beta",  "gamma",  "north",  "south",  "east",   "west",  "prime", "lite",
    "pro",   "max",   "mini",   "cloud",  "mobile", "web",    "core",  "labs",  "one",
    "two",   "three", "legacy", "future", "pilot",  "rescue", "bridge"};

const std::vector<DictionaryRule>& largeDictionary() {
    static const std::vector<DictionaryRule> rules = [] {
        // Starts from a copy of the 200 ordinary entries, so the triggers that occur in the
        // dictation are in the large library too. The longer ones added below never occur: no
        // sentence puts a qualifier after a code name.
        std::vector<DictionaryRule> result = dictionary();
        for (const auto qualifier : qualifiers)
            for (const auto kind : nameKinds)
                for (const auto name : codenames) {
                    // The loops could add 25 × 8 × 20 = 4,000 entries, but 200 are there already,
                    // so this stops them after 3,800. That is 23 whole qualifiers of 160 each,
                    // then 120 entries of "rescue"; "bridge" is not reached.
                    if (result.size() >= 4'000)
                        return result;
                    const std::string trigger =
                        std::string(kind) + " " + std::string(name) + " " + std::string(qualifier);
                    result.push_back({Uuid::random(), trigger, capitalised(trigger), {}, 1, at(1)});
                }
        return result;
    }();
    return rules;
}

const std::vector<LearnedCorrectionRule>& largeLearnedRules() {
    static const std::vector<LearnedCorrectionRule> rules = [] {
        // The 300 ordinary rules come first, with their switched-off, contextual and bound ones.
        // The rules added below are all enabled and free of conditions, and their " of <code
        // name>" ending never occurs in a dictation, so they cost only their search.
        std::vector<LearnedCorrectionRule> result = learnedRules();
        int index = 0;
        for (const auto name : codenames)
            for (const auto names : misheardFirstNames)
                for (const auto surname : surnames) {
                    // Each code name adds 15 × 20 = 300 rules, and 4,700 are needed: 15 full code
                    // names, then 200 rules of the sixteenth, "pioneer".
                    if (result.size() >= 5'000)
                        return result;
                    const auto [heard, meant] = split(names);
                    LearnedCorrectionRule rule;
                    rule.id = Uuid::random();
                    rule.source = heard + " " + std::string(surname) + " of " + std::string(name);
                    rule.replacement = meant + " " + capitalised(surname) + " of " + capitalised(name);
                    rule.isEnabled = true;
                    // Starts again at hour 1, so the first of these rules share their dates with
                    // the ordinary ones.
                    rule.updatedAt = at(++index);
                    result.push_back(std::move(rule));
                }
        return result;
    }();
    return rules;
}

// The same string that learnedRules puts on its bound rules. Were the two to differ, those rules
// would belong to another application than the one the dictation goes to.
const std::optional<std::string> target = "org.example.Mail";

// One spoken sentence: fillers, names from the dictionary, misheard names, a snippet now and
// then, and the spoken punctuation that ends it.
void speakSentence(bench::Dice& dice, std::string& out) {
    static constexpr std::array<std::string_view, 7> openers = {"um",       "uh",     "so",       "okay so",
                                                                "you know", "I mean", "basically"};
    static constexpr std::array<std::string_view, 8> subjects = {
        "I", "we", "you", "they", "the team", "our client", "everyone", "the caf\u00E9"};
    static constexpr std::array<std::string_view, 7> modals = {"need to", "want to", "should",    "will",
                                                               "can",     "might",   "won\u2019t"};
    static constexpr std::array<std::string_view, 10> verbs = {
        "send", "review", "move", "finish", "schedule", "update", "check", "share", "discuss", "fix"};
    static constexpr std::array<std::string_view, 10> objects = {
        "the report",  "the budget",  "the slides", "the contract", "the release notes",
        "the invoice", "the meeting", "the draft",  "the numbers",  "the design"};
    static constexpr std::array<std::string_view, 9> tails = {
        "by Friday",       "before the call", "tomorrow morning",    "next week",     "after lunch",
        "with the vendor", "for the board",   "as soon as possible", "this afternoon"};
    static constexpr std::array<std::string_view, 6> endings = {"period",   "period",        "comma",
                                                                "new line", "question mark", "new paragraph"};

    // Joins pieces with a single space and leaves none at either end. dictation() counts and cuts
    // words by their spaces, so a piece with a double or trailing space would make the counts
    // wrong.
    auto say = [&out](std::string_view words) {
        if (!out.empty())
            out += ' ';
        out += words;
    };
    // Every roll draws from the one generator in turn. Adding, dropping or moving a roll anywhere
    // in this function changes all the text after it, and results no longer compare with earlier
    // ones.
    if (dice.chance(10)) {
        // Indices below 12 cover the ten "my" snippets, "our address" and "our phone number"; the
        // other 38 triggers are never said through this branch.
        const auto& snippet = snippets()[dice.below(12)];
        say("please insert");
        say(snippet.trigger);
        say("new paragraph");
        return;
    }
    if (dice.chance(30))
        say(dice.pick(openers));
    say(dice.pick(subjects));
    if (dice.chance(15))
        say("uh");
    say(dice.pick(modals));
    say(dice.pick(verbs));
    if (dice.chance(25)) {
        // Project names from the first quarter of the dictionary, technical terms from its tail.
        const auto& rules = dictionary();
        // The first 40 entries are the project and team names and the last 40 the technical terms.
        // The 120 entries between them are never said, so they are searched for in vain.
        const auto& rule = dice.chance(50) ? rules[dice.below(40)] : rules[160 + dice.below(40)];
        say("the");
        say(rule.trigger);
    } else {
        say(dice.pick(objects));
    }
    if (dice.chance(20)) {
        say("with");
        // The first 60 rules are the first three misheard first names with all 20 surnames.
        // Switched-off and bound rules are among them, so some of the names said are not meant to
        // be corrected everywhere.
        say(learnedRules()[dice.below(60)].source);
    } else if (dice.chance(60)) {
        // Rolled only when no name was said, so a sentence has a name or a tail, never both.
        say(dice.pick(tails));
    }
    if (dice.chance(10))
        say("like really soon");
    say(dice.pick(endings));
}

std::string dictation(int words) {
    // A new generator with the same seed for each size, so a shorter dictation is the opening of a
    // longer one: the 50-word text begins the 500-word text.
    bench::Dice dice{20'240'611};
    std::string spoken;
    int count = 0;
    while (count < words) {
        speakSentence(dice, spoken);
        // Words are spaces plus one, which holds because say() puts exactly one space between
        // words. The whole text is recounted after each sentence; this happens once per size,
        // outside the timed loops.
        count = static_cast<int>(std::count(spoken.begin(), spoken.end(), ' ')) + 1;
    }
    // Cut to exactly the number of words asked for.
    std::size_t end = 0;
    // Each turn moves to the space after the next word. For two words of "so we can" it finds 2,
    // then 5, and the cut gives "so we". Searching from end + 1 is right even for a one-letter
    // first word, whose space is at index 1.
    for (int word = 0; word < words; ++word)
        end = spoken.find(' ', end + 1);
    // npos means the text had exactly the words asked for, with no space after the last. It can
    // only come up on the last turn, since the loop above made at least that many words; an
    // earlier one would wrap and restart the search from the front.
    return end == std::string::npos ? spoken : spoken.substr(0, end);
}

// Each size is generated once and kept. Callers hold the reference across calls for other sizes,
// which works because a std::map does not move its entries when others are added.
const std::string& dictationOf(int words) {
    static std::map<int, std::string> texts;
    auto found = texts.find(words);
    if (found == texts.end())
        found = texts.emplace(words, dictation(words)).first;
    return found->second;
}

// Measured once per size, so all benchmarks of one size divide by the same number and their
// multiples can be compared with each other.
double baselineSeconds(int words) {
    static std::map<int, double> measured;
    if (const auto found = measured.find(words); found != measured.end())
        return found->second;
    return measured[words] = bench::medianBaselineSeconds(text::toUnicode(dictationOf(words)), words);
}

// `words` picks the baseline as well as the reported size, so it must be the length of the
// dictation the step works on. A wrong value would skew the multiple without any error.
template <typename Step> void measureAgainstBaseline(benchmark::State& state, int words, Step step) {
    bench::measureAgainstBaseline(state, words, baselineSeconds(words), step);
}

// Tenfold steps show how cost grows. The baseline is taken at the same size, so a step that is
// linear in the text keeps about the same multiple at all three, while a rising multiple means it
// grows faster than a regex pass.
const std::array<int, 3> dictationSizes = {50, 500, 5'000};

// The yardstick measured against itself, with text conversion and matcher set-up outside the loop.
// Its multiple should be close to 1; a value far from that means the machine's load shifted and
// the other multiples of that size are doubtful.
void icuRegexPass(benchmark::State& state) {
    const int words = static_cast<int>(state.range(0));
    const icu::UnicodeString text = text::toUnicode(dictationOf(words));
    bench::PlainRegexPass pass;
    measureAgainstBaseline(state, words, [&] { benchmark::DoNotOptimize(pass.run(text)); });
}

void rulePrePass(benchmark::State& state, CleanupLevel level) {
    const int words = static_cast<int>(state.range(0));
    const std::string& text = dictationOf(words);
    measureAgainstBaseline(state, words, [&] {
        benchmark::DoNotOptimize(
            DeterministicCleanupEngine::rulePrePass(text, level, dictionary(), snippets()));
    });
}

// Over what the pre-pass at level high hands on, as in a dictation.
void applyLearnedCorrections(benchmark::State& state) {
    const int words = static_cast<int>(state.range(0));
    // Runs once, outside the timed step, so only the corrections are counted. The multiple still
    // refers to the dictation as spoken, not to this text, whose length differs once fillers and
    // snippets are handled.
    const std::string text = DeterministicCleanupEngine::rulePrePass(dictationOf(words), CleanupLevel::high,
                                                                     dictionary(), snippets());
    measureAgainstBaseline(state, words, [&] {
        benchmark::DoNotOptimize(
            PersonalizationEngine::applyLearnedCorrections(text, learnedRules(), target));
    });
}

// Both stages are inside the timed step, including the string handed from one to the other, so
// this is the combined cost and not a sum of the two separate benchmarks.
void prePassThenLearnedCorrections(benchmark::State& state) {
    const int words = static_cast<int>(state.range(0));
    const std::string& text = dictationOf(words);
    measureAgainstBaseline(state, words, [&] {
        const std::string prePassed =
            DeterministicCleanupEngine::rulePrePass(text, CleanupLevel::high, dictionary(), snippets());
        benchmark::DoNotOptimize(
            PersonalizationEngine::applyLearnedCorrections(prePassed, learnedRules(), target));
    });
}

// The large library on a 500-word dictation: the pre-pass with 4,000 dictionary entries, then
// 5,000 learned corrections. Each call looks up more phrases than the pattern cache holds.
void prePassThenLearnedCorrectionsLargeLibrary(benchmark::State& state) {
    const int words = static_cast<int>(state.range(0));
    const std::string& text = dictationOf(words);
    measureAgainstBaseline(state, words, [&] {
        const std::string prePassed =
            DeterministicCleanupEngine::rulePrePass(text, CleanupLevel::high, largeDictionary(), snippets());
        benchmark::DoNotOptimize(
            PersonalizationEngine::applyLearnedCorrections(prePassed, largeLearnedRules(), target));
    });
}

// The text comes from the ordinary dictionary, so it is the same input as in
// applyLearnedCorrections at this size; the difference between the two results is down to 5,000
// rules against 300.
void applyLearnedCorrectionsLargeLibrary(benchmark::State& state) {
    const int words = static_cast<int>(state.range(0));
    const std::string text = DeterministicCleanupEngine::rulePrePass(dictationOf(words), CleanupLevel::high,
                                                                     dictionary(), snippets());
    measureAgainstBaseline(state, words, [&] {
        benchmark::DoNotOptimize(
            PersonalizationEngine::applyLearnedCorrections(text, largeLearnedRules(), target));
    });
}

void registerBySize() {
    // Five benchmarks per size, 15 in all. They are registered at run time because the sizes and
    // level names come from loops.
    for (const int words : dictationSizes) {
        benchmark::RegisterBenchmark("icuRegexPass", icuRegexPass)->Arg(words)->Unit(benchmark::kMicrosecond);
        for (const CleanupLevel level : {CleanupLevel::none, CleanupLevel::high})
            benchmark::RegisterBenchmark(("rulePrePass/" + std::string(rawValue(level))).c_str(),
                                         [level](benchmark::State& state) { rulePrePass(state, level); })
                ->Arg(words)
                ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark("applyLearnedCorrections", applyLearnedCorrections)
            ->Arg(words)
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark("prePassThenLearnedCorrections", prePassThenLearnedCorrections)
            ->Arg(words)
            ->Unit(benchmark::kMicrosecond);
    }
}

// The first dictation after start, or after the user edits their rules, compiles a pattern per
// trigger and source; later ones find them in the engine's cache. This is that one-off cost for
// all 550, as phrases the cache has never seen. Registered last: it churns the cache.
void compilePhrasePatterns(benchmark::State& state) {
    // Collected before the loop so that gathering them is not timed. Switched-off corrections are
    // included, which makes 200 + 50 + 300 = 550 phrases.
    std::vector<std::string> phrases;
    for (const auto& rule : dictionary())
        phrases.push_back(rule.trigger);
    for (const auto& rule : snippets())
        phrases.push_back(rule.trigger);
    for (const auto& rule : learnedRules())
        phrases.push_back(rule.source);
    static int generation = 0; // across runs too, so no phrase is ever seen twice
    for (auto _ : state) {
        // A suffix such as " v7" makes all phrases of one iteration new. The time reported is for
        // the whole set, so divide it by the "patterns" counter to get the cost of one.
        const std::string fresh = " v" + std::to_string(++generation);
        for (const auto& phrase : phrases)
            benchmark::DoNotOptimize(DeterministicCleanupEngine::exactPhraseRegex(phrase + fresh));
    }
    state.counters["patterns"] = static_cast<double>(phrases.size());
}

// What the validator does to each side of an edit before its meaning checks.
void foldAndExpandContractions(benchmark::State& state) {
    const icu::UnicodeString source = text::toUnicode(dictationOf(500));
    measureAgainstBaseline(state, 500, [&] {
        // Folded anew from the untouched source on each call. Carrying the result over would leave
        // later calls with the contractions already expanded and less work to do.
        icu::UnicodeString folded = TextNormalization::comparisonFold(source);
        // Each row scans the whole text and hands its output to the next, so the cost grows with
        // the number of rows as well as with the text.
        for (const auto& row : TextNormalization::contractionExpansions())
            folded = row.regex.replaceAll(folded, row.expanded);
        benchmark::DoNotOptimize(folded);
    });
}

void phraseOccurrenceCount(benchmark::State& state) {
    const std::string& text = dictationOf(500);
    measureAgainstBaseline(state, 500, [&] {
        // The phrase is one of the objects speakSentence picks from, so the generator can place it
        // in the text.
        benchmark::DoNotOptimize(TextNormalization::phraseOccurrenceCount("the release notes", text));
    });
}

// Learning from the user's edit of an inserted dictation: one misheard name corrected.
void deriveAndJudgeSuggestion(benchmark::State& state) {
    // No dictionary and no snippets, so the text reflects the cleanup level alone.
    const std::string inserted =
        DeterministicCleanupEngine::rulePrePass(dictationOf(500), CleanupLevel::high, {}, {});
    std::string edited = inserted;
    const std::size_t found = edited.find("the budget");
    // Swaps the 10 characters of the first "the budget". If the text has none, position and length
    // are both 0 and the new words go in at the front, so the two texts differ either way.
    edited.replace(found == std::string::npos ? 0 : found, found == std::string::npos ? 0 : 10,
                   "the forecast");
    measureAgainstBaseline(state, 500, [&] {
        // The second check runs only when a suggestion was derived; without one, the figure covers
        // the derivation alone.
        const auto suggestion = PersonalizationEngine::deriveSuggestions(inserted, edited);
        benchmark::DoNotOptimize(suggestion &&
                                 PersonalizationEngine::isLearnableCorrection(*suggestion, inserted, edited));
    });
}

} // namespace

int main(int argc, char** argv) {
    // Called before anything is registered or measured, so whatever it sets up holds alike for all
    // benchmarks.
    keepFreedMemoryForReuse();
    registerBySize();
    // No Arg on this one and the next two: they fix their size at 500 words themselves and never
    // read state.range(0).
    benchmark::RegisterBenchmark("foldAndExpandContractions", foldAndExpandContractions)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("phraseOccurrenceCount", phraseOccurrenceCount)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("deriveAndJudgeSuggestion", deriveAndJudgeSuggestion)
        ->Unit(benchmark::kMicrosecond);
    // The large-library benchmarks read their size from state.range(0), so they need the Arg; they
    // run at 500 words only.
    benchmark::RegisterBenchmark("applyLearnedCorrections/5000rules", applyLearnedCorrectionsLargeLibrary)
        ->Arg(500)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("prePassThenLearnedCorrections/largeLibrary",
                                 prePassThenLearnedCorrectionsLargeLibrary)
        ->Arg(500)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("compilePhrasePatterns", compilePhrasePatterns)
        ->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    // Initialize has removed the flags it knows, so anything left is a mistake. Stopping here
    // keeps a mistyped filter from starting the full run.
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
