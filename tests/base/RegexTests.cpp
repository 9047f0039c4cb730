/*
 * Checks the Regex wrapper over ICU: replacing with group templates, finding, matching only at
 * given starts, escaping, sharing between threads and the time limit. Text goes in as UTF-8 or as
 * icu::UnicodeString, while ranges and start positions count UTF-16 units either way. A bad
 * pattern, a bad template or a run past the limit gives no match or the unchanged text rather than
 * an exception. Callers therefore learn of a bad pattern from isValid() and of an overrun from a
 * RegexTimeLimitWatch.
 */
#include "base/Regex.h"
#include "base/Text.h"

#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <thread>
#include <vector>

using tolvane::constantRegex;
using tolvane::Regex;
using tolvane::RegexMatch;
using tolvane::RegexTimeLimitWatch;
using tolvane::Utf16Range;

TEST(Regex, ReplacesEveryMatchWithGroupTemplates) {
    // In the second row \1 matches "the" without regard to case, and $1 keeps the first spelling,
    // "The". In the third the lookahead wants a letter, so the comma in 1,000 stays alone.
    const struct {
        const char* pattern;
        const char* text;
        const char* replacement;
        const char* expected;
    } cases[] = {
        {"[ \t]+", "a  \t b   c", " ", "a b c"},
        {"(?i)\\b(the)\\s+\\1\\b", "The the plan", "$1", "The plan"},
        {"(?<=[\\p{L}\\p{N}])([,;])(?=\\p{L})", "a,b;c 1,000", "$1 ", "a, b; c 1,000"},
        {"(x)|(y)", "xy", "[$2]", "[][y]"}, // a group that took no part inserts nothing
        {"caf\u00E9", "un caf\u00E9 \U0001F600 caf\u00E9", "tea", "un tea \U0001F600 tea"},
        {"\\$", "cost $5", "\\$\\\\", "cost $\\5"}, // quoted template characters
    };
    for (const auto& c : cases)
        EXPECT_EQ(Regex(c.pattern).replaceAll(std::string_view(c.text), c.replacement), c.expected)
            << c.pattern;
}

TEST(Regex, InvalidPatternFindsNothingAndChangesNothing) {
    // Wrong twice over: ICU needs a bounded lookbehind, and the last group is never closed.
    // Construction still yields an object that can be used.
    const Regex broken("(?<=a+)(unclosed");
    EXPECT_FALSE(broken.isValid());
    EXPECT_EQ(broken.replaceAll(std::string_view("text"), "x"), "text");
    EXPECT_FALSE(broken.matches(std::string_view("text")));
    EXPECT_FALSE(broken.find(std::string_view("text")));
    EXPECT_TRUE(broken.findAll(std::string_view("text")).empty());

    // A template naming a group the pattern lacks leaves the text as it was.
    EXPECT_EQ(Regex("a").replaceAll(std::string_view("abc"), "$3"), "abc");
}

TEST(Regex, ReportsMatchesAndGroupsInUtf16Units) {
    const Regex regex("(\\p{L}+)(\\d)?");
    // The emoji is two UTF-16 units, so "word" starts at 3 in UTF-16 (5 in UTF-8).
    const auto all = regex.findAll(std::string_view("\U0001F600 word ab1"));
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].range(), (Utf16Range{3, 4}));
    EXPECT_EQ(all[0].groups[1], (Utf16Range{3, 4}));
    // A group that took no part is an empty optional, not a range of length 0.
    EXPECT_FALSE(all[0].groups[2].has_value());
    EXPECT_EQ(all[1].range(), (Utf16Range{8, 3}));
    EXPECT_EQ(all[1].groups[2], (Utf16Range{10, 1}));

    const icu::UnicodeString text(u"ab cd");
    // A search may start inside a word: from 1 it finds just "b". From 2 it passes the space to
    // "cd", and 6 lies beyond the length of 5.
    EXPECT_EQ(regex.find(text, 1)->range(), (Utf16Range{1, 1}));
    EXPECT_EQ(regex.find(text, 2)->range(), (Utf16Range{3, 2}));
    EXPECT_FALSE(regex.find(text, 6));
    EXPECT_TRUE(regex.matches(std::string_view("abc1")));
    EXPECT_FALSE(regex.matches(std::string_view("abc1 ")));
}

TEST(Regex, ReplacesOnlyMatchesBeginningAtTheGivenStarts) {
    const Regex regex("^b|(c)d?");
    // The units are a0 b1 c2 d3 c4. Start 1 fails because ^b needs position 0, 2 takes "cd", 3
    // lies inside that match, and 4 takes the last "c".
    const icu::UnicodeString text(u"abcdc");
    // "^" still means the start of the text; a start inside an earlier match is skipped.
    EXPECT_EQ(regex.replaceAllStartingAt(text, {1, 2, 3, 4}, u"<$1>"), icu::UnicodeString(u"ab<c><c>"));
    EXPECT_EQ(regex.replaceAllStartingAt(text, {4}, u"<$1>"), icu::UnicodeString(u"abcd<c>"));
    EXPECT_EQ(regex.replaceAllStartingAt(text, {}, u"x"), text);
    EXPECT_EQ(Regex("b*").replaceAllStartingAt(text, {0}, u"!"), icu::UnicodeString(u"!abcdc"));
}

TEST(Regex, StartingEverywhereExpandsTemplatesAsReplaceAllDoes) {
    const Regex regex("(?<name>a)(b)?");
    const icu::UnicodeString text(u"xab a\U0001F600ab");
    std::vector<int32_t> everywhere(static_cast<std::size_t>(text.length()) + 1);
    std::iota(everywhere.begin(), everywhere.end(), 0);
    // "$12" is group 1 and a "2"; a trailing "\" is dropped; "$" and "$3" name no group.
    const char16_t* templates[] = {u"[$0]",         u"$12",     u"$21",     u"\\$1\\\\", u"tail\\",
                                   u"\U0001F600$2", u"\\u0041", u"${name}", u"$",        u"$3"};
    for (const char16_t* replacement : templates)
        EXPECT_EQ(regex.replaceAllStartingAt(text, everywhere, replacement),
                  regex.replaceAll(text, replacement))
            << tolvane::text::toUtf8(replacement);
}

TEST(Regex, FindsMatchesBeginningAtTheGivenStarts) {
    // The lookbehind may see text before the start: at 5, the "a" it needs stands at 4.
    const Regex regex("(?<=a)b+");
    const icu::UnicodeString text(u"abbxabx");
    const auto found = regex.findAllStartingAt(text, {1, 2, 4, 5});
    ASSERT_EQ(found.size(), 2u); // 2 lies inside the first match; at 4 stands no "b"
    EXPECT_EQ(found[0].range(), (Utf16Range{1, 2}));
    EXPECT_EQ(found[1].range(), (Utf16Range{5, 1}));
    EXPECT_EQ(regex.matchAt(text, 5)->range(), (Utf16Range{5, 1}));
    EXPECT_FALSE(regex.matchAt(text, 0));
    EXPECT_FALSE(regex.matchAt(text, 9));
}

TEST(Regex, EmptyMatchesDoNotStall) {
    // Empty matches stand at 0, 1 and 2, the end included. After each the search must step on, or
    // it would find the same place for ever.
    EXPECT_EQ(Regex("x*").findAll(std::string_view("ab")).size(), 3u);
    EXPECT_EQ(Regex("x*").replaceAll(std::string_view("ab"), "-"), "-a-b-");
}

TEST(Regex, EscapedTextMatchesItselfLiterally) {
    const char* literals[] = {"a.b",      "c++",  "(x)",    "[y]",  "{2}", "^$|?*",     "back\\slash",
                              "new york", "it's", "e-mail", "#tag", "\\1", "tab\there", "\u00E9t\u00E9"};
    for (const char* literal : literals) {
        const icu::UnicodeString unicodeLiteral = icu::UnicodeString::fromUTF8(literal);
        // Free-spacing mode skips blanks and reads # as the start of a comment, so "new york" and
        // "#tag" match only if those characters are escaped too.
        for (const char* mode : {"", "(?x)", "(?i)"}) {
            const Regex regex(icu::UnicodeString::fromUTF8(mode) + Regex::escaped(unicodeLiteral));
            ASSERT_TRUE(regex.isValid()) << literal << mode;
            EXPECT_TRUE(regex.matches(unicodeLiteral)) << literal << mode;
        }
    }
    EXPECT_FALSE(Regex(Regex::escaped(u"a.b")).matches(icu::UnicodeString(u"axb")));

    const icu::UnicodeString money(u"$1 \\ off");
    // Unescaped, $1 would name a group that the pattern lacks.
    EXPECT_EQ(Regex("x").replaceAll(icu::UnicodeString(u"x"), Regex::escapedTemplate(money)), money);
}

TEST(Regex, ConstantPatternIsSharedAcrossThreads) {
    const Regex* seen[4] = {};
    std::string results[4];
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&, i] {
            // The address is kept to show that the threads get one and the same object, not one
            // each.
            seen[i] = &constantRegex<"(?i)\\bum+\\b\\s*">();
            // The threads use that object at the same time, so one thread's match must not disturb
            // another's.
            for (int round = 0; round < 200; ++round)
                results[i] = seen[i]->replaceAll(std::string_view("Um so umm yes"), "");
        });
    for (auto& thread : threads)
        thread.join();
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(seen[i], seen[0]);
        EXPECT_EQ(results[i], "so yes");
    }
}

// A pattern that backtracks without bound on outside text must not stall a dictation: its run
// stops, the replacement changes nothing, and a watch on the thread learns of it.
TEST(Regex, RunawayPatternStopsAtItsTimeLimit) {
    // Forty letters can be split among the rounds of the outer + in 2^39 ways, and with no b in
    // the text none of them leads to a match.
    const Regex runaway("(a+)+b");
    const std::string text = std::string(40, 'a') + "!";
    const RegexTimeLimitWatch watch;
    EXPECT_FALSE(watch.exceeded());
    EXPECT_TRUE(runaway.findAll(text).empty());
    EXPECT_EQ(runaway.replaceAll(text, "x"), text);
    EXPECT_EQ(tolvane::text::toUtf8(runaway.replaceAllStartingAt(tolvane::text::toUnicode(text), {0}, u"x")), text);
    EXPECT_TRUE(watch.exceeded());

    // Made after the overruns, so it must not report them; "aab" matches at once and leaves it
    // clear.
    const RegexTimeLimitWatch later;
    EXPECT_EQ(runaway.replaceAll("aab", "x"), "x");
    EXPECT_FALSE(later.exceeded());
}
