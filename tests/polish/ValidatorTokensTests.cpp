/*
 * Checks the layer that splits text into words, markers, names and technical tokens, together with
 * the word tables and patterns it reads. Table tests fix sizes, validity and cache lookups.
 * Several others compare a shortcut with the slow way of getting the same answer: phrases tried at
 * chosen starts against a full scan, framing removed in one call against two explicit passes, and
 * one reused word index against a fresh one for each question. Ranges are offsets in UTF-16 units
 * into the text as given, not into its folded form.
 */
#include "polish/ValidatorTokens.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "base/Text.h"
#include "polish/ValidatorTables.h"

using namespace tolvane;
using namespace tolvane::validator;

namespace {

icu::UnicodeString u(const std::string& utf8) {
    return text::toUnicode(utf8);
}

// Drops the ranges and keeps the order, for tests where only the folded words matter.
std::vector<std::string> values(const std::vector<WordToken>& tokens) {
    std::vector<std::string> result;
    for (const WordToken& token : tokens)
        result.push_back(token.value);
    return result;
}

// A tripwire for entries lost or added by accident: whoever changes a table on purpose changes its
// number here as well. Four of the 32 number words have no digits, which leaves the 28 in the
// value map and in the alternation below.
TEST(ValidatorTables, HoldTheirListedSizes) {
    EXPECT_EQ(negationPhrases().size(), 34u);
    EXPECT_EQ(hedgeMarkers().size(), 14u);
    EXPECT_EQ(qualifierFamilies().size(), 9u);
    EXPECT_EQ(attributionFamilies().size(), 5u);
    EXPECT_EQ(relationshipMarkerSets().size(), 12u);
    EXPECT_EQ(functionWords().size(), 78u);
    EXPECT_EQ(wordingStopWords().size(), 114u);
    EXPECT_EQ(sentenceInitialCommonWords().size(), 215u);
    EXPECT_EQ(numberWords().size(), 32u);
    EXPECT_EQ(numberWordValues().size(), 28u);
    EXPECT_EQ(calendarWords().size(), 19u);
    EXPECT_EQ(discourseOpeners().size(), 19u);
    EXPECT_EQ(relationshipMarkerWords().size(), 26u);
    EXPECT_EQ(communicationVerbClasses().size(), 60u);
    EXPECT_EQ(irregularVerbForms().size(), 50u);
    // The list is alphabetical, so "eight" stands before "eighteen". A regular expression takes
    // the first alternative that lets the rest match, so a pattern built from this needs a
    // boundary after it, or it would stop at "eight" inside the longer word.
    EXPECT_EQ(numberWordAlternation(),
              "eight|eighteen|eighty|eleven|fifteen|fifty|five|forty|four|fourteen|nine|"
              "nineteen|ninety|one|seven|seventeen|seventy|six|sixteen|sixty|ten|"
              "thirteen|thirty|three|twelve|twenty|two|zero");
}

TEST(ValidatorTables, EveryPatternCompiles) {
    // The list is kept by hand, so a newly added pattern is checked only once its address is put
    // here. The failure message prints the pattern's source.
    for (const Regex* pattern :
         {&correctionRestartPattern(),  &uncertaintyPhrasePattern(), &correctionNoPattern(),
          &politeWishPattern(),         &politeRequestPattern(),     &toSayFramingPattern(),
          &tryingToSayFramingPattern(), &notSurePattern(),           &probablyShouldPattern(),
          &retractedProbablyPattern(),  &notProbablyPattern(),       &uncertaintyPattern(),
          &quantityPattern(),           &quotedTextPattern(),        &dottedNamePattern(),
          &dottedNumberPattern(),       &spokenDottedPattern(),      &spokenNumberPattern(),
          &spokenVersionPattern(),      &properNamePattern(),        &wordPattern()})
        EXPECT_TRUE(pattern->isValid()) << text::toUtf8(pattern->pattern());
    for (const Regex& pattern : identifierPatterns())
        EXPECT_TRUE(pattern.isValid()) << text::toUtf8(pattern.pattern());
}

TEST(ValidatorTables, PhraseCacheHoldsEveryMarkerOnceAndMatchesOneSpaceOnly) {
    ASSERT_NE(cachedPhrasePattern("may"), nullptr); // a hedge and a modality phrase, one entry
    // Compares addresses, not contents: both calls must hand out the same compiled pattern.
    EXPECT_EQ(cachedPhrasePattern("may"), cachedPhrasePattern("may"));
    // A phrase outside the tables gives null and is not compiled on demand, so callers have to
    // check the result before use.
    EXPECT_EQ(cachedPhrasePattern("not a marker"), nullptr);
    const Regex* noOne = cachedPhrasePattern("no one");
    ASSERT_NE(noOne, nullptr);
    EXPECT_EQ(noOne->findAll("No one came").size(), 1u);
    // Two spaces or a line break between the words is no match, so a phrase has to stand in the
    // text with exactly one space.
    EXPECT_TRUE(noOne->findAll("no  one came").empty());
    EXPECT_TRUE(noOne->findAll("no\none came").empty());
}

// Phrases are tried only where a run of letters and numbers folds like their opening word; that
// must find exactly what a scan of the whole text finds, also where characters fold into ASCII
// letters (long s, Kelvin sign, ligatures) or combining marks stand between letters.
TEST(WordRunIndex, FindsWhatAFullScanFinds) {
    std::vector<const PhraseList*> lists{&negationPhrases(), &hedgeMarkers(), &evaluativeMarkers()};
    // The addresses are used long after this loop, so the table functions have to return
    // references to lasting lists. Returned by value, the lists would be gone and the pointers
    // left dangling.
    for (const PhraseList& family : qualifierFamilies())
        lists.push_back(&family);
    for (const PhraseList& family : attributionFamilies())
        lists.push_back(&family);
    for (const PhraseList& row : relationshipPhraseLists())
        lists.push_back(&row);
    const std::vector<std::string> texts{
        "We MUST not ship; \u017Fhould we? Don\u2019t. I THINK so, i think, \u0130 think.",
        "\uFB01ne: the \u212Aind of reason, THE REASON, the  reason, only if, ONLY IF, if",
        "cafe\u0301 not not\u0301 n\u0301ot no one NO ONE no  one 12not not12 _not not_",
        "Because\u2014since\u2013so\u2026then, thus. Therefore! NEVERTHELESS? in their view,",
        "\U0001D400 may \U0001D400may maY \u00DF strasse STRASSE can't can\u2019t CAN\u2019T",
    };
    for (const std::string& utf8 : texts) {
        const icu::UnicodeString text = u(utf8);
        // Built once for each text and then asked for every phrase.
        const WordRunIndex runs(text);
        for (const PhraseList* list : lists) {
            for (const std::string& phrase : *list) {
                const PhrasePattern* pattern = cachedPhrase(phrase);
                ASSERT_NE(pattern, nullptr) << phrase;
                // The key is optional and is read on the next line, so the test has to stop here
                // if a phrase has none.
                ASSERT_TRUE(pattern->openingKey) << phrase;
                // The starts may include places where the phrase does not match, since the regex
                // still decides there. A start left out would lose a match, and that is what the
                // comparison with the full scan brings to light.
                EXPECT_EQ(pattern->regex.findAllStartingAt(text, runs.startsOf(*pattern->openingKey)),
                          pattern->regex.findAll(text))
                    << phrase << " in " << utf8;
            }
        }
    }
}

// The framing pattern is tried only at the marks where it may match; the text must come out as
// when it is tried at every mark: frames that end in "to" or "to" and a verb of saying, words
// that may or may not follow one, cases, white space and characters outside ASCII that case
// folding may equate with ASCII letters ("\u0130" with "i", the long s with "s").
TEST(ValidatorTables, SpeechFramingIsRemovedAsAtEveryMark) {
    const std::vector<std::string> texts = {
        "What I want to say, we ship. And I need to, the plan holds; so to tell, it works! x to, theory",
        "I mean to, 5 5 led to, 5 5. The point to  mention ,she left, going TO Say, They came? poto, it",
        "so to say,we go. to note, let's go; to add, let\u2019s go, to ask, it's fine, to say,i5 to, \u0130 ok",
        "because to \u017Fay, we go, to\u00A0say, we go. to say\u2003, they go. \u00E9to, he runs, to says, he",
        ",to, it . to, it,to, it to explain,here to suggest, there to, There's",
        "to say, we shipto say, we ship x_to, it 'to, it 5to say, we go \u00E9to, we go, \u0301to, it",
    };
    for (const std::string& text : texts) {
        // First pass: tried only at the marks ".!?;,", it puts back groups 1 and 2 and one space
        // in place of the frame.
        const icu::UnicodeString unframed = toSayFramingPattern().replaceAllStartingAt(
            u(text), startsAtMarks(u(text), u".!?;,"), icu::UnicodeString(u"$1$2 "));
        // The second pass works on the result of the first, whose offsets have shifted, so its
        // starts are looked up in the new text. What it matches is removed with nothing put in its
        // place.
        const icu::UnicodeString expected = tryingToSayFramingPattern().replaceAllStartingAt(
            unframed, wordOpeningStarts(unframed, {u"what", u"i", u"we"}), icu::UnicodeString());
        EXPECT_EQ(text::toUtf8(withoutSpeechFraming(u(text))), text::toUtf8(expected)) << text;
    }
}

// Empty input is a normal case for these functions: they return empty results.
TEST(ValidatorTokens, EmptyTextYieldsNothing) {
    EXPECT_TRUE(wordTokens(u("")).empty());
    EXPECT_TRUE(markerMatches(qualifierFamilies(), u("")).empty());
    EXPECT_TRUE(replaceTechnicalTokens(u("")).keys.empty());
    EXPECT_TRUE(wordCounts(u("")).empty());
    EXPECT_TRUE(properNameOccurrences(u("")).empty());
}

// A hyphen parts two words but an apostrophe inside a word does not; the curly one is folded to a
// straight one, and "É" loses its accent.
TEST(ValidatorTokens, WordTokensFoldAndKeepInnerApostrophes) {
    const auto tokens = wordTokens(u("Don't ask O’Brien, well-known É."));
    EXPECT_EQ(values(tokens), (std::vector<std::string>{"don't", "ask", "o'brien", "well", "known", "e"}));
    // The range points into the original text: "O’Brien" starts at 10 and is 7 units long, as the
    // curly apostrophe is one UTF-16 unit although it takes three bytes in UTF-8.
    EXPECT_EQ(tokens[2].range, (Utf16Range{10, 7}));
}

// Verbs of one class share a key, so "said" can be swapped for another verb of saying without
// changing a signature. Nouns are not reduced, and "invoices" stays plural. Function words,
// fillers, relationship markers, bare numbers and the empty word have no key.
TEST(ValidatorTokens, ContentWordKeys) {
    EXPECT_EQ(contentWordKey("Said"), "communicate");
    EXPECT_EQ(contentWordKey("shipped"), "deliver");
    EXPECT_EQ(contentWordKey("invoices"), "invoices");
    for (const char* word : {"the", "actually", "because", "42", ""})
        EXPECT_FALSE(contentWordKey(word).has_value()) << word;
}

// An opening quotation mark or leading white space counts as a start too, not just the end of the
// sentence before. The number is the offset of the word's first letter.
TEST(ValidatorTokens, SentenceStart) {
    EXPECT_TRUE(isSentenceStart(u("Done. Monday works"), 6));
    EXPECT_TRUE(isSentenceStart(u("He said “Monday works"), 9));
    EXPECT_TRUE(isSentenceStart(u("  Monday"), 2));
    EXPECT_FALSE(isSentenceStart(u("see you on Monday"), 11));
}

TEST(ValidatorTokens, ContentWordsAroundASpan) {
    const icu::UnicodeString text = u("we need 5. invoices are late; 7 tickets");
    const auto tokens = wordTokens(text);
    // After crosses a sentence end; before does not.
    EXPECT_EQ(ContentWordIndex(text, tokens).after({8, 1}, 2),
              (std::vector<std::string>{"invoices", "late"}));
    // Offset 30 is the "7"; walking back from it meets the ";" before any word, so the answer is
    // empty.
    EXPECT_TRUE(ContentWordIndex(text, tokens).before(30, 1).empty());
    EXPECT_EQ(ContentWordIndex(text, tokens).before(8, 2), (std::vector<std::string>{"need"}));

    const icu::UnicodeString marked = u("not because cats");
    const auto markedTokens = wordTokens(marked);
    // "because" ends the walk, so "cats" beyond it is not taken as something the "not" applies to.
    EXPECT_TRUE(ContentWordIndex(marked, markedTokens).after({0, 3}, 2).empty());

    const icu::UnicodeString trailing = u("the build passes 3.");
    const auto trailingTokens = wordTokens(trailing);
    // Nothing follows the 3, so the word before it is taken instead. The side reads after even
    // though "passes" itself stands before the number.
    EXPECT_EQ(ContentWordIndex(trailing, trailingTokens).bound({17, 1}),
              (BoundContentWord{"passes", WordSide::after}));
}

// One index answers many places from what its earlier walks remembered; each answer must be the
// one a fresh walk from that place gives, in whatever order the places are asked.
TEST(ValidatorTokens, OneContentWordIndexAnswersEveryPlaceAsAFreshWalk) {
    const icu::UnicodeString text =
        u("5 6 7 because 8 9. not 10 11 invoices; 12 the 13 late 14\n15 not not said 16 17");
    const auto tokens = wordTokens(text);
    // Asking from both ends matters because what is remembered depends on the order: an early
    // question may fill in answers that later ones reuse.
    for (const bool backwardFirst : {false, true}) {
        // Made anew for each direction, so the second round does not start with what the first one
        // remembered.
        ContentWordIndex shared(text, tokens);
        for (std::size_t step = 0; step < tokens.size(); ++step) {
            const std::size_t index = backwardFirst ? tokens.size() - 1 - step : step;
            const Utf16Range range = tokens[index].range;
            // Adds the word and its offset to any failure below, as the comparisons themselves do
            // not show which place was asked.
            SCOPED_TRACE(text::toUtf8(textBetween(text, range.location, range.end())) + " at " +
                         std::to_string(range.location));
            // The same index is asked for one word and then for three, so a remembered answer cut
            // down to one word would show up as too short.
            for (const int limit : {1, 3}) {
                EXPECT_EQ(shared.after(range, limit), ContentWordIndex(text, tokens).after(range, limit));
                EXPECT_EQ(shared.afterInClause(range, limit),
                          ContentWordIndex(text, tokens).afterInClause(range, limit));
                EXPECT_EQ(shared.before(range.location, limit),
                          ContentWordIndex(text, tokens).before(range.location, limit));
            }
            EXPECT_EQ(shared.bound(range), ContentWordIndex(text, tokens).bound(range));
        }
    }
    // Spot checks of what those answers are.
    ContentWordIndex index(text, tokens);
    EXPECT_TRUE(index.after({0, 1}, 2).empty()); // "because" ends the walk first
    // A ";" does not stop after(), which goes on to "late"; afterInClause() from the same place
    // ends there with "invoices" alone.
    EXPECT_EQ(index.after({19, 1}, 2), (std::vector<std::string>{"invoices", "late"}));
    EXPECT_EQ(index.before(56, 2), (std::vector<std::string>{"late"})); // stops at the ";"
    EXPECT_TRUE(index.before(43, 1).empty());                           // the ";" comes first
    EXPECT_EQ(index.afterInClause({19, 1}, 2), (std::vector<std::string>{"invoices"})); // the ";" ends it
    EXPECT_TRUE(index.afterInClause({0, 1}, 2).empty());
}

TEST(ValidatorTokens, MarkerMatchesPreferTheLongerAndEarlierPhrase) {
    // A match names the position of its list and its range. "only if" at 3 is 7 long and belongs
    // to list 1; the "if" inside it, at 8, is not reported although list 0 comes first. The
    // separate "if" at 18 is.
    const std::vector<PhraseList> sets{{"if"}, {"only if"}};
    EXPECT_EQ(markerMatches(sets, u("go only if asked, if ever")),
              (std::vector<MarkerMatch>{{1, {3, 7}}, {0, {18, 2}}}));
    const std::vector<PhraseList> negations{negationMarkers()};
    EXPECT_EQ(markerMatches(negations, u("no one knows")).size(), 1u);
    // The phrase is in no table, so the cache has no pattern for it, yet it must still be found,
    // and without regard to case.
    EXPECT_EQ(markerCount({"uncached phrase"}, u("an Uncached phrase here")), 1);
}

struct TechnicalCase {
    std::string text;
    std::vector<std::string> keys;
    friend std::ostream& operator<<(std::ostream& out, const TechnicalCase& c) { return out << c.text; }
};

class ValidatorTechnicalTokens : public ::testing::TestWithParam<TechnicalCase> {};

TEST_P(ValidatorTechnicalTokens, Canonicalise) {
    std::vector<std::string> keys;
    // Writes each key as many times as it was counted, so a token counted twice would appear twice
    // and a plain list can check both key and count.
    for (const auto& [key, count] : replaceTechnicalTokens(u(GetParam().text)).keys)
        keys.insert(keys.end(), static_cast<std::size_t>(count), key);
    EXPECT_EQ(keys, GetParam().keys);
}

// A spoken name needs two "dot" words: "notes dot final dot txt" is joined, while "notes dot txt"
// is left alone. Spoken and written versions meet in one key, as "two point five" and "2.5" both
// give "technical:2.5". A full stop after an address is not part of it.
INSTANTIATE_TEST_SUITE_P(
    Cases, ValidatorTechnicalTokens,
    ::testing::Values(TechnicalCase{"Open notes.final.txt", {"technical:notes.final.txt"}},
                      TechnicalCase{"open notes dot final dot txt", {"technical:notes.final.txt"}},
                      TechnicalCase{"open notes dot txt", {}},
                      TechnicalCase{"Version two point five", {"technical:2.5"}},
                      TechnicalCase{"version 2.5", {"technical:2.5"}},
                      TechnicalCase{"release 1.2.3 today", {"technical:1.2.3"}},
                      TechnicalCase{"ping 192.168.0.1.", {"technical:192.168.0.1"}},
                      TechnicalCase{"one point", {}}));

// Being letters only, the placeholder is read as a single word, and it holds no digit that could
// be counted as a quantity later.
TEST(ValidatorTokens, TechnicalPlaceholderIsOneWordOfLetters) {
    EXPECT_EQ(technicalPlaceholder("2.5"), "technicaltokendccodf");
    const TechnicalReplacement replaced = replaceTechnicalTokens(u("take 2.5 hours"));
    EXPECT_EQ(text::toUtf8(replaced.text), "take technicaltokendccodf hours");
}

// A placeholder is longer than the token it replaces, so later tokens move; the words and the
// comma between them must still come through unharmed. The repeated 1.2 gets the same placeholder
// twice and is counted under one key.
TEST(ValidatorTokens, EveryTechnicalTokenIsReplacedWhereItStands) {
    const TechnicalReplacement replaced = replaceTechnicalTokens(u("1.2 then 3.4.5, and 1.2"));
    EXPECT_EQ(text::toUtf8(replaced.text), technicalPlaceholder("1.2") + " then " +
                                               technicalPlaceholder("3.4.5") + ", and " +
                                               technicalPlaceholder("1.2"));
    EXPECT_EQ(replaced.keys, (CountMap{{"technical:1.2", 2}, {"technical:3.4.5", 1}}));
}

// Unlike wordTokens, this splits at the apostrophe: "Lena's" gives "lena" and "s", which brings
// "lena" to 2.
TEST(ValidatorTokens, WordCountsSplitOnEveryOtherCharacter) {
    EXPECT_EQ(wordCounts(u("Lena, Lena's café")), (CountMap{{"lena", 2}, {"s", 1}, {"cafe", 1}}));
}

// A capital at the start of a sentence proves little, so "Please" and "Then" are passed over as
// common openers, while "Lena" in the same position counts. "Thus" is reported as well. "I" and
// the words with a capital further in, "McDonald" and "iPhone", are not.
TEST(ValidatorTokens, ProperNameOccurrences) {
    EXPECT_EQ(values(properNameOccurrences(u("Lena met NASA. Please call I. Then McDonald and iPhone."))),
              (std::vector<std::string>{"lena", "nasa"}));
    EXPECT_EQ(values(properNameOccurrences(u("Lena is here"))), (std::vector<std::string>{"lena"}));
    EXPECT_EQ(values(properNameOccurrences(u("ok. Thus, we go"))), (std::vector<std::string>{"thus"}));
}

} // namespace
