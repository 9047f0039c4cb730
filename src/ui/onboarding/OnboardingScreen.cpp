#include "ui/onboarding/OnboardingScreen.h"

#include "app/AppModel.h"
#include "app/OnboardingCoordinator.h"
#include "ui/components/PageComponents.h"
#include "ui/components/Palette.h"
#include "ui/components/Shapes.h"
#include "ui/components/Theme.h"
#include "ui/onboarding/ActionFooter.h"
#include "ui/onboarding/OnboardingFrame.h"
#include "ui/onboarding/OnboardingHeader.h"
#include "ui/onboarding/OnboardingSession.h"
#include "ui/onboarding/OnboardingSteps.h"
#include "ui/onboarding/PracticeObservers.h"
#include "ui/onboarding/PracticeStepViews.h"
#include "ui/onboarding/PracticeSteps.h"
#include "ui/onboarding/StepBlocks.h"
#include "ui/onboarding/StepPage.h"

#include <algorithm>
#include <functional>
#include <utility>
#include <vector>

#include <QApplication>
#include <QEvent>
#include <QLayout>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>

namespace tolvane::ui {

namespace {

constexpr int panelMargin = 12;
constexpr int panelRadius = 16;
// Under a desktop's own title bar the header needs no room for window buttons above it.
constexpr int headerOffset = 12;
constexpr int pageSidePadding = 48;
constexpr int pageEndPadding = 42;
// A step that can draw itself closer together does so, with these ends, when that is what
// lets it fit the panel whole (the welcome under a notice at the least window size).
constexpr int compactEndPadding = 16;
constexpr char compactProperty[] = "tolvaneCompact";
constexpr char compactableProperty[] = "tolvaneCompactable";

// The rounded canvas panel under the notice strip and the step.
class ContentPanel final : public QWidget {
public:
    explicit ContentPanel(QWidget* parent) : QWidget(parent) {
        connect(&Theme::instance(), &Theme::changed, this, qOverload<>(&QWidget::update));
        // The notice strip and the step have square corners: the outline covers what lies
        // outside the rounded shape with the window's surface.
        new CardOutline(this, 0.76, Palette::surface());
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.fillPath(continuousRoundedRect(QRectF(rect()), panelRadius), Palette::canvas().current());
    }
};

constexpr char stepTargetProperty[] = "tolvaneStepTarget";
// On a step whose actions the footer holds: those actions.
constexpr char pinnedActionsProperty[] = "tolvanePinnedActions";
// StepPage's spacing above the actions, which they leave behind when the footer takes them.
constexpr int actionsSpacing = 24;

constexpr char stepActionsProperty[] = "tolvaneStepActions";

// The step's own actions, the ones the footer may hold: a block it marked as such (its actions
// with the reason they answer), else its row of actions.
QWidget* actionsOf(QWidget& step) {
    for (QWidget* widget : step.findChildren<QWidget*>())
        if (widget->property(stepActionsProperty).toBool())
            return widget;
    if (auto* actions = step.findChild<StepActions*>())
        return actions;
    return step.findChild<StepActionRow*>();
}
// The step's page, where it has one (every step but the welcome).
const StepPage* pageOf(const QWidget& step) {
    if (const auto* page = qobject_cast<const StepPage*>(&step))
        return page;
    return step.findChild<StepPage*>();
}

// The room a reveal keeps below the target, and above the first thing a scrolled step shows.
constexpr int revealMargin = 16;
// Of a field, enough to click in and read its first lines.
constexpr int fieldLinesShown = 48;

} // namespace

void markAsStepTarget(QWidget* widget) {
    widget->setProperty(stepTargetProperty, true);
}

void markAsStepActions(QWidget* block) {
    block->setProperty(stepActionsProperty, true);
}

void markAsCompactable(QWidget* step) {
    step->setProperty(compactableProperty, true);
}

bool isCompact(const QWidget& step) {
    return step.property(compactProperty).toBool();
}

QWidget* stepFocusTarget(QWidget& step) {
    QWidget* pinned = qobject_cast<QWidget*>(step.property(pinnedActionsProperty).value<QObject*>());
    const auto usable = [&step, pinned](QWidget* widget) {
        return widget && widget->isEnabled() &&
               (widget->isVisibleTo(&step) ||
                (pinned && pinned->isAncestorOf(widget) && !widget->isHidden()));
    };
    if (pinned) {
        for (auto* actions : pinned->findChildren<StepActions*>())
            if (usable(actions->primaryButton()))
                return actions->primaryButton();
        if (auto* actions = qobject_cast<StepActions*>(pinned); actions && usable(actions->primaryButton()))
            return actions->primaryButton();
        if (auto* actions = qobject_cast<StepActionRow*>(pinned); actions && usable(actions->primaryButton()))
            return actions->primaryButton();
    }
    for (StepActions* actions : step.findChildren<StepActions*>())
        if (usable(actions->primaryButton()))
            return actions->primaryButton();
    for (StepActionRow* actions : step.findChildren<StepActionRow*>())
        if (usable(actions->primaryButton()))
            return actions->primaryButton();
    // No primary action to take yet: the first control the step offers, in Tab order ("Back"
    // last: it undoes rather than moves on).
    QWidget* back = nullptr;
    for (QWidget* widget = step.nextInFocusChain(); widget && widget != &step;
         widget = widget->nextInFocusChain()) {
        if (!step.isAncestorOf(widget) || !(widget->focusPolicy() & Qt::TabFocus) || !usable(widget))
            continue;
        if (auto* actions = qobject_cast<StepActions*>(widget->parentWidget());
            actions && actions->backButton() == widget) {
            back = widget;
            continue;
        }
        return widget;
    }
    return back;
}

// The step, padded 48 at the sides and 42 at the ends, in one column as wide as the widest step
// (one with an aside) and centred in the panel: every step starts at the column's leading edge,
// whatever its own width and whether the panel shows a scroll bar, so nothing moves sideways
// from step to step. The page is centred in at least the visible height: a short step sits in
// the middle of the panel and a long one scrolls. It is placed as it stands before the user acts,
// with room below it for the tallest of what may open then (a success note, a help panel): what
// opens grows into that room without moving the heading or the field above it. A step that cannot
// be centred with that room stands where every long step starts.
class CenteredPageLayout final : public QLayout {
public:
    explicit CenteredPageLayout(QWidget* parent) : QLayout(parent) { setContentsMargins(0, 0, 0, 0); }
    ~CenteredPageLayout() override { delete item_; }

    void setPage(QWidget* page) {
        delete item_;
        item_ = nullptr;
        if (page) {
            addChildWidget(page);
            item_ = new QWidgetItem(page);
        }
        invalidate();
    }
    // The width the column is centred in: the panel's, scroll bar or none.
    void setReferenceWidth(int width) {
        if (width != referenceWidth_) {
            referenceWidth_ = width;
            invalidate();
        }
    }
    // Told where the page stands across the content each time it is placed.
    void onPlaced(std::function<void(int left, int width)> placed) { placed_ = std::move(placed); }

    void addItem(QLayoutItem* item) override {
        delete item_;
        item_ = item;
    }
    QLayoutItem* itemAt(int index) const override { return index == 0 ? item_ : nullptr; }
    QLayoutItem* takeAt(int index) override {
        if (index != 0 || !item_)
            return nullptr;
        QLayoutItem* taken = item_;
        item_ = nullptr;
        return taken;
    }
    int count() const override { return item_ ? 1 : 0; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override {
        return pageHeight(place(width).width) + topPadding_ + endPadding_;
    }
    // The page's height with the tallest of what it may open.
    int tallestPageHeightFor(int width) const {
        const int at = place(width).width;
        const StepPage* page = item_ ? pageOf(*item_->widget()) : nullptr;
        return pageHeight(at) + (page ? page->feedbackRoom(at) - page->feedbackHeight(at) : 0);
    }
    // The room above the page and below it.
    void setEndPadding(int top, int bottom) {
        if (top != topPadding_ || bottom != endPadding_) {
            topPadding_ = top;
            endPadding_ = bottom;
            invalidate();
        }
    }
    QSize sizeHint() const override {
        const QSize page = item_ ? item_->sizeHint() : QSize();
        return {page.width() + 2 * pageSidePadding, page.height() + topPadding_ + endPadding_};
    }
    QSize minimumSize() const override {
        const QSize page = item_ ? item_->minimumSize() : QSize();
        return {page.width() + 2 * pageSidePadding, topPadding_ + endPadding_};
    }
    void setGeometry(const QRect& rect) override {
        QLayout::setGeometry(rect);
        if (!item_)
            return;
        const Placement at = place(rect.width());
        const int height = pageHeight(at.width);
        const int room = rect.height() - topPadding_ - endPadding_;
        const StepPage* page = pageOf(*item_->widget());
        const int resting = height - (page ? page->feedbackHeight(at.width) : 0);
        const int tallest = resting + (page ? page->feedbackRoom(at.width) : 0);
        const int centred = std::max(0, (room - resting) / 2);
        const int y = rect.y() + topPadding_ + (centred + tallest <= room ? centred : 0);
        item_->setGeometry(QRect(rect.x() + at.left, y, at.width, height));
        // The pinned actions span the whole column, whatever the step's own width, so the
        // primary action stands at one place from step to step.
        if (placed_)
            placed_(rect.x() + at.left, at.column);
    }

private:
    struct Placement {
        int left;
        int width;
        int column; // the column's whole width, whether or not the panel shows a scroll bar
    };
    Placement place(int offered) const {
        if (!item_)
            return {pageSidePadding, 0, 0};
        const int across = std::max(referenceWidth_, offered);
        const int column = std::clamp(across - 2 * pageSidePadding, 0, columnWidth);
        const int left = pageSidePadding + (across - 2 * pageSidePadding - column) / 2;
        // Never wider than the column: a step without a limit of its own (the welcome) fills it.
        // Measured without the scroll bar, which comes out of the side padding: a step that
        // grows to scroll (its help opening) keeps its width, and its texts keep their lines.
        const int room = std::clamp(across - left - pageSidePadding, 0, column);
        return {left,
                std::clamp(room, std::min(item_->minimumSize().width(), room), item_->maximumSize().width()),
                column};
    }
    int pageHeight(int width) const {
        if (!item_)
            return 0;
        return item_->hasHeightForWidth() ? item_->heightForWidth(width) : item_->sizeHint().height();
    }

    static constexpr int columnWidth = steppage::maximumWidth(true);
    QLayoutItem* item_ = nullptr;
    int topPadding_ = pageEndPadding;
    int endPadding_ = pageEndPadding;
    int referenceWidth_ = 0;
    std::function<void(int, int)> placed_;
};

OnboardingScreen::OnboardingScreen(AppModel& model, std::shared_ptr<SleepSource> sleeps, QWidget* parent)
    : QWidget(parent), model_(model), sleeps_(std::move(sleeps)) {
    setFocusPolicy(Qt::ClickFocus);
    session_ = new OnboardingSession(model_, this);
    new PracticeObservers(*session_, this);
    frame_ = new OnboardingFrame(*session_, sleeps_, this);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, headerOffset, 0, 0);
    outer->setSpacing(0);
    QPointer<AppModel> guarded(&model_);
    header_ = new OnboardingHeader(
        model_.onboarding().stage(),
        [guarded] {
            if (guarded)
                guarded->onboarding().complete(guarded->services().wallClock->now());
        },
        this);
    outer->addWidget(header_);

    auto* panelHost = new QWidget(this);
    auto* hostLayout = new QVBoxLayout(panelHost);
    hostLayout->setContentsMargins(panelMargin, 0, panelMargin, panelMargin);
    auto* panel = new ContentPanel(panelHost);
    hostLayout->addWidget(panel);
    outer->addWidget(panelHost, 1);

    auto* panelLayout = new QVBoxLayout(panel);
    panelLayout->setContentsMargins(0, 0, 0, 0);
    panelLayout->setSpacing(0);
    noticeHolder_ = new QVBoxLayout;
    noticeHolder_->setContentsMargins(0, 0, 0, 0);
    panelLayout->addLayout(noticeHolder_);

    scroll_ = new QScrollArea(panel);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->viewport()->setAutoFillBackground(false);
    auto* content = new QWidget;
    content->setAutoFillBackground(false);
    pageLayout_ = new CenteredPageLayout(content);
    scroll_->setWidget(content);
    panelLayout->addWidget(scroll_, 1);
    footer_ = new ActionFooter(panel);
    panelLayout->addWidget(footer_);
    pageLayout_->onPlaced([this](int left, int width) { footer_->setColumn(left, width); });

    scroll_->viewport()->installEventFilter(this);
    // The step's height settles over a few layout passes; each one may move its target.
    connect(scroll_->verticalScrollBar(), &QScrollBar::rangeChanged, this, [this] {
        // A step that grew (a reason, a help panel) may no longer fit with its actions inline.
        pinActions();
        QTimer::singleShot(0, this, &OnboardingScreen::revealTarget);
    });
    connect(scroll_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
        if (!revealing_ && revealedAt_ && value != *revealedAt_)
            revealedAt_ = std::nullopt; // the user scrolled: the position is theirs now
    });
    connect(&model_.onboarding(), &OnboardingCoordinator::stageChanged, this, &OnboardingScreen::showStage);
    // A take just written brings its way on into view, wherever the user had scrolled.
    connect(&model_.onboarding(), &OnboardingCoordinator::comparisonChanged, this, [this] {
        if (model_.onboarding().comparison())
            revealFromHere();
    });
    connect(frame_, &OnboardingFrame::noticeMayHaveChanged, this, &OnboardingScreen::refreshNotice);
    connect(session_, &OnboardingSession::changed, this, [this](OnboardingSession::Field field) {
        if (field == OnboardingSession::Field::focusedField)
            applyFocus();
        // The shortcut step's help opens below its field: it comes into view with its actions.
        if (field == OnboardingSession::Field::shortcutStuck && session_->shortcutStuck())
            revealFromHere();
    });
    showStage();
    refreshNotice();
}

OnboardingScreen::~OnboardingScreen() {
    // The frame's timers write into the session: end them first.
    delete frame_;
}

NoticeBar* OnboardingScreen::noticeBar() const {
    return notice_;
}

void OnboardingScreen::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!event->spontaneous()) {
        // The step's primary action takes the focus (the screen holds it on a practice step until
        // the field takes it), so Return and Space reach what the step offers, never "Skip for
        // now"; a focus the program placed shows no ring.
        if (!isAncestorOf(QApplication::focusWidget()) && !placeStepFocus())
            setFocus(Qt::OtherFocusReason);
        frame_->shown();
    }
}

void OnboardingScreen::paintEvent(QPaintEvent*) {
    QPainter(this).fillRect(rect(), Palette::surface().current());
}

void OnboardingScreen::showStage() {
    const OnboardingStage stage = model_.onboarding().stage();
    if (shownStage_ == stage && stage_)
        return;
    const bool animated = shownStage_.has_value() && !Theme::instance().reduceMotion();
    shownStage_ = stage;
    header_->setStage(stage, animated);

    // A step's own button may have moved the flow: it is still on the stack, so the old step
    // goes only once control is back in the event loop.
    if (stage_) {
        // A focused control of the going step would hand the focus down the chain as it hides,
        // to "Skip for now" or a notice's "Dismiss", where the next Space would act on it.
        QWidget* focused = QApplication::focusWidget();
        if (stage_->isAncestorOf(focused) || footer_->isAncestorOf(focused))
            setFocus(Qt::OtherFocusReason);
        // Its actions go back into it, and with it.
        footer_->release();
        stage_->hide();
        pageLayout_->setPage(nullptr);
        stage_->deleteLater();
    }
    std::unique_ptr<QWidget> built = makeSetupStep(stage, *session_, sleeps_);
    if (!built)
        built = makePracticeStep(stage, *session_);
    if (!built)
        built = std::make_unique<QWidget>();
    stage_ = built.release();
    pageLayout_->setPage(stage_);
    stage_->show();
    placeStepFocus();
    scroll_->verticalScrollBar()->setValue(0);
    revealedAt_ = 0;
    keepHeading_ = true;
    fitStep();
    pinActions();
    QTimer::singleShot(0, this, &OnboardingScreen::revealTarget);
}

bool OnboardingScreen::eventFilter(QObject* watched, QEvent* event) {
    if (watched == scroll_->viewport() && event->type() == QEvent::Resize) {
        // The viewport narrows by the scroll bar when the step scrolls; the column does not move.
        pageLayout_->setReferenceWidth(scroll_->width());
        fitStep();
        pinActions();
    }
    return QWidget::eventFilter(watched, event);
}

// A step a little taller than the panel loses some of its end padding (and a compactable one
// draws closer together) when that is what lets it fit whole; one that still does not fit
// scrolls, with the same room above it as the first and the regular room below.
void OnboardingScreen::fitStep() {
    if (!stage_)
        return;
    const int room = scroll_->viewport()->height();
    const int width = scroll_->viewport()->width();
    if (room <= 0 || width <= 0)
        return;
    if (!stage_->property(compactableProperty).toBool()) {
        // A step that scrolls starts as close to the top as one that only just fits, so every
        // step too tall to centre opens with its heading at one height. Judged with the tallest
        // of what the step may open, so the ends stay as they are when it opens.
        const int page = pageLayout_->tallestPageHeightFor(width);
        if (page + 2 * pageEndPadding <= room)
            pageLayout_->setEndPadding(pageEndPadding, pageEndPadding);
        else if (page + 2 * compactEndPadding <= room)
            pageLayout_->setEndPadding(compactEndPadding, compactEndPadding);
        else
            pageLayout_->setEndPadding(compactEndPadding, pageEndPadding);
        return;
    }
    const auto apply = [this](bool compact) {
        if (stage_->property(compactProperty).toBool() != compact)
            stage_->setProperty(compactProperty, compact);
        const int padding = compact ? compactEndPadding : pageEndPadding;
        pageLayout_->setEndPadding(padding, padding);
        pageLayout_->activate();
    };
    apply(false);
    if (pageLayout_->heightForWidth(width) > room)
        apply(true);
}

// Every step page holds its actions in the footer pinned under the panel, so the way on stands
// at one place from step to step and shows without scrolling. A step of its own layout (the
// welcome) hands them over only when it does not fit the panel whole, and takes them back once
// it fits again; judged by the step with its actions in it, whichever holds them now, so the
// move never makes itself undone.
void OnboardingScreen::pinActions() {
    if (!stage_)
        return;
    QWidget* actions = footer_->held() ? footer_->held() : actionsOf(*stage_);
    if (!actions)
        return;
    if (pageOf(*stage_)) {
        if (!footer_->held())
            moveActions(actions, true);
        return;
    }
    const int width = scroll_->viewport()->width();
    const bool held = footer_->held() != nullptr;
    const int room = scroll_->viewport()->height() + (held ? footer_->height() : 0);
    if (room <= 0 || width <= 0)
        return;
    const int inlineHeight =
        pageLayout_->heightForWidth(width) + (held ? actions->sizeHint().height() + actionsSpacing : 0);
    const bool pin = inlineHeight > room && !held;
    const bool release = inlineHeight <= room && held;
    if (!pin && !release)
        return;
    moveActions(actions, pin);
}

void OnboardingScreen::moveActions(QWidget* actions, bool pin) {
    // A widget that changes parents loses the keyboard focus; the button that had it keeps it.
    QPointer<QWidget> focused = QApplication::focusWidget();
    const bool hadFocus = focused && actions->isAncestorOf(focused);
    // Hidden while it changes parents, the focused button would hand the focus down the chain,
    // and the scroll area would scroll the step to whatever took it.
    if (hadFocus)
        setFocus(Qt::OtherFocusReason);
    if (pin) {
        footer_->pin(actions);
        stage_->setProperty(pinnedActionsProperty, QVariant::fromValue<QObject*>(actions));
    } else {
        stage_->setProperty(pinnedActionsProperty, QVariant());
        footer_->release();
    }
    if (hadFocus && focused)
        focused->setFocus(Qt::OtherFocusReason);
}

// A scrolled step must not start with a text cut by the panel's top edge or pressed against
// it: the position moves back until a block of the page shows whole with a margin above it, when
// the target still fits below, or else on until the next block starts that margin down.
int OnboardingScreen::clearOfTopEdge(int value, int targetTop, int targetBottom, int visible,
                                     int maximum) const {
    const auto* page = qobject_cast<const StepPage*>(stage_.data());
    if (!page)
        page = stage_->findChild<StepPage*>();
    if (!page)
        return value;
    std::vector<std::pair<int, int>> spans; // top and bottom of each block, in the scrolled content
    for (QWidget* block : page->blocks())
        if (block->isVisibleTo(stage_)) {
            const int top = block->mapTo(scroll_->widget(), QPoint(0, 0)).y();
            spans.emplace_back(top, top + block->height());
        }
    std::sort(spans.begin(), spans.end());
    const bool pressed = std::any_of(spans.begin(), spans.end(), [value](const std::pair<int, int>& span) {
        return span.first < value + revealMargin && span.second > value;
    });
    if (!pressed)
        return value;
    std::optional<int> back;
    std::optional<int> on;
    for (const auto& [top, bottom] : spans) {
        if (top - revealMargin <= value)
            back = std::max(0, top - revealMargin);
        else if (!on)
            on = top - revealMargin;
    }
    if (back && targetBottom <= *back + visible)
        return *back;
    if (on && *on <= targetTop && *on <= maximum)
        return *on;
    return value;
}

void OnboardingScreen::revealTarget() {
    if (!stage_ || !revealedAt_)
        return;
    // The last target that shows: what a step shows once the user has acted (the written take
    // and its way on) comes after the field they acted in.
    QWidget* target = nullptr;
    for (QWidget* candidate : stage_->findChildren<QWidget*>())
        if (candidate->property(stepTargetProperty).toBool() && candidate->isVisibleTo(stage_))
            target = candidate;
    QScrollBar* bar = scroll_->verticalScrollBar();
    if (!target) {
        // Nothing to bring into view: the step stays at its top, whatever moved it meanwhile.
        if (keepHeading_ && bar->value() != 0) {
            revealing_ = true;
            bar->setValue(0);
            revealing_ = false;
            revealedAt_ = bar->value();
        }
        return;
    }
    // The least scrolling that shows the whole target with a little room below it, so that
    // what the step puts above it (the text to speak) stays in view as far as it can.
    const int top = target->mapTo(scroll_->widget(), QPoint(0, 0)).y();
    const int bottom = top + target->height() + revealMargin;
    const int visible = scroll_->viewport()->height();
    // From the top each time: an earlier layout pass may have put the target lower than it
    // ends up, and the page must not stay scrolled for it.
    int value = 0;
    if (bottom > value + visible)
        value = bottom - visible;
    if (top < value)
        value = top;
    if (value > 0)
        value = clearOfTopEdge(value, top, top + target->height(), visible, bar->maximum());
    // A step opens at its heading and keeps it in view. Where the heading and the whole target do
    // not fit together, the target shows from its top (a field to click in, its first lines), under the
    // heading. Only a notice strip over a step that fills the panel leaves that short of the top.
    if (keepHeading_) {
        // Unscrolled when that already shows enough of the target: a field's first lines, or
        // the whole of anything else.
        const auto* field = target->findChild<QPlainTextEdit*>();
        const int shownBottom = field ? field->mapTo(scroll_->widget(), QPoint(0, 0)).y() +
                                            std::min(field->height(), fieldLinesShown)
                                      : top + target->height();
        if (shownBottom <= visible)
            value = 0;
    }
    // What opens once the user acted goes under the heading, which stays in view: the panel never
    // scrolls past it (the step's actions stand in the pinned strip).
    if (const StepPage* page = pageOf(*stage_))
        value = std::min(value, std::max(0, page->header()->mapTo(scroll_->widget(), QPoint(0, 0)).y() -
                                                compactEndPadding));
    revealing_ = true;
    bar->setValue(value);
    revealing_ = false;
    revealedAt_ = bar->value();
}

void OnboardingScreen::revealFromHere() {
    revealedAt_ = scroll_->verticalScrollBar()->value();
    keepHeading_ = false;
    QTimer::singleShot(0, this, &OnboardingScreen::revealTarget);
}

void OnboardingScreen::refreshNotice() {
    const std::optional<onboarding::FrameNotice> notice = frame_->notice();
    const bool noticeHadFocus = notice_ && notice_->isAncestorOf(QApplication::focusWidget());
    if (noticeHadFocus)
        setFocus(Qt::OtherFocusReason);
    if (notice_) {
        noticeHolder_->removeWidget(notice_);
        notice_->hide();
        notice_->deleteLater();
        notice_ = nullptr;
    }
    if (noticeHadFocus)
        placeStepFocus();
    if (!notice)
        return;
    QPointer<OnboardingFrame> frame(frame_);
    const onboarding::FrameNotice::Source source = notice->source;
    std::function<void()> retry;
    if (notice->offersRetry)
        retry = [frame] {
            if (frame)
                frame->retryLocalHistory();
        };
    notice_ = new NoticeBar(
        notice->message,
        [frame, source] {
            if (frame)
                frame->dismiss(source);
        },
        notice->offersRetry ? std::optional<QString>(QString::fromUtf8(onboarding::retryTitle))
                            : std::nullopt,
        std::move(retry), this);
    noticeHolder_->addWidget(notice_);
}

bool OnboardingScreen::placeStepFocus() {
    if (!stage_ || !shownStage_ || !isVisible())
        return false;
    // A practice step's field takes the focus after its delay; until then the screen holds it.
    switch (*shownStage_) {
    case OnboardingStage::shortcutPractice:
    case OnboardingStage::typing:
    case OnboardingStage::speaking:
        return false;
    default:
        break;
    }
    QWidget* target = stepFocusTarget(*stage_);
    if (!target)
        return false;
    target->setFocus(Qt::OtherFocusReason);
    return true;
}

void OnboardingScreen::applyFocus() {
    // The practice steps bind their own fields; with no practice field, none keeps the focus.
    if (session_->focusedField())
        return;
    if (QWidget* focused = QApplication::focusWidget();
        focused && stage_ && stage_->isAncestorOf(focused) && qobject_cast<QPlainTextEdit*>(focused))
        focused->clearFocus();
}

} // namespace tolvane::ui
