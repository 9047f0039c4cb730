#pragma once

#include <memory>

#include <QPointer>
#include <QTimer>
#include <QVariantAnimation>
#include <QWidget>

#include "base/Clock.h"
#include "ui/onboarding/tutorial/Scene.h"
#include "ui/onboarding/tutorial/TutorialLayout.h"

namespace tolvane::ui {

// Redraws a moving picture at most 30 times a second, and only while its widget is shown (a
// minimised window counts as hidden), motion is allowed and the caller wants motion. A child of
// its widget, so it never ticks after the widget is gone.
class FrameTimeline final : public QObject {
    Q_OBJECT

public:
    static constexpr int intervalMs = 34; // 1/30 s, rounded up

    FrameTimeline(QWidget& widget, std::shared_ptr<WallClockSource> clock);

    void setActive(bool active);
    bool isRunning() const { return timer_->isActive(); }
    // Whether the picture moves now; when it does not, callers draw their still frame.
    bool motionAllowed() const;
    Date now() const { return clock_->now(); }

signals:
    void ticked();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void reconsider();

    QWidget* widget_;
    std::shared_ptr<WallClockSource> clock_;
    QTimer* timer_;
    bool shown_;
    bool active_ = true;
};

// One tutorial diagram card; its height follows its width.
class TutorialDiagramView final : public QWidget {
    Q_OBJECT

public:
    explicit TutorialDiagramView(TutorialDiagram diagram, QWidget* parent = nullptr);

    void setDiagram(TutorialDiagram diagram);
    const TutorialDiagram& diagram() const { return diagram_; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    // The diagram is never offered a width at which a word of it would break in two.
    QSize minimumSizeHint() const override;
    int leastWidth() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    TutorialDiagram diagram_;
    LayoutTextMeasurer measurer_;
    mutable int leastWidth_ = 0;
};

// The welcome step's animated card: a spoken thought becoming a written sentence, in a loop.
class VoiceJourneyAnimation final : public QWidget {
    Q_OBJECT

public:
    VoiceJourneyAnimation(QString speechModel, QString polish, QWidget* parent = nullptr,
                          std::shared_ptr<WallClockSource> clock = WallClockSource::system());

    void setModels(QString speechModel, QString polish);
    double currentPhase() const;
    FrameTimeline& timeline() { return *timeline_; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString speechModel_;
    QString polish_;
    LayoutTextMeasurer measurer_;
    FrameTimeline* timeline_;
};

// The practice step's keyboard card: lights the shortcut's key, glows while it is held.
class InteractiveShortcutKeyboard final : public QWidget {
    Q_OBJECT

public:
    explicit InteractiveShortcutKeyboard(QWidget* parent = nullptr,
                                         std::shared_ptr<WallClockSource> clock = WallClockSource::system());

    void setHighlightedShortcut(const QString& shortcut);
    void setFnKeyShown(bool shown);
    // Labels the right alt "alt gr" where the user's layout makes it AltGr, else "alt".
    void setRightAltIsAltGr(bool altGr);
    void setPressed(bool pressed);
    void setProcessing(bool processing);

    ShortcutKeyboardInput input() const;
    double pressProgress() const { return pressProgress_; }
    bool isPressAnimating() const { return press_->state() == QAbstractAnimation::Running; }
    FrameTimeline& timeline() { return *timeline_; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void refreshName();

    QString shortcut_;
    bool fnKeyShown_ = true;
    bool rightAltIsAltGr_ = false;
    bool pressed_ = false;
    bool processing_ = false;
    double pressProgress_ = 0;
    LayoutTextMeasurer measurer_;
    FrameTimeline* timeline_;
    QVariantAnimation* press_;
};

} // namespace tolvane::ui
