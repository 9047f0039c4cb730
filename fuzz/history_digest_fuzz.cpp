// Arbitrary histories through the home page's day sections and statistics, in time zones whose
// days are not always 24 hours long (one even skipped a whole day): never a crash, at most 50
// rows, no empty or repeated day, newest day first and newest row first within a day, only
// rows with text listed, and numbers that are never negative.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include <unicode/gregocal.h>
#include <unicode/timezone.h>

#include "ui/history/HistoryDigest.h"

using namespace tolvane;
using namespace tolvane::ui::history;

namespace {

const char* const zones[] = {"America/New_York", "Pacific/Apia", "Australia/Lord_Howe", "UTC",
                             "America/Sao_Paulo", "Asia/Kathmandu", "America/Havana", "Europe/Dublin"};
const char* const locales[] = {"en_US", "de_DE", "ar_EG", "ja_JP", "fa_IR", "he_IL"};

Date dateFrom(FuzzedDataProvider& input, std::int64_t around) {
    // Mostly within a few weeks of `around`, sometimes anywhere a Date reaches.
    if (input.ConsumeBool())
        return Date(Date::duration(input.ConsumeIntegral<std::int64_t>()));
    const std::int64_t offset = input.ConsumeIntegralInRange<std::int64_t>(-40LL * 86400, 40LL * 86400);
    return Date(std::chrono::seconds(around + offset));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const char* zone = zones[input.ConsumeIntegralInRange<std::size_t>(0, std::size(zones) - 1)];
    const icu::Locale locale(locales[input.ConsumeIntegralInRange<std::size_t>(0, std::size(locales) - 1)]);
    UErrorCode status = U_ZERO_ERROR;
    icu::GregorianCalendar calendar(icu::TimeZone::createTimeZone(zone), locale, status);
    if (U_FAILURE(status))
        return 0;

    // Around 2011-12-30, the day Samoa skipped, unless the input says otherwise.
    const std::int64_t around = input.ConsumeBool() ? 1325203200LL : input.ConsumeIntegral<std::int32_t>();
    const Date now = dateFrom(input, around);
    std::vector<DictationResult> history(input.ConsumeIntegralInRange<std::size_t>(0, 120));
    for (DictationResult& result : history) {
        result.createdAt = dateFrom(input, around);
        result.finalText = input.ConsumeRandomLengthString(48);
        double seconds = 0;
        const auto bits = input.ConsumeIntegral<std::uint64_t>();
        std::memcpy(&seconds, &bits, sizeof seconds);
        result.audioDurationSeconds = seconds;
        if (input.ConsumeBool())
            result.operation = DictationOperation::voiceEdit;
    }

    const std::vector<Section> listed = sections(history, now, calendar, locale);
    std::size_t rows = 0;
    std::set<Date> days;
    for (std::size_t s = 0; s < listed.size(); ++s) {
        const Section& section = listed[s];
        if (section.results.empty() || !days.insert(section.day).second)
            std::abort();
        if (s > 0 && !(listed[s - 1].day > section.day))
            std::abort();
        for (std::size_t k = 0; k < section.results.size(); ++k) {
            const std::size_t index = section.results[k];
            if (index >= history.size() || history[index].finalText.empty())
                std::abort();
            if (k > 0 && history[section.results[k - 1]].createdAt < history[index].createdAt)
                std::abort();
        }
        rows += section.results.size();
    }
    if (rows > listedLimit)
        std::abort();

    const Statistics numbers = statistics(history, now, calendar);
    if (numbers.words < 0 || numbers.wordsPerMinute < 0 || numbers.dayStreak < 0)
        std::abort();
    if (greeting(now, calendar).empty())
        std::abort();
    return 0;
}
