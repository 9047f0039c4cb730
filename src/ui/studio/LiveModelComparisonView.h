#pragma once

#include <string>
#include <vector>

#include <QWidget>

#include "ui/studio/ModelScorecard.h"

class QScrollArea;

namespace tolvane::ui {

// The read-only scorecard panel: a heading, the table in a card (scrolling sideways when the
// card is narrower than the table) and the footnote. Holds no state of its own: a new history
// means a new panel.
class LiveModelComparisonView final : public QWidget {
    Q_OBJECT

public:
    LiveModelComparisonView(const std::vector<DictationResult>& results, std::string selectedModelID,
                            Date measurementStartedAt, const std::vector<DevelopmentTestRun>& developmentRuns,
                            QWidget* parent = nullptr);

    const ModelScorecard& scorecard() const { return scorecard_; }
    // None when no model has anything to show.
    QScrollArea* tableArea() const { return tableArea_; }

private:
    ModelScorecard scorecard_;
    QScrollArea* tableArea_ = nullptr;
};

} // namespace tolvane::ui
