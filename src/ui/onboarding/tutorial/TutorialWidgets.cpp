/*
 * Draws the tutorial's three moving or still cards and decides when the moving ones redraw. A card
 * holds only its inputs: each paint and each height request runs the matching layout function
 * again, and paintEvent hands the resulting scene to paintScene. The voice journey and the
 * keyboard own a FrameTimeline, whose tick asks for a repaint of the moving area alone, while the
 * phase is read from the clock at paint time. A late or missed tick therefore costs a frame but
 * does not slow the picture.
 */
#include "ui/onboarding/tutorial/TutorialWidgets.h"

#include <algorithm>
#include <cmath>

#include <QEvent>
#include <QPaintEvent>
#include <QPainter>

#include "ui/components/Motion.h"
#include "ui/components/Theme.h"
#include "ui/onboarding/tutorial/ScenePainter.h"

namespace tolvane::ui {

// ---- FrameTimeline ----

FrameTimeline::FrameTimeline(QWidget& widget, std::shared_ptr<WallClockSource> clock)
    : QObject(&widget), widget_(&widget), clock_(std::move(clock)), timer_(new QTimer(this)),
      shown_(widget.isVisible()) {
    timer_->setTimerType(Qt::PreciseTimer);
    timer_->setInterval(intervalMs);
    connect(timer_, &QTimer::timeout, this, &FrameTimeline::ticked);
    // A theme change can switch reduced motion on, which stops the timer. The update is needed
    // because no further tick would then come to replace the last moving frame with the still one.
    connect(&Theme::instance(), &Theme::changed, this, [this] {
        reconsider();
        widget_->update();
    });
    widget.installEventFilter(this);
    reconsider();
}

void FrameTimeline::setActive(bool active) {
    active_ = active;
    reconsider();
}

// Leaves out whether the widget is shown: that decides only if the timer runs, not which frame a
// paint or a layout request gets.
bool FrameTimeline::motionAllowed() const {
    return !Theme::instance().reduceMotion() && active_;
}

bool FrameTimeline::eventFilter(QObject* watched, QEvent* event) {
    if (watched == widget_) {
        if (event->type() == QEvent::Show) {
            shown_ = true;
            reconsider();
        } else if (event->type() == QEvent::Hide) {
            // A minimised window's hide is spontaneous and leaves isVisible() true: count it too.
            shown_ = false;
            reconsider();
        }
    }
    // The base filter returns false, so the widget still receives its own show and hide events.
    return QObject::eventFilter(watched, event);
}

// Brings the timer in line with the three conditions and may be called at any time. A running
// timer is left alone, because starting it again would push the next tick back by a full interval.
void FrameTimeline::reconsider() {
    const bool run = shown_ && motionAllowed();
    if (run && !timer_->isActive())
        timer_->start();
    else if (!run && timer_->isActive())
        timer_->stop();
}

// ---- TutorialDiagramView ----

TutorialDiagramView::TutorialDiagramView(TutorialDiagram diagram, QWidget* parent)
    : QWidget(parent), diagram_(std::move(diagram)) {
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setAccessibleName(tutorialDiagramAccessibleName(diagram_));
    connect(&Theme::instance(), &Theme::changed, this, qOverload<>(&QWidget::update));
}

// Equal diagrams return early, which keeps the cached least width; finding it can take dozens of
// layouts. A different diagram sets the cache back to 0, the mark for not yet measured, before
// updateGeometry makes the parent layout ask for sizes again.
void TutorialDiagramView::setDiagram(TutorialDiagram diagram) {
    if (diagram == diagram_)
        return;
    diagram_ = std::move(diagram);
    leastWidth_ = 0;
    setAccessibleName(tutorialDiagramAccessibleName(diagram_));
    updateGeometry();
    update();
}

int TutorialDiagramView::heightForWidth(int width) const {
    // Rounded up, since cutting a height of 212.3 to 212 would lose the bottom edge of the card.
    return static_cast<int>(std::ceil(tutorialDiagramLayout(diagram_, width, measurer_).height));
}

QSize TutorialDiagramView::sizeHint() const {
    const int width = std::max(620, leastWidth());
    return {width, heightForWidth(width)};
}

namespace {

// Passes measuring on and remembers whether any text broke inside a word, or kept its words
// whole only in a smaller font: a wider box is the better answer while the page has room.
class WordBreakWatch final : public TextMeasurer {
public:
    explicit WordBreakWatch(const TextMeasurer& inner) : inner_(inner) {}
    MeasuredText measure(const QString& text, const QFont& font, double width, int maxLines) const override {
        MeasuredText measured = inner_.measure(text, font, width, maxLines);
        // Only ever turns true, so one watch must serve one layout pass. The measured text goes
        // back unchanged, and the layout comes out as it would without the watch.
        broke = broke || measured.brokeWord || measured.font.has_value();
        return measured;
    }
    MeasuredText measureLine(const QString& text, const QFont& font, double width) const override {
        return inner_.measureLine(text, font, width);
    }
    mutable bool broke = false;

private:
    const TextMeasurer& inner_;
};

} // namespace

// Walks down from 1060 and stops at the first width that breaks a word: if 490 is whole and 480 is
// not, the answer is 490. Widths below that first break are not tried, even if one of them
// happened to fit. If 1060 itself breaks, 1060 is returned, and if nothing breaks the answer is
// 300. The result is kept, as layouts ask for size hints often.
int TutorialDiagramView::leastWidth() const {
    if (leastWidth_ > 0)
        return leastWidth_;
    // The narrowest width, in steps of 10, from which on every word stays whole.
    constexpr int narrowest = 300;
    constexpr int widest = 1060;
    leastWidth_ = widest;
    for (int width = widest; width >= narrowest; width -= 10) {
        // A fresh watch for each width, as the flag of an earlier one is not reset.
        WordBreakWatch watch(measurer_);
        (void)tutorialDiagramLayout(diagram_, width, watch);
        if (watch.broke)
            break;
        leastWidth_ = width;
    }
    return leastWidth_;
}

QSize TutorialDiagramView::minimumSizeHint() const {
    return {leastWidth(), heightForWidth(leastWidth())};
}

void TutorialDiagramView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintScene(painter, tutorialDiagramLayout(diagram_, width(), measurer_).scene, Theme::instance().variant());
}

// ---- VoiceJourneyAnimation ----

VoiceJourneyAnimation::VoiceJourneyAnimation(QString speechModel, QString polish, QWidget* parent,
                                             std::shared_ptr<WallClockSource> clock)
    : QWidget(parent), speechModel_(std::move(speechModel)), polish_(std::move(polish)),
      timeline_(new FrameTimeline(*this, std::move(clock))) {
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setAccessibleName(voiceJourneyAccessibleName(speechModel_, polish_));
    // The layout is computed here only to learn which rectangle moves; the paint that follows
    // computes it again with its own reading of the clock.
    connect(timeline_, &FrameTimeline::ticked, this, [this] {
        // Only the journey row and the progress line move.
        const auto layout = voiceJourneyLayout(speechModel_, polish_, currentPhase(), width(), measurer_);
        update(layout.moving.toAlignedRect().adjusted(-2, -2, 10, 2));
    });
}

void VoiceJourneyAnimation::setModels(QString speechModel, QString polish) {
    speechModel_ = std::move(speechModel);
    polish_ = std::move(polish);
    setAccessibleName(voiceJourneyAccessibleName(speechModel_, polish_));
    updateGeometry();
    update();
}

// The one place that chooses between the moving and the still picture, so the tick and the paint
// agree on it.
double VoiceJourneyAnimation::currentPhase() const {
    return timeline_->motionAllowed() ? voiceJourneyPhase(timeline_->now()) : stillVoiceJourneyPhase;
}

int VoiceJourneyAnimation::heightForWidth(int width) const {
    // Phase 0 stands for the whole loop: the height must not depend on the moment, or the page
    // would shift while the card plays.
    return static_cast<int>(std::ceil(voiceJourneyLayout(speechModel_, polish_, 0, width, measurer_).height));
}

QSize VoiceJourneyAnimation::sizeHint() const {
    return {790, heightForWidth(790)};
}

void VoiceJourneyAnimation::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintScene(painter, voiceJourneyLayout(speechModel_, polish_, currentPhase(), width(), measurer_).scene,
               Theme::instance().variant());
}

// ---- InteractiveShortcutKeyboard ----

InteractiveShortcutKeyboard::InteractiveShortcutKeyboard(QWidget* parent, std::shared_ptr<WallClockSource> clock)
    : QWidget(parent), timeline_(new FrameTimeline(*this, std::move(clock))),
      press_(makeEaseOutAnimation(EaseOut{0.16}, this)) {
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    // A timeline starts out active, but this card's glyph moves only while the shortcut is held;
    // setPressed switches it on and off.
    timeline_->setActive(false);
    press_->setDuration(160);
    connect(press_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        pressProgress_ = value.toDouble();
        update();
    });
    connect(timeline_, &FrameTimeline::ticked, this, [this] {
        const auto layout = shortcutKeyboardLayout(input(), width(), measurer_);
        update(layout.glyphFrame.toAlignedRect().adjusted(-1, -1, 1, 1));
    });
    refreshName();
}

void InteractiveShortcutKeyboard::setHighlightedShortcut(const QString& shortcut) {
    shortcut_ = shortcut;
    refreshName();
    update();
}

void InteractiveShortcutKeyboard::setFnKeyShown(bool shown) {
    fnKeyShown_ = shown;
    update();
}

void InteractiveShortcutKeyboard::setRightAltIsAltGr(bool altGr) {
    rightAltIsAltGr_ = altGr;
    update();
}

// The press runs from wherever it stands, not from an end: released at progress 0.4, the key goes
// from 0.4 back to 0 without a jump. Stopping first leaves pressProgress_ at the last value drawn,
// which then becomes the new start. With reduced motion, or while the card is not visible, the
// progress takes its target at once.
void InteractiveShortcutKeyboard::setPressed(bool pressed) {
    if (pressed == pressed_)
        return;
    pressed_ = pressed;
    timeline_->setActive(pressed_);
    const double target = pressed_ ? 1.0 : 0.0;
    press_->stop();
    if (Theme::instance().reduceMotion() || !isVisible()) {
        pressProgress_ = target;
    } else {
        press_->setStartValue(pressProgress_);
        press_->setEndValue(target);
        press_->start();
    }
    refreshName();
    update();
}

void InteractiveShortcutKeyboard::setProcessing(bool processing) {
    // Not animated: the texts and colours change at once.
    processing_ = processing;
    refreshName();
    update();
}

// Gathers the whole state for one layout call. Painting, ticks and height requests all go through
// here, so they cannot work from different states.
ShortcutKeyboardInput InteractiveShortcutKeyboard::input() const {
    ShortcutKeyboardInput in;
    in.highlightedShortcut = shortcut_;
    in.fnKeyShown = fnKeyShown_;
    in.rightAltIsAltGr = rightAltIsAltGr_;
    in.isPressed = pressed_;
    in.isProcessing = processing_;
    in.pressProgress = pressProgress_;
    in.glyphPhase = timeline_->motionAllowed() ? waveformPhase(timeline_->now()) : stillWaveformPhase;
    return in;
}

int InteractiveShortcutKeyboard::heightForWidth(int width) const {
    return static_cast<int>(std::ceil(shortcutKeyboardLayout(input(), width, measurer_).height));
}

QSize InteractiveShortcutKeyboard::sizeHint() const {
    return {440, heightForWidth(440)};
}

void InteractiveShortcutKeyboard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintScene(painter, shortcutKeyboardLayout(input(), width(), measurer_).scene, Theme::instance().variant());
}

void InteractiveShortcutKeyboard::hideEvent(QHideEvent* event) {
    // Hidden, the press has nothing to show: finish it at once.
    if (press_->state() == QAbstractAnimation::Running) {
        press_->stop();
        // Stopping leaves the progress halfway, so it is set to the end the press was heading for;
        // the card then shows a settled key when it comes back.
        pressProgress_ = pressed_ ? 1.0 : 0.0;
    }
    QWidget::hideEvent(event);
}

void InteractiveShortcutKeyboard::refreshName() {
    // Built from the shortcut as well as the card's state, so a setter that changes either must
    // call this.
    setAccessibleName(keyboardAccessibleName(shortcut_, shortcutCardState(pressed_, processing_)));
}

} // namespace tolvane::ui
