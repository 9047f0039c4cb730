#pragma once

#include <QEasingCurve>
#include <QVariantAnimation>

namespace tolvane::ui {

// A spring as a damped oscillator of unit mass moving from 0 to 1: `response` is the period
// in seconds of the undamped oscillation (stiffness (2π / response)²), `dampingFraction` the
// damping ratio (1 is critical: the fastest approach without overshoot).
struct Spring {
    double response = 0.5;
    double dampingFraction = 0.825;

    bool operator==(const Spring&) const = default;
};

// Position at `seconds` after release from rest at 0, heading for 1.
double springPosition(const Spring& spring, double seconds);
// The first time after which the position stays within `tolerance` of 1 for good.
double springSettlingTime(const Spring& spring, double tolerance = 0.001);

// An ease-out curve of a fixed duration in seconds (the common cubic Bézier 0, 0, 0.58, 1).
struct EaseOut {
    double duration = 0.25;

    bool operator==(const EaseOut&) const = default;
};
QEasingCurve easeOutCurve();

// A property animation that follows a spring: it runs for the spring's settling time and may
// overshoot its end value on the way, as an underdamped spring does.
class SpringAnimation final : public QVariantAnimation {
    Q_OBJECT

public:
    explicit SpringAnimation(Spring spring, QObject* parent = nullptr);
    const Spring& spring() const { return spring_; }

protected:
    QVariant interpolated(const QVariant& from, const QVariant& to, qreal progress) const override;

private:
    Spring spring_;
    double settling_;
};

// An animation of `ease`, with the easing set, for a caller to give values and start.
QVariantAnimation* makeEaseOutAnimation(EaseOut ease, QObject* parent);

} // namespace tolvane::ui
