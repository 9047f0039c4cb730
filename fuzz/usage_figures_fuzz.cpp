// Arbitrary histories and learned-correction snapshots through the Insights figures, in time
// zones whose days are not always 24 hours long: never a crash, at most six applications with
// shares between 0 and 1, no negative count, a sentence and labels always written, and geometry
// that stays inside the width it is given.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include <unicode/gregocal.h>
#include <unicode/timezone.h>

#include "ui/studio/UsageFigures.h"

using namespace tolvane;
using namespace tolvane::ui::usage;

namespace {

// Lord Howe's clocks shift by only 30 minutes and Apia skipped 30 December 2011 altogether, so day
// arithmetic that adds 24 hours, or expects whole-hour shifts, goes wrong in these zones.
const char* const zones[] = {"America/New_York", "Pacific/Apia", "Australia/Lord_Howe", "UTC",
                             "Europe/Berlin"};
// These differ in the day a week starts on (Sunday, Monday, Saturday), and some write numbers in
// digits that are not ASCII.
const char* const locales[] = {"en_US", "de_DE", "ar_EG", "fa_IR", "hi_IN"};
// Beside two ordinary ids: an empty one, one with nothing after its last dot, one with spaces, and
// bytes that are not valid UTF-8.
const char* const applications[] = {"org.gnome.TextEditor", "firefox-esr", "", "a.b.", "x y z", "\xff\xfe"};

// Half the dates are raw tick counts from anywhere in the 64-bit range; the rest fall between 120
// days before `around` and 2 days after it, so rows can also lie later than `now`.
Date dateFrom(FuzzedDataProvider& input, std::int64_t around) {
    if (input.ConsumeBool())
        return Date(Date::duration(input.ConsumeIntegral<std::int64_t>()));
    return Date(
        std::chrono::seconds(around + input.ConsumeIntegralInRange<std::int64_t>(-120LL * 86400, 2 * 86400)));
}

// Aborts instead of using assert, which a build with NDEBUG would drop; the fuzzer reports the
// abort as a crash and keeps the input.
void check(bool condition) {
    if (!condition)
        std::abort();
}

// Room left for the model scorecard's figures over the same rows once it exists.
void checkScorecard(const std::vector<DictationResult>&) {}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Every value below is drawn from these bytes in turn, so adding, removing or reordering a
    // draw changes what saved inputs mean. Once the bytes run out, a draw gives the lowest value
    // of its range, so short inputs still run through.
    FuzzedDataProvider input(data, size);
    const char* zone = zones[input.ConsumeIntegralInRange<std::size_t>(0, std::size(zones) - 1)];
    const icu::Locale locale(locales[input.ConsumeIntegralInRange<std::size_t>(0, std::size(locales) - 1)]);
    UErrorCode status = U_ZERO_ERROR;
    // The calendar takes ownership of the new time zone, so nothing here deletes it.
    icu::GregorianCalendar calendar(icu::TimeZone::createTimeZone(zone), locale, status);
    if (U_FAILURE(status))
        return 0;

    // One base time serves `now` and all rows; with separate ones, few rows would land near `now`.
    const std::int64_t around = input.ConsumeBool() ? 1774828800LL : input.ConsumeIntegral<std::int32_t>();
    const Date now = dateFrom(input, around);
    EngineLearningSnapshot snapshot;
    snapshot.manualActive = input.ConsumeIntegral<std::int64_t>();
    snapshot.observedActive = input.ConsumeIntegral<std::int64_t>();
    snapshot.totalApplications = input.ConsumeIntegral<std::int64_t>();
    std::vector<DictationResult> history(input.ConsumeIntegralInRange<std::size_t>(0, 100));
    for (DictationResult& row : history) {
        row.createdAt = dateFrom(input, around);
        if (input.ConsumeBool())
            row.targetBundleIdentifier =
                input.ConsumeBool()
                    ? applications[input.ConsumeIntegralInRange<std::size_t>(0, std::size(applications) - 1)]
                    : input.ConsumeRandomLengthString(24);
        row.finalText = input.ConsumeRandomLengthString(64);
        double seconds = 0;
        // Reinterpreting 64 arbitrary bits reaches NaN, both infinities, negative and subnormal
        // durations; memcpy does this without breaking the aliasing rules.
        const auto bits = input.ConsumeIntegral<std::uint64_t>();
        std::memcpy(&seconds, &bits, sizeof seconds);
        row.audioDurationSeconds = seconds;
        if (input.ConsumeBool())
            row.operation = DictationOperation::voiceEdit;
    }

    const UsageFigures figures = usageFigures(history, snapshot, now, calendar, locale);
    check(figures.totalWords >= 0 && figures.wordsPerMinute >= 0 && figures.dayStreak >= 0);
    // Only NaN is refused here; an infinite value passes.
    check(!std::isnan(figures.spokenMinutes) && !std::isnan(figures.minutesSaved));
    check(figures.applications.size() <= listedApplications);
    for (const ApplicationWords& application : figures.applications) {
        check(application.share >= 0 && application.share <= 1);
        check(application.percent >= 0 && application.percent <= 100);
        (void)fallbackApplicationName(application.id);
    }
    for (const std::int64_t cell : figures.cells)
        check(cell >= 0);
    check(!figures.sentence().empty() && !figures.paceLabel.empty() && !figures.rhythmLabel.empty());
    check(!durationText(figures.minutesSaved).empty());
    const auto bar = geometry::paceBar(300, figures.wordsPerMinute);
    // Holds for any pace, from an empty history to the largest.
    check(bar.pace.width() >= 6 && bar.pace.width() <= 300);
    checkScorecard(history);
    return 0;
}
