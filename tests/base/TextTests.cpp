/*
 * Checks the UTF-8 helpers in tolvane::text against hand-written results, from repair of broken
 * bytes through grapheme counting, truncation, canonical equality, whitespace, case and
 * diacritics. The table tests loop over a local array and stream the input into the failure
 * message, so a failing row names itself. Expected lengths are given in clusters, UTF-16 units or
 * bytes, which can all differ for the same text. One fixture changes ICU's process-wide default
 * locale and has to put it back for the tests that follow.
 */
#include "base/Text.h"

#include <gtest/gtest.h>

#include <unicode/locid.h>

namespace text = tolvane::text;

namespace {

const std::string replacement = "\uFFFD";

std::string replacements(int count) {
    std::string result;
    for (int i = 0; i < count; ++i)
        result += replacement;
    return result;
}

} // namespace

// A sequence cut short collapses into one U+FFFD, however many of its bytes arrived: F0 9F 98
// gives one. Where the second byte can never follow the first, as in E0 80 or ED A0, each byte
// gets its own, so E0 80 AF gives three.
TEST(TextUtf8, RejectsAndRepairsEachInvalidSequence) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"plain ascii", "plain ascii"},
        {"caf\u00E9 \U0001F600 \u4E2D", "caf\u00E9 \U0001F600 \u4E2D"},
        {"\xE2\x82", replacements(1)},                   // truncated at the end
        {"a\xF0\x9F\x98z", "a" + replacements(1) + "z"}, // truncated mid-text
        {"a\x80z", "a" + replacements(1) + "z"},         // lone continuation byte
        {"\xC0\xAF", replacements(2)},                   // overlong slash
        {"\xE0\x80\xAF", replacements(3)},               // overlong, three bytes
        {"\xED\xA0\x80", replacements(3)},               // surrogate
        {"\xF4\x90\x80\x80", replacements(4)},           // beyond U+10FFFF
        {"\xFFx", replacements(1) + "x"},
    };
    for (const auto& [bytes, repaired] : cases) {
        // The second column doubles as the validity answer: bytes are valid exactly when repair
        // leaves them unchanged.
        EXPECT_EQ(text::isValidUtf8(bytes), bytes == repaired) << bytes;
        EXPECT_EQ(text::repairedUtf8(bytes), repaired) << bytes;
        // The repair agrees with what ICU makes of the same bytes.
        EXPECT_EQ(text::toUtf8(text::toUnicode(bytes)), repaired) << bytes;
    }
}

TEST(TextUtf8, HelpersReadInvalidInputAsRepaired) {
    EXPECT_EQ(text::graphemeCount("a\xFF"), 2u);
    EXPECT_EQ(text::utf16Count("a\xFF"), 2u);
    EXPECT_EQ(text::trimmed(" \xE2\x82 "), replacement);
    // The limit applies to the repaired text. The raw input is five bytes and would fit whole, but
    // FF grows to the three bytes of U+FFFD, so a, b and the replacement fill all five.
    EXPECT_EQ(text::truncatedToUTF8Count("ab\xFFyz", 5), "ab" + replacement);
    EXPECT_EQ(text::lowercased("A\xFF"), "a" + replacement);
}

TEST(TextGraphemes, CountsUserPerceivedCharacters) {
    // The family is four emoji of two units each plus three joiners, 8 + 3 = 11 units in a single
    // cluster. CR LF is one cluster, but LF CR is two.
    const struct {
        std::string text;
        std::size_t clusters;
        std::size_t utf16;
    } cases[] = {
        {"", 0, 0},
        {"hello", 5, 5},
        {"e\u0301", 1, 2},                                                     // combining acute
        {"\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466", 1, 11}, // family ZWJ sequence
        {"\U0001F1F3\U0001F1F4\U0001F1F8\U0001F1EA", 2, 8},                    // two flags
        {"\U0001F44B\U0001F3FD", 1, 4},                                        // skin tone modifier
        {"a\r\nb", 3, 4},
        {"\n\r", 2, 2},
        {"\u1100\u1161\u11A8", 1, 3}, // Hangul jamo
        {"na\u00EFve caf\u00E9!", 11, 11},
        {"x\u0301\u0302y \U0001F600\u0308z", 5, 9},
        {std::string(40, 'a') + "e\u0301" + std::string(40, 'b') + "\U0001F1F3\U0001F1F4x y\u0308", 85, 90},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text::graphemeCount(c.text), c.clusters) << c.text;
        EXPECT_EQ(text::utf16Count(c.text), c.utf16) << c.text;
        const auto clusters = text::graphemes(c.text);
        EXPECT_EQ(clusters.size(), c.clusters) << c.text;
        std::string joined;
        for (const auto& cluster : clusters)
            joined += cluster;
        // Joining the clusters must give back the input, which shows that nothing is dropped or
        // repeated at a boundary.
        EXPECT_EQ(joined, c.text);
    }
    EXPECT_EQ(text::graphemes("ae\u0301\r\n\U0001F1F3\U0001F1F4"),
              (std::vector<std::string>{"a", "e\u0301", "\r\n", "\U0001F1F3\U0001F1F4"}));
}

TEST(TextGraphemes, VisitStopsWhenAskedAndMayNest) {
    std::vector<std::string> seen;
    std::vector<std::size_t> nestedCounts;
    text::forEachGrapheme("e\u0301\U0001F600ab", [&](std::string_view cluster) {
        seen.emplace_back(cluster);
        // A helper used inside the visitor must not disturb the walk in progress.
        nestedCounts.push_back(text::graphemeCount("x\u0301y\U0001F1F3\U0001F1F4"));
        // Returning false on the third cluster ends the walk, so b is never visited and the nested
        // count, three each time, is recorded three times.
        return seen.size() < 3;
    });
    EXPECT_EQ(seen, (std::vector<std::string>{"e\u0301", "\U0001F600", "a"}));
    EXPECT_EQ(nestedCounts, (std::vector<std::size_t>(3, 3)));
}

TEST(TextTruncation, CutsOnlyBetweenWholeClusters) {
    const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467"; // 8 UTF-16 units, 18 bytes
    const std::string flag = "\U0001F1F3\U0001F1F4";                         // 4 units, 8 bytes
    // Each row has one limit, read as UTF-16 units for the first result and as bytes for the
    // second. With ab before the family, 10 units hold 2 + 8, while the byte cut needs 2 + 18 = 20
    // and at 19 falls back to ab. A cluster that does not fit is left out whole, so a limit of 1
    // on e plus an accent gives nothing.
    const struct {
        std::string text;
        std::size_t limit;
        std::string utf16Cut;
        std::string utf8Cut;
    } cases[] = {
        {"hello", 0, "", ""},
        {"hello", 5, "hello", "hello"},
        {"hello", 99, "hello", "hello"},
        {"hello", 3, "hel", "hel"},
        {"ab" + family, 9, "ab", "ab"},
        {"ab" + family, 10, "ab" + family, "ab"},
        {"ab" + family, 19, "ab" + family, "ab"},
        {"ab" + family, 20, "ab" + family, "ab" + family},
        {"a" + flag + "b", 4, "a", "a"},
        {"a" + flag + "b", 5, "a" + flag, "a"},
        {"a" + flag + "b", 9, "a" + flag + "b", "a" + flag},
        {"e\u0301x", 1, "", ""},
        {"e\u0301x", 2, "e\u0301", ""},
        {"e\u0301x", 3, "e\u0301x", "e\u0301"},
        {"\u00E9\u00E9", 3, "\u00E9\u00E9", "\u00E9"},
        {"a\r\nb", 2, "a", "a"},
        {std::string(40, 'a') + "e\u0301" + std::string(40, 'b'), 41, std::string(40, 'a'),
         std::string(40, 'a')},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text::truncatedToUTF16Count(c.text, c.limit), c.utf16Cut) << c.text << " @" << c.limit;
        EXPECT_EQ(text::truncatedToUTF8Count(c.text, c.limit), c.utf8Cut) << c.text << " @" << c.limit;
    }
}

TEST(TextTruncation, KeepsTheFirstClusters) {
    // Five clusters: the accented e, the flag, x, CR LF and y. A limit of 4 therefore keeps both
    // CR and LF.
    const std::string text = "e\u0301\U0001F1F3\U0001F1F4x\r\ny";
    EXPECT_EQ(text::truncatedToGraphemeCount(text, 0), "");
    EXPECT_EQ(text::truncatedToGraphemeCount(text, 2), "e\u0301\U0001F1F3\U0001F1F4");
    EXPECT_EQ(text::truncatedToGraphemeCount(text, 4), "e\u0301\U0001F1F3\U0001F1F4x\r\n");
    EXPECT_EQ(text::truncatedToGraphemeCount(text, 50), text);
}

TEST(TextCanonical, PrecomposedAndDecomposedAreEqualAndHashEqual) {
    const std::string precomposed = "caf\u00E9";
    const std::string decomposed = "cafe\u0301";
    EXPECT_TRUE(text::canonicallyEqual(precomposed, decomposed));
    // Equal strings have to hash alike, or a hash container keyed this way could hold both
    // spellings of one word.
    EXPECT_EQ(text::canonicalHash(precomposed), text::canonicalHash(decomposed));
    EXPECT_EQ(text::nfc(decomposed), precomposed);
    EXPECT_FALSE(text::canonicallyEqual("cafe", precomposed));
    // Combining marks in a different but canonically equivalent order.
    EXPECT_TRUE(text::canonicallyEqual("a\u0323\u0302", "a\u0302\u0323"));
}

TEST(TextWhitespace, TrimsAndSplitsOnUnicodeWhiteSpace) {
    // Trimming touches only the ends, so the two spaces between hi and there stay. Splitting
    // treats a run of white space as one gap and yields no empty pieces.
    const struct {
        std::string text;
        std::string trimmed;
        std::vector<std::string> pieces;
    } cases[] = {
        {"", "", {}},
        {" \t\r\n", "", {}},
        {"\u00A0\u2028 hi  there\u3000\n", "hi  there", {"hi", "there"}},
        {"a\u00A0b\u2003\u2003c\u0085", "a\u00A0b\u2003\u2003c", {"a", "b", "c"}},
        {"\u200Bzero-width\u200B", "\u200Bzero-width\u200B", {"\u200Bzero-width\u200B"}}, // not White_Space
        {"\u00E9 \U0001F600", "\u00E9 \U0001F600", {"\u00E9", "\U0001F600"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text::trimmed(c.text), c.trimmed) << c.text;
        EXPECT_EQ(text::splitOnWhitespace(c.text), c.pieces) << c.text;
    }
    EXPECT_TRUE(text::isWhitespace(U'\u2029'));
    EXPECT_FALSE(text::isWhitespace(U'x'));
    // This value is one past the last code point, U+10FFFF, and must simply answer false.
    EXPECT_FALSE(text::isWhitespace(char32_t{0x110000}));
}

TEST(TextCase, MapsInTheRootLocale) {
    // The sharp s becomes SS in upper case and folds to ss. Lowercasing looks at position: the
    // sigma that ends the word becomes U+03C2, whereas folding gives U+03C3 so that it matches a
    // sigma in any place.
    const struct {
        std::string text;
        std::string lower;
        std::string upper;
        std::string folded;
    } cases[] = {
        {"Title Case", "title case", "TITLE CASE", "title case"},
        {"Stra\u00DFe", "stra\u00DFe", "STRASSE", "strasse"},
        {"\u039F\u0394\u039F\u03A3", "\u03BF\u03B4\u03BF\u03C2", "\u039F\u0394\u039F\u03A3",
         "\u03BF\u03B4\u03BF\u03C3"},
        {"\u00C9T\u00C9", "\u00E9t\u00E9", "\u00C9T\u00C9", "\u00E9t\u00E9"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text::lowercased(c.text), c.lower) << c.text;
        EXPECT_EQ(text::uppercased(c.text), c.upper) << c.text;
        EXPECT_EQ(text::caseFolded(c.text), c.folded) << c.text;
    }
}

// Makes Turkish the ICU default for the length of a test. The old locale is read when the fixture
// is constructed, before SetUp changes it, and GoogleTest runs TearDown even if the assertion in
// SetUp fails, so later tests get the old one back.
class TextTurkishLocale : public ::testing::Test {
protected:
    void SetUp() override {
        UErrorCode status = U_ZERO_ERROR;
        icu::Locale::setDefault(icu::Locale("tr"), status);
        ASSERT_TRUE(U_SUCCESS(status));
    }
    void TearDown() override {
        UErrorCode status = U_ZERO_ERROR;
        icu::Locale::setDefault(saved, status);
    }
    icu::Locale saved = icu::Locale::getDefault();
};

TEST_F(TextTurkishLocale, DoesNotChangeDottedAndDotlessI) {
    // Both the plain path and the one ICU maps must ignore the default locale.
    EXPECT_EQ(text::lowercased("LIST"), "list");
    EXPECT_EQ(text::lowercased("LIST \u00C9"), "list \u00E9");
    EXPECT_EQ(text::uppercased("list \u00E9"), "LIST \u00C9");
    EXPECT_EQ(text::caseFolded("LIST \u00C9"), "list \u00E9");
}

TEST(TextDiacritics, DropsNonspacingMarksOnly) {
    // Only marks go: the accent is dropped from a composed or a decomposed e alike, but the sharp
    // s is a letter of its own and stays.
    const std::pair<std::string, std::string> cases[] = {
        {"Caf\u00E9", "Cafe"},
        {"na\u00EFve", "naive"},
        {"cafe\u0301", "cafe"},
        {"\u00C5ngstr\u00F6m", "Angstrom"},
        {"Stra\u00DFe", "Stra\u00DFe"},
        {"\uD55C\uAD6D\uC5B4", "\uD55C\uAD6D\uC5B4"}, // Hangul decomposes to letters and recomposes
        {"plain", "plain"},
    };
    for (const auto& [input, expected] : cases)
        EXPECT_EQ(text::diacriticFolded(input), expected) << input;
}
