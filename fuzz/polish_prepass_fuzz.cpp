// Arbitrary bytes as a transcript through the rule pre-pass at every level and then through the
// learned corrections. A transcript is outside data: it is fed as it came and also repaired at the
// boundary, as the dictation pipeline repairs it. When the input holds a NUL byte, what comes
// before it is also a trigger and a learned source, as the user's own rules (synced, imported)
// may hold any text. Nothing may crash, every text handed on must be valid UTF-8, and no pass may
// take more than 100 ms of its thread's CPU time (the least of three runs, as a busy machine slows
// even that): the pre-pass runs between key release and insertion. Each input is also
// wrapped in runs of "really", whose two readings once made filler removal exponential.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/Enum.h"
#include "ThreadTime.h"
#include "base/Text.h"
#include "polish/Prewarm.h"
#include "polish/DeterministicCleanupEngine.h"
#include "polish/PersonalizationEngine.h"

using namespace tolvane;

namespace {

using fuzzing::leastThreadTime;

void requireValidUtf8(std::string_view text) {
    if (!text::isValidUtf8(text))
        std::abort();
}

DictionaryRule dictionaryRule(std::string trigger, std::string replacement) {
    return {Uuid::random(), std::move(trigger), std::move(replacement), {}, 1, {}};
}

SnippetRule snippetRule(std::string trigger, std::string content) {
    return {Uuid::random(), std::move(trigger), std::move(content), {}, 1, {}};
}

LearnedCorrectionRule learnedRule(std::string source, std::string replacement,
                                  std::optional<LearnedCorrectionContext> context = std::nullopt) {
    LearnedCorrectionRule rule;
    rule.id = Uuid::random();
    rule.source = std::move(source);
    rule.replacement = std::move(replacement);
    rule.isEnabled = true;
    rule.context = std::move(context);
    return rule;
}

// Plain words, phrases, punctuation a pattern must quote, letters that fold into ASCII (ß, the
// Kelvin sign) and templates' special characters in what is put in.
std::vector<DictionaryRule> baseDictionary() {
    return {dictionaryRule("kubernetes", "Kubernetes"),
            dictionaryRule("post gres", "PostgreSQL"),
            dictionaryRule("c++", "C++"),
            dictionaryRule("caf\u00E9", "Caf\u00E9 Nero"),
            dictionaryRule("stra\u00DFe", "Strasse"),
            dictionaryRule("\u212Aelvin", "kelvin"),
            dictionaryRule("(a|b)*", "$1 \\")};
}

std::vector<SnippetRule> baseSnippets() {
    return {snippetRule("my address", "14 Harbour Street\nLeeds"), snippetRule("sign off", "Best,\n$0 Alex"),
            snippetRule("new line", "never a command")};
}

std::vector<LearnedCorrectionRule> baseLearnedRules() {
    return {learnedRule("jon smith", "John Smith"), learnedRule("teh", "the"),
            learnedRule("m\u00FCller", "Mueller", LearnedCorrectionContext{{"with"}, {"today"}}),
            learnedRule("s\u0307", "\u1E61", LearnedCorrectionContext{{}, {"\u00DF"}})};
}

template <typename Pass> void requireQuick(std::string_view step, Pass pass) {
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        leastThreadTime(std::chrono::milliseconds(100), pass));
    if (took > std::chrono::milliseconds(100)) {
        std::fprintf(stderr, "%.*s took %lld ms of thread time at best\n", static_cast<int>(step.size()),
                     step.data(), static_cast<long long>(took.count()));
        std::abort();
    }
}

void prePassAndCorrect(std::string_view transcript, const std::vector<DictionaryRule>& dictionary,
                       const std::vector<SnippetRule>& snippets,
                       const std::vector<LearnedCorrectionRule>& learned) {
    for (const CleanupLevel level : allCases<CleanupLevel>()) {
        std::string prePassed;
        requireQuick(rawValue(level), [&] {
            prePassed = DeterministicCleanupEngine::rulePrePass(transcript, level, dictionary, snippets);
        });
        requireValidUtf8(prePassed);
        const AppliedLearnedCorrections corrected =
            PersonalizationEngine::applyLearnedCorrections(prePassed, learned, std::nullopt);
        requireValidUtf8(corrected.text);
    }
    requireValidUtf8(PersonalizationEngine::applyLearnedCorrections(transcript, learned, std::nullopt).text);
}

// The input inside runs of softeners that a "like" before a verb is looked for around, at lengths
// the input picks.
void softenerRuns(std::string_view input) {
    const std::size_t count = 16 + (input.empty() ? 0 : static_cast<unsigned char>(input.front()) % 64);
    std::string run;
    for (std::size_t i = 0; i < count; ++i)
        run += i % 5 == 4 ? "sort " : "really ";
    const std::string texts[] = {"we like " + run + text::repairedUtf8(input) + " nothing",
                                 run + text::repairedUtf8(input) + " nothing. we just like started",
                                 "it was, like, " + run + "like " + run + "good"};
    for (const std::string& text : texts)
        requireQuick("filler removal",
                     [&] { requireValidUtf8(DeterministicCleanupEngine::removeSpeechFillers(text)); });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Building the tables and patterns is start-up's cost, not a dictation's.
    static const bool warmed = (polish::prewarm(), true);
    static_cast<void>(warmed);
    static const std::vector<DictionaryRule> dictionary = baseDictionary();
    static const std::vector<SnippetRule> snippets = baseSnippets();
    static const std::vector<LearnedCorrectionRule> learned = baseLearnedRules();

    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t split = input.find('\0');
    if (split == std::string_view::npos) {
        softenerRuns(input);
        prePassAndCorrect(input, dictionary, snippets, learned);
        prePassAndCorrect(text::repairedUtf8(input), dictionary, snippets, learned);
        return 0;
    }

    // Rules are stored repaired, so the phrase is repaired too.
    const std::string phrase = text::repairedUtf8(input.substr(0, split));
    const std::string_view transcript = input.substr(split + 1);
    std::vector<DictionaryRule> ownDictionary = dictionary;
    ownDictionary.push_back(dictionaryRule(phrase, "[" + phrase + "]"));
    std::vector<SnippetRule> ownSnippets = snippets;
    ownSnippets.push_back(snippetRule(phrase + " please", phrase));
    std::vector<LearnedCorrectionRule> ownLearned = learned;
    ownLearned.push_back(learnedRule(phrase, "<" + phrase + ">"));
    ownLearned.push_back(learnedRule("the", phrase, LearnedCorrectionContext{{phrase}, {phrase, "and"}}));
    prePassAndCorrect(transcript, ownDictionary, ownSnippets, ownLearned);
    prePassAndCorrect(text::repairedUtf8(transcript), ownDictionary, ownSnippets, ownLearned);
    return 0;
}
