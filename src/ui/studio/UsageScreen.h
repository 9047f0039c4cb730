#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QLabel>
#include <QList>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QWidget>

#include <unicode/calendar.h>
#include <unicode/locid.h>

#include "ui/components/UserLocale.h"
#include "base/Clock.h"
#include "platform/ApplicationDirectory.h"
#include "ui/studio/UsageFigures.h"
#include "ui/studio/UsageWidgets.h"

namespace tolvane {
class AppModel;
}

namespace tolvane::ui {

// The desktop's installed applications, for every Insights page; the program installs the real
// directory at start and keeps it alive. Without one every application gets its fallback name.
void installApplicationDirectory(std::weak_ptr<ApplicationDirectory> directory);
std::shared_ptr<ApplicationDirectory> installedApplicationDirectory();

// The Insights page: how much, how fast and where the user dictates, from the model's loaded
// history and learned-correction snapshot. Figures only, never a transcript; it writes nothing.
class UsageScreen final : public QWidget {
    Q_OBJECT

public:
    struct Options {
        std::shared_ptr<WallClockSource> wallClock = WallClockSource::system();
        // The user's calendar with its time zone, asked for at each refresh.
        std::function<std::unique_ptr<icu::Calendar>()> calendar;
        icu::Locale locale = userIcuLocale();
        std::shared_ptr<ApplicationDirectory> directory = installedApplicationDirectory();
    };

    explicit UsageScreen(AppModel& model, QWidget* parent = nullptr);
    UsageScreen(AppModel& model, Options options, QWidget* parent = nullptr);

    const usage::UsageFigures& figures() const { return figures_; }
    bool isShowingEmptyState() const;
    QLabel* sentence() const { return sentence_; }
    UsageTimeSavedRow* timeSaved() const { return timeSaved_; }
    UsagePaceBlock* pace() const { return pace_; }
    QList<UsageApplicationRow*> applicationRows() const;
    QLabel* noApplications() const { return noApplications_; }
    UsageHeatMap* heatMap() const { return heatMap_; }
    UsageNumberLine* streak() const { return streak_; }
    UsageNumberLine* corrections() const { return corrections_; }
    QLabel* uses() const { return uses_; }
    QScrollArea* scrollArea() const { return scroll_; }
    QWidget* developerBlock() const { return developerBlock_; }
    int refreshCount() const { return refreshes_; }

protected:
    bool event(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void refresh();
    void fillApplications();
    QString sentenceMarkup() const;

    AppModel& model_;
    Options options_;
    usage::UsageFigures figures_;
    QScrollArea* scroll_;
    QLabel* emptyTitle_;
    QLabel* emptyDetail_;
    QLabel* sentence_;
    UsageTimeSavedRow* timeSaved_;
    UsagePaceBlock* pace_;
    QVBoxLayout* applicationList_;
    QLabel* noApplications_;
    UsageHeatMap* heatMap_;
    UsageNumberLine* streak_;
    UsageNumberLine* corrections_;
    QLabel* uses_;
    QWidget* developerBlock_ = nullptr;
    int refreshes_ = 0;
};

} // namespace tolvane::ui
