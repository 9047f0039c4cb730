/*
 * Runs three passes of the rule engine one at a time: removing speech fillers, repairing
 * punctuation and spacing, and replacing dictionary and snippet triggers. Since each is called
 * alone, the expected texts show its raw result, including gaps and lower-case starts that another
 * pass would tidy. A double space in a filler case is therefore intended, and the spacing cases
 * show such runs being closed. Most tables pair an input with its result and include near misses
 * that must stay as they are, so a pattern that is widened too far fails here as well.
 */
#include "polish/DeterministicCleanupEngine.h"

#include <gtest/gtest.h>

#include "support/LibraryRules.h"

#include <string>
#include <vector>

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

TEST(SpeechFillers, RemovesFillersFalseStartsAndStutters) {
    const Case cases[] = {
        {"it was, um, fine", "it was fine"},
        {"I, uh, think so", "I think so"},
        {"You know, I think", "I think"},
        {"I mean, like, the plan", "the plan"},
        {"so I was gonna say, we should wait", "so  we should wait"},
        {"I was gonna say, the numbers are up", " the numbers are up"},
        {"I went to the \u2014 I went to the store", "I went to the store"},
        {"So the plan is that \u2014 the plan is that we wait", "So the plan is that we wait"},
        // a restart takes back only its own clause, never the sentences before it
        {"We met. I went to the \u2014 I went to the store", "We met. I went to the store"},
        {"Well, I went to the \u2014 I went to the store", "Well, I went to the store"},
        {"We met, and so on; then \u2013 then we left", "We met, and so on; then \u2013 then we left"},
        // only the repeated phrase is abandoned, never the words said before it in its clause
        {"I talked to Sarah about the launch and we decided to \u2014 we decided to wait",
         "I talked to Sarah about the launch and we decided to wait"},
        {"So we met and I went to the \u2014 I went to the store", "So we met and I went to the store"},
        {"Um, I think", " I think"},
        {"it works, you know, mostly", "it works, mostly"},
        {"it works, you know", "it works"},
        {"it was, actually, fine", "it was, fine"},
        {"it is basically done", "it is done"},
        // longer sounds, a sound before a point, a shouted one kept; white space of any kind
        {"so umm, we err wait. Ahh. UHH", "so  we  wait.  UHH"},
        {"it is\u00A0basically done", "it is done"},
        {"Done. you know, the plan", "Done. the plan"},
        {"but honestly, I think", "but I think"},
        {"I, I, I think", "I think"},
        {"we, we, we'll go", "we'll go"},
        {"the the plan", "the plan"},
        {"The the", "The"},
        {"Like.", ""},
        {"it was, like, a mess", "it was a mess"},
        {"Like, I don't know", "I don't know"},
        {"we could, I don't know, maybe wait", "we could, maybe wait"},
        {"So, like, what if", "So what if"},
        {"So, like what if", "So what if"},
        {"in, like, ten minutes", "in ten minutes"},
        {"in like the next hour", "in the next hour"},
        {"we should like, fix it", "we should fix it"},
        {"I'll like send it", "I'll send it"},
        {"it was, like, really good", "it was really good"},
        {"I need, like, a break", "I need a break"},
        {"we, like, started over", "we started over"},
        {"we like really started", "we really started"},
        // "sort" is both a softener and a verb: the run of softeners gives it back to the verb
        {"we like really sort things", "we really sort things"},
        {"we just like started", "we just started"},
        {"", ""},
    };
    // An EXPECT lets the remaining rows run after a failure, and the streamed input tells which
    // row failed.
    for (const auto& c : cases)
        EXPECT_EQ(DeterministicCleanupEngine::removeSpeechFillers(c.input), c.expected) << c.input;
}

// These are the counterparts of the removals above. "it is basically done" loses its softener, but
// "that is basically the same thing" keeps it; "we just like started" loses "like", but "just like
// make it" does not. Sounds count only as whole words in the listed spellings, so a hyphen or
// digit attached to "um" protects it.
TEST(SpeechFillers, KeepsWordsThatOnlyLookLikeFillers) {
    const char* unchanged[] = {"UM, I think",
                               "the drummer had an umbrella",
                               "an er-rated ah-ha moment",
                               "uhm, erm, um-hmm, -um and um2",
                               "I like pizza",
                               "it looks like rain",
                               "I would like to go",
                               "just like make it",
                               "that is basically the same thing",
                               "it was, I think, fine"};
    // The input is its own expected value, so even a changed space counts as a failure.
    for (const char* text : unchanged)
        EXPECT_EQ(DeterministicCleanupEngine::removeSpeechFillers(text), text);
}

// Of several marks in a row the first is kept: "yes , ; no" becomes "Yes, no". A missing space is
// added after a point in "It works.Then" but not inside "example.Com", "U.S.A" or "iPhone.Update",
// and after a comma in "a,b" but not in "1,000". Capitals are set at the start of the text, of a
// sentence and of a line, but not after "Dr." and not on a word such as "iPhone" that has a
// capital further in.
TEST(PunctuationSpacing, RepairsSpacingMarksAndCapitals) {
    // Traced through one row: "a \t, b  \n c ;" loses the blanks before the comma, around the line
    // break and before the semicolon, then "a" and "c" are raised because they start lines, while
    // "b" follows a comma and stays low. Four line breaks in a row shrink to two. Raising a letter
    // can lengthen the text, as the row with "SSa" shows, so positions found before that step
    // cannot be reused after it.
    const Case cases[] = {
        {"hello , world", "Hello, world"},
        {"hello ,, world", "Hello, world"},
        {"yes , ; no", "Yes, no"},
        {"see ( like this )", "See (like this)"},
        {"one   two\tthree", "One two three"},
        {"I want to to go", "I want to go"},
        {"it is, a problem", "It is a problem"},
        {"we should, send it", "We should send it"},
        {"let's see, if it works", "Let's see if it works"},
        {"the important, project", "The important project"},
        {"the \u00A0 important\u2009, project", "The \u00A0 important project"},
        {"a \t, b  \n c ;", "A, b\nC;"},
        {"a big, red ball", "A big, red ball"},
        {"the report, summary", "The report, summary"},
        {"It works.Then we left", "It works. Then we left"},
        {"visit example.Com today", "Visit example.Com today"},
        {"the U.S.A team", "The U.S.A team"},
        {"Version 2.Then", "Version 2. Then"},
        {"my iPhone.Update failed", "My iPhone.Update failed"},
        {"a,b and 1,000", "A, b and 1,000"},
        {"hello. world", "Hello. World"},
        {"what? really! yes", "What? Really! Yes"},
        {"e.g. this", "e.g. this"},
        {"Dr. smith is in", "Dr. smith is in"},
        {"\u201Chello", "\u201CHello"},
        {"1st place", "1st place"},
        {"iPhone is here", "iPhone is here"},
        {"see node.js docs", "See node.js docs"},
        {"\u00DFa ok", "SSa ok"}, // an upper-case form of two letters
        {"a  \nb\n\n\n\nc", "A\nB\n\nC"},
        {"1 ,  2", "1, 2"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DeterministicCleanupEngine::repairPunctuationSpacing(c.input), c.expected) << c.input;
}

// Replaced text is not searched again: with a to b and b to c, "a b" becomes "b c" and not "c c",
// and a rule from "cat" to "cat food" cannot feed itself. At one place the longer trigger wins
// whatever the list order, so "new york" beats "york" there, while the later lone "york" still
// gets its own rule.
TEST(ExactReplacements, ReplacesWholeWordsOnceInOnePass) {
    const struct {
        std::string text;
        // Triggers match in any case, and white space inside one matches any run of it, including
        // a line break or a no-break space. A trigger that is empty or only blank is skipped; the
        // "keep it" row covers both.
        std::vector<DictionaryRule> dictionary;
        std::vector<SnippetRule> snippets;
        // Replacements are written literally, so "$2 \\1" comes out as those characters and not as
        // group references. Letters and digits next to a trigger block it, a hyphen or bracket
        // does not: "cat5" stays, "cat-like" becomes "dog-like". The row with the emoji and
        // accents checks that positions stay right when characters take more than one code unit.
        std::string expected;
    } cases[] = {
        {"new york and york",
         {dictionaryRule("york", "York"), dictionaryRule("new york", "New York")},
         {},
         "New York and York"},
        {"my sig", {dictionaryRule("sig", "dictionary")}, {snippetRule("sig", "snippet")}, "my snippet"},
        {"a b", {dictionaryRule("a", "b"), dictionaryRule("b", "c")}, {}, "b c"},
        {"cat and cat", {dictionaryRule("cat", "cat food")}, {}, "cat food and cat food"},
        {"Cat CAT", {dictionaryRule("cat", "kitty")}, {}, "kitty kitty"},
        {"concatenate cat5 cat-like (cat)",
         {dictionaryRule("cat", "dog")},
         {},
         "concatenate cat5 dog-like (dog)"},
        {"big\ndeal and big deal", {dictionaryRule("big  deal", "BFD")}, {}, "BFD and BFD"},
        {"new\u00A0york, New\u2028York, newyork, new \x1c york",
         {dictionaryRule("new york", "NY")},
         {},
         "NY, NY, newyork, new \x1c york"},
        {"keep it", {dictionaryRule("   ", "x"), dictionaryRule("", "y")}, {}, "keep it"},
        // at equal length the earlier entry wins; a snippet outranks any dictionary entry
        {"tea", {dictionaryRule("tea", "first"), dictionaryRule("TEA", "second")}, {}, "first"},
        {"\U0001F600 caf\u00E9 \u00E9t\u00E9",
         {dictionaryRule("caf\u00E9", "coffee")},
         {},
         "\U0001F600 coffee \u00E9t\u00E9"},
        {"replacement $1 \\ stays", {dictionaryRule("stays", "$2 \\1")}, {}, "replacement $1 \\ $2 \\1"},
        // triggers opening on punctuation, holding it inside their first word, or sharing the
        // first letters of a longer word
        {"(cat) -dash e.g. E.G., eg pro project 9am 9amx",
         {dictionaryRule("(cat)", "A"), dictionaryRule("-dash", "B"), dictionaryRule("e.g.", "C"),
          dictionaryRule("pro", "D"), dictionaryRule("9am", "E")},
         {},
         "A B C C, eg D project E 9amx"},
        // a Kelvin sign and a long s match "k" and "s" in any case, wherever they stand
        {"\u212Aelvin, \u017Fo: kelvin \u017F\u212A",
         {dictionaryRule("kelvin", "K"), dictionaryRule("so", "S")},
         {},
         "K, S: K \u017F\u212A"},
        {"nothing to do", {}, {}, "nothing to do"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DeterministicCleanupEngine::applyExactReplacements(c.text, c.dictionary, c.snippets),
                  c.expected)
            << c.text;
}
