/*
 * Tests the bench that sends sample transcripts through a model and reports how well the results
 * hold up. The fixture tests run it against a scripted broker and compare the report and
 * scoreboard with stored golden texts, counting requests and the time spent pacing. The remaining
 * tests build runs by hand to check phrase matching, the summary line and the report section.
 * Scripted replies are used up in order, so they must be queued before the run starts.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "BenchFixture.h"
#include "base/Log.h"

namespace tolvane::testing {
namespace {

using BenchRun = PolishBench::Run;

// The scoreboard with the test's report path replaced by "{report}".
std::string withoutReportPath(std::string scoreboard, const std::string& path) {
    // Searches from the back because the path closes the scoreboard. The path differs between test
    // runs and would otherwise never match a stored text. A scoreboard without it comes back
    // unchanged.
    if (const auto at = scoreboard.rfind(path); at != std::string::npos)
        scoreboard.replace(at, path.size(), "{report}");
    return scoreboard;
}

class PolishBenchRun : public BenchFixture {};

TEST_F(PolishBenchRun, CountZeroWritesOnlyTheCleanPartsAndCallsNoModel) {
    const std::string scoreboard = drive(PolishBench::run(0, "cloud.fast-primary", environment));
    const std::string report = readText(QString::fromStdString(environment.reportPath));

    EXPECT_EQ(report, golden("count0-report.md", report));
    const std::string shown = withoutReportPath(scoreboard, environment.reportPath);
    EXPECT_EQ(shown, golden("count0-scoreboard.txt", shown));
    EXPECT_EQ(cleanupRequests(), 0u);

    // A model outside the catalogue is skipped the same way; only the header names it.
    const std::string unknown = drive(PolishBench::run(3, "cloud.nonexistent", environment));
    // Both runs share one environment and therefore one report path, so the scoreboards can be
    // compared without masking it.
    EXPECT_EQ(unknown, scoreboard);
    EXPECT_EQ(cleanupRequests(), 0u);
}

TEST_F(PolishBenchRun, CountOneAgainstTheBroker) {
    signIn();
    // The first call fails; the second comes back with the broker's timings and model.
    broker.scripted.push_back(FakeReply::json(502, R"({"error":"Upstream model overloaded"})"));
    broker.scripted.push_back(FakeReply::json(
        200, R"({"text":"I want to ask about the timeline. We probably cannot ship the integration before )"
             R"(the end of the month, and I think that changes what we promise the customer.",)"
             R"("provider":"vendor","modelID":"cloud.fast-primary","inputTokens":410,"outputTokens":95,)"
             R"("edgeMs":1650,"upstreamMs":1502,"resolvedModel":"vendor-large-2"})"));
    // The third gives the second sample's pre-pass text back unchanged, which passes.
    json::Value unchanged = json::Value::object();
    // Computed from the sample itself, so the reply stays an unchanged copy if the transcript or
    // the pre-pass is edited.
    unchanged["text"] = PolishBench::prePass(PolishBench::samples()[1].transcript);
    unchanged["provider"] = "vendor";
    unchanged["modelID"] = "cloud.fast-primary";
    broker.scripted.push_back(FakeReply::json(200, QByteArray::fromStdString(json::dump(unchanged))));

    const std::string scoreboard = drive(PolishBench::run(1, "cloud.fast-primary", environment));
    const std::string report = readText(QString::fromStdString(environment.reportPath));

    EXPECT_EQ(report, golden("count1-report.md", report));
    const std::string shown = withoutReportPath(scoreboard, environment.reportPath);
    EXPECT_EQ(shown, golden("count1-scoreboard.txt", shown));
    EXPECT_EQ(cleanupRequests(), 26u) << "13 samples at two levels, once each";
    // The clock starts at the default instant, so the difference is the total time slept. 26
    // pauses for 26 calls means that the failed call is paced too and that none is left out at
    // either end.
    EXPECT_EQ(pacingSleeps->now() - ContinuousInstant{}, 26 * PolishBench::pacing) << "every call is paced";
}

// The local engine sends no requests, yet its 26 calls are spaced like those of a remote model.
TEST_F(PolishBenchRun, TheRuleEngineAsModelIsPacedLikeAnyOther) {
    const std::string scoreboard = drive(PolishBench::run(1, "deterministic.local", environment));
    EXPECT_EQ(cleanupRequests(), 0u);
    EXPECT_EQ(pacingSleeps->now() - ContinuousInstant{}, 26 * PolishBench::pacing);
    EXPECT_EQ(std::count(scoreboard.begin(), scoreboard.end(), '\n'), 13 * 3 + 1);
    // The line breaks at both ends make this match a whole line, so nothing may follow the
    // timings.
    EXPECT_NE(scoreboard.find("\n1/1  rambling-request           Refine   1840ms med / 1840ms worst\n"),
              std::string::npos)
        << scoreboard;
}

TEST_F(PolishBenchRun, AReportThatCannotBeWrittenStillEndsTheScoreboardWithItsPath) {
    // The folder is never created, so writing the report fails. The run must still finish, print
    // the path and log one message.
    environment.reportPath = (folder.path() + QStringLiteral("/missing/report.md")).toStdString();
    LogCapture log;
    const std::string scoreboard = drive(PolishBench::run(0, "cloud.fast-primary", environment));
    EXPECT_TRUE(scoreboard.ends_with("\n\nFull report: " + environment.reportPath));
    EXPECT_EQ(log.messages("polish-bench").size(), 1u);
}

TEST(PolishBenchMatching, PhrasesMatchWholeWordsIgnoringCaseAndPunctuation) {
    // Letters are lowercased, each run of punctuation and spaces becomes one space, and a space is
    // put at both ends. Those outer spaces give whole-word matching: " um " is not found in "
    // bring an umbrella ", and "cannot" does not count as "not". "auth.ts" and "auth ts" end up
    // the same.
    EXPECT_EQ(PolishBench::matchKey("Auth.ts, UM…  done!"), " auth ts um done ");
    EXPECT_EQ(PolishBench::matchKey(""), "  ");
    EXPECT_EQ(PolishBench::matchKey("CAFE\u0301—½ price"), " cafe\u0301 ½ price ");

    // The third list holds phrases that should be gone from the output, the fourth those that must
    // survive. An empty output therefore misses no removal but loses both keeps.
    const PolishBench::Sample sample{"s", "", {"um", "I was going to say"}, {"auth.ts", "not"}};
    struct Case {
        std::string output;
        std::vector<std::string> kept, lost;
    };
    const std::vector<Case> cases{
        {"Bring an umbrella; see auth ts, not later.", {}, {}},
        {"Um, I WAS going to say: it cannot break auth.ts", {"um", "I was going to say"}, {"not"}},
        {"", {}, {"auth.ts", "not"}},
    };
    for (const Case& c : cases) {
        const BenchRun run = PolishBench::judge(sample, c.output, 0, c.output, CleanupLevel::high);
        EXPECT_EQ(run.missedRemovals, c.kept) << c.output;
        EXPECT_EQ(run.lostKeeps, c.lost) << c.output;
    }
}

TEST(PolishBenchScoreboard, LinesFromRuns) {
    auto run = [](std::int64_t ms) {
        BenchRun r;
        r.milliseconds = ms;
        return r;
    };
    BenchRun failed = run(300);
    // The "provider error" prefix makes the line count this run as NO-RESPONSE and not as a gate
    // rejection.
    failed.gateRejection = "provider error: Broker returned 502";
    BenchRun gated = run(900);
    gated.gateRejection = "numbers changed";
    gated.missedRemovals = {"um"};
    gated.inputTokens = 400;
    BenchRun served = run(1500);
    // The gated run also kept "um", yet the line names it once.
    served.missedRemovals = {"um"};
    served.lostKeeps = {"not"};
    served.serverEdgeMilliseconds = 1201;
    served.outputTokens = 97;

    struct Case {
        std::string name, level;
        std::vector<BenchRun> runs;
        std::string line;
    };
    // With an even count the median is the upper middle value: 900 and 1500 give 1500. The failed
    // run counts as well, since 300, 900 and 1500 give 900, whereas without it the result would be
    // 1500. Names are cut to 26 characters to keep the columns aligned.
    const std::vector<Case> cases{
        {"double-false-start", "Clean", {run(0)}, "1/1  double-false-start         Clean  "},
        {"a-sample-name-longer-than-the-column",
         "Refine",
         {run(900), run(1500)},
         "2/2  a-sample-name-longer-than- Refine   1500ms med / 1500ms worst"},
        {"s",
         "Ultra",
         {gated, failed, served},
         "0/3  s                          Ultra    900ms med / 1500ms worst  srv:1201ms model:0ms  "
         "400in/97out"
         "  gate-reject:1  NO-RESPONSE:1  kept:um, lost:not"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PolishBench::summaryLine(c.name, c.level, c.runs), c.line);
}

TEST(PolishBenchReport, LevelSectionQuotesEveryLineOfEveryRun) {
    BenchRun multi;
    // The empty line in the middle must keep its quote mark, or the quotation would break in two.
    multi.text = "First.\n\nThird.";
    multi.milliseconds = 1840;
    multi.lostKeeps = {"not", "think"};
    multi.resolvedModel = "model-b";
    BenchRun failed;
    failed.milliseconds = 12;
    failed.gateRejection = "provider error: timed out";
    BenchRun other;
    other.text = "Fine.";
    // Comes later than model-b but is listed before it, so the heading sorts the models. The
    // failed run names none and adds nothing. It is also the one pass of three, having neither a
    // lost phrase nor a gate rejection.
    other.resolvedModel = "model-a";
    EXPECT_EQ(PolishBench::levelSection("Refine", {multi, failed, other}),
              "\n**Refine** — 1/3 pass · model-a, model-b\n"
              "\n- 1840ms — lost: not, think\n\n  > First.\n  > \n  > Third.\n"
              "\n- 12ms — gate: provider error: timed out\n\n  > \n"
              "\n- 0ms\n\n  > Fine.\n");
}

} // namespace
} // namespace tolvane::testing
