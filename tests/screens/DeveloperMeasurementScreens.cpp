// The Insights page's developer block: with nothing measured yet, with a typical history, guided
// runs and saved metric runs, and its two panels on their own (a finished ladder run, a write
// that failed, a scorecard in a card too narrow for it).

#include <QCoreApplication>
#include <QDir>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include "app/AppModel.h"
#include "app/AppPreferences.h"
#include "base/Json.h"
#include "screens/ScreenCatalog.h"
#include "storage/Bytes.h"
#include "storage/CryptoVault.h"
#include "storage/HistoryStore.h"
#include "storage/LocalStore.h"
#include "storage/StoreCore.h"
#include "storage/WriteTransaction.h"
#include "ui/components/Palette.h"
#include "ui/studio/DeveloperMeasurementBlock.h"
#include "ui/studio/LiveModelComparisonView.h"
#include "ui/studio/PolishLadderMeasurementView.h"

namespace tolvane::screens {
namespace {

using namespace tolvane::ui;
using namespace std::chrono_literals;

// Makes one dictation row under its own random id. The rows share one text and differ in time,
// model, length, delay, cleanup outcome and cost. The cost must be text that Decimal::parse
// accepts, because the result is dereferenced at once.
DictationResult attempt(Date at, std::string model, double seconds, double releaseToInsert,
                        std::optional<CleanupOutcome> cleanup, const char* cost) {
    DictationResult r;
    r.id = Uuid::random();
    r.createdAt = at;
    r.speechModelID = std::move(model);
    r.finalText = "Sent the revised roadmap to the team.";
    r.audioDurationSeconds = seconds;
    r.timings.transcriptWasReady = true;
    r.timings.releaseToInsertionMilliseconds = releaseToInsert;
    r.cleanupOutcome = cleanup;
    r.estimatedCostUSD = *Decimal::parse(cost);
    return r;
}

// Puts 21 dictations, one guided run and one saved metric run into the host's store. Callers run
// it before they build a view, since the views are made from the model's data as it stands at that
// moment.
void fillTypical(ScreenHost& host) {
    AppModel& model = host.model();
    // The same id is used for most of the rows below and is passed to the scorecard in the narrow
    // case, so the three have to change together.
    model.preferences().setSpeechModelID("assemblyai.streaming");
    const Date now = model.services().wallClock->now();
    std::vector<DictationResult> rows;
    // Delays climb from 420 ms at i = 0 to 875 ms at i = 13, which is also the oldest row at 39
    // hours. Only i = 4 and i = 9 satisfy i % 5 == 4, so 2 of the 14 are rejected and 12 applied.
    for (int i = 0; i < 14; ++i)
        rows.push_back(attempt(now - std::chrono::hours(3 * i), "assemblyai.streaming", 9 + i, 420 + 35 * i,
                               i % 5 == 4 ? CleanupOutcome::rejected : CleanupOutcome::applied, "0.0006"));
    // A second model to compare with: six rows of equal length at no cost, from 610 to 810 ms, the
    // oldest 25 hours back.
    for (int i = 0; i < 6; ++i)
        rows.push_back(attempt(now - std::chrono::hours(5 * i), "apple.speech-transcriber", 6, 610 + 40 * i,
                               CleanupOutcome::applied, "0"));
    // One slow row with no cleanup outcome at all, which is a different case from a rejected one.
    auto fallback = attempt(now - 2h, "assemblyai.streaming", 12, 1900, std::nullopt, "0.0005");
    // The trace holds two providers, the first ending in a 503 and the second answering under the
    // id of the six free rows. The row's own speechModelID still names the first.
    fallback.providerTrace = {
        ProviderTrace{"AssemblyAI", "assemblyai.streaming", {}, {}, false, 503, "unavailable"},
        ProviderTrace{"CMU Sphinx", "apple.speech-transcriber", {}, {}, true, {}, {}}};
    rows.push_back(fallback);
    for (const auto& r : rows)
        model.store().history().saveDictation(r);
    // Saving goes to the store, while the views read the model's local copy, so that copy has to
    // be refreshed after the last save.
    model.localData().refreshHistory(0);
    // Lets the host work until all 21 rows have arrived, for at most 50 turns. Running out of
    // turns is not an error here: the code goes on with the rows loaded so far.
    for (int i = 0; i < 50 && model.localData().history().size() < rows.size(); ++i)
        host.settle();

    DevelopmentTestRun run;
    run.id = Uuid::random();
    // Three error rates for one model give it several results within a single run, where the model
    // added below has just one.
    for (double rate : {0.04, 0.07, 0.09}) {
        ModelCalibrationResult result;
        result.speechModelID = "assemblyai.streaming";
        result.wordErrorRate = rate;
        run.results.push_back(result);
    }
    // This model has a guided result but no dictation in the history above.
    ModelCalibrationResult lab;
    lab.speechModelID = "deepgram.nova-3";
    lab.wordErrorRate = 0.05;
    run.results.push_back(lab);
    EngineMetricRun saved;
    saved.id = Uuid::random();
    saved.label = "v0.9 · build 41 — week of 2 March";
    saved.endedAt = now - 24h * 3;
    // A fixed figure that is not counted from the 21 rows, as are the label and the cost.
    saved.sampleCount = 184;
    saved.speechModelIDs = {"assemblyai.streaming", "apple.speech-transcriber"};
    saved.estimatedCostUSD = *Decimal::parse("0.1142");
    const std::string metricJson = json::encodeToString(saved, json::storeOptions);
    // The guided run is sealed before it is stored, and the key purpose chosen here has to match
    // the one used to open it. The metric run stays plain JSON. Both are encoded with the store's
    // own options.
    const Bytes sealedRun = model.store().vault().seal(json::encodeToString(run, json::storeOptions),
                                                       CryptoVault::KeyPurpose::transcript);
    // Both runs go straight into their tables, in one transaction. The creation and end columns
    // get small constants, not times derived from now.
    storeCore(model.store()).write([&](WriteTransaction& transaction) {
        transaction.execute("INSERT INTO development_test_runs (id, created_at, configuration_id, "
                            "payload_ciphertext) VALUES (?, 100.0, 'configuration', ?)",
                            run.id, sealedRun);
        transaction.execute(
            "INSERT INTO engine_metric_runs (id, ended_at, label, payload) VALUES (?, 200.0, ?, ?)", saved.id,
            saved.label, Bytes(metricJson.begin(), metricJson.end()));
    });
}

// The block as the Insights page scrolls it, on the canvas.
std::unique_ptr<QWidget> scrolled(std::unique_ptr<QWidget> content) {
    // canvasPage hands the page's layout back through this pointer.
    QVBoxLayout* layout = nullptr;
    auto page = canvasPage(layout, QMargins(0, 0, 0, 0), 0);
    // The area is a direct child of the page, and the typical case relies on that when it looks it
    // up.
    auto* area = new QScrollArea(page.get());
    area->setFrameShape(QFrame::NoFrame);
    area->setWidgetResizable(true);
    area->viewport()->setAutoFillBackground(false);
    auto* inner = new QWidget;
    auto* column = new QVBoxLayout(inner);
    column->setContentsMargins(38, 28, 38, 36);
    // The layout gives the content a Qt parent, which then owns it, so the unique_ptr has to let
    // go here.
    column->addWidget(content.release());
    column->addStretch(1);
    // Set last, once the column is filled, because a scroll area expects its widget to have its
    // layout already. The area owns inner from here on.
    area->setWidget(inner);
    layout->addWidget(area);
    return page;
}

// A ladder panel whose run has ended, against a broker that is not configured: every level
// fails at once and the report goes to `path`.
std::unique_ptr<QWidget> finishedLadder(ScreenHost& host, const QString& path) {
    PolishLadderRun::Options options;
    options.broker = host.model().sharedBroker();
    options.levels = {CleanupLevel::light, CleanupLevel::high, CleanupLevel::ultra};
    options.clock = host.model().services().wallClock;
    options.reportPath = path.toStdString();
    auto panel = std::make_unique<PolishLadderMeasurementView>(options);
    panel->startMeasurement();
    // The run moves forward only while events are handled, so both the Qt queue and the host are
    // turned until it ends. After 200 turns the page is built even if the run is still going.
    for (int i = 0; i < 200 && panel->isRunning(); ++i) {
        QCoreApplication::processEvents();
        host.settle();
    }
    QVBoxLayout* layout = nullptr;
    auto page = canvasPage(layout, QMargins(38, 28, 38, 36), 12);
    layout->addWidget(panel.release());
    layout->addStretch(1);
    return page;
}

std::vector<ScreenCase> developerScreens() {
    std::vector<ScreenCase> cases;
    cases.push_back({"block-empty",
                     [](ScreenHost& host) { return scrolled(makeDeveloperMeasurementBlock(host.model())); },
                     false,
                     {}});
    cases.push_back({"cloud-block-typical",
                     [](ScreenHost& host) {
                         fillTypical(host);
                         return scrolled(makeDeveloperMeasurementBlock(host.model()));
                     },
                     false,
                     [](QWidget& page, ScreenHost&) {
                         // The scorecard and the saved runs, below the ladder.
                         auto* area = page.findChild<QScrollArea*>(QString(), Qt::FindDirectChildrenOnly);
                         auto* card = page.findChild<LiveModelComparisonView*>();
                         // If either widget is not found the page stays at the top. Otherwise the
                         // card is placed 28 pixels below the upper edge: a card at y = 700
                         // scrolls the area to 672.
                         if (area && card)
                             area->verticalScrollBar()->setValue(
                                 card->mapTo(area->widget(), QPoint(0, 0)).y() - 28);
                     }});
    cases.push_back({"cloud-ladder-done",
                     [](ScreenHost& host) {
                         return finishedLadder(
                             host, QDir::temp().filePath(QStringLiteral("tolvane-screens-ladder.md")));
                     },
                     false,
                     {}});
    cases.push_back({"cloud-ladder-write-failed",
                     [](ScreenHost& host) {
                         // The report's folder is meant to be absent, so the run ends but its
                         // report cannot be written.
                         return finishedLadder(host,
                                               QStringLiteral("/nonexistent-folder/tolvane-live-ladder.md"));
                     },
                     false,
                     {}});
    cases.push_back({"cloud-scorecard-narrow",
                     [](ScreenHost& host) {
                         fillTypical(host);
                         QVBoxLayout* layout = nullptr;
                         auto page = canvasPage(layout, QMargins(38, 28, 38, 36), 12);
                         auto* holder = new QWidget(page.get());
                         // The cap is on the holder, so the card stays narrow however wide the
                         // page is.
                         holder->setMaximumWidth(560);
                         auto* column = new QVBoxLayout(holder);
                         column->setContentsMargins(0, 0, 0, 0);
                         AppModel& model = host.model();
                         // The date passed is six days back, well before the oldest row at 39
                         // hours.
                         column->addWidget(new LiveModelComparisonView(
                             model.localData().history(), "assemblyai.streaming",
                             model.services().wallClock->now() - 24h * 6, {}, holder));
                         layout->addWidget(holder);
                         layout->addStretch(1);
                         return page;
                     },
                     false,
                     {}});
    return cases;
}

// The initialiser registers the cases during static initialisation, so no other code has to call
// it.
const bool developerMeasurementScreensRegistered = registerScreens("developer", developerScreens);

} // namespace
} // namespace tolvane::screens
