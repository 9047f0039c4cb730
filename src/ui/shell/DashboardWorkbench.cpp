/*
 * Lays out the sidebar beside a rounded panel that holds the page for the model's selected
 * destination, with up to two notice bars over its top. Sidebar clicks and shortcuts write the
 * destination to the model, and the model's change signal then swaps the page. Notices are worked
 * out anew from model, dictation and permission state, compared with those shown, and rebuilt
 * where they differ. The bars lie outside the panel's layout, so a separate band in the column
 * makes room for them. Adding a page or bar must end with the corner cover on top and the Tab
 * order linked again.
 */
#include "ui/shell/DashboardWorkbench.h"

#include <algorithm>
#include <cmath>

#include <QCursor>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QShortcut>
#include <QShowEvent>
#include <QVBoxLayout>

#include "app/AppEngines.h"
#include "app/AppModel.h"
#include "app/AppPreferences.h"
#include "app/DesktopSession.h"
#include "app/AppShortcuts.h"
#include "app/PermissionCenter.h"
#include "dictation/DictationController.h"
#include "ui/components/PageComponents.h"
#include "ui/components/Palette.h"
#include "ui/components/ReadinessWatch.h"
#include "ui/components/Shapes.h"
#include "ui/components/Theme.h"
#include "ui/shell/DashboardSidebar.h"

namespace tolvane::ui {

// Takes a widget off the screen at once but deletes it from the event loop, because the caller may
// be running inside one of that widget's own signals or callbacks, as when a notice's dismiss
// action removes its bar. Leaving the layout right away keeps the old widget from sharing space
// with its replacement. Null is accepted, so callers need not check for a first build.
void discardScreen(QWidget* widget) {
    if (!widget)
        return;
    widget->hide();
    if (QWidget* parent = widget->parentWidget(); parent && parent->layout())
        parent->layout()->removeWidget(widget);
    widget->deleteLater();
}

namespace {

constexpr double panelRadius = 16;

// Covers what lies outside the panel's rounded shape with the workbench's surface, so the
// notice and the page are clipped to the smooth corners with antialiased edges.
class PanelCorners final : public QWidget {
public:
    explicit PanelCorners(QWidget* parent) : QWidget(parent) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFocusPolicy(Qt::NoFocus);
    }

protected:
    void paintEvent(QPaintEvent* event) override {
        // Only the corners hold paint. The page's live wave repaints a strip under this cover
        // many times a second, and that strip must not pay for the shape each time.
        const int corner = static_cast<int>(std::ceil(panelRadius * 1.53)) + 1;
        const QRect bounds = rect();
        // Each square is 26 px wide: 16 * 1.53 is 24.48, rounded up to 25, plus one. QRect's
        // right() is left + width - 1, so in a panel 400 px wide the right-hand squares start at
        // 399 - 26 + 1 = 374 and end on the last pixel, 399.
        QRegion corners;
        for (const QPoint& at : {bounds.topLeft(), QPoint(bounds.right() - corner + 1, bounds.top()),
                                 QPoint(bounds.left(), bounds.bottom() - corner + 1),
                                 QPoint(bounds.right() - corner + 1, bounds.bottom() - corner + 1)})
            corners += QRect(at, QSize(corner, corner));
        if (!event->region().intersects(corners))
            return;
        // The path depends on the size alone, so it is kept until the size changes. The colour is
        // read at each paint, which lets a theme change show without rebuilding it.
        if (outsideSize_ != size()) {
            QPainterPath outside;
            outside.addRect(QRectF(bounds));
            outside_ = outside.subtracted(continuousRoundedRect(QRectF(bounds), panelRadius));
            outsideSize_ = size();
        }
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.fillPath(outside_, Palette::surface().current());
    }

private:
    QPainterPath outside_;
    QSize outsideSize_;
};

// Paints the rounded canvas behind the page and owns the cover that trims the page's corners. The
// two must use the same radius and shape, or a seam would show between them.
class ContentPanel final : public QWidget {
public:
    explicit ContentPanel(QWidget* parent) : QWidget(parent), corners_(new PanelCorners(this)) {
        connect(&Theme::instance(), &Theme::changed, this, qOverload<>(&QWidget::update));
    }
    QWidget* corners() const { return corners_; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.fillPath(continuousRoundedRect(QRectF(rect()), panelRadius), Palette::canvas().current());
    }
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        // The cover is in no layout, so it has to be given the panel's new size by hand.
        corners_->setGeometry(rect());
        corners_->raise();
    }

private:
    QWidget* corners_;
};

// The focusable widgets inside `root`, in the window's current Tab order.
std::vector<QWidget*> tabChain(QWidget* root) {
    std::vector<QWidget*> chain;
    if (!root)
        return chain;
    // TabFocus is one bit of the policy: a widget with StrongFocus passes this test, one with
    // ClickFocus does not.
    if (root->focusPolicy() & Qt::TabFocus)
        chain.push_back(root);
    // The focus chain is a ring through the whole window, so the walk ends on coming back to root,
    // and widgets outside root are passed over on the way. Hidden widgets are not filtered out.
    for (QWidget* widget = root->nextInFocusChain(); widget && widget != root; widget = widget->nextInFocusChain()) {
        if (!root->isAncestorOf(widget))
            continue;
        if ((widget->focusPolicy() & Qt::TabFocus) && std::find(chain.begin(), chain.end(), widget) == chain.end())
            chain.push_back(widget);
    }
    return chain;
}

} // namespace

DashboardWorkbench::DashboardWorkbench(AppModel& model, const DashboardPages& pages, QWidget* parent)
    : QWidget(parent), model_(model), pages_(pages) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    sidebar_ = new DashboardSidebar(this);
    // The menu control is optional: without a builder for it the sidebar is left as it was made.
    if (pages_.menuControl)
        sidebar_->setMenuControl(pages_.menuControl(model_));
    row->addWidget(sidebar_);

    auto* panelMargins = new QVBoxLayout;
    panelMargins->setContentsMargins(4, 18, 8, 8);
    auto* panel = new ContentPanel(this);
    panel_ = panel;
    corners_ = panel->corners();
    panelColumn_ = new QVBoxLayout(panel_);
    panelColumn_->setContentsMargins(0, 0, 0, 0);
    panelColumn_->setSpacing(0);
    // The notice lies over the panel's top; this band under it is what moves the page.
    noticeSlot_ = new QWidget(panel_);
    // The band starts empty; placeNotice() and the panel's event filter set its height from the
    // bars.
    noticeSlot_->setFixedHeight(0);
    noticeSlot_->setFocusPolicy(Qt::NoFocus);
    panelColumn_->addWidget(noticeSlot_);
    panel_->installEventFilter(this);
    panelMargins->addWidget(panel_);
    row->addLayout(panelMargins, 1);

    // The handlers below hold a guarded pointer, so a choice that arrives after the model is gone
    // does nothing. They do not touch the page themselves: the model's changed signal leads to
    // showDestination().
    QPointer<AppModel> guarded(&model_);
    connect(sidebar_, &DashboardSidebar::destinationChosen, this, [guarded](DashboardDestination destination) {
        if (guarded)
            guarded->setSelectedDestination(destination);
    });
    for (const NavigationItem& item : navigationItems()) {
        auto* shortcut = new QShortcut(QKeySequence(item.shortcut), this);
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, this, [guarded, destination = item.destination] {
            if (guarded)
                guarded->setSelectedDestination(destination);
        });
    }

    connect(&model_, &AppModel::changed, this, [this](AppModel::Field field) {
        switch (field) {
        case AppModel::Field::selectedDestination:
            showDestination();
            break;
        // The source is noted as newest only when an issue is present. Clearing one also raises
        // this signal, and must not make an absent issue count as the newest. The dictation notice
        // below follows the same rule.
        case AppModel::Field::startupIssue:
            if (model_.passingIssue())
                newestNotice_ = DashboardNotice::Source::startupIssue;
            updateNotice();
            break;
        default:
            break;
        }
    });
    connect(&model_.dictation(), &DictationController::changed, this,
            [this](DictationController::Field field) {
                if (field == DictationController::Field::lastNotice) {
                    if (model_.dictation().lastNotice())
                        newestNotice_ = DashboardNotice::Source::dictation;
                    updateNotice();
                } else if (field == DictationController::Field::historyPaused) {
                    updateStatus();
                } else if (field == DictationController::Field::takesNotSafe) {
                    updateNotice();
                }
            });
    PermissionCenter& permissions = model_.permissions();
    for (auto signal : {&PermissionCenter::microphoneChanged, &PermissionCenter::accessibilityChanged,
                        &PermissionCenter::inputMonitoringChanged, &PermissionCenter::speechRecognitionChanged}) {
        connect(&permissions, signal, this, [this] { updateNotice(); });
    }
    followReadiness(model_, this, [this] { updateStatus(); });
    connect(&Theme::instance(), &Theme::changed, this, qOverload<>(&QWidget::update));

    // Signals report later changes only, so the starting state is read here. The notices come
    // before the page: orderFocusChain() meets a null page_ on that first run, and
    // showDestination() then lifts the bars above the page it adds.
    updateStatus();
    updateNotice();
    showDestination();
}

void DashboardWorkbench::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Palette::surface().current());
}

void DashboardWorkbench::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Shown at the end of the setup, under the pointer that clicked its last button: a notice
    // that comes with it (no tray) takes its band at once, not over the page's heading.
    if (!event->spontaneous())
        pointerAtPageShown_ = QCursor::pos();
}

void DashboardWorkbench::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // Secure input has no change signal; its latest answer is read again whenever the user
    // comes back to the window.
    if (event->type() == QEvent::ActivationChange && isActiveWindow())
        updateStatus();
}

void DashboardWorkbench::showDestination() {
    const DashboardDestination destination = model_.selectedDestination();
    sidebar_->setSelected(destination);
    // The sidebar is updated before this return, but the page is kept, with whatever state it
    // holds, when the destination has not changed.
    if (page_ && pageDestination_ == destination)
        return;
    discardScreen(page_);
    std::unique_ptr<QWidget> built = pages_.page(model_, destination);
    page_ = built.release();
    pageDestination_ = destination;
    // The panel takes over the page released above. The stretch of 1 gives the page all the height
    // that the notice band leaves.
    page_->setParent(panel_);
    page_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    panelColumn_->addWidget(page_, 1);
    page_->show();
    pointerAtPageShown_ = QCursor::pos();
    // A newly added child is stacked above its siblings, so the bars are lifted over the page and
    // then the cover over the bars. In another order the page would hide the notices, or square
    // corners would show.
    for (NoticeBar* bar : {lastingBar_.data(), noticeBar_.data()})
        if (bar)
            bar->raise();
    corners_->raise();
    orderFocusChain();
}

// Reached from several signals, many of which leave the notices as they were. The comparison with
// notices_ stops those before any widget is rebuilt, so an unchanged bar does not flicker or lose
// focus.
void DashboardWorkbench::updateNotice() {
    DashboardNotices next =
        dashboardNotices(model_.permissions().requiredPermissionsGranted(), model_.dictation().lastNotice(),
                         model_.passingIssue(), newestNotice_, model_.dictation().takesNotSafe(),
                         model_.lastingIssue());
    if (next == notices_)
        return;
    // Only the line that changed is made again: the other keeps its place and its focus.
    const bool lastingChanged = next.lasting != notices_.lasting;
    const bool passingChanged = next.passing != notices_.passing;
    notices_ = std::move(next);
    if (lastingChanged) {
        discardScreen(lastingBar_);
        // The pointer is replaced at once, with a new bar or null, since the discarded one lives
        // on until the event loop deletes it and would still be measured and placed.
        lastingBar_ = notices_.lasting ? noticeBarFor(*notices_.lasting, true) : nullptr;
    }
    if (passingChanged) {
        discardScreen(noticeBar_);
        noticeBar_ = notices_.passing ? noticeBarFor(*notices_.passing, false) : nullptr;
    }
    placeNotice();
    orderFocusChain();
}

// Builds a bar whose dismiss action clears the state the notice came from; the bar goes when that
// change comes back through updateNotice(). The source is tested before `lasting`, so a dictation
// or takesNotSafe notice is cleared in the dictation controller whichever line it stands on. The
// bar belongs to the panel but joins no layout: placeNotice() gives it its geometry.
NoticeBar* DashboardWorkbench::noticeBarFor(const DashboardNotice& notice, bool lasting) {
    QPointer<AppModel> guarded(&model_);
    std::function<void()> dismiss;
    if (notice.source == DashboardNotice::Source::dictation)
        dismiss = [guarded] {
            if (guarded)
                guarded->dictation().clearNotice();
        };
    else if (notice.source == DashboardNotice::Source::takesNotSafe)
        // Said again by the next take the folder refuses.
        dismiss = [guarded] {
            if (guarded)
                guarded->dictation().clearTakesNotSafe();
        };
    else if (lasting)
        dismiss = [guarded] {
            if (guarded)
                guarded->dismissStartupIssue();
        };
    else
        dismiss = [guarded] {
            if (guarded)
                guarded->dismissPassingIssue();
        };
    std::optional<QString> actionTitle;
    std::function<void()> action;
    if (notice.offersRetry) {
        actionTitle = QString::fromLatin1(retryTitle);
        action = [guarded] {
            if (guarded)
                retryLocalData(*guarded);
        };
    }
    auto* bar = new NoticeBar(notice.text, std::move(dismiss), actionTitle, std::move(action), panel_);
    bar->show();
    return bar;
}

// A pointer that has not moved since the page appeared does not count as over it. If the page came
// up with the pointer at (600, 400), this stays false there and turns true at (601, 400), provided
// the panel is under it.
bool DashboardWorkbench::pointerOverPanel() const {
    return panel_->isVisible() && panel_->underMouse() && QCursor::pos() != pointerAtPageShown_;
}

// The height both bars need at the panel's present width, zero without any. This may differ from
// reservedNoticeHeight(), the band's actual height, while the pointer holds the page still.
int DashboardWorkbench::noticeHeight() const {
    const int width = panel_->width();
    int height = 0;
    for (const NoticeBar* bar : {lastingBar_.data(), noticeBar_.data()})
        if (bar)
            height += bar->hasHeightForWidth() ? bar->heightForWidth(width) : bar->sizeHint().height();
    return height;
}

int DashboardWorkbench::reservedNoticeHeight() const {
    return noticeSlot_->height();
}

void DashboardWorkbench::placeNotice() {
    const int height = noticeHeight();
    const int width = panel_->width();
    int top = 0;
    // The lasting notice comes first and the passing one below it: with heights of 40 and 32 they
    // start at 0 and 40, and the band wants 72.
    for (NoticeBar* bar : {lastingBar_.data(), noticeBar_.data()}) {
        if (!bar)
            continue;
        const int own = bar->hasHeightForWidth() ? bar->heightForWidth(width) : bar->sizeHint().height();
        bar->setGeometry(0, top, width, own);
        bar->raise();
        top += own;
    }
    corners_->raise();
    // A notice that comes or goes while the pointer is on the page would move what the user
    // is about to click: the band keeps its height, the new notice lies over the page's top
    // margin or the old one's place stays empty, until the pointer leaves the panel.
    if (!pointerOverPanel())
        noticeSlot_->setFixedHeight(height);
}

bool DashboardWorkbench::eventFilter(QObject* watched, QEvent* event) {
    if (watched == panel_) {
        if (event->type() == QEvent::Resize) {
            // A new width rewraps the notice; the band follows it when it already held it.
            const bool held = (noticeBar_ || lastingBar_) && noticeSlot_->height() > 0;
            placeNotice();
            if (held)
                noticeSlot_->setFixedHeight(noticeHeight());
        } else if (event->type() == QEvent::Leave) {
            // The pointer has left, so the height that placeNotice() held back is applied without
            // asking pointerOverPanel().
            noticeSlot_->setFixedHeight(noticeHeight());
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Builds the whole row afresh from current state, so any signal that touches one of its inputs can
// simply call this.
void DashboardWorkbench::updateStatus() {
    sidebar_->statusRow()->setContent(statusRowContent(model_.shortcuts().readiness(), model_.preferences().shortcut(),
                                                       pillShownOnPlatform(QGuiApplication::platformName()),
                                                       desktopSession().wayland, model_.dictation().historyPaused()));
}

void DashboardWorkbench::orderFocusChain() {
    // Pages and notices come and go in any order; Tab keeps to the reading order: the
    // sidebar, then the notices, then the page.
    std::vector<QWidget*> order = tabChain(sidebar_);
    for (QWidget* bar : {static_cast<QWidget*>(lastingBar_.data()), static_cast<QWidget*>(noticeBar_.data())})
        for (QWidget* widget : tabChain(bar))
            order.push_back(widget);
    for (QWidget* widget : tabChain(page_))
        order.push_back(widget);
    // setTabOrder() places its second widget right after its first, so the pairs must run from the
    // front: for a, b, c that is (a, b), then (b, c). With fewer than two widgets the loop does
    // nothing.
    for (std::size_t i = 1; i < order.size(); ++i)
        QWidget::setTabOrder(order[i - 1], order[i]);
}

} // namespace tolvane::ui
