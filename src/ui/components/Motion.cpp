#include "ui/components/Motion.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include <QPointF>

namespace tolvane::ui {

namespace {

double naturalFrequency(const Spring& spring) {
    return 2.0 * std::numbers::pi / std::max(spring.response, 1e-6);
}

} // namespace

double springPosition(const Spring& spring, double seconds) {
    if (seconds <= 0)
        return 0;
    const double omega = naturalFrequency(spring);
    const double zeta = std::max(spring.dampingFraction, 0.0);
    const double t = seconds;
    if (zeta < 1.0) {
        const double damped = omega * std::sqrt(1.0 - zeta * zeta);
        const double decay = std::exp(-zeta * omega * t);
        return 1.0 - decay * (std::cos(damped * t) + (zeta * omega / damped) * std::sin(damped * t));
    }
    if (zeta == 1.0)
        return 1.0 - std::exp(-omega * t) * (1.0 + omega * t);
    // Overdamped: two real roots r1 > r2 (both negative), starting at rest.
    const double root = omega * std::sqrt(zeta * zeta - 1.0);
    const double r1 = -zeta * omega + root;
    const double r2 = -zeta * omega - root;
    return 1.0 - (r2 * std::exp(r1 * t) - r1 * std::exp(r2 * t)) / (r2 - r1);
}

double springSettlingTime(const Spring& spring, double tolerance) {
    const double omega = naturalFrequency(spring);
    const double zeta = std::max(spring.dampingFraction, 0.0);
    if (zeta > 0 && zeta < 1.0) {
        // The distance from 1 never exceeds the decaying envelope e^(−ζωt) / √(1 − ζ²).
        const double envelope = 1.0 / std::sqrt(1.0 - zeta * zeta);
        return std::max(0.0, std::log(envelope / tolerance) / (zeta * omega));
    }
    if (zeta == 0)
        return 0; // never settles; callers give damped springs
    // Critically and over-damped springs approach 1 from below without turning back.
    double t = 0;
    const double step = 0.001;
    while (1.0 - springPosition(spring, t) > tolerance && t < 60.0)
        t += step;
    return t;
}

QEasingCurve easeOutCurve() {
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(0.0, 0.0), QPointF(0.58, 1.0), QPointF(1.0, 1.0));
    return curve;
}

SpringAnimation::SpringAnimation(Spring spring, QObject* parent)
    : QVariantAnimation(parent), spring_(spring), settling_(springSettlingTime(spring)) {
    setDuration(static_cast<int>(std::ceil(settling_ * 1000.0)));
    setEasingCurve(QEasingCurve::Linear);
}

QVariant SpringAnimation::interpolated(const QVariant& from, const QVariant& to, qreal progress) const {
    const double position = progress >= 1.0 ? 1.0 : springPosition(spring_, progress * settling_);
    return QVariantAnimation::interpolated(from, to, position);
}

QVariantAnimation* makeEaseOutAnimation(EaseOut ease, QObject* parent) {
    auto* animation = new QVariantAnimation(parent);
    animation->setDuration(static_cast<int>(std::lround(ease.duration * 1000.0)));
    animation->setEasingCurve(easeOutCurve());
    return animation;
}

} // namespace tolvane::ui
