/*
 * Checks the per-model scorecard at three levels: the computed ModelScorecard, the view that lays
 * it out as a table, and the developer block fed from a real AppModel. Short Attempt literals
 * become DictationResult rows, and guided runs supply the accuracy figures; both go into a
 * ModelScorecard whose cells are compared as text. The fixture tests write the same kinds of rows
 * to the local store, wait for the history to refresh, and read the block's child widgets back.
 * The view tests lay the widget out first, since scroll ranges, widths and positions mean nothing
 * until pending layout events have run.
 */
#include "ui/studio/ModelScorecard.h"
#include "ui/studio/PolishLadderMeasurementView.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <unicode/timezone.h>

#include "app/AppModelFixture.h"
#include "base/Json.h"
#include "base/Uuid.h"
#include "storage/CryptoVault.h"
#include "storage/LocalStore.h"
#include "storage/StoreCore.h"
#include "storage/WriteTransaction.h"
#include "ui/components/Buttons.h"
#include "ui/studio/DeveloperMeasurementBlock.h"
#include "ui/studio/LiveModelComparisonView.h"

using namespace tolvane;
using namespace tolvane::ui;

namespace {

// ---- Scorecard rows ----

const icu::Locale english("en_US");

// The table below fills this with designated initializers, which C++ accepts only in declaration
// order, so moving a field breaks the cases that name it. The defaults describe an ordinary ready
// dictation with text, no polish, no wait sample and no spend, so a case states just what differs.
struct Attempt {
    std::string model = "assemblyai.streaming";
    std::optional<std::string> fellBackTo{};
    // Empty stands for an old row without the flag. Such a row counts as ready if it has text and
    // is left out if its text is blank: with the default text, {empty, false, true} gives 2 of 3,
    // shown as 66.7%.
    std::optional<bool> ready = true;
    std::string finalText = "Shipped it.";
    // Polish success is applied over the attempts where polish was tried: three applied and one
    // rejected give 75.0%. Acceptance without insertion and a provider fallback also lower the
    // rate, while deterministicOnly, notRequested and processing leave the cell at "Not used".
    std::optional<CleanupOutcome> cleanup{};
    // Negative, NaN and infinite waits are dropped from the wait columns, yet their rows still
    // count as attempts. Of 300, 100, 400 and 200, the typical wait is the second smallest, 200
    // ms, and the slow one is 400 ms; no averaging takes place.
    std::optional<double> releaseToInsertion{};
    // Decides which price is shown. With audio the cell is spend per hour: two rows of 1800
    // seconds at 0.1 each make 0.2 over one hour, so $0.2000. With zero seconds there is nothing
    // to divide by, and the cell shows the catalogue price, else the total spend, else "Not
    // priced".
    double seconds = 60;
    std::string cost = "0";
    // A voiceEdit row is ignored by every figure, the attempt count included.
    DictationOperation operation = DictationOperation::dictation;
};

// Builds the stored form of one attempt. Each call draws a fresh id, so many rows made from equal
// attempts, as in the 1,234 case, remain separate records.
DictationResult row(const Attempt& a) {
    DictationResult r;
    r.id = Uuid::random();
    r.speechModelID = a.model;
    r.finalText = a.finalText;
    r.timings.transcriptWasReady = a.ready;
    r.timings.releaseToInsertionMilliseconds = a.releaseToInsertion;
    r.cleanupOutcome = a.cleanup;
    r.audioDurationSeconds = a.seconds;
    // The parse result is dereferenced unchecked, so a case must give its cost as valid decimal
    // text.
    r.estimatedCostUSD = *Decimal::parse(a.cost);
    r.operation = a.operation;
    // The model tried first fails with a 503 and the second succeeds, while speechModelID above
    // still names the first. That is what lets the scorecard charge the fallback to the first
    // model and leave the second at 0 attempts.
    if (a.fellBackTo) {
        r.providerTrace.push_back(ProviderTrace{"first", a.model, {}, {}, false, 503, "unavailable"});
        r.providerTrace.push_back(ProviderTrace{"second", *a.fellBackTo, {}, {}, true, {}, {}});
    }
    return r;
}

std::vector<DictationResult> rows(const std::vector<Attempt>& attempts) {
    std::vector<DictationResult> out;
    for (const auto& a : attempts)
        out.push_back(row(a));
    return out;
}

// Makes one run with a result per rate, all for the same model. An empty rate still adds a result,
// but one that must not enter the average or the sample count: 0.05, 0.08, 0.068 and empty average
// 0.066 over three samples, shown as "93.4% n3".
DevelopmentTestRun guidedRun(const std::string& model, const std::vector<std::optional<double>>& errorRates) {
    DevelopmentTestRun run;
    run.id = Uuid::random();
    for (const auto& rate : errorRates) {
        ModelCalibrationResult result;
        result.speechModelID = model;
        result.wordErrorRate = rate;
        run.results.push_back(result);
    }
    return run;
}

// One row as a line of its visible texts, cell by cell.
std::string shown(const ModelScorecard::Row& r) {
    // The sample count joins the accuracy cell only when there is one, so an unmeasured model
    // reads "Not measured" with nothing after it.
    return (r.isSelected ? "LIVE " : "") + r.name + " | " + r.attemptsLine + " | " + r.accuracy +
           (r.accuracySampleCount ? " " + *r.accuracySampleCount : "") + " | " + r.reliability + " | " +
           r.typicalWait + " | " + r.slowWait + " | " + r.polishSuccess + " | " + r.costPerHour;
}

// Keeps the card's own row order, so comparing the result with a case checks the sorting as well
// as the cells.
std::vector<std::string> shownRows(const ModelScorecard& card) {
    std::vector<std::string> out;
    for (const auto& r : card.rows())
        out.push_back(shown(r));
    return out;
}

// One scorecard input and the rows it must produce, top to bottom, in the format of shown(). The
// unused Whisper row may be left out of expected, because the test adds it.
struct ScorecardCase {
    const char* name;
    std::vector<Attempt> attempts;
    std::string selected;
    std::vector<DevelopmentTestRun> runs;
    std::vector<std::string> expected;
};

// The rows of models with no attempts. scorecardCases copies these strings during static
// initialization, which runs from top to bottom within a file, so they must stay defined above it.
const std::string emptyApple = "PocketSphinx | 0 attempts · 0 fallbacks | Not measured | Not measured | "
                               "— | — | Not used | $0.0000/hr speech";
const std::string emptyWhisper = "Whisper | 0 attempts · 0 fallbacks | Not measured | Not measured | "
                                 "— | — | Not used | $0.0000/hr speech";
// This model's catalogue price is a range, shown in full while there are no attempts. Once it has
// attempts but no measured audio, the cell shrinks to the lower figure, $0.1500.
const std::string emptyAssembly =
    "Universal Streaming | 0 attempts · 0 fallbacks | Not measured | Not measured | — | "
    "— | Not used | $0.1500–$0.1900/hr";

// Rows are expected with the selected model first and the rest by model identifier, not by
// displayed name: lab.model-x follows apple.speech-transcriber. A selected model with no attempts,
// guided runs or default row gets no row, and then nothing is marked LIVE. Unless a case says
// otherwise, its attempts carry 60 seconds and zero cost, hence the many $0.0000 cells.
const std::vector<ScorecardCase> scorecardCases = {
    {"nothing yet: the production models at catalogue prices, the selected one first though it sorts last",
     {},
     "assemblyai.streaming",
     {},
     {"LIVE " + emptyAssembly, emptyApple}},
    {"a selected model with nothing to show has no row, none is highlighted; the rest by identifier",
     {},
     "deepgram.nova-3",
     {},
     {emptyApple, emptyAssembly}},
    {"voice edits change no figure",
     {{.ready = false,
       .cleanup = CleanupOutcome::rejected,
       .releaseToInsertion = 90,
       .cost = "5",
       .operation = DictationOperation::voiceEdit}},
     "apple.speech-transcriber",
     {},
     {"LIVE " + emptyApple, emptyAssembly}},
    {"a fallback counts against the model tried first; one attempt stays plural",
     {{.model = "assemblyai.streaming", .fellBackTo = "apple.speech-transcriber", .seconds = 0}},
     "assemblyai.streaming",
     {},
     {"LIVE Universal Streaming | 1 attempts · 1 fallback | Not measured | 100.0% | — | — | Not used | "
      "$0.1500",
      emptyApple}},
    {"rows without readiness and with blank text are not measured",
     {{.ready = std::nullopt, .finalText = " \n\t"}, {.ready = std::nullopt, .finalText = ""}},
     "assemblyai.streaming",
     {},
     {"LIVE Universal Streaming | 2 attempts · 0 fallbacks | Not measured | Not measured | — | — | Not used "
      "| $0.0000",
      emptyApple}},
    {"readiness: old rows with text count as ready, flagged rows as flagged",
     {{.ready = std::nullopt}, {.ready = false}, {.ready = true}},
     "assemblyai.streaming",
     {},
     {"LIVE Universal Streaming | 3 attempts · 0 fallbacks | Not measured | 66.7% | — | — | Not used | "
      "$0.0000",
      emptyApple}},
    {"Raw and Clean dictations leave polish unused",
     {{.cleanup = CleanupOutcome::deterministicOnly},
      {.cleanup = CleanupOutcome::notRequested},
      {.cleanup = CleanupOutcome::processing}},
     "assemblyai.streaming",
     {},
     {"LIVE Universal Streaming | 3 attempts · 0 fallbacks | Not measured | 100.0% | — | — | Not used | "
      "$0.0000",
      emptyApple}},
    {"three applied and one rejected; three applied and one accepted but not inserted",
     {{.model = "apple.speech-transcriber", .cleanup = CleanupOutcome::applied},
      {.model = "apple.speech-transcriber", .cleanup = CleanupOutcome::applied},
      {.model = "apple.speech-transcriber", .cleanup = CleanupOutcome::applied},
      {.model = "apple.speech-transcriber", .cleanup = CleanupOutcome::rejected},
      {.cleanup = CleanupOutcome::applied},
      {.cleanup = CleanupOutcome::applied},
      {.cleanup = CleanupOutcome::applied},
      {.cleanup = CleanupOutcome::acceptedNotInserted}},
     "apple.speech-transcriber",
     {},
     {"LIVE PocketSphinx | 4 attempts · 0 fallbacks | Not measured | 100.0% | — | — | 75.0% | $0.0000",
      "Universal Streaming | 4 attempts · 0 fallbacks | Not measured | 100.0% | — | — | 75.0% | $0.0000"}},
    {"unavailable polish lowers the rate",
     {{.cleanup = CleanupOutcome::applied}, {.cleanup = CleanupOutcome::providerFallback}},
     "assemblyai.streaming",
     {},
     {"LIVE Universal Streaming | 2 attempts · 0 fallbacks | Not measured | 100.0% | — | — | 50.0% | $0.0000",
      emptyApple}},
    {"no measured audio: the bare price, the total spend, or not priced",
     {{.seconds = 0, .cost = "0.02"},
      {.model = "openai.realtime-transcription", .seconds = 0, .cost = "0.125"},
      {.model = "deepgram.flux", .seconds = 0}},
     "assemblyai.streaming",
     {},
     {"LIVE Universal Streaming | 1 attempts · 0 fallbacks | Not measured | 100.0% | — | — | Not used | "
      "$0.1500",
      emptyApple, "Flux | 1 attempts · 0 fallbacks | Not measured | 100.0% | — | — | Not used | Not priced",
      emptyWhisper, "Realtime Transcription | 1 attempts · 0 fallbacks | Not measured | 100.0% | — | — | Not used | "
      "$0.1250"}},
    {"measured audio gives the spend per hour",
     {{.seconds = 1800, .cost = "0.1"}, {.seconds = 1800, .cost = "0.1"}},
     "assemblyai.streaming",
     {},
     {"LIVE Universal Streaming | 2 attempts · 0 fallbacks | Not measured | 100.0% | — | — | Not used | "
      "$0.2000",
      emptyApple}},
    {"a model known only from guided runs",
     {},
     "assemblyai.streaming",
     {guidedRun("lab.model-x", {0.05, 0.08, 0.068, std::nullopt})},
     {"LIVE " + emptyAssembly, emptyApple,
      "lab.model-x | 0 attempts · 0 fallbacks | 93.4% n3 | Not measured | — | — | Not used | Not priced"}},
    {"one wait sample fills both columns",
     {{.releaseToInsertion = 840}},
     "assemblyai.streaming",
     {},
     {"LIVE Universal Streaming | 1 attempts · 0 fallbacks | Not measured | 100.0% | 840 ms | 840 ms | Not "
      "used | "
      "$0.0000",
      emptyApple}},
    {"typical and slow waits by nearest rank; clock faults dropped",
     {{.releaseToInsertion = 300},
      {.releaseToInsertion = 100},
      {.releaseToInsertion = 400},
      {.releaseToInsertion = 200},
      {.releaseToInsertion = -5},
      {.releaseToInsertion = std::nan("")},
      {.releaseToInsertion = std::numeric_limits<double>::infinity()}},
     "assemblyai.streaming",
     {},
     {"LIVE Universal Streaming | 7 attempts · 0 fallbacks | Not measured | 100.0% | 200 ms | 400 ms | Not "
      "used | "
      "$0.0000",
      emptyApple}},
    {"bad durations add no audio",
     {{.seconds = std::nan(""), .cost = "0.3"},
      {.seconds = -40, .cost = "0.3"},
      {.seconds = 1e300, .cost = "0"}},
     "apple.speech-transcriber",
     {},
     {"LIVE PocketSphinx | 0 attempts · 0 fallbacks | Not measured | Not measured | — | — | Not used | "
      "$0.0000/hr speech",
      "Universal Streaming | 3 attempts · 0 fallbacks | Not measured | 100.0% | — | — | Not used | $0.0000"}},
    {"thousands of attempts are grouped",
     std::vector<Attempt>(1234, Attempt{.model = "apple.speech-transcriber", .seconds = 1}),
     "apple.speech-transcriber",
     {},
     {"LIVE PocketSphinx | 1,234 attempts · 0 fallbacks | Not measured | 100.0% | — | — | Not used | "
      "$0.0000",
      emptyAssembly}},
};

// Adds no state of its own; it exists so that TEST_P can be run once per entry of scorecardCases.
class ScorecardTable : public ::testing::TestWithParam<ScorecardCase> {};

} // namespace

TEST_P(ScorecardTable, showsEachModelsSignals) {
    const auto& c = GetParam();
    // The start date feeds the footnote, which this test does not compare, so a default date will
    // do.
    const ModelScorecard card(rows(c.attempts), c.selected, Date{}, c.runs, english);
    // Whisper, unused in every case, comes last where a case does not place it.
    std::vector<std::string> expected = c.expected;
    // Appending is right only where Whisper sorts last. A case with a model that sorts after it,
    // such as openai.realtime-transcription, has to list the Whisper row itself, and the search
    // then keeps it from being added twice.
    if (std::find(expected.begin(), expected.end(), emptyWhisper) == expected.end())
        expected.push_back(emptyWhisper);
    EXPECT_EQ(shownRows(card), expected);
}

// Test names come from the index because gtest accepts only letters, digits and underscores there,
// which the prose case names would break. Counting starts at zero, so case7 is the eighth entry.
INSTANTIATE_TEST_SUITE_P(Cases, ScorecardTable, ::testing::ValuesIn(scorecardCases),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(ModelScorecardText, accessibilityLabelNamesEveryCellAndKeepsCountsPlain) {
    // 1200 plain attempts and one fallback make 1201, enough to tell the two texts apart: the
    // visible line groups the digits as "1,201", while the accessibility label keeps "1201". Zero
    // seconds brings out the bare $0.1500 price.
    std::vector<Attempt> attempts(1200, Attempt{.seconds = 0});
    attempts.push_back({.fellBackTo = "apple.speech-transcriber", .seconds = 0});
    const ModelScorecard card(rows(attempts), "assemblyai.streaming", Date{}, {}, english);
    // Stops the test before the indexing below if the rows are not there.
    ASSERT_EQ(card.rows().size(), 3u);
    EXPECT_EQ(card.rows()[0].attemptsLine, "1,201 attempts · 1 fallback");
    EXPECT_EQ(
        card.rows()[0].accessibilityLabel,
        "Selected model Universal Streaming, 1201 attempts, 1 fallbacks, Accuracy Not measured, Reliability "
        "100.0%, Typical wait —, Slow wait —, Polish success Not used, Cost per hour $0.1500");
    EXPECT_EQ(card.rows()[1].accessibilityLabel,
              "PocketSphinx, 0 attempts, 0 fallbacks, Accuracy Not measured, Reliability Not measured, "
              "Typical wait —, Slow wait —, Polish success Not used, Cost per hour $0.0000/hr speech");
}

TEST(ModelScorecardText, figuresKeepTheirPointWhileMoneyAndDatesFollowTheLocale) {
    const icu::Locale german("de_DE");
    // createTimeZone hands ownership to the caller. The card receives only a raw pointer, so the
    // zone is held here for the whole test.
    std::unique_ptr<icu::TimeZone> berlin(icu::TimeZone::createTimeZone("Europe/Berlin"));
    // 1 March 2026, 09:15 UTC: 10:15 in Berlin.
    const Date started{std::chrono::seconds(1772356500)};
    // Three equal error rates of 0.066 average to 0.066, that is 93.4% accuracy from three
    // samples.
    const ModelScorecard card({}, "assemblyai.streaming", started,
                              {guidedRun("assemblyai.streaming", {0.066, 0.066, 0.066})}, german,
                              berlin.get());
    ASSERT_FALSE(card.rows().empty());
    // The decimal point stays even under the German locale, unlike in the price below.
    EXPECT_EQ(card.rows()[0].accuracy, "93.4%");
    EXPECT_EQ(card.rows()[0].accuracySampleCount, "n3");
    // German money formatting uses a decimal comma and puts the sign after the amount, joined by a
    // no-break space (U+00A0). A plain space in the expected text would not match.
    EXPECT_EQ(card.rows()[0].costPerHour, "0,1500\u00A0$–0,1900\u00A0$/hr");
    EXPECT_EQ(card.footnote(),
              "Accuracy appears only when exact reference-sentence evidence is available. Everyday "
              "reliability, speed, polish, and cost update automatically since 01.03.2026, 10:15. "
              "Fallbacks count against the model you selected.");

    std::unique_ptr<icu::TimeZone> newYork(icu::TimeZone::createTimeZone("America/New_York"));
    const ModelScorecard american({}, "assemblyai.streaming", started, {}, english, newYork.get());
    // The same instant is 4:15 in New York. The character before AM is a narrow no-break space
    // (U+202F), so it is written as an escape to keep it visible.
    EXPECT_NE(american.footnote().find("since Mar 1, 2026, 4:15\u202FAM."), std::string::npos)
        << american.footnote();
}

TEST(ModelScorecardText, extremeValuesStayReadable) {
    // The argument is already a percentage, not a fraction, and rounding to one decimal carries
    // 99.95 up to 100.0.
    EXPECT_EQ(ModelScorecard::percentText(99.95), "100.0%");
    EXPECT_EQ(ModelScorecard::millisecondsText(0.4), "0 ms");
    // 1e300 written out in full has 301 digits, and " ms" adds three characters; no exponent form
    // or cut-off is accepted.
    EXPECT_EQ(ModelScorecard::millisecondsText(1e300).size(), 301u + 3u);
    // Exactly halfway between 0.0000 and 0.0001, this must go to the even neighbour, 0.0000. The
    // next amount is no tie: 1.23456 rounds up to 1.2346, with the minus sign ahead of the dollar
    // sign.
    EXPECT_EQ(ModelScorecard::usdText(*Decimal::parse("0.00005"), english), "$0.0000");
    EXPECT_EQ(ModelScorecard::usdText(*Decimal::parse("-1.23456"), english), "-$1.2346");

    // Amounts too large to add up must not take the table down with them.
    std::vector<DictationResult> huge = rows({{.seconds = 10}, {.seconds = 10}});
    for (auto& r : huge)
        r.estimatedCostUSD = *Decimal::parse("99999999999999999999999999999999999999e6111");
    // Each row has valid audio, so the card has a reason to sum these costs. Only the row count
    // and the attempts line are checked; what the cost cell shows is left open.
    const ModelScorecard card(huge, "assemblyai.streaming", Date{}, {}, english);
    ASSERT_EQ(card.rows().size(), 3u);
    EXPECT_EQ(card.rows()[0].attemptsLine, "2 attempts · 0 fallbacks");
}

// ---- The block on the real model ----

namespace {

// Gives each test an AppModel and the helpers to plant rows in its store and read a block's
// widgets back as plain strings.
class DeveloperBlockTest : public tolvane::testing::AppModelFixture {
protected:
    // Saves straight to the store, then has the model reload its history and waits for the result
    // to arrive.
    void storeRows(const std::vector<DictationResult>& results) {
        for (const auto& r : results)
            m().store().history().saveDictation(r);
        // Taken before the refresh, so it is the number of rows the model already holds plus the
        // new ones. That makes the helper usable more than once in a test.
        const std::size_t expected = m().localData().history().size() + results.size();
        m().localData().refreshHistory(0);
        // ASSERT leaves only this helper when the wait fails; the calling test records the failure
        // and carries on.
        ASSERT_TRUE(runUntil([&] { return m().localData().history().size() == expected; }));
    }
    // Binds exactly three values, in this order: the id, the fixed time 100.0 and the payload. The
    // SQL passed in needs its placeholders to match.
    void execute(const std::string& sql, const Uuid& id, const Bytes& payload) {
        storeCore(m().store()).write([&](WriteTransaction& t) { t.execute(sql, id, 100.0, payload); });
    }
    // The run goes in as encrypted JSON, sealed under the transcript key purpose, unlike the
    // metric runs below, whose JSON is stored as plain bytes.
    void storeGuidedRun(const DevelopmentTestRun& run) {
        execute("INSERT INTO development_test_runs (id, created_at, configuration_id, payload_ciphertext) "
                "VALUES (?, ?, 'configuration', ?)",
                run.id,
                m().store().vault().seal(json::encodeToString(run, json::storeOptions),
                                         CryptoVault::KeyPurpose::transcript));
    }
    void storeMetricRun(const EngineMetricRun& run) {
        const std::string text = json::encodeToString(run, json::storeOptions);
        execute("INSERT INTO engine_metric_runs (id, ended_at, label, payload) VALUES (?, ?, 'week', ?)",
                run.id, Bytes(text.begin(), text.end()));
    }

    // Gives identifier, attempts and accuracy per row, in card order. A block without a comparison
    // view gives an empty list instead of a crash.
    static std::vector<std::string> rowIDs(const QWidget& block) {
        std::vector<std::string> ids;
        const auto* view = block.findChild<LiveModelComparisonView*>();
        if (view)
            for (const auto& r : view->scorecard().rows())
                ids.push_back(r.id + " " + r.attemptsLine + " " + r.accuracy);
        return ids;
    }
    static std::vector<QString> texts(const QWidget& block) {
        std::vector<QString> out;
        for (const auto* label : block.findChildren<QLabel*>())
            out.push_back(label->text());
        return out;
    }
};

} // namespace

// Covers the whole path from stored data to widgets, then changes the history and the selected
// model while the same block stays alive, so the later checks pass only if it updates itself.
TEST_F(DeveloperBlockTest, measuresTheModelsDataAndFollowsItsHistory) {
    m().preferences().setSpeechModelID("assemblyai.streaming");
    storeGuidedRun(guidedRun("apple.speech-transcriber", {0.1}));
    EngineMetricRun saved;
    saved.id = Uuid::random();
    // Markup in a label that comes from data: it has to appear on screen as these literal
    // characters.
    saved.label = "<b>week 12</b>";
    saved.sampleCount = 42;
    storeMetricRun(saved);
    storeRows(rows({{.model = "assemblyai.streaming"}}));

    auto block = makeDeveloperMeasurementBlock(m());
    // The selected model leads with its one stored attempt, the guided rate of 0.1 gives the
    // second row 90.0%, and the third has no data at all.
    EXPECT_EQ(rowIDs(*block),
              (std::vector<std::string>{"assemblyai.streaming 1 attempts · 0 fallbacks Not measured",
                                        "apple.speech-transcriber 0 attempts · 0 fallbacks 90.0%",
                                        "local.parakeet-mlx-0.6b-v2 0 attempts · 0 fallbacks Not measured"}));
    ASSERT_NE(block->findChild<PolishLadderMeasurementView*>(), nullptr);
    const auto shown = texts(*block);
    EXPECT_NE(std::find(shown.begin(), shown.end(), "Developer measurement"), shown.end());
    EXPECT_NE(std::find(shown.begin(), shown.end(), "<b>week 12</b>"), shown.end());
    // text() returns the raw string whether or not Qt renders it as rich text, so finding "<b>week
    // 12</b>" above proves little. The format has to be checked too, because a QLabel's default
    // setting detects markup and would draw it bold.
    for (const auto* label : block->findChildren<QLabel*>())
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();

    // The added row raises the count from 1 to 2 attempts, and its fallback is charged to the
    // streaming model, not to the one that took over.
    storeRows(rows({{.model = "assemblyai.streaming", .fellBackTo = "apple.speech-transcriber"}}));
    EXPECT_EQ(rowIDs(*block).front(), "assemblyai.streaming 2 attempts · 1 fallback Not measured");
    // Selecting another model moves it to the front with its guided accuracy, without any new
    // history.
    m().preferences().setSpeechModelID("apple.speech-transcriber");
    EXPECT_EQ(rowIDs(*block).front(), "apple.speech-transcriber 0 attempts · 0 fallbacks 90.0%");
}

TEST_F(DeveloperBlockTest, unreadableGuidedRunsAreSaidAndTheRestStillShows) {
    // These bytes were never sealed by the vault, so the run cannot be opened. The block must say
    // so and still show its three model rows.
    execute("INSERT INTO development_test_runs (id, created_at, configuration_id, payload_ciphertext) "
            "VALUES (?, ?, 'configuration', ?)",
            Uuid::random(), Bytes(27, 1));
    auto block = makeDeveloperMeasurementBlock(m());
    EXPECT_EQ(rowIDs(*block).size(), 3u);
    const auto shown = texts(*block);
    // Only the start is matched, since the rest of the message carries the error's own wording.
    EXPECT_NE(std::find_if(shown.begin(), shown.end(),
                           [](const QString& t) { return t.startsWith("Guided runs could not be read: "); }),
              shown.end());
    EXPECT_NE(std::find(shown.begin(), shown.end(), "No metric runs are saved yet."), shown.end());
}

// Uses the view alone, without an AppModel, and checks what assistive technology reads as well as
// how the table scrolls at two widths.
TEST(LiveModelComparisonViewTest, headingsExplainThemselvesRowsReadAsOneAndTheTableScrollsSideways) {
    LiveModelComparisonView view(
        rows({{.fellBackTo = "apple.speech-transcriber", .releaseToInsertion = 840}}), "assemblyai.streaming",
        Date{}, {});
    view.resize(520, 600);
    view.show();
    // Showing the widget only queues layout work. Running the events here brings geometry and
    // scroll ranges up to date before they are read.
    QCoreApplication::processEvents();

    // Each heading is found by its accessible name, and its help must be given both as a tooltip
    // and as an accessible description, so it reaches people who cannot hover.
    for (const auto& column : ModelScorecard::columns()) {
        const auto cells = view.findChildren<QWidget*>();
        const auto cell = std::find_if(cells.begin(), cells.end(), [&](const QWidget* w) {
            return w->accessibleName() == QString::fromStdString(column.label);
        });
        ASSERT_NE(cell, cells.end()) << column.label;
        EXPECT_EQ((*cell)->toolTip().toStdString(), column.help);
        EXPECT_EQ((*cell)->accessibleDescription().toStdString(), column.help);
    }
    std::vector<std::string> rowNames;
    // The phrase with its leading comma occurs in a full row label but not in the column heading,
    // which is "Cost / hour". Exactly three matches in card order show that a row is read as one
    // item, not cell by cell.
    for (const auto* w : view.findChildren<QWidget*>())
        if (w->accessibleName().contains(QStringLiteral(", Cost per hour ")))
            rowNames.push_back(w->accessibleName().toStdString());
    EXPECT_EQ(rowNames, (std::vector<std::string>{view.scorecard().rows()[0].accessibilityLabel,
                                                  view.scorecard().rows()[1].accessibilityLabel,
                                                  view.scorecard().rows()[2].accessibilityLabel}));

    ASSERT_NE(view.tableArea(), nullptr);
    // A scroll bar's maximum is the content width less the viewport width. The viewport is at most
    // 520 wide here, so the range is at least the table's minimum width minus 520.
    EXPECT_GE(view.tableArea()->horizontalScrollBar()->maximum(), ModelScorecard::minimumTableWidth - 520);
    EXPECT_EQ(view.tableArea()->verticalScrollBar()->maximum(), 0) << "the card is as tall as the table";
    // With 1100 pixels the whole table fits, and sideways scrolling must disappear.
    view.resize(1100, 600);
    QCoreApplication::processEvents();
    EXPECT_EQ(view.tableArea()->horizontalScrollBar()->maximum(), 0);
}

TEST(LiveModelComparisonViewTest, everyCostFitsItsColumnOnOneLine) {
    // Without attempts the streaming model shows its catalogue range, the longest cost there is.
    LiveModelComparisonView view({}, "assemblyai.streaming", Date{}, {});
    view.resize(1100, 600);
    view.show();
    QCoreApplication::processEvents();
    const auto cells = view.findChildren<QWidget*>();
    // The heading cell stands for its column, so its width is the room each cost text has.
    const auto cost = std::find_if(cells.begin(), cells.end(),
                                   [](const QWidget* w) { return w->accessibleName() == QStringLiteral("Cost / hour"); });
    ASSERT_NE(cost, cells.end());
    // Measures with the 10-point monospace font; the check holds for the table only while the cost
    // cells are drawn in that same font.
    const QFontMetrics figures(Fonts::monospace(10));
    for (const auto& row : view.scorecard().rows())
        EXPECT_GE((*cost)->width(), figures.horizontalAdvance(QString::fromStdString(row.costPerHour)))
            << row.costPerHour;
    // Guards the other side: the cost column may not gain its width by pushing the table past 1100
    // pixels.
    EXPECT_EQ(view.tableArea()->horizontalScrollBar()->maximum(), 0);
}

// The block is shown and its events run first, because child positions are not settled before the
// layout has been applied.
TEST_F(DeveloperBlockTest, theHeadingLinesUpWithTheSectionsUnderIt) {
    auto block = makeDeveloperMeasurementBlock(m());
    block->resize(1000, 1200);
    block->show();
    QCoreApplication::processEvents();
    const auto labels = block->findChildren<QLabel*>();
    const auto heading = std::find_if(labels.begin(), labels.end(), [](const QLabel* l) {
        return l->text() == QStringLiteral("Developer measurement");
    });
    ASSERT_NE(heading, labels.end());
    const auto* ladder = block->findChild<PolishLadderMeasurementView*>();
    ASSERT_NE(ladder, nullptr);
    // The two widgets may have different parents, so their own x values cannot be compared
    // directly. mapTo turns both left edges into block coordinates, which requires the block to be
    // an ancestor of each.
    EXPECT_EQ((*heading)->mapTo(block.get(), QPoint(0, 0)).x(), ladder->mapTo(block.get(), QPoint(0, 0)).x());
}
