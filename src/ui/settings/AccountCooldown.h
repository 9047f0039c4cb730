#pragma once

#include <cstdint>
#include <optional>

#include <QString>

#include "base/Clock.h"

namespace tolvane::ui {

// The sign-in code cooldown as the account screens count it down, shared by the sign-in screen
// and the settings account panel.

// Whole seconds left until `until` at `now`, rounded up; 0 without a cooldown, once it has
// passed, or for a date that is not a number. A date absurdly far ahead is capped, so the
// count never overflows whatever the preferences file held.
std::int64_t remainingCooldownSeconds(std::optional<double> untilSecondsSince1970, double nowSecondsSince1970);
std::int64_t remainingCooldownSeconds(std::optional<Date> until, Date now);

// "45s" below a minute, else minutes and two-digit seconds: "1:00", "1:05", "60:00".
QString countdownText(std::int64_t seconds);

// What a code button of the sign-in screen reads: its own title, or "Try again in 46s" while
// the cooldown runs (plain seconds, however many).
QString cooldownButtonLabel(const QString& title, std::int64_t remainingSeconds);

} // namespace tolvane::ui
