#include "ui/studio/DeveloperMeasurementBlock.h"

#include "ui/components/UserLocale.h"

#include <QPointer>
#include <QVBoxLayout>
#include <QWidget>
#include <QtGlobal>

#include <algorithm>
#include <exception>
#include <iterator>

#include "app/AppModel.h"
#include "app/AppPreferences.h"
#include "base/Error.h"
#include "model/EngineMetrics.h"
#include "storage/LocalStore.h"
#include "ui/components/PageComponents.h"
#include "ui/studio/LiveModelComparisonView.h"
#include "ui/studio/ModelScorecard.h"
#include "ui/studio/PolishLadderMeasurementView.h"

namespace tolvane::ui {

namespace {

QString qt(const std::string& text) {
    return QString::fromStdString(text);
}

TokenLabel* note(const QString& text, QWidget* parent) {
    auto* label = new TokenLabel(text, Fonts::system(11), Palette::inkTertiary(), parent);
    label->setWordWrap(true);
    return label;
}

// The saved engine metric runs, newest first. Only shown: this version saves none.
class MetricRunList final : public QWidget {
public:
    MetricRunList(const std::vector<EngineMetricRun>& runs, const std::optional<std::string>& readError,
                  QWidget* parent)
        : QWidget(parent) {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(12);
        layout->addWidget(new SectionTitle(QStringLiteral("Saved metric runs"),
                                           QStringLiteral("Newest first · read-only"), this));
        auto* card = new SectionSurface(this);
        if (readError) {
            card->contentLayout()->addWidget(
                note(qt("The saved metric runs could not be read: " + *readError), card));
        } else if (runs.empty()) {
            card->contentLayout()->addWidget(note(QStringLiteral("No metric runs are saved yet."), card));
        } else {
            card->contentLayout()->setSpacing(10);
            const icu::Locale locale = userIcuLocale();
            for (const auto& run : runs) {
                auto* name =
                    new TokenLabel(run.label.empty() ? QStringLiteral("Untitled run") : qt(run.label),
                                   Fonts::system(12, QFont::DemiBold), Palette::ink(), card);
                name->setWordWrap(true);
                card->contentLayout()->addWidget(name);
                std::string detail = "Ended " + ModelScorecard::instantText(run.endedAt, locale) + " · " +
                                     std::to_string(run.sampleCount) + " dictations · " +
                                     ModelScorecard::usdText(run.estimatedCostUSD, locale);
                if (!run.speechModelIDs.empty()) {
                    detail += " ·";
                    for (const auto& id : run.speechModelIDs)
                        detail += " " + id;
                }
                auto* line = new TokenLabel(qt(detail), Fonts::monospace(10), Palette::inkSecondary(), card);
                line->setWordWrap(true);
                card->contentLayout()->addWidget(line);
            }
        }
        layout->addWidget(card);
    }
};

// The block: its heading, the ladder, the scorecard (made again whenever the history or the
// selected speech model changes) and the saved metric runs.
class DeveloperMeasurementBlock final : public QWidget {
public:
    explicit DeveloperMeasurementBlock(AppModel& model) : model_(&model) {
        setObjectName(QStringLiteral("developerMeasurementBlock"));
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(24);

        auto* heading = new QWidget(this);
        auto* headingMargin = new QVBoxLayout(heading);
        // Room above and below, none at the sides: the heading lines up with the sections under it.
        headingMargin->setContentsMargins(0, 16, 0, 16);
        headingMargin->addWidget(
            new SectionTitle(QStringLiteral("Developer measurement"), std::nullopt, heading));
        layout->addWidget(heading);

        PolishLadderRun::Options ladder;
        ladder.broker = model.sharedBroker();
        ladder.levels = {CleanupLevel::light, CleanupLevel::high, CleanupLevel::ultra};
        ladder.clock = model.services().wallClock;
        layout->addWidget(new PolishLadderMeasurementView(std::move(ladder), this));

        // Guided runs change only with a guided test, never while this block is on screen.
        std::optional<std::string> runsError;
        try {
            developmentRuns_ = model.store().measurements().developmentTestRuns(1000);
        } catch (const std::exception& error) {
            runsError = userMessageOf(error);
        }
        scorecardSlot_ = new QVBoxLayout;
        scorecardSlot_->setContentsMargins(0, 0, 0, 0);
        scorecardSlot_->setSpacing(8);
        layout->addLayout(scorecardSlot_);
        if (runsError)
            scorecardSlot_->addWidget(note(qt("Guided runs could not be read: " + *runsError), this));
        rebuildScorecard();

        std::vector<EngineMetricRun> metricRuns;
        std::optional<std::string> metricError;
        try {
            metricRuns = model.store().measurements().engineMetricRuns(100);
        } catch (const std::exception& error) {
            metricError = userMessageOf(error);
        }
        layout->addWidget(new MetricRunList(metricRuns, metricError, this));

        connect(&model, &AppModel::changed, this, [this](AppModel::Field field) {
            if (field == AppModel::Field::history)
                rebuildScorecard();
        });
        connect(&model.preferences(), &AppPreferences::speechModelIDChanged, this,
                [this] { rebuildScorecard(); });
    }

private:
    void rebuildScorecard() {
        if (!model_)
            return;
        delete scorecard_;
        const auto& history = model_->localData().history();
        // Without a stored start, every loaded row counts and the period starts at the oldest.
        Date start = model_->services().wallClock->now();
        if (auto stored = model_->preferences().metricsWindowStartedAt())
            start = *stored;
        else
            for (const auto& row : history)
                start = std::min(start, row.createdAt);
        std::vector<DictationResult> measured;
        std::copy_if(history.begin(), history.end(), std::back_inserter(measured),
                     [start](const DictationResult& row) { return row.createdAt >= start; });
        scorecard_ = new LiveModelComparisonView(measured, model_->preferences().speechModelID(), start,
                                                 developmentRuns_, this);
        scorecardSlot_->addWidget(scorecard_);
    }

    QPointer<AppModel> model_;
    std::vector<DevelopmentTestRun> developmentRuns_;
    QVBoxLayout* scorecardSlot_;
    QPointer<LiveModelComparisonView> scorecard_;
};

} // namespace

bool developerMeasurementEnabled() {
    // Read once: the switch belongs to the process's start, not to whatever the environment says later.
    static const bool enabled = qEnvironmentVariable("TOLVANE_DEVELOPER_MEASUREMENT") == QLatin1String("1");
    return enabled;
}

std::unique_ptr<QWidget> makeDeveloperMeasurementBlock(AppModel& model) {
    return std::make_unique<DeveloperMeasurementBlock>(model);
}

} // namespace tolvane::ui
