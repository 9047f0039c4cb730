#include "ui/settings/AccountTexts.h"

#include <algorithm>

#include <QList>

#include "cloud/AccountInput.h"

namespace tolvane::ui::accountTexts {

std::int64_t remainingCooldownSeconds(std::optional<Date> until, Date now) {
    if (!until)
        return 0;
    // Dates at the two ends of their range are further apart than a difference can hold.
    std::int64_t difference = 0;
    if (__builtin_sub_overflow(until->time_since_epoch().count(), now.time_since_epoch().count(), &difference))
        return until->time_since_epoch().count() > 0 ? longestCountdownSeconds : 0;
    if (difference <= 0)
        return 0;
    constexpr std::int64_t perSecond = Date::period::den / Date::period::num;
    const std::int64_t seconds = difference / perSecond + (difference % perSecond != 0 ? 1 : 0);
    return std::min(seconds, longestCountdownSeconds);
}

QString countdownText(std::int64_t seconds) {
    seconds = std::max<std::int64_t>(0, seconds);
    if (seconds < 60)
        return QString::number(seconds) + QLatin1Char('s');
    return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

int codeDigitCount(const QString& code) {
    const std::string digits = AccountInput::numericCharacters(code.toStdString());
    return static_cast<int>(QString::fromStdString(digits).toUcs4().size());
}

} // namespace tolvane::ui::accountTexts
