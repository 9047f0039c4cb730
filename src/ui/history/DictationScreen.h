#pragma once

#include <functional>
#include <memory>

#include <QPointer>
#include <QScrollArea>
#include <QWidget>

#include <unicode/calendar.h>
#include <unicode/locid.h>

#include "ui/components/UserLocale.h"
#include "app/ModifierShortcut.h"
#include "base/Clock.h"
#include "base/async/Sleep.h"
#include "ui/history/HistoryDigest.h"
#include "ui/history/HistoryList.h"

namespace tolvane {
class AppModel;
}

namespace tolvane::ui {

class LiveInstrument;
class SectionTitle;
class TokenLabel;

// The name a key cap shows for a shortcut. Right Alt is the key many layouts call AltGr.
QString keycapName(ModifierShortcut shortcut);

// The everyday shortcut drawn as a key cap on the accent gradient.
class Keycap final : public QWidget {
    Q_OBJECT

public:
    explicit Keycap(ModifierShortcut shortcut, QWidget* parent = nullptr);
    void setShortcut(ModifierShortcut shortcut);
    ModifierShortcut shortcut() const { return shortcut_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ModifierShortcut shortcut_;
};

// The card of three numbers: total words, words per minute and the day streak.
class StatRail final : public QWidget {
    Q_OBJECT

public:
    explicit StatRail(const icu::Locale& locale, QWidget* parent = nullptr);
    void setStatistics(const history::Statistics& statistics);
    const history::Statistics& statistics() const { return statistics_; }
    // "12,345 total words", "140 wpm", "3 day streak": what each line reads as.
    QStringList lineLabels() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    icu::Locale locale_;
    history::Statistics statistics_;
    QStringList values_; // the three numbers as written, made once per change
    QList<QWidget*> lines_;
};

// Holds the rail at its fixed width; the numbers come from the page's one pass over the history.
class StatRailHost final : public QWidget {
    Q_OBJECT

public:
    StatRailHost(const icu::Locale& locale, QWidget* parent = nullptr);
    StatRail* rail() const { return rail_; }

private:
    StatRail* rail_;
};

// The live instrument over the dictation controller: the only part of the page that follows the
// state and the microphone level, so a level change repaints nothing else.
class LiveInstrumentHost final : public QWidget {
    Q_OBJECT

public:
    explicit LiveInstrumentHost(AppModel& model, QWidget* parent = nullptr);
    LiveInstrument* instrument() const { return instrument_; }
    // Asks the model's readiness again (what has no change signal: secure input).
    void refreshReadiness();

private:
    LiveInstrument* instrument_;
    std::function<void()> refreshReadiness_;
};

// The home page: greeting and key cap, the live instrument, then the history by day beside the
// rail. It only reads the model; it writes nothing but the clipboard.
class DictationScreen final : public QWidget {
    Q_OBJECT

public:
    struct Options {
        std::shared_ptr<WallClockSource> wallClock = WallClockSource::system();
        std::shared_ptr<SleepSource> sleeps = SleepSource::system();
        // The user's calendar with its time zone, asked for at each rebuild.
        std::function<std::unique_ptr<icu::Calendar>()> calendar;
        icu::Locale locale = userIcuLocale();
    };

    explicit DictationScreen(AppModel& model, QWidget* parent = nullptr);
    DictationScreen(AppModel& model, Options options, QWidget* parent = nullptr);

    // Clears the clipboard and puts the whole final text of the row's result on it; false
    // when the result is no longer in the history.
    bool copyToPasteboard(const history::RowSummary& row);

    QString greeting() const;
    // The page's own title above its list: the name the sidebar gives it.
    SectionTitle* historyTitle() const { return historyTitle_; }
    bool isShowingEmptyState() const;
    // The empty page asks the user to hold the key: only while a press would dictate.
    bool isInvitingATake() const;
    // While the keyring keeps the texts sealed: what the page says in place of the list.
    bool isShowingLockedState() const;
    QString lockedText() const;
    HistoryListView* list() const { return list_; }
    StatRail* rail() const { return railHost_->rail(); }
    LiveInstrumentHost* instrumentHost() const { return instrumentHost_; }
    QScrollArea* scrollArea() const { return scroll_; }
    QList<Keycap*> keycaps() const;
    // How many times the rows and numbers were derived from the history.
    int rebuildCount() const { return rebuilds_; }

protected:
    bool event(QEvent* event) override;

private:
    void rebuild();
    void refreshGreeting();
    void refreshShortcut();
    void refreshInvitation();

    AppModel& model_;
    Options options_;
    QScrollArea* scroll_;
    TokenLabel* greeting_;
    Keycap* headerKeycap_;
    LiveInstrumentHost* instrumentHost_;
    SectionTitle* historyTitle_;
    HistoryListModel* listModel_;
    HistoryListView* list_;
    QWidget* emptyState_;
    QWidget* invitation_;
    Keycap* emptyKeycap_;
    QWidget* lockedState_;
    TokenLabel* lockedHeading_;
    TokenLabel* lockedLine_;
    StatRailHost* railHost_;
    int rebuilds_ = 0;
};

} // namespace tolvane::ui
