#pragma once

#include <optional>

#include <QPointer>
#include <QWidget>

#include "model/DashboardDestination.h"
#include "ui/components/PageComponents.h"
#include "ui/shell/DashboardPages.h"
#include "ui/shell/DashboardStatus.h"

class QVBoxLayout;

namespace tolvane {
class AppModel;
}

namespace tolvane::ui {

// Takes a screen, page or notice out of the window it is in and deletes it once control has
// left it (the press that replaced it may still be running inside one of its buttons).
void discardScreen(QWidget* widget);

class DashboardSidebar;

// The sidebar and the content panel: above the page of the selected destination, a lasting
// condition's notice on a line of its own and under it the passing notice (DashboardNotices). One page exists at a time; choosing another destination discards it.
class DashboardWorkbench final : public QWidget {
    Q_OBJECT

public:
    DashboardWorkbench(AppModel& model, const DashboardPages& pages, QWidget* parent = nullptr);

    DashboardSidebar* sidebar() const { return sidebar_; }
    // The passing notice's line, and the lasting condition's.
    NoticeBar* noticeBar() const { return noticeBar_; }
    const std::optional<DashboardNotice>& notice() const { return notices_.passing; }
    NoticeBar* lastingNoticeBar() const { return lastingBar_; }
    const std::optional<DashboardNotice>& lastingNotice() const { return notices_.lasting; }
    QWidget* page() const { return page_; }
    // The band kept above the page for the notice: it follows the notice's height only while
    // the pointer is away from the content panel, so nothing moves under the pointer (a pointer
    // that has not moved since the page appeared under it aims at nothing on it yet).
    int reservedNoticeHeight() const;
    std::optional<DashboardDestination> pageDestination() const { return pageDestination_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void showDestination();
    void updateNotice();
    void updateStatus();
    void orderFocusChain();
    NoticeBar* noticeBarFor(const DashboardNotice& notice, bool lasting);
    // Lays the notices over the top of the panel and sizes the band under them.
    void placeNotice();
    bool pointerOverPanel() const;
    int noticeHeight() const;

    AppModel& model_;
    const DashboardPages& pages_;
    DashboardSidebar* sidebar_;
    QWidget* panel_;
    QVBoxLayout* panelColumn_;
    QWidget* corners_;
    QWidget* noticeSlot_;
    QPointer<NoticeBar> noticeBar_;
    QPointer<NoticeBar> lastingBar_;
    DashboardNotices notices_;
    // Which notice arrived last, so the bar shows the newest.
    DashboardNotice::Source newestNotice_ = DashboardNotice::Source::dictation;
    QPointer<QWidget> page_;
    std::optional<DashboardDestination> pageDestination_;
    // Where the pointer was when the page appeared.
    std::optional<QPoint> pointerAtPageShown_;
};

} // namespace tolvane::ui
