#include "ui/studio/PolishLadderMeasurementView.h"
#include "ui/studio/PolishLadderRun.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/Json.h"
#include "cloud/CloudFixture.h"
#include "ui/components/Buttons.h"

using namespace tolvane;
using namespace tolvane::ui;

namespace {

using tolvane::testing::CloudFixture;
using tolvane::testing::FakeReply;

std::string readFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return "<missing " + path.toStdString() + ">";
    return file.readAll().toStdString();
}

// The expected reports live beside the tests; TOLVANE_UPDATE_GOLDEN=1 rewrites them from the
// actual ones, to be read over before they are committed.
std::string expectedReport(const std::string& name, const std::string& actual) {
    const QString path =
        QStringLiteral(TOLVANE_SOURCE_DIR "/tests/ui/fixtures/") + QString::fromStdString(name);
    if (qEnvironmentVariableIsSet("TOLVANE_UPDATE_GOLDEN")) {
        QFile file(path);
        if (file.open(QIODevice::WriteOnly))
            file.write(QByteArray::fromStdString(actual));
    }
    return readFile(path);
}

FakeReply polished(const std::string& text) {
    json::Value body = json::Value::object();
    body["text"] = text;
    body["provider"] = "fake-vendor";
    body["modelID"] = "cloud.fast-primary";
    return FakeReply::json(200, QByteArray::fromStdString(json::dump(body)));
}

// Verdicts by the output's first word, so a report can show every kind of gate line.
ValidationOutcome verdictByFirstWord(std::string_view, std::string_view output, CleanupLevel) {
    if (output.starts_with("Long"))
        return ValidationOutcome::reject(RejectCategory::length, "length changed too much");
    if (output.starts_with("Bare"))
        return ValidationOutcome{false, std::nullopt, RejectCategory::length, std::nullopt};
    return ValidationOutcome::accept();
}

struct LadderOutcome {
    std::vector<std::string> progress;
    std::string status;
    std::string destination;
    bool finished = false;
};

class PolishLadderTest : public CloudFixture {
protected:
    void SetUp() override {
        CloudFixture::SetUp();
        ASSERT_TRUE(folder.isValid());
        signIn();
        // 1 March 2026, 09:15:00.250 UTC.
        clock->set(Date(std::chrono::milliseconds(1772356500250)));
        options.broker = brokerClient;
        options.levels = {CleanupLevel::light, CleanupLevel::high, CleanupLevel::ultra};
        options.clock = clock;
        options.reportPath = reportPath().toStdString();
        options.validate = verdictByFirstWord;
    }

    QString reportPath() const { return folder.filePath(QStringLiteral("tolvane-live-ladder.md")); }

    LadderOutcome measure() {
        LadderOutcome outcome;
        auto* run = new PolishLadderRun(options);
        QPointer<PolishLadderRun> watched(run);
        QObject::connect(run, &PolishLadderRun::progressed, [&outcome](const QString& status) {
            outcome.progress.push_back(status.toStdString());
        });
        QObject::connect(run, &PolishLadderRun::finished,
                         [&outcome](const QString& status, const QString& path) {
                             outcome.status = status.toStdString();
                             outcome.destination = path.toStdString();
                             outcome.finished = true;
                         });
        run->start();
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while ((watched || !outcome.finished) && std::chrono::steady_clock::now() < giveUp)
            tolvane::testing::drainEvents();
        EXPECT_TRUE(outcome.finished);
        EXPECT_FALSE(watched) << "a finished run deletes itself";
        return outcome;
    }

    bool runUntilTrue(const std::function<bool()>& done) {
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!done() && std::chrono::steady_clock::now() < giveUp)
            tolvane::testing::drainEvents();
        return done();
    }

    std::size_t cleanupRequests() const {
        return std::count_if(broker.requests.begin(), broker.requests.end(),
                             [](const auto& r) { return r.path.endsWith(QStringLiteral("/cleanup")); });
    }

    QTemporaryDir folder;
    PolishLadderRun::Options options;
};

} // namespace

TEST_F(PolishLadderTest, reportsEveryGateAndFailureInOrder) {
    broker.scripted = {
        polished("The vendor's annual commitment rose about eighteen percent."),
        polished("Long: the vendor call went fine."),
        FakeReply::json(502, R"({"error":"Upstream model timed out"})"),
        polished("Bare: could you look at the deck?"),
        polished("Could you look at the first five slides?\nThe opening may not be doing any work."),
        polished("Could you review the first five slides when you can?"),
        polished("Another tier adds homework, not power."),
    };
    FakeReply dropped;
    dropped.drop = true;
    broker.scripted.push_back(dropped);
    broker.scripted.push_back(polished("Every tier is a decision; a fourth one is homework."));

    const LadderOutcome outcome = measure();

    EXPECT_EQ(outcome.status, "Done.");
    EXPECT_EQ(outcome.destination, reportPath().toStdString());
    EXPECT_EQ(outcome.progress,
              (std::vector<std::string>{
                  "buried-lede-status-update · Clean", "buried-lede-status-update · Refine",
                  "buried-lede-status-update · Ultra", "rambling-request · Clean",
                  "rambling-request · Refine", "rambling-request · Ultra", "argued-paragraph · Clean",
                  "argued-paragraph · Refine", "argued-paragraph · Ultra"}));
    const std::string report = readFile(reportPath());
    EXPECT_EQ(report, expectedReport("ladder-gates.md", report));

    // One request at a time, each as the cloud provider would send it: work style, Refine and
    // Ultra with their craft playbook, Clean without one.
    ASSERT_EQ(cleanupRequests(), 9u);
    std::vector<std::string> sent;
    for (const auto& request : broker.requests) {
        if (!request.path.endsWith(QStringLiteral("/cleanup")))
            continue;
        const auto body = json::parse(request.body.toStdString());
        sent.push_back(body.value("level", std::string()) + " " + body.value("style", std::string()) + " " +
                       body.value("modelID", std::string()) + " " +
                       body.value("craftPlaybook", std::string("no playbook")));
    }
    EXPECT_EQ(sent[0], "light work cloud.fast-primary no playbook");
    EXPECT_EQ(sent[1], "high work cloud.fast-primary professionalCredible");
    EXPECT_EQ(sent[2], "ultra work cloud.fast-primary professionalCredible");
}

TEST_F(PolishLadderTest, withoutLevelsTheReportHoldsOnlyTheSamples) {
    options.levels.clear();
    const LadderOutcome outcome = measure();
    EXPECT_TRUE(outcome.progress.empty());
    EXPECT_EQ(outcome.status, "Done.");
    EXPECT_EQ(cleanupRequests(), 0u);
    const std::string report = readFile(reportPath());
    EXPECT_EQ(report, expectedReport("ladder-no-levels.md", report));
}

TEST_F(PolishLadderTest, withoutABrokerEveryLevelFailsAndTheReportIsStillWritten) {
    options.broker = makeBroker(std::nullopt);
    options.levels = {CleanupLevel::medium, CleanupLevel::high};
    const LadderOutcome outcome = measure();
    EXPECT_EQ(outcome.status, "Done.");
    EXPECT_EQ(outcome.progress.size(), 6u);
    EXPECT_EQ(outcome.progress[0], "buried-lede-status-update · Refine") << "medium is shown as Refine";
    const std::string report = readFile(reportPath());
    EXPECT_EQ(report, expectedReport("ladder-no-broker.md", report));
}

TEST_F(PolishLadderTest, aFailedWriteKeepsNoReportAndNoPath) {
    // A folder where the report should be: the rename cannot replace it.
    ASSERT_TRUE(QDir(folder.path()).mkdir(QStringLiteral("tolvane-live-ladder.md")));
    options.levels = {CleanupLevel::light};
    const LadderOutcome outcome = measure();
    EXPECT_EQ(outcome.status, "Could not write file: " + reportPath().toStdString() + ": Is a directory");
    EXPECT_EQ(outcome.destination, "");
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("tolvane-live-ladder.md")})
        << "no temporary file is left behind";

    options.reportPath = folder.filePath(QStringLiteral("missing/report.md")).toStdString();
    EXPECT_EQ(measure().status,
              "Could not write file: " + options.reportPath + ": No such file or directory");
}

TEST_F(PolishLadderTest, aPlantedSymbolicLinkIsReplacedAndItsTargetLeftAlone) {
    const QString target = folder.filePath(QStringLiteral("precious.txt"));
    {
        QFile file(target);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("keep me");
    }
    ASSERT_TRUE(QFile::link(target, reportPath()));
    options.levels.clear();

    EXPECT_EQ(measure().status, "Done.");
    EXPECT_EQ(readFile(target), "keep me");
    EXPECT_FALSE(QFileInfo(reportPath()).isSymLink());
    EXPECT_EQ(readFile(reportPath()).substr(0, 52), "# Live polish ladder — 2026-03-01T09:15:00Z\n\nModel");
}

TEST_F(PolishLadderTest, aRerunReplacesTheReport) {
    options.levels = {CleanupLevel::ultra};
    broker.scripted = {polished("First one."), polished("First two."), polished("First three.")};
    ASSERT_EQ(measure().status, "Done.");
    broker.scripted = {polished("Second one."), polished("Second two."), polished("Second three.")};
    clock->advance(std::chrono::minutes(5));
    ASSERT_EQ(measure().status, "Done.");
    const std::string report = readFile(reportPath());
    EXPECT_EQ(report.find("First"), std::string::npos);
    EXPECT_NE(report.find("2026-03-01T09:20:00Z"), std::string::npos);
    EXPECT_NE(report.find("\n**Ultra** — gate: ACCEPT\n\n> Second three.\n"), std::string::npos);
}

// ---- The panels ----

TEST_F(PolishLadderTest, thePanelShowsTheRunAndThePathOnlyAfterEachWrite) {
    options.levels = {CleanupLevel::light};
    PolishLadderMeasurementView panel(options);
    EXPECT_EQ(panel.runButton()->text(), "Run measurement");
    EXPECT_FALSE(panel.statusLabel()->isVisibleTo(&panel));

    broker.holdNextReplies = 1;
    panel.runButton()->click();
    EXPECT_TRUE(panel.isRunning());
    EXPECT_EQ(panel.runButton()->text(), "Running…");
    EXPECT_FALSE(panel.runButton()->isEnabled());
    EXPECT_EQ(panel.status(), "buried-lede-status-update · Clean");
    QPointer<PolishLadderRun> first = panel.currentRun();
    panel.startMeasurement();
    EXPECT_EQ(panel.currentRun(), first.data()) << "one run at a time";

    const auto finished = [&] { return !panel.isRunning(); };
    ASSERT_TRUE(runUntilTrue([&] { return broker.heldCount() == 1; }));
    broker.releaseHeld();
    ASSERT_TRUE(runUntilTrue(finished));
    EXPECT_EQ(panel.status(), "Done.");
    EXPECT_EQ(panel.destinationLabel()->text(), reportPath());
    EXPECT_TRUE(panel.destinationLabel()->isVisibleTo(&panel));
    EXPECT_EQ(panel.runButton()->text(), "Run measurement");
    EXPECT_TRUE(panel.runButton()->isEnabled());

    // A rerun hides the path until its own report is written.
    broker.holdNextReplies = 1;
    panel.startMeasurement();
    EXPECT_FALSE(panel.destination());
    EXPECT_FALSE(panel.destinationLabel()->isVisibleTo(&panel));
    EXPECT_EQ(panel.status(), "buried-lede-status-update · Clean");
    ASSERT_TRUE(runUntilTrue([&] { return broker.heldCount() == 1; }));
    broker.releaseHeld();
    ASSERT_TRUE(runUntilTrue(finished));
    EXPECT_EQ(panel.destination(), reportPath());
}

TEST_F(PolishLadderTest, aRunOutlivesItsPanel) {
    options.levels = {CleanupLevel::ultra};
    broker.holdNextReplies = 1;
    auto panel = std::make_unique<PolishLadderMeasurementView>(options);
    panel->startMeasurement();
    QPointer<PolishLadderRun> run = panel->currentRun();
    ASSERT_TRUE(runUntilTrue([&] { return broker.heldCount() == 1; }));
    panel.reset();
    broker.releaseHeld();
    ASSERT_TRUE(runUntilTrue([&] { return run.isNull(); }));
    EXPECT_EQ(cleanupRequests(), 3u);
    EXPECT_NE(readFile(reportPath()).find("## argued-paragraph"), std::string::npos);
}
