#include <gtest/gtest.h>

#include "base/Enum.h"
#include "context/InputInterruptionEpochStore.h"
#include "context/TextArithmetic.h"
#include "platform/TextOffsets.h"

namespace tolvane {
namespace {

struct SpacingCase {
    const char* name;
    std::string text;
    std::optional<std::string> before;
    std::optional<std::string> after;
    std::string expected;
};

TEST(BoundarySpacing, AddsAtMostOneSpaceWhereWordsWouldRunTogether) {
    const SpacingCase cases[] = {
        {"after a word at the end", "world", "Hello", "", " world"},
        {"before a comma", "world", "Hello", ", again", " world"},
        {"before a word", "world", "Hello", "again", " world "},
        {"after an opening parenthesis", "world", "Hello (", "", "world"},
        {"after a typographic opening quote", "world", "Hello \u201C", "", "world"},
        {"text starting with a comma", ", world", "Hello", "", ", world"},
        {"text already spaced", " world", "Hello", "", " world"},
        {"empty field", "world", "", "", "world"},
        {"no boundary", "world", std::nullopt, std::nullopt, "world"},
        {"after a newline", "world", "Hello\n", "", "world"},
        {"emoji before", "world", "Hi \U0001F44B", "", " world"},
        // The on-device transcriber ends each take with its mark, so a second take reads on.
        {"a second dictation after a first", "And so can we.", "Thanks for the report this morning.", "",
         " And so can we."},
        {"empty text", "", "Hello", "there", ""},
        // A straight quote reads as a key that types one does in a field nobody can read: it opens
        // after a space, at the start or after an opening mark, and closes after a word.
        {"after a straight quote that opens", "My neighbor", "Note \"", "", "My neighbor"},
        {"after a single straight quote that opens", "My neighbor", "Note '", "", "My neighbor"},
        {"after a straight quote at the field's start", "My neighbor", "\"", "", "My neighbor"},
        {"after a straight quote at a line's start", "My neighbor", "Note\n\"", "", "My neighbor"},
        {"after a straight quote inside a bracket", "My neighbor", "Note (\"", "", "My neighbor"},
        {"after a straight quote that closes", "And so", "He said \"yes\"", "", " And so"},
        {"after a quote closing a sentence", "And so", "He said yes.\"", "", " And so"},
        {"between two straight quotes", "My neighbor", "Note \"", "\" here", "My neighbor"},
        {"before a straight quote that opens a word", "see", "Hello", "\"this\"", " see "},
        {"text ending in a straight quote that opens", "He said \"", "", "yes", "He said \""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fieldtext::applyBoundarySpacing(c.text, c.before, c.after), c.expected) << c.name;
}

// A terminal runs what stands before a line break: a dictation reaches it as one line.
TEST(SingleLine, EveryRunOfLineBreaksBecomesOneSpaceAndNoneAtTheEnds) {
    const std::pair<std::string, std::string> cases[] = {
        {"ls -la", "ls -la"},
        {"first line\nsecond line", "first line second line"},
        {"first\r\n\r\nsecond", "first second"},
        {"Dear Anna,  \n\n  thanks", "Dear Anna, thanks"},
        {"run it\n", "run it"},
        {"\n\tindented", "indented"},
        {"one\u2028two\u2029three\u0085four", "one two three four"},
        {"keeps  inner  spaces\tand tabs", "keeps  inner  spaces\tand tabs"},
        {"\n\r\n", ""},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(fieldtext::singleLine(text), expected) << text;
}

TEST(FoldQuotes, StraightensTypographicQuotesOnly) {
    EXPECT_EQ(foldQuotes("\u201CIt\u2019s\u201D"), "\"It's\"");
    EXPECT_EQ(foldQuotes("\u2018a\u201A\u201B\u201E\u201F"), "'a''\"\"");
    EXPECT_EQ(foldQuotes("plain — text é"), "plain — text é");
}

TEST(TextInRange, RefusesRangesThatDoNotFitOrSplitAPair) {
    const std::string value = "a\U0001F600b"; // a, surrogate pair, b: 4 UTF-16 units
    EXPECT_EQ(fieldtext::textInRange(value, 1, 2), "\U0001F600");
    EXPECT_EQ(fieldtext::textInRange(value, 0, 4), value);
    EXPECT_EQ(fieldtext::textInRange(value, 4, 0), "");
    EXPECT_EQ(fieldtext::textInRange(value, 2, 1), std::nullopt);
    EXPECT_EQ(fieldtext::textInRange(value, 1, 1), std::nullopt);
    EXPECT_EQ(fieldtext::textInRange(value, 3, 2), std::nullopt);
    EXPECT_EQ(fieldtext::textInRange(value, -1, 1), std::nullopt);
    EXPECT_EQ(fieldtext::textInRange(value, 0, -1), std::nullopt);
}

TEST(ContextWindows, CutsMoveInwardRatherThanSplitAPair) {
    // 3 units before the caret hold "x" + a pair; a window of 2 would start inside the pair.
    const std::string value = "x\U0001F600y|z\U0001F600";
    const auto windows = fieldtext::contextWindows(value, {4, 0}, 2);
    ASSERT_TRUE(windows);
    EXPECT_EQ(windows->before, "y");
    EXPECT_EQ(windows->after, "|z");
    const auto wide = fieldtext::contextWindows(value, {4, 1}, 10);
    ASSERT_TRUE(wide);
    EXPECT_EQ(wide->before, "x\U0001F600y");
    EXPECT_EQ(wide->after, "z\U0001F600");
    EXPECT_FALSE(fieldtext::contextWindows(value, {2, 0}, 5)); // caret inside the pair
    EXPECT_FALSE(fieldtext::contextWindows(value, {99, 0}, 5));
    EXPECT_FALSE(fieldtext::contextWindows(value, {-1, 0}, 5));
}

TEST(CandidateLengths, AlternateOutwardAndStayWithinOneToTheLimit) {
    const auto lengths = fieldtext::candidateLengths(3);
    EXPECT_EQ(lengths, (std::vector<std::int64_t>{3, 2, 4, 1, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}));
    EXPECT_EQ(fieldtext::candidateLengths(2000).size(), 13u);
    EXPECT_EQ(fieldtext::candidateLengths(2000).front(), 2000);
    EXPECT_EQ(fieldtext::candidateLengths(20).size(), 25u);
}

TEST(Offsets, ConvertBetweenToolkitUnitsAndRefuseSplits) {
    using offsets::OffsetUnit;
    const auto u = offsets::toUtf16("e\u0301\U0001F600!"); // e + combining acute, pair, !: 5 units, 4 points
    struct Case {
        std::int64_t utf16;
        std::optional<std::int64_t> points;
    };
    const Case cases[] = {{0, 0}, {1, 1}, {2, 2}, {3, std::nullopt}, {4, 3}, {5, 4}, {6, std::nullopt}, {-1, std::nullopt}};
    for (const auto& c : cases) {
        EXPECT_EQ(offsets::fromUtf16(u, c.utf16, OffsetUnit::codePoints), c.points) << c.utf16;
        if (c.points) {
            EXPECT_EQ(offsets::toUtf16Offset(u, *c.points, OffsetUnit::codePoints), c.utf16);
        }
    }
    EXPECT_EQ(offsets::toUtf16Offset(u, 5, OffsetUnit::codePoints), std::nullopt);
    EXPECT_EQ(offsets::toUtf16Offset(u, 3, OffsetUnit::utf16), std::nullopt);
    EXPECT_TRUE(offsets::characterCountAgrees(u, 4, OffsetUnit::codePoints));
    EXPECT_FALSE(offsets::characterCountAgrees(u, 4, OffsetUnit::utf16));
    EXPECT_EQ(offsets::insertionLength(u, OffsetUnit::codePoints), 8); // UTF-8 bytes: 1 + 2 + 4 + 1
    EXPECT_EQ(offsets::insertionLength(u, OffsetUnit::utf16), 5);
}

TEST(InputEpochs, CountPerProcess) {
    InputInterruptionEpochStore epochs;
    EXPECT_EQ(epochs.epoch(7), 0u);
    epochs.recordInput(7);
    EXPECT_EQ(epochs.epoch(7), 1u);
    EXPECT_EQ(epochs.epoch(8), 0u);
    EXPECT_FALSE(enumFromRaw<InsertionStrategy>("paste"));
    EXPECT_EQ(enumFromRaw<SelectionEditOutcome>("selectionChanged"), SelectionEditOutcome::selectionChanged);
}

} // namespace
} // namespace tolvane
