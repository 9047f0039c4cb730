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

namespace {

QString counted(std::int64_t count, const char* unit) {
    return QString::number(count) + QLatin1Char(' ') + QLatin1String(unit) + (count == 1 ? "" : "s");
}

// A larger unit and the remainder in the next smaller one, the remainder left out when it is 0.
QString counted(std::int64_t count, std::int64_t perUnit, const char* unit, const char* smaller) {
    const QString whole = counted(count / perUnit, unit);
    return count % perUnit == 0 ? whole : whole + QLatin1Char(' ') + counted(count % perUnit, smaller);
}

std::int64_t roundedUp(std::int64_t seconds, std::int64_t unit) {
    return seconds / unit + (seconds % unit != 0 ? 1 : 0);
}

} // namespace

QString spokenWait(std::int64_t seconds) {
    constexpr std::int64_t minute = 60, hour = 60 * minute, day = 24 * hour;
    seconds = std::max<std::int64_t>(0, seconds);
    if (seconds < minute)
        return counted(seconds, "second");
    // Rounded up in the unit shown, so nobody is told to try again before the wait is over.
    if (seconds <= hour - minute)
        return counted(roundedUp(seconds, minute), "minute");
    if (seconds <= day - minute)
        return counted(roundedUp(seconds, minute), 60, "hour", "minute");
    return counted(roundedUp(seconds, hour), 24, "day", "hour");
}

int codeDigitCount(const QString& code) {
    const std::string digits = AccountInput::numericCharacters(code.toStdString());
    return static_cast<int>(QString::fromStdString(digits).toUcs4().size());
}

} // namespace tolvane::ui::accountTexts
