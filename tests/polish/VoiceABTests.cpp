/*
 * Checks the Voice A/B bench at two depths. The first tests call its helpers directly: word and
 * sentence counts feed averages, and the averages plus exact text comparisons become a verdict for
 * each cleanup level. The later tests drive a whole run through the fixture's broker, so they
 * cover which requests leave, in what order and with which profile, and how the report reads when
 * a reply fails or no model matches.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "BenchFixture.h"

namespace tolvane::testing {
namespace {

using Texts = std::vector<std::string>;

// Words are split on whitespace, so a lone full stop counts as a word. Sentences are the pieces
// between runs of end marks: "Wait... what?!" has two because the repeated marks leave no extra
// piece, and " \t. " has none because its pieces hold only spaces and tabs. Text without a mark is
// still one sentence.
TEST(VoiceAB, CountsWordsAndSentences) {
    struct Case {
        std::string text;
        std::int64_t words, sentences;
    };
    const std::vector<Case> cases{
        {"Stop. Now!", 2, 2},
        {"no marks at all here", 5, 1},
        {"", 0, 0},
        {"One.\nTwo?  Three", 3, 3},
        {"Wait... what?!", 2, 2},
        {"Done.\n", 1, 2}, // a piece holding only a line break still counts
        {" \t. ", 1, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PolishBench::wordCount(c.text), c.words) << c.text;
        EXPECT_EQ(PolishBench::sentenceCount(c.text), c.sentences) << c.text;
    }
    // (3 + 2 + 4) / 3 = 3. An empty list gives 0 instead of dividing by zero.
    EXPECT_EQ(PolishBench::averageWords({"a b c", "d e", "f e g h"}), 3);
    EXPECT_EQ(PolishBench::averageWords({}), 0);
}

// An empty terse or warm list ends the verdict at "no usable responses", while an empty no-profile
// list only averages 0. The identical pair sits at terse[1] and warm[0], so texts are compared
// across all runs and not index by index. A match with a no-profile run gets a separate line,
// added after the one on the opposed profiles.
TEST(VoiceAB, Verdicts) {
    const std::string identical =
        "  - ⚠️ The two opposed profiles produced identical text at least once. The brief is "
        "not reaching the model.\n";
    const std::string distinct = "  - The two opposed profiles never produced the same text.\n";
    const std::string matched = "  - ⚠️ A profiled run matched a no-profile run exactly.\n";
    struct Case {
        const char* what;
        Texts noProfile, terse, warm;
        std::string verdict;
    };
    const std::vector<Case> cases{
        {"voices differ",
         {"one two three"},
         {"one."},
         {"one two three four five."},
         "- **Refine**: terse averages 1 words, warm averages 5 words, no-profile 3.\n" + distinct},
        {"one identical pair among several runs",
         {"x"},
         {"a b", "same text"},
         {"same text", "c d e f"},
         "- **Refine**: terse averages 2 words, warm averages 3 words, no-profile 1.\n" + identical},
        {"a profiled run equals an unprofiled one",
         {"plain"},
         {"plain"},
         {"warm words here"},
         "- **Refine**: terse averages 1 words, warm averages 3 words, no-profile 1.\n" + distinct + matched},
        {"no unprofiled output",
         {},
         {"t"},
         {"w w"},
         "- **Refine**: terse averages 1 words, warm averages 2 words, no-profile 0.\n" + distinct},
        {"no terse output", {"x"}, {}, {"w"}, "- **Refine**: no usable responses.\n"},
        {"no warm output", {"x"}, {"t"}, {}, "- **Refine**: no usable responses.\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PolishBench::levelVerdict(CleanupLevel::high, c.noProfile, c.terse, c.warm), c.verdict)
            << c.what;
    EXPECT_EQ(PolishBench::levelVerdict(CleanupLevel::ultra, {}, {}, {}),
              "- **Ultra**: no usable responses.\n");
}

TEST(VoiceAB, ProbesAreTheTwoOpposedVoices) {
    const WritingProfile& terse = PolishBench::terseProbe();
    const WritingProfile& warm = PolishBench::warmProbe();
    EXPECT_EQ(terse.name, "Terse");
    EXPECT_EQ(warm.name, "Warm");
    EXPECT_EQ(terse.craftPlaybook, WritingCraftPlaybook::conciseEmail);
    EXPECT_EQ(warm.craftPlaybook, WritingCraftPlaybook::warmPersuasive);
    EXPECT_NE(terse.id, warm.id);
    // Comparing addresses, not contents, shows that both calls return the same object.
    EXPECT_EQ(&terse, &PolishBench::terseProbe()) << "made once per process";
    // A creation time fixed at the epoch keeps the probe independent of the clock.
    EXPECT_EQ(secondsSince1970(warm.createdAt), 0.0);
}

class VoiceABRun : public BenchFixture {};

TEST_F(VoiceABRun, CountOneAgainstTheBroker) {
    signIn();
    // The scripted failure does not stop the run: six cleanup requests still leave, two levels by
    // three cells by one run, and none of them is a retry.
    broker.scripted.push_back(FakeReply::json(502, R"({"error":"Upstream model overloaded"})"));
    const std::string report = drive(PolishBench::runVoiceAB(1, "cloud.fast-primary", environment));
    EXPECT_EQ(report, golden("voice-ab-count1.md", report));
    EXPECT_EQ(cleanupRequests(), 6u);

    // The profiles travel with their requests; the unprofiled cell sends none.
    std::vector<std::string> profiles;
    for (const auto& request : broker.requests)
        if (request.path.endsWith(QStringLiteral("/cleanup"))) {
            const auto body = json::parse(request.body.toStdString());
            profiles.push_back(
                body.contains("writingProfile") ? body["writingProfile"]["name"].get<std::string>() : "none");
        }
    // The repeated order shows that one level finishes its three cells before the next begins.
    EXPECT_EQ(profiles, (Texts{"none", "Terse", "Warm", "none", "Terse", "Warm"}));
    EXPECT_EQ(readText(QString::fromStdString(environment.reportPath)).substr(0, 9), "<missing ")
        << "Voice A/B writes no file";
}

TEST_F(VoiceABRun, AModelOutsideTheCatalogueMakesNoCellAndNoCall) {
    const std::string report = drive(PolishBench::runVoiceAB(2, "cloud.nonexistent", environment));
    // Compares from the first rule on, so the heading above it is left out. With no rule in the
    // report, find gives npos and substr throws, which fails the test.
    EXPECT_EQ(report.substr(report.find("\n---")),
              "\n---\n\n## Refine\n\n---\n\n## Ultra\n\n---\n\n## Verdict\n\n"
              "- **Refine**: no usable responses.\n- **Ultra**: no usable responses.\n");
    EXPECT_EQ(cleanupRequests(), 0u);
}

} // namespace
} // namespace tolvane::testing
