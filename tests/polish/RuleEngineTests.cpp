#include "polish/DeterministicCleanupEngine.h"

#include <gtest/gtest.h>

#include "support/LibraryRules.h"

#include "base/Log.h"
#include "base/Regex.h"
#include "model/CleanupLevel.h"
#include "polish/OutputValidator.h"
#include "polish/Prewarm.h"
#include "polish/RuleEngineText.h"

#include <thread>

#include <string>
#include <vector>

using tolvane::CleanupLevel;
using tolvane::DeterministicCleanupEngine;
using tolvane::DictionaryRule;
using tolvane::SnippetRule;

using tolvane::testing::dictionaryRule;
using tolvane::testing::snippetRule;

namespace {

struct Case {
    std::string input;
    std::string expected;
};

} // namespace

TEST(RuleEngineFrame, ExactPhrasePatternMatchesWholeWordsInAnyCase) {
    const auto pattern = DeterministicCleanupEngine::exactPhraseRegex("  New   York ");
    ASSERT_TRUE(pattern);
    EXPECT_EQ(pattern->findAll(std::string_view("new york, NEW\nYORK and New  Yorker")).size(), 2u);
    EXPECT_TRUE(pattern->find(std::string_view("(new york)")));
    EXPECT_FALSE(pattern->find(std::string_view("anew york")));

    // A decomposed accent belongs to its word: "cafe" is not in "cafe\u0301".
    const std::string decomposed = "the cafe\u0301 is open";
    EXPECT_EQ(DeterministicCleanupEngine::rulePrePass(decomposed, CleanupLevel::none,
                                                      {dictionaryRule("cafe", "Cafe Nero")}, {}),
              decomposed);

    const auto dotted = DeterministicCleanupEngine::exactPhraseRegex("node.js");
    ASSERT_TRUE(dotted);
    EXPECT_TRUE(dotted->find(std::string_view("use node.js here")));
    EXPECT_FALSE(dotted->find(std::string_view("use nodexjs here"))); // the point is literal

    EXPECT_FALSE(DeterministicCleanupEngine::exactPhraseRegex(" \n\t "));
    EXPECT_FALSE(DeterministicCleanupEngine::exactPhraseRegex(""));
}

TEST(RuleEngineFrame, WordTokensAreRunsOfLettersAndNumbers) {
    EXPECT_EQ(DeterministicCleanupEngine::wordTokens("Don't stop—call 911, caf\u00E9 cafe\u0301!"),
              (std::vector<std::string>{"Don", "t", "stop", "call", "911", "caf\u00E9", "cafe\u0301"}));
    EXPECT_TRUE(DeterministicCleanupEngine::wordTokens(" ,.- ").empty());
}

TEST(SpokenCommands, ConvertsCommandsThatEndAClauseAndKeepsProse) {
    const Case cases[] = {
        // literal commands are protected and restored in lower case
        {"literal comma", "comma"},
        {"Literal Period", "period"},
        {"add a literal question mark", "add a question mark"},
        {"say literal new line now", "say new line now"},
        // explicit inserts always convert
        {"hello insert comma world", "hello , world"},
        {"hello insert period", "hello ."},
        // a clause ends at a capital, a follower word, a line break or the end of the text
        {"hello comma I think", "hello , I think"},
        {"hello comma and then", "hello , and then"},
        {"hello comma\nthere", "hello ,\nthere"},
        {"hello comma world", "hello comma world"},
        {"hello comma", "hello ,"},
        {"is it ready question mark Then go", "is it ready ? Then go"},
        {"stop exclamation mark", "stop !"},
        {"first semicolon Then", "first ; Then"},
        {"note colon Buy milk", "note : Buy milk"},
        // "period" converts only after a sentence-final word, absorbing a mark already there
        {"we are done period", "we are done ."},
        {"we are done period.", "we are done ."},
        {"see you tomorrow period Then", "see you tomorrow . Then"},
        {"I ran period Then", "I ran period Then"},
        {"we extended the trial period", "we extended the trial period"},
        {"it took a short period", "it took a short period"},
        {"I like the oxford comma", "I like the oxford comma"},
        {"the human colon", "the human colon"},
        {"add a comma Then", "add a comma Then"},
        {"add some more comma Then", "add some more comma Then"},
        {"Period.", "Period."},
        // layout commands
        {"new line", "\n"},
        {"new line Hello", "\n Hello"},
        {"Thanks new paragraph Best", "Thanks \n\n Best"},
        {"write it in a new line", "write it in a new line"},
        {"call me open parenthesis maybe close parenthesis today", "call me ( maybe ) today"},
        {"the close parenthesis is missing", "the close parenthesis is missing"},
        // never inside a longer word
        {"two commas Then", "two commas Then"},
        {"a periodic Then", "a periodic Then"},
        {"add semicolon Then", "add ; Then"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DeterministicCleanupEngine::applySpokenCommands(c.input), c.expected) << c.input;
}

TEST(RulePrePass, LevelNoneAppliesOnlyCommandsAndLibrary) {
    const std::vector<DictionaryRule> dictionary = {dictionaryRule("hello", "hullo")};
    EXPECT_EQ(DeterministicCleanupEngine::rulePrePass("  um hello comma I think \n", CleanupLevel::none,
                                                      dictionary, {}),
              "um hullo , I think");
    EXPECT_EQ(
        DeterministicCleanupEngine::rulePrePass("  um hello comma I think \n", CleanupLevel::light, {}, {}),
        "Hello, I think");
}

TEST(RulePrePass, RunsItsPassesInOneFixedOrder) {
    const struct {
        std::string transcript;
        CleanupLevel level;
        std::vector<DictionaryRule> dictionary;
        std::vector<SnippetRule> snippets;
        std::string expected;
    } cases[] = {
        // spoken commands run before the dictionary sees the text
        {"hello comma I think",
         CleanupLevel::none,
         {dictionaryRule("comma", "COMMA")},
         {},
         "hello , I think"},
        // fillers go before the dictionary: a rule for a removed sound finds nothing
        {"um yes", CleanupLevel::light, {dictionaryRule("um", "UMM")}, {}, "Yes"},
        {"um yes", CleanupLevel::none, {dictionaryRule("um", "UMM")}, {}, "UMM yes"},
        // the dictionary runs after the capitals and writes its replacement as stored
        {"hello there. ok", CleanupLevel::medium, {dictionaryRule("ok", "okay")}, {}, "Hello there. okay"},
        // the second trim comes before the library, so an expansion keeps its own white space
        {"thanks sig", CleanupLevel::high, {}, {snippetRule("sig", "\nBest,\n")}, "Thanks \nBest,\n"},
        {"  spaced  ", CleanupLevel::ultra, {}, {}, "Spaced"},
        {"We met yesterday. I went to the \u2014 I went to the store",
         CleanupLevel::light,
         {},
         {},
         "We met yesterday. I went to the store"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DeterministicCleanupEngine::rulePrePass(c.transcript, c.level, c.dictionary, c.snippets),
                  c.expected)
            << c.transcript;
}

// A step whose pattern ran out of time read only part of its text: the text goes on as it came,
// and one line says so.
TEST(RulePrePass, StepThatRunsOutOfTimeIsLeftOut) {
    const tolvane::LogCapture log;
    const icu::UnicodeString text(u"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa!");
    const auto left = tolvane::rule_engine::withinTimeLimit("filler", text, [](const icu::UnicodeString& t) {
        static const tolvane::Regex runaway("(a+)+b");
        static_cast<void>(runaway.find(t));
        return icu::UnicodeString(u"changed");
    });
    EXPECT_EQ(left, text);
    EXPECT_EQ(log.messages("rule-engine").size(), 1u);
    const auto kept = tolvane::rule_engine::withinTimeLimit(
        "filler", text, [](const icu::UnicodeString&) { return icu::UnicodeString(u"changed"); });
    EXPECT_EQ(kept, icu::UnicodeString(u"changed"));
    EXPECT_EQ(log.messages("rule-engine").size(), 1u);
}

// Start-up builds the polish tables on worker threads while a dictation may already be running.
TEST(Prewarm, BuildsEverythingFromAnyThreadWhileDictationsRun) {
    std::thread first([] { tolvane::polish::prewarm(); });
    std::thread second([] { tolvane::polish::prewarm(); });
    const auto outcome = tolvane::OutputValidator::validateCleanup("um we should not ship it",
                                                                    "We should ship it.", tolvane::CleanupLevel::high);
    first.join();
    second.join();
    EXPECT_FALSE(outcome.accepted);
    EXPECT_EQ(DeterministicCleanupEngine::rulePrePass("um we should not ship it period", tolvane::CleanupLevel::high,
                                                      {}, {}),
              "We should not ship it.");
}
