#pragma once

#include <functional>

#include <QBasicTimer>
#include <QWidget>

#include "base/Clock.h"

namespace tolvane::ui {

// The sign-in screen's left half: the product's name, the headline, the platform line and the
// footnote on the dark green, with the word river drawn over them across the band at 48 % of
// the height. The river is decoration: it is painted, not a widget, so it takes no input and
// is not in the accessibility tree. It moves at most 30 frames a second, and only while the
// panel is shown, its window is active and reduce motion is off; otherwise it stands still
// (at t = 0 under reduce motion).
class SignInBrandPanel final : public QWidget {
    Q_OBJECT

public:
    static constexpr int panelWidth = 460;
    static constexpr int riverHeight = 190;
    static constexpr int frameMilliseconds = 34;
    // The paper's opacity for the small words on the panel: the build's platform line and the
    // footnote, each legible as body text on the panel.
    static constexpr double platformOpacity = 0.62;
    static constexpr double footnoteOpacity = 0.58;

    explicit SignInBrandPanel(std::function<Date()> now = {}, QWidget* parent = nullptr);

    // A copy without an account service promises no account in its footnote.
    void setAccountOffered(bool offered);
    QString footnote() const { return footnote_; }

    bool isAnimating() const { return timer_.isActive(); }
    // The river's time in the picture drawn now.
    double riverTime() const;
    // Where the river band lies in the panel.
    QRectF riverBand() const;

    QSize sizeHint() const override { return {panelWidth, 680}; }
    QSize minimumSizeHint() const override { return {panelWidth, 400}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool event(QEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

private:
    void updateTimer();
    void paintTexts(QPainter& painter);
    void describe();

    std::function<Date()> now_;
    QBasicTimer timer_;
    // The time last drawn, kept while paused so the picture stays as it was.
    double shownTime_ = 0;
    QString footnote_;
};

} // namespace tolvane::ui
