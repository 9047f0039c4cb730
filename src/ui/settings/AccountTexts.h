#pragma once

#include <cstdint>
#include <optional>

#include <QString>

#include "base/Clock.h"

namespace tolvane::ui::accountTexts {

// The longest wait a countdown shows; a stored cooldown further off (a clock set wrong, an
// edited preferences file) counts down from here instead of overflowing.
inline constexpr std::int64_t longestCountdownSeconds = 100LL * 24 * 3600;

// Whole seconds until `until`, rounded up; 0 without a cooldown or once it has passed.
std::int64_t remainingCooldownSeconds(std::optional<Date> until, Date now);
// A wait as a person says it, in at most two units, the last rounded up: "45 seconds",
// "1 minute", "2 minutes" (for 61 seconds), "1 hour", "1 hour 30 minutes", "2 days 3 hours".
QString spokenWait(std::int64_t seconds);
// How many numeric characters a typed code holds, counted as the cloud's own filter counts them.
int codeDigitCount(const QString& code);
// What the account screens call a signed-in account without an e-mail address.
inline QString accountLabel(const std::optional<std::string>& email) {
    return email && !email->empty() ? QString::fromStdString(*email) : QStringLiteral("Tolvane account");
}

} // namespace tolvane::ui::accountTexts
