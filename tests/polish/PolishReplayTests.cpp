/*
 * Checks the code that reads a saved polish report and judges its recorded outputs again. The
 * parsing tests look at the outputs and Clean texts taken from a report, the replay tests at the
 * text printed for them, and the rest at what happens with damaged or odd input. Two kinds of
 * error are told apart: ReplayError for a report whose content does not fit the samples,
 * ReportReadError for a file that cannot be read as text. The fixture report feeds both the
 * parsing test and the golden comparison, so editing it means updating both.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "BenchFixture.h"

namespace tolvane::testing {
namespace {

using PolishBench::ReplayOutput;

const QString fixture = QStringLiteral(TOLVANE_BENCH_GOLDEN_DIR "/replay-fixture.md");

// Gives the message of a ReplayError, or an empty string if nothing was thrown. Other exception
// types pass through and fail the calling test.
std::string replayFailure(const std::string& report) {
    try {
        (void)PolishBench::replayReport(report, "r.md");
    } catch (const PolishBench::ReplayError& error) {
        return error.what();
    }
    return {};
}

TEST(PolishReplay, ReadsTheOutputsOfAReport) {
    const auto parsed = PolishBench::parseReport(readText(fixture));

    // Outputs come in report order and are not merged: the same sample and level may appear twice,
    // and an output with no text still counts as one.
    const std::vector<ReplayOutput> expected{
        {"double-false-start", CleanupLevel::high, 1840,
         "We probably cannot ship the integration before the end of the month.\n\n"
         "That changes what we promise the customer."},
        {"double-false-start", CleanupLevel::high, 900, ""},
        {"double-false-start", CleanupLevel::ultra, 0,
         "I was going to say we cannot ship, and I think that matters."},
        {"argued-paragraph", CleanupLevel::ultra, 2310,
         "So if we add a fourth option we are not giving them more power."},
    };
    EXPECT_EQ(parsed.outputs, expected);
    // at() throws if the sample has no Clean text, which fails the test instead of comparing with
    // an empty string.
    EXPECT_EQ(
        parsed.cleanTexts.at("double-false-start"),
        "I wanted to ask about the timeline, because we probably cannot ship the integration before the end "
        "of the month, and I think that changes what we promise the customer.")
        << "the first Clean section of a sample wins";
    EXPECT_EQ(parsed.cleanTexts.size(), 2u);
}

TEST(PolishReplay, JudgesTheRecordedOutputsAgain) {
    const std::string path = fixture.toStdString();
    std::string result = PolishBench::replay(path);
    // Must stop the test here: the next step counts path.size() characters back from the end,
    // which is right only if the path stands there.
    ASSERT_TRUE(result.ends_with("\n\nReplayed 4 cloud outputs from " + path)) << result;
    // The fixture path depends on where the tree was built, so a placeholder takes its place
    // before the golden comparison.
    result.replace(result.size() - path.size(), path.size(), "{report}");
    EXPECT_EQ(result, golden("replay-fixture.txt", result));
}

TEST(PolishReplay, ReportsWithoutOutputs) {
    // With nothing to replay, the totals and the tally heading are still printed.
    const std::string expected =
        "\nCloud would-pass totals: Refine 0, Ultra 0\n\nRejection tally under this gate:\n\n"
        "Replayed 0 cloud outputs from r.md";
    const std::vector<std::string> reports{
        "",
        // A Voice A/B report has no Clean, Refine or Ultra heads.
        "# Voice A/B\n\n---\n\n## Refine\n\n**Terse**\n\n- 9 words · 1 sentences · ~9 words/sentence\n\n  > "
        "Short.\n",
        "## double-false-start\n**Clean**\n- 0ms\n  > text\n",
    };
    for (const std::string& report : reports)
        EXPECT_EQ(PolishBench::replayReport(report, "r.md"), expected) << report;
}

TEST(PolishReplay, BadInputGivesAClearErrorAndNoCrash) {
    EXPECT_EQ(replayFailure("## mystery-sample\n**Clean**\n  > a\n**Refine**\n- 5ms\n  > b\n"),
              "report contains unknown sample \"mystery-sample\"");
    EXPECT_EQ(replayFailure("## rambling-request\n**Refine** — 1/1 pass\n- 5ms\n  > b\n"),
              "report has recorded output for \"rambling-request\" but no Clean input");
    // Bytes that are not text at all: nothing to read, nothing thrown.
    const std::string garbage("\xff\xfe\x00## \x80\n**Ultra\xc3\n  > \xed\xa0\x80\n- \xf0\x9f\n", 26);
    // The explicit length carries the string past its zero byte; a plain conversion of the literal
    // would stop after two bytes.
    EXPECT_NO_THROW((void)PolishBench::parseReport(garbage));

    QTemporaryDir folder;
    const QString binary = folder.filePath(QStringLiteral("binary.md"));
    QFile file(binary);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray::fromStdString(garbage));
    // Closing writes out what QFile still buffers, so replay reads the bytes from disk.
    file.close();
    try {
        (void)PolishBench::replay(binary.toStdString());
        ADD_FAILURE() << "a report that is not UTF-8 must fail";
    } catch (const PolishBench::ReportReadError& error) {
        // The same bytes pass parseReport without a throw; it is replay, reading them from a file,
        // that insists on UTF-8.
        EXPECT_EQ(std::string(error.what()),
                  "could not read " + binary.toStdString() + ": the file is not UTF-8 text");
    }

    try {
        (void)PolishBench::replay("/nonexistent/tolvane-polish-bench.md");
        ADD_FAILURE() << "a missing report must fail";
    } catch (const PolishBench::ReportReadError& error) {
        // Only the start is compared, which leaves the wording of the reason after the colon open.
        EXPECT_TRUE(
            std::string(error.what()).starts_with("could not read /nonexistent/tolvane-polish-bench.md: "))
            << error.what();
    }
}

TEST(PolishReplay, LeadingMilliseconds) {
    struct Case {
        std::string line;
        std::int64_t milliseconds;
    };
    // Zero is both a real value and the answer for an unreadable one. A number one above INT64_MAX
    // gives 0 rather than being clamped, while "- 42" shows that the "ms" is not required.
    const std::vector<Case> cases{
        {"- 1840ms — kept: um", 1840},
        {"- 0ms", 0},
        {"- ms", 0},
        {"- x12ms", 0},
        {"- 9223372036854775807ms", INT64_MAX},
        {"- 9223372036854775808ms", 0},
        {"- ²5ms", 0},  // a number character that is not a decimal digit
        {"- 12½ms", 0}, // the whole run must read as a decimal number
        {"- 42", 42},
        {"-", 0},
        {"", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PolishBench::leadingMilliseconds(c.line), c.milliseconds) << c.line;
}

} // namespace
} // namespace tolvane::testing
