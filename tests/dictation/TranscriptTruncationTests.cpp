/*
 * Pins when a recovered transcript counts as cut short against a saved dictation, working up from
 * how text becomes comparable words, through matching them in order, to the verdict itself.
 */
#include "dictation/TranscriptTruncation.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tolvane {
namespace {

using namespace transcriptTruncation;

DictationResult row(std::string raw, std::string final) {
    DictationResult result;
    result.rawText = std::move(raw);
    result.finalText = std::move(final);
    return result;
}

TEST(TranscriptTruncation, WordsAreFoldedAndSplitAtAnythingButLettersAndNumbers) {
    // Accents and full-width letters fold to plain lowercase; the apostrophe and the hyphen split,
    // so "42-x" gives two words.
    EXPECT_EQ(comparisonWords("Café, ＡＢＣ! it's 42-x"),
              (std::vector<std::string>{"cafe", "abc", "it", "s", "42", "x"}));
    EXPECT_TRUE(comparisonWords(" ,.;— ").empty());
}

TEST(TranscriptTruncation, OrderedMatchesTakeTheEarliestPositionThatKeepsTheOrder) {
    EXPECT_EQ(orderedMatchCount({"a", "b", "c"}, {"a", "b", "c"}), 3u);
    // Each word of the first list is sought in the second after the last match. Here c takes the
    // final place, leaving nothing for a and b: 1, though a longest common order would be 2.
    EXPECT_EQ(orderedMatchCount({"c", "a", "b"}, {"a", "b", "c"}), 1u);
    EXPECT_EQ(orderedMatchCount({"a", "a", "b"}, {"a", "b", "a"}), 2u);
    EXPECT_EQ(orderedMatchCount({}, {"a"}), 0u);
}

TEST(TranscriptTruncation, ARecoveredTranscriptMustCoverTheSavedWords) {
    struct Row {
        std::string transcript;
        std::optional<DictationResult> saved;
        bool truncated;
    };
    const auto saved = row("send the report to anna by friday", "Send the report to Anna by Friday.");
    // A missing row, or one without words, leaves nothing to lose. The reversed sentence holds all
    // seven saved words, yet only one can match in order.
    const std::vector<Row> rows{
        {"anything", std::nullopt, false},
        {"anything", row("", " ... "), false},
        {"send the report to anna by friday", saved, false},
        {"send the report to anna", saved, true},                                  // fewer words
        {"friday by anna to report the send", saved, true},                         // order lost
        {"send the report to anna by friday and more", saved, false},               // more is fine
        {"send a memo to bob on monday at noon", saved, true},                      // other words
        {"Send the report, to Anna by Friday", row("send the report", "Send the report to Anna by Friday."), false},
        {"um send the report to anna by friday", saved, false},
    };
    for (const auto& r : rows)
        EXPECT_EQ(isTruncated(r.transcript, r.saved), r.truncated) << r.transcript;
}

} // namespace
} // namespace tolvane
