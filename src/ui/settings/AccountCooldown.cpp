/*
 * Turns the end of a sign-in code cooldown into whole seconds left and into a button's label.
 */
#include "ui/settings/AccountCooldown.h"

#include <algorithm>
#include <cmath>

namespace tolvane::ui {

std::int64_t remainingCooldownSeconds(std::optional<double> untilSecondsSince1970, double nowSecondsSince1970) {
    if (!untilSecondsSince1970)
        return 0;
    // With 45.2 seconds left the count is 46, so it reaches 0 only when the cooldown has really
    // ended.
    const double remaining = std::ceil(*untilSecondsSince1970 - nowSecondsSince1970);
    // NaN fails this comparison too.
    if (!(remaining > 0))
        return 0;
    // Capped while still a double, so an infinite or huge value does not overflow the integer
    // conversion.
    return static_cast<std::int64_t>(std::min(remaining, static_cast<double>(accountTexts::longestCountdownSeconds)));
}

QString cooldownButtonLabel(const QString& title, std::int64_t remainingSeconds) {
    if (remainingSeconds <= 0)
        return title;
    return QStringLiteral("Try again in ") + spokenWait(remainingSeconds);
}

} // namespace tolvane::ui
