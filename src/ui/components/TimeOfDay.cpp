#include "ui/components/TimeOfDay.h"

#include <chrono>
#include <map>
#include <mutex>

#include <unicode/datefmt.h>

#include "base/Text.h"

namespace tolvane::ui {

namespace {

// A formatter costs far more to build than a page of times (it loads the locale's symbols), so
// one prototype per locale is kept for the life of the process and each use takes a copy.
std::unique_ptr<icu::DateFormat> shortTimeFormat(const icu::Locale& locale) {
    static std::mutex mutex;
    static std::map<std::string, std::unique_ptr<icu::DateFormat>> prototypes;
    std::lock_guard lock(mutex);
    auto found = prototypes.find(locale.getName());
    if (found == prototypes.end())
        found = prototypes
                    .emplace(locale.getName(),
                             std::unique_ptr<icu::DateFormat>(
                                 icu::DateFormat::createTimeInstance(icu::DateFormat::kShort, locale)))
                    .first;
    return found->second ? std::unique_ptr<icu::DateFormat>(found->second->clone()) : nullptr;
}

} // namespace

std::unique_ptr<icu::Calendar> userCalendar() {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Calendar> calendar(icu::Calendar::createInstance(status));
    if (U_FAILURE(status) || !calendar) {
        status = U_ZERO_ERROR;
        calendar.reset(icu::Calendar::createInstance(icu::TimeZone::getGMT()->clone(), status));
    }
    return calendar;
}

struct TimeFormatter::Impl {
    std::unique_ptr<icu::DateFormat> format;
};

TimeFormatter::TimeFormatter(const icu::Calendar& calendar, const icu::Locale& locale)
    : impl_(std::make_unique<Impl>()) {
    impl_->format = shortTimeFormat(locale);
    if (impl_->format)
        impl_->format->adoptCalendar(calendar.clone());
}

TimeFormatter::~TimeFormatter() = default;

std::string TimeFormatter::format(Date instant) const {
    if (!impl_->format)
        return {};
    icu::UnicodeString out;
    impl_->format->format(std::chrono::duration<double, std::milli>(instant.time_since_epoch()).count(), out);
    return text::toUtf8(out);
}

} // namespace tolvane::ui
