#pragma once

#include <memory>
#include <string>

#include <unicode/calendar.h>
#include <unicode/locid.h>

#include "base/Clock.h"

namespace tolvane::ui {

// The user's calendar in the desktop's time zone; Greenwich time when ICU cannot make one.
std::unique_ptr<icu::Calendar> userCalendar();

// Times of day in the locale's short style, as written (not lower-cased). Every page that shows
// a time of day writes it with this, so one instant reads the same everywhere.
class TimeFormatter {
public:
    TimeFormatter(const icu::Calendar& calendar, const icu::Locale& locale);
    ~TimeFormatter();
    TimeFormatter(const TimeFormatter&) = delete;
    TimeFormatter& operator=(const TimeFormatter&) = delete;
    std::string format(Date instant) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace tolvane::ui
