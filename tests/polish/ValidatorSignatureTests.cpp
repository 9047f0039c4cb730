/*
 * Checks the keys and counts that the validator draws from a text: numbers, literals, names,
 * quotes, negated words and the two sides of a relationship. Inputs are UTF-8 literals that u()
 * turns into UTF-16 for the text-scanning functions, and the result is compared whole, so an extra
 * key fails a case just as a missing one does. The later tests hold hand-written finders against
 * the regular expressions they stand in for. Those have no expected ranges of their own: the
 * pattern is run on the same text through matchRanges or directly, so a changed pattern moves the
 * expectation with it.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "base/Text.h"
#include "polish/IdentifierScan.h"
#include "polish/LiteralSignature.h"
#include "polish/NegationSignature.h"
#include "polish/NumericSignature.h"
#include "polish/QuantityScan.h"
#include "polish/QuoteSignature.h"
#include "polish/RelationshipBindings.h"
#include "polish/ValidatorTables.h"

using namespace tolvane;
using namespace tolvane::validator;

namespace {

// Offsets in the results count UTF-16 units of this converted text, so a character outside the
// basic plane takes up two.
icu::UnicodeString u(const std::string& utf8) {
    return text::toUnicode(utf8);
}

// Where the pattern's matches stand, left to right: what a hand-written finder must give.
std::vector<Utf16Range> matchRanges(const Regex& pattern, const std::string& text) {
    std::vector<Utf16Range> ranges;
    for (const RegexMatch& match : pattern.findAll(text))
        ranges.push_back(match.range());
    return ranges;
}

// GoogleTest prints a parameter through operator<<, so a failing case is named by its input text
// and not by a dump of its bytes.
struct QuantityCase {
    std::string matched;
    std::string key;
    friend std::ostream& operator<<(std::ostream& out, const QuantityCase& c) { return out << c.matched; }
};

// TEST_P needs a fixture class that fixes the parameter type; it holds no state, so the cases
// cannot affect one another.
class ValidatorNormalizeQuantity : public ::testing::TestWithParam<QuantityCase> {};

TEST_P(ValidatorNormalizeQuantity, WritesOneForm) {
    EXPECT_EQ(normalizeQuantity(GetParam().matched), GetParam().key);
}

// A unit word for money becomes a sign in front ("20 euros" gives "€20"), while other units are
// joined on without the space. An ordinal gets a prefix so that "21st" can never equal a plain 21.
// A sign already there is kept when the word is turned into one too, which is why "$5 dollars"
// gives "$$5".
INSTANTIATE_TEST_SUITE_P(Cases, ValidatorNormalizeQuantity,
                         ::testing::Values(QuantityCase{"$5", "$5"}, QuantityCase{"5 dollars", "$5"},
                                           QuantityCase{"5 dollar", "$5"}, QuantityCase{"20 euros", "€20"},
                                           QuantityCase{"3 pounds", "£3"}, QuantityCase{"25 percent", "25%"},
                                           QuantityCase{"25%", "25%"}, QuantityCase{"7 P.M.", "7pm"},
                                           QuantityCase{"7pm", "7pm"}, QuantityCase{"1,000", "1000"},
                                           QuantityCase{"10 minutes", "10minutes"},
                                           QuantityCase{"21st", "ordinal:21"},
                                           QuantityCase{"$5 dollars", "$$5"}, QuantityCase{"-3", "-3"}));

// Shared by the numeric, literal, quote and negation suites; an empty signature means that the
// text must yield no key at all.
struct SignatureCase {
    std::string text;
    CountMap signature;
    friend std::ostream& operator<<(std::ostream& out, const SignatureCase& c) { return out << c.text; }
};

class ValidatorNumericSignature : public ::testing::TestWithParam<SignatureCase> {};

TEST_P(ValidatorNumericSignature, Keys) {
    EXPECT_EQ(numericSignature(u(GetParam().text)), GetParam().signature);
}

// "one" counts only where it reads as a number, and "second" only where it reads as an ordinal.
// Number words are keyed one by one, so "twenty five" gives 20 and 5 and does not equal "25";
// "hundred" has no digits and keeps a "word:" key. "2.5 hours" yields nothing here, whereas the
// literal cases below key the 2.5 of "version 2.5" as technical.
INSTANTIATE_TEST_SUITE_P(
    Cases, ValidatorNumericSignature,
    ::testing::Values(SignatureCase{"meet at 3 p.m.", {{"3pm", 1}}},
                      SignatureCase{"meet at 3pm", {{"3pm", 1}}},
                      SignatureCase{"we have one meeting", {{"1", 1}}},
                      SignatureCase{"we have a meeting", {}}, SignatureCase{"one of them. no one.", {}},
                      SignatureCase{"twenty five people", {{"20", 1}, {"5", 1}}},
                      SignatureCase{"25 people", {{"25", 1}}},
                      SignatureCase{"two hundred people", {{"2", 1}, {"word:hundred", 1}}},
                      SignatureCase{"the second meeting", {{"ordinal:2", 1}}},
                      SignatureCase{"the 2nd meeting", {{"ordinal:2", 1}}},
                      SignatureCase{"second thing, a second ago, the second one", {}},
                      SignatureCase{"Second, we ship. Third quarter was slow", {}},
                      SignatureCase{"it takes 2.5 hours", {}}));

// A plain TEST may share the suite name with the fixture above because the instantiated cases run
// under "Cases/ValidatorNumericSignature". Without that prefix the two would be one suite with two
// fixture classes, which GoogleTest rejects.
TEST(ValidatorNumericSignature, SpokenNumbersReplaceOneWordAtATime) {
    // The hyphen is not part of either match, so "twenty-one" becomes "20-1" and not 21. The later
    // "one" is a pronoun and stays a word.
    EXPECT_EQ(text::toUtf8(replaceSpokenNumbers(u("twenty-one people, one of them"))),
              "20-1 people, one of them");
}

// Number words are read off the text by hand where it is ASCII; they must be the ones the spoken
// number pattern finds, beside digits, letters outside ASCII (which the guards' case closure may
// hold), and letters that case folding equates with ASCII ones (long s, Kelvin sign, dotted I).
TEST(ValidatorNumericSignature, SpokenNumbersAreWhatThePatternFinds) {
    const std::vector<std::string> texts = {
        "One, one. ONE two Seventeen seventy ninety-nine one5 5one someone oneself twelve's",
        "\u00E9one one\u00E9 one\u0301 \u0345one \u017Feven \u212Aone twelve\u0130 on\u0435 one\u00A0invoice",
    };
    for (const std::string& text : texts) {
        // The expected text is rebuilt from the pattern's matches, with copied marking how far the
        // source has been taken over. For "two" at offset 14, the text from copied up to 14 is
        // appended, then "2", and copied moves to 17.
        icu::UnicodeString expected;
        int32_t copied = 0;
        for (const RegexMatch& match : spokenNumberPattern().findAll(text)) {
            const auto piece = pieceOf(u(text), match.range());
            const auto digits = numberWordValues().find(text::lowercased(text::toUtf8(*piece)));
            // Skipping a match leaves copied where it was, so the word goes over unchanged with
            // the next stretch of text. That happens when its lower-case form has no digits in the
            // map, or when it is a "one" that the context does not make a number.
            if (digits == numberWordValues().end() ||
                (digits->first == "one" && !spokenOneIsNumber(u(text), match.range())))
                continue;
            expected.append(u(text), copied, match.range().location - copied).append(text::toUnicode(digits->second));
            copied = match.range().end();
        }
        // Takes over what follows the last replaced word; with no replacement copied is still 0
        // and this is the whole text.
        expected.append(u(text), copied, u(text).length() - copied);
        EXPECT_EQ(text::toUtf8(replaceSpokenNumbers(u(text))), text::toUtf8(expected)) << text;
    }
}

// A binding key is the quantity, a bar and one content word, which lets the two sentences about 5
// differ although their numbers agree.
TEST(ValidatorNumericSignature, BindingsAttachTheNextContentWord) {
    EXPECT_EQ(numericBindingSignature(u("5 invoices for Lena")), (CountMap{{"5|invoices", 1}}));
    EXPECT_EQ(numericBindingSignature(u("5 customers for Lena")), (CountMap{{"5|customers", 1}}));
    // The framing clause goes before binding, so the quantity binds to "plenty", not "needless".
    EXPECT_EQ(numericBindingSignature(u("We need 5. Needless to say, that is plenty.")),
              (CountMap{{"5|plenty", 1}}));
    // No content word can be bound here, yet the ordinal must not vanish, so the part after the
    // bar is empty.
    EXPECT_EQ(numericBindingSignature(u("the 3rd. to be")), (CountMap{{"ordinal:3|", 1}}));
    // Cutting the keys at the bar makes two of them equal, and their counts are added: 1 + 2 gives
    // 3 for "5". A key without a bar passes through as it is.
    EXPECT_EQ(stripBindings({{"5|invoices", 1}, {"5|customers", 2}, {"word:hundred", 1}}),
              (CountMap{{"5", 3}, {"word:hundred", 1}}));
}

class ValidatorLiteralSignature : public ::testing::TestWithParam<SignatureCase> {};

TEST_P(ValidatorLiteralSignature, Keys) {
    EXPECT_EQ(literalSignature(u(GetParam().text)), GetParam().signature);
}

// One piece of text may give several keys, since overlapping literals are each counted: the link
// gives itself, the part from "//" on, and its domain. A closing full stop is not part of a key.
// "a.m." after a digit is a time and yields nothing, but alone it counts as a dotted name.
INSTANTIATE_TEST_SUITE_P(
    Cases, ValidatorLiteralSignature,
    ::testing::Values(
        SignatureCase{"ping me at 7 a.m.", {}}, SignatureCase{"ping me at 7am", {}},
        SignatureCase{"a.m. is early", {{"a.m", 1}}}, SignatureCase{"the field user_id", {{"user_id", 1}}},
        SignatureCase{"the field user ID", {}}, SignatureCase{"save it in /tmp/notes", {{"/tmp/notes", 1}}},
        SignatureCase{"see https://x.io/a.", {{"//x.io/a", 1}, {"https://x.io/a", 1}, {"x.io", 1}}},
        SignatureCase{"see https://x.io/a", {{"//x.io/a", 1}, {"https://x.io/a", 1}, {"x.io", 1}}},
        SignatureCase{"mail Ana@Example.com,", {{"ana@example.com", 1}, {"example.com", 1}}},
        SignatureCase{"set config.user_id", {{"config.user_id", 1}, {"user_id", 1}}},
        SignatureCase{"call getUserName now", {{"getusername", 1}}},
        SignatureCase{"version 2.5", {{"technical:2.5", 1}}}));

// The possessive is cut off, so "Lena" and "Lena's" meet in one key with count 2. "Ask" has a
// capital only because it opens the sentence and is not taken for a name.
TEST(ValidatorLiteralSignature, ProperNameCountsKeyFoldedNames) {
    EXPECT_EQ(properNameCounts(u("Ask Lena about it. Lena's API")), (CountMap{{"api", 1}, {"lena", 2}}));
}

class ValidatorQuoteSignature : public ::testing::TestWithParam<SignatureCase> {};

TEST_P(ValidatorQuoteSignature, Keys) {
    EXPECT_EQ(quoteSignature(u(GetParam().text)), GetParam().signature);
}

// Curly and straight marks give the same key, and a closing full stop or comma is dropped. Only
// the first letter is lowered: "Ship It" becomes "ship It", so a change of case further in still
// shows. Single quotes open no passage, and a mark without a partner is ignored.
INSTANTIATE_TEST_SUITE_P(Cases, ValidatorQuoteSignature,
                         ::testing::Values(SignatureCase{"he said “Ship it.”", {{"ship it", 1}}},
                                           SignatureCase{"he said \"ship it\"", {{"ship it", 1}}},
                                           SignatureCase{"“Ship It”", {{"ship It", 1}}},
                                           SignatureCase{"“it’s ‘fine’,” she said", {{"it's 'fine'", 1}}},
                                           SignatureCase{"a lone \" quote", {}},
                                           SignatureCase{"'single' quotes", {}},
                                           SignatureCase{"\"a\" and \"a\"", {{"a", 2}}}));

class ValidatorNegationScope : public ::testing::TestWithParam<SignatureCase> {};

TEST_P(ValidatorNegationScope, KeysAtWidthTwo) {
    EXPECT_EQ(negationScopeSignature(u(GetParam().text), 2), GetParam().signature);
}

// The key joins up to two content words after the negation, skipping words such as "on". When
// nothing follows, as in "the build passes or not.", the nearest word before is used. A negation
// with no word in reach still counts, under the empty key, but an opening "no, wait" is a
// correction and gives none. "came" is keyed by its verb class, "arrive".
INSTANTIATE_TEST_SUITE_P(Cases, ValidatorNegationScope,
                         ::testing::Values(SignatureCase{"do not deploy on friday", {{"deploy|friday", 1}}},
                                           SignatureCase{"deploy on friday, not monday", {{"monday", 1}}},
                                           SignatureCase{"no, wait, the report is due", {}},
                                           SignatureCase{"the build passes or not.", {{"passes", 1}}},
                                           SignatureCase{"it works, but not really.", {{"", 1}}},
                                           SignatureCase{"no one came", {{"arrive", 1}}},
                                           SignatureCase{"done. not the", {{"", 1}}}));

// With room for one word the day falls outside the scope, so Friday and Monday give the same
// signature; at width two they would differ.
TEST(ValidatorNegationScope, UltraWidthKeepsOneWord) {
    EXPECT_EQ(negationScopeSignature(u("do not deploy on friday"), 1), (CountMap{{"deploy", 1}}));
    EXPECT_EQ(negationScopeSignature(u("do not deploy on monday"), 1), (CountMap{{"deploy", 1}}));
}

// The sides are sets, so the order of words within a side plays no part in the comparison. The
// last field is the symmetry flag, false because cause and effect cannot trade places.
RelationshipBinding causal(std::set<std::string> source, std::set<std::string> target) {
    return RelationshipBinding{RelationshipKind::causal, std::move(source), std::move(target), false};
}

// The cause is the source wherever it stands: after "because" in mid-sentence, up to the comma
// when "Because" opens, and before "therefore" or "so". The last sentence swaps the roles, and its
// sides must come out swapped.
TEST(ValidatorRelationshipBindings, OrderSidesByDirection) {
    const auto expected = std::vector{causal({"tests", "failed"}, {"delayed", "launch"})};
    EXPECT_EQ(relationshipBindings(u("We delayed the launch because the tests failed")), expected);
    EXPECT_EQ(relationshipBindings(u("Because the tests failed, we delayed the launch")), expected);
    EXPECT_EQ(relationshipBindings(u("the tests failed, therefore we delayed the launch")), expected);
    EXPECT_EQ(relationshipBindings(u("The tests failed, so we delayed the launch")), expected);
    EXPECT_EQ(relationshipBindings(u("The tests failed because we delayed the launch")),
              std::vector{causal({"delayed", "launch"}, {"tests", "failed"})});
}

// A side holding only words like "of it", or no side at all, gives no binding, since there would
// be nothing to compare.
TEST(ValidatorRelationshipBindings, NeedContentWordsOnBothSides) {
    EXPECT_TRUE(relationshipBindings(u("we stayed because of it")).empty());
    EXPECT_TRUE(relationshipBindings(u("Because the tests failed.")).empty());
    const auto contrast = relationshipBindings(u("cats purr but dogs bark"));
    // ASSERT and not EXPECT: the next lines read element 0, which does not exist if the list is
    // empty.
    ASSERT_EQ(contrast.size(), 1u);
    EXPECT_EQ(contrast[0].kind, RelationshipKind::contrast);
    EXPECT_TRUE(contrast[0].isSymmetric);
    // The "if" inside "only if" must not be reported as a marker of its own, so exactly one
    // binding is expected.
    const auto onlyIf = relationshipBindings(u("we ship only if tests pass"));
    ASSERT_EQ(onlyIf.size(), 1u);
    EXPECT_EQ(onlyIf[0].kind, RelationshipKind::onlyIf);
}

} // namespace

// The hand-written identifier finders must find exactly what their patterns find, on the texts
// that make a word boundary hard: accented letters, digits and combining marks right after a run,
// format characters, the letters "(?i)" adds to [A-Z] (long s, Kelvin sign), dots in a domain.
TEST(IdentifierScan, FindsWhatThePatternsFind) {
    const std::vector<std::string> texts = {
        "user_id config.user_id __init__ _ __ a_ _a a_b_ 9_a a_9 x_y\u00E9 \u00E9x_y x_y\u0301 x_y\u200B z",
        "Name: ______M\u00FCller and snake_case_words2 _x_ a__b \u0301a_b a_b-c a_b_c.d",
        "fooBar getHTTPResponse aB1 a1B X9y xY_ \u00E9aB aB\u00E9 aBc\u0301 aBc\u00AD d fooBar's iPhone",
        "alice@example.com a.b@c.d.org x@y a@b.c john.doe+tag@mail.co.uk a@b.cd.e a@b.cd.ef-g",
        "me@x.\u017Fk me@x.\u212Aa .x@y.org @a.bc a@@b.cd a@b.c1 a@b.com.x@y.org mail:a-b@c-d.io, ok",
        "a.b.c@d .@e.fg x@y.z\u00E9 x@y.zz\u0301 \u00E9x@y.zz x@y..zz x@-.zz \u200Bx@y.zz",
        "a.b a.b.c\u00E9 a.b\u00E9 a.b\u0301 9a.b a.9b a.b9.c _x._y a..b .a.b a.b. \u00E9a.b.c x.y.z\u200B.w",
        "Xa.a.a@b.bXa.a.a@b.b 7 a.m. e.g. i.e., v1.2.x os.path.join(a.b) a.b\u00C9c.d",
    };
    const auto& patterns = identifierPatterns();
    using Finder = std::vector<Utf16Range> (*)(const icu::UnicodeString&);
    // Each finder is paired with the position of its pattern in identifierPatterns(). If patterns
    // are added or reordered there, these numbers must move too, or a finder is held against the
    // wrong pattern. Position 0 is not tested here.
    const std::pair<std::size_t, Finder> finders[] = {
        {1, emailAddressMatches}, {2, snakeCaseMatches}, {3, camelCaseMatches}, {4, dottedIdentifierMatches}};
    for (const std::string& text : texts)
        for (const auto& [index, finder] : finders)
            EXPECT_EQ(finder(u(text)), matchRanges(patterns[index], text))
                << "pattern " << index << " in " << text;
}

// The hand-written quantity reader must find exactly what the quantity pattern finds: groups of
// thousands that stop or run on, suffixes and units in any case and in the pattern's order of
// alternatives, white space around units and after currency signs, digits of other scripts, the
// characters "(?i)" adds to the look-behind (the iota subscript) and to the letters (long s,
// Kelvin sign, the "st" ligature), and white space outside ASCII.
TEST(QuantityScan, FindsWhatThePatternFinds) {
    const std::vector<std::string> texts = {
        "1,234,567 12,34 1234,567 1,2345 1,234.5 .5 5. 5.5.5 -3 +4 x-5 a5 5a $5 $ 5 \u20AC\t12 \u00A35,000 $-5 $x",
        "1st 2ND 3rd 4Th 5st 11th 5s 5 st 5th% 5th percent 5 PERCENT 5percents 5 % 5  % 5\n%",
        "5 seconds 5 second 5 Minutes 5 months 5 hour 5 days 5 dollar 5 DOLLARS 5 euros 5 pounds 5 pm 5 p.m. 5 a. m 5 a.  m. 5 amazing",
        "5 a.x 5 ap 5 p. 5 pe 5 pounder 5 secondss 5 weeks 5 years 5 yearly 5 e 5 d 5 mo 5\u00A0% 5\u2003seconds",
        "\u00E95 \u03B15 \u03455 \u20195 \u201C5\u201D \u06635 5\u0663 \U0001D7D3\U0001D7D4 1,\u0663\u0663\u0663 \U0001F6005",
        "5\u017Ft 5 \u017Feconds 5 wee\u212A 5\uFB06 5 \u0130 5s\u017F 5 p\u017F 5 a.\u2003m 5\u00D7 5\u2192 5\u2013 6",
    };
    for (const std::string& text : texts)
        EXPECT_EQ(quantityMatches(u(text)), matchRanges(quantityPattern(), text)) << text;
}

// The hand-written quote finder must capture exactly the passages the quoted-text pattern
// captures: empty pairs, marks that never close, the two kinds nested and crossed, line breaks and
// characters outside the basic plane inside a passage.
TEST(QuoteSignature, FindsWhatThePatternCaptures) {
    const std::vector<std::string> texts = {
        "she said \"hi\" and \u201Cbye\u201D",
        "\"\" \"a\" \"\"b\" \u201C\u201D \u201Ca\u201D\u201D \u201C\u201Cb\u201D",
        "\"open \u201Cinner\" close\u201D \u201Ccurly \"straight\u201D end\"",
        "it\u2019s \u201C \u2018x\u2019 \u201C\u201C\u201C and \"a\nb\" \u201C\U0001F600\u201D \"",
        "'\u201C\u201C'\u201C' \"x",
        "\u201D\u201Ca\u201D\u201C\u201D\" \"\"\" \"\"",
    };
    for (const std::string& text : texts) {
        std::vector<Utf16Range> expected;
        // A match sets one of two groups, depending on the kind of marks. The test is whether
        // group 1 is present, not whether it is long, so an empty pair still counts as a passage
        // of length zero.
        for (const RegexMatch& match : quotedTextPattern().findAll(text))
            expected.push_back(match.groups[1] ? *match.groups[1] : *match.groups[2]);
        EXPECT_EQ(quotedPassages(u(text)), expected) << text;
    }
}
