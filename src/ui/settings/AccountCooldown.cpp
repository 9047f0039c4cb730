#include "ui/settings/AccountCooldown.h"

#include <algorithm>
#include <cmath>

namespace tolvane::ui {

namespace {
// A little over a century: far more than any service asks for, far less than overflows.
constexpr double longestCooldownSeconds = 4.0e9;
} // namespace

std::int64_t remainingCooldownSeconds(std::optional<double> untilSecondsSince1970, double nowSecondsSince1970) {
    if (!untilSecondsSince1970)
        return 0;
    const double remaining = std::ceil(*untilSecondsSince1970 - nowSecondsSince1970);
    // NaN fails this comparison too.
    if (!(remaining > 0))
        return 0;
    return static_cast<std::int64_t>(std::min(remaining, longestCooldownSeconds));
}

std::int64_t remainingCooldownSeconds(std::optional<Date> until, Date now) {
    if (!until)
        return 0;
    // In long double: the nanosecond counts are exact there, and their difference cannot
    // overflow as it could in 64-bit integers for two far-apart dates.
    const long double nanoseconds = static_cast<long double>(until->time_since_epoch().count()) -
                                    static_cast<long double>(now.time_since_epoch().count());
    const long double seconds = nanoseconds * Date::period::num / Date::period::den;
    const long double remaining = std::ceil(seconds);
    if (!(remaining > 0))
        return 0;
    return static_cast<std::int64_t>(std::min<long double>(remaining, longestCooldownSeconds));
}

QString countdownText(std::int64_t seconds) {
    if (seconds < 60)
        return QString::number(seconds) + QLatin1Char('s');
    return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

QString cooldownButtonLabel(const QString& title, std::int64_t remainingSeconds) {
    if (remainingSeconds <= 0)
        return title;
    return QStringLiteral("Try again in ") + QString::number(remainingSeconds) + QLatin1Char('s');
}

} // namespace tolvane::ui
