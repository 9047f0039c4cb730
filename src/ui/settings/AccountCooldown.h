#pragma once

#include <cstdint>
#include <optional>

#include <QString>

#include "base/Clock.h"
#include "ui/settings/AccountTexts.h"

namespace tolvane::ui {

// The sign-in code cooldown as the account screens count it down, shared by the sign-in screen
// and the settings account panel.

// Whole seconds left, rounded up, and the countdown's text: one reading for both screens.
using accountTexts::remainingCooldownSeconds;
using accountTexts::spokenWait;

// The same count from seconds since 1970 as the preferences file holds them: 0 without a
// cooldown, once it has passed, or for a value that is not a number; capped like the dates.
std::int64_t remainingCooldownSeconds(std::optional<double> untilSecondsSince1970, double nowSecondsSince1970);

// What a code button of the sign-in screen reads: its own title, or "Try again in 46 seconds"
// while the cooldown runs.
QString cooldownButtonLabel(const QString& title, std::int64_t remainingSeconds);

} // namespace tolvane::ui
