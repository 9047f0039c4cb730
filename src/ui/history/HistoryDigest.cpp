/*
 * Turns stored dictation results into what the history page tells: sections by day, statistics,
 * notes on takes that went wrong and the greeting. Day arithmetic goes through DayCalendar, which
 * maps an instant to the first moment of its local day. Sections and streaks compare those starts
 * for equality, so they must come from calendars with the same zone and settings. DayCalendar
 * moves its one calendar inside const queries, so an instance must not be used from two threads at
 * once. Sections hold indices into the history they were made from and mean nothing without it.
 */
#include "ui/history/HistoryDigest.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <mutex>
#include <numeric>

#include <unicode/datefmt.h>
#include <unicode/dtptngen.h>
#include <unicode/numfmt.h>
#include <unicode/smpdtfmt.h>
#include <unicode/utf8.h>

#include "base/Text.h"

namespace tolvane::ui::history {

namespace {

// A Date counts nanoseconds in 64 bits: about 292 years either side of 1970.
constexpr double largestMilliseconds = 9.2e12;

// A UDate is a double of milliseconds. For present-day dates its steps are about a quarter of a
// microsecond, so the last nanoseconds of a Date may not survive the round trip.
UDate toUDate(Date date) {
    return std::chrono::duration<double, std::milli>(date.time_since_epoch()).count();
}

std::optional<Date> fromUDate(UDate milliseconds) {
    // The limit of 9.2e12 milliseconds is 9.2e18 nanoseconds, just under the 64-bit maximum of
    // about 9.22e18, so the cast below cannot overflow. NaN needs its own test, because comparing
    // it with the limit gives false.
    if (!std::isfinite(milliseconds) || std::abs(milliseconds) > largestMilliseconds)
        return std::nullopt;
    return Date(std::chrono::duration_cast<Date::duration>(std::chrono::duration<double, std::milli>(milliseconds)));
}

// Formatters cost far more to build than the whole grouping (they load the locale's symbols),
// so one prototype per locale is kept for the life of the process and each use takes a copy.
template <class Make> std::unique_ptr<icu::DateFormat> formatFromPrototype(const std::string& key, Make make) {
    static std::mutex mutex;
    static std::map<std::string, std::unique_ptr<icu::DateFormat>> prototypes;
    // Held while a missing prototype is built as well, so two threads cannot build the same one.
    std::lock_guard lock(mutex);
    auto found = prototypes.find(key);
    // A failed build is stored as null too: later calls for that key get null at once and do not
    // try again.
    if (found == prototypes.end())
        found = prototypes.emplace(key, make()).first;
    // The caller gets a clone because it goes on to change the format, setting its own calendar,
    // which must not reach the prototype.
    return found->second ? std::unique_ptr<icu::DateFormat>(found->second->clone()) : nullptr;
}

// The weekday in full, the month abbreviated and the day of the month, in ICU's best pattern.
std::unique_ptr<icu::DateFormat> dayLabelFormat(const icu::Locale& locale) {
    return formatFromPrototype(std::string("day:") + locale.getName(), [&]() -> std::unique_ptr<icu::DateFormat> {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::DateTimePatternGenerator> generator(
            icu::DateTimePatternGenerator::createInstance(locale, status));
        // Used as it stands when the generator cannot be made or finds no pattern for the locale.
        icu::UnicodeString pattern = u"EEEE, MMM d";
        if (U_SUCCESS(status) && generator) {
            const icu::UnicodeString best = generator->getBestPattern(u"EEEEMMMd", status);
            if (U_SUCCESS(status) && !best.isEmpty())
                pattern = best;
        }
        // ICU calls do nothing when handed a failed status, so an error from the pattern search
        // must be cleared or the fallback pattern would fail as well.
        status = U_ZERO_ERROR;
        auto format = std::make_unique<icu::SimpleDateFormat>(pattern, locale, status);
        if (U_FAILURE(status))
            return nullptr;
        return format;
    });
}

class DayLabelFormatter {
public:
    DayLabelFormatter(const icu::Calendar& calendar, const icu::Locale& locale) : format_(dayLabelFormat(locale)) {
        // Labels must be written in the zone and calendar the days were worked out in; with the
        // format's own, a day's start could be printed as the date before. The format takes
        // ownership, hence the clone.
        if (format_)
            format_->adoptCalendar(calendar.clone());
    }
    std::string format(Date day) const {
        if (!format_)
            return {};
        icu::UnicodeString out;
        format_->format(toUDate(day), out);
        return text::toUtf8(out);
    }

private:
    std::unique_ptr<icu::DateFormat> format_;
};

} // namespace

// Works on a clone, since the queries below keep moving the calendar to other times.
DayCalendar::DayCalendar(const icu::Calendar& calendar) : calendar_(calendar.clone()) {
    // Being lenient lets ICU resolve a midnight that does not exist, where a strict calendar would
    // report an error.
    calendar_->setLenient(true);
    // A midnight that a clock change skips starts its day at the first time that exists.
    calendar_->setSkippedWallTimeOption(UCAL_WALLTIME_NEXT_VALID);
    // When the clock goes back from 01:00 to 00:00, midnight comes twice. Taking the first keeps
    // the whole repeated hour inside the day it begins.
    calendar_->setRepeatedWallTimeOption(UCAL_WALLTIME_FIRST);
}

std::optional<Date> DayCalendar::startOfDay(Date instant) const {
    // The last day found is kept as a span that includes its start and excludes the next day's.
    // Results sorted by time mostly fall on the same day as their neighbour, so they skip the
    // calendar work.
    if (lastDay_ && instant >= lastDay_->first && instant < lastDay_->second)
        return lastDay_->first;
    const std::optional<Date> start = computeStartOfDay(instant);
    // A start later than the instant is returned but not kept, as its span would not contain the
    // instant.
    if (!start || *start > instant)
        return start;
    UErrorCode status = U_ZERO_ERROR;
    calendar_->setTime(toUDate(*start), status);
    // Adds a calendar day and not 24 hours, because a day with a clock change lasts longer or
    // shorter.
    calendar_->add(UCAL_DATE, 1, status);
    const UDate next = calendar_->getTime(status);
    if (U_SUCCESS(status)) {
        const std::optional<Date> nextDate = fromUDate(next);
        // The sum is brought back to its own day's start: if today began at 01:00 because midnight
        // was skipped, adding a day gives 01:00 tomorrow, while tomorrow begins at 00:00. A
        // failure here only leaves the day uncached.
        const std::optional<Date> end = nextDate ? computeStartOfDay(*nextDate) : std::nullopt;
        if (end && *end > instant)
            lastDay_ = std::pair{*start, *end};
    }
    return start;
}

std::optional<Date> DayCalendar::computeStartOfDay(Date instant) const {
    UErrorCode status = U_ZERO_ERROR;
    calendar_->setTime(toUDate(instant), status);
    // All four fields are cleared, down to the milliseconds; a leftover would give two instants of
    // one day different starts, and they would no longer compare equal.
    calendar_->set(UCAL_HOUR_OF_DAY, 0);
    calendar_->set(UCAL_MINUTE, 0);
    calendar_->set(UCAL_SECOND, 0);
    calendar_->set(UCAL_MILLISECOND, 0);
    const UDate start = calendar_->getTime(status);
    if (U_FAILURE(status))
        return std::nullopt;
    return fromUDate(start);
}

std::optional<Date> DayCalendar::addingDays(Date dayStart, int days) const {
    UErrorCode status = U_ZERO_ERROR;
    calendar_->setTime(toUDate(dayStart), status);
    calendar_->add(UCAL_DATE, days, status);
    const UDate moved = calendar_->getTime(status);
    if (U_FAILURE(status))
        return std::nullopt;
    const auto date = fromUDate(moved);
    if (!date)
        return std::nullopt;
    // Normalised again for the same reason as in startOfDay(): the moved time may not be the first
    // of its day.
    return computeStartOfDay(*date);
}

std::optional<int> DayCalendar::hour(Date instant) const {
    UErrorCode status = U_ZERO_ERROR;
    calendar_->setTime(toUDate(instant), status);
    const int value = calendar_->get(UCAL_HOUR_OF_DAY, status);
    if (U_FAILURE(status))
        return std::nullopt;
    return value;
}

std::string greeting(Date now, const icu::Calendar& calendar, bool readyToDictate) {
    // When the hour cannot be worked out, 12 stands in and leads to the afternoon branch. Each
    // bound below excludes its own hour: 4:59 is still "Still going", 5:00 is "Good morning", and
    // 22:00 onward falls through to the end.
    const int hour = DayCalendar(calendar).hour(now).value_or(12);
    if (hour < 5)
        return "Still going";
    if (hour < 12)
        return "Good morning";
    if (hour < 17)
        return readyToDictate ? "Ready when you are" : "Good afternoon";
    if (hour < 22)
        return "Good evening";
    return "Late one";
}

std::vector<Section> sections(std::span<const DictationResult> history, Date now, const icu::Calendar& calendar,
                              const icu::Locale& locale) {
    std::vector<std::size_t> listed;
    // A result without text is left out, unless its failure reason tells of a lost recording,
    // which the user should still find in the list.
    for (std::size_t i = 0; i < history.size(); ++i)
        if (!history[i].finalText.empty() || tellsRecordingLoss(history[i].timings.failureReason.value_or("")))
            listed.push_back(i);
    // Newest first; results with equal times keep their stored order.
    std::stable_sort(listed.begin(), listed.end(),
                     [&](std::size_t a, std::size_t b) { return history[a].createdAt > history[b].createdAt; });
    // Cut only after sorting, so the newest results stay, whatever order the history is stored in.
    if (listed.size() > listedLimit)
        listed.resize(listedLimit);
    if (listed.empty())
        return {};

    const DayCalendar days(calendar);
    std::vector<Section> result;
    for (const std::size_t index : listed) {
        // An instant whose day cannot be worked out is its own day rather than lost.
        const Date createdAt = history[index].createdAt;
        const Date day = days.startOfDay(createdAt).value_or(createdAt);
        auto section = std::find_if(result.begin(), result.end(), [&](const Section& s) { return s.day == day; });
        if (section == result.end()) {
            result.push_back({day, {}, {}});
            // Adding to the vector may move its elements, so the iterator is taken afresh.
            section = result.end() - 1;
        }
        section->results.push_back(index);
    }
    // Orders the sections only. Inside each one the results are already newest first, because they
    // were added in that order.
    std::stable_sort(result.begin(), result.end(), [](const Section& a, const Section& b) { return a.day > b.day; });

    const std::optional<Date> today = days.startOfDay(now);
    // One calendar day back, so "Yesterday" stays right across a clock change. If today cannot be
    // worked out, no section matches and they all get dates.
    const std::optional<Date> yesterday = today ? days.addingDays(*today, -1) : std::nullopt;
    std::optional<DayLabelFormatter> formatter;
    for (Section& section : result) {
        if (today && section.day == *today) {
            section.label = "Today";
        } else if (yesterday && section.day == *yesterday) {
            section.label = "Yesterday";
        } else {
            // Built at the first day that needs a date; a history of only today and yesterday
            // never makes one.
            if (!formatter)
                formatter.emplace(calendar, locale);
            section.label = formatter->format(section.day);
        }
    }
    return result;
}

Statistics statistics(std::span<const DictationResult> history, Date now, const icu::Calendar& calendar) {
    const DayCalendar calendarDays(calendar);
    std::int64_t words = 0;
    std::int64_t timedWords = 0;
    double timedSeconds = 0;
    std::set<Date> days;
    for (const DictationResult& result : history) {
        // Voice edits are left out of everything here: words, speed and streak.
        if (result.operation == DictationOperation::voiceEdit)
            continue;
        const std::int64_t count = wordCount(result.finalText);
        words += count;
        const double seconds = result.audioDurationSeconds;
        // A take without a usable duration counts towards the total but not the speed. With 120
        // words in 60 seconds and 30 untimed words, the total is 150 and the speed 120.
        if (std::isfinite(seconds) && seconds > 0) {
            timedWords += count;
            timedSeconds += seconds;
        }
        if (const auto day = calendarDays.startOfDay(result.createdAt))
            days.insert(*day);
    }
    return {words, wordsPerMinute(timedWords, timedSeconds), streakLength(days, now, calendar)};
}

std::int64_t streakLength(const std::set<Date>& days, Date now, const icu::Calendar& calendar) {
    if (days.empty())
        return 0;
    const DayCalendar calendarDays(calendar);
    const std::optional<Date> today = calendarDays.startOfDay(now);
    if (!today)
        return 0;
    std::optional<Date> cursor = today;
    // A day that has no take yet does not end the streak. With takes on Monday, Tuesday and
    // Wednesday, Thursday still shows 3; on Friday yesterday is missing too, and it is 0.
    if (!days.contains(*today)) {
        cursor = calendarDays.addingDays(*today, -1);
        if (!cursor || !days.contains(*cursor))
            return 0;
    }
    std::int64_t count = 0;
    while (cursor && days.contains(*cursor)) {
        ++count;
        const std::optional<Date> previous = calendarDays.addingDays(*cursor, -1);
        // A step that does not move back would count the same day forever.
        if (previous && *previous >= *cursor)
            break;
        cursor = previous;
    }
    return count;
}

// Counts the steps from white space into a word, so runs of spaces and spaces at either end add
// nothing: " one  two " gives 2.
std::int64_t wordCount(std::string_view text) {
    std::int64_t count = 0;
    bool inWord = false;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    // U8_NEXT indexes with 32-bit integers, so a longer text is counted only up to that many
    // bytes.
    const auto length = static_cast<std::int32_t>(std::min<std::size_t>(text.size(), INT32_MAX));
    std::int32_t at = 0;
    while (at < length) {
        UChar32 c = 0;
        U8_NEXT(bytes, at, length, c);
        // An ill-formed sequence reads as U+FFFD, which is not white space.
        const bool space = c >= 0 && text::isWhitespace(static_cast<char32_t>(c));
        if (!space && !inWord)
            ++count;
        inWord = !space;
    }
    return count;
}

std::int64_t wordsPerMinute(std::int64_t words, double seconds) {
    if (!std::isfinite(seconds) || seconds <= 0 || words <= 0)
        return 0;
    // 300 words in 90 seconds give 300 / 90 * 60 = 200.
    const double perMinute = std::round(static_cast<double>(words) / seconds * 60.0);
    constexpr double largest = std::numeric_limits<int>::max();
    // Written as a negation so that NaN would be caught too. A tiny duration can give a huge or
    // infinite speed, and converting that to an integer would be undefined.
    if (!(perMinute < largest))
        return std::numeric_limits<int>::max();
    return static_cast<std::int64_t>(perMinute);
}

std::optional<std::string> polishNote(const DictationResult& result) {
    // The level is tested for presence before it is read. The note names the level, so there is
    // nothing to say without one.
    if (result.cleanupOutcome != CleanupOutcome::rejected || !result.cleanupLevel ||
        *result.cleanupLevel == CleanupLevel::none)
        return std::nullopt;
    return std::string(displayName(*result.cleanupLevel)) +
           " polish could not be applied safely. The faithful version was kept.";
}

std::optional<std::string> noSpeechNote(const DictationResult& result) {
    if (result.timings.failureStage != DictationFailureStage::noSpeech)
        return std::nullopt;
    return std::string("No speech was detected in this recording, so it was not transcribed.");
}

// The reasons are tried one by one and the first match answers. A result without a failure reason
// matches none of them and gets no note.
std::optional<std::string> cutShortNote(const DictationResult& result) {
    if (result.timings.failureReason == recordingExpiredReason)
        return std::string(
            "This recording waited on disk longer than the 24 hours Tolvane keeps a recording, so it "
            "was removed without being transcribed again.");
    if (result.timings.failureReason == recordingLostReason)
        return std::string("This recording could not be kept: the disk had no room for it, or what kept it "
                           "was damaged, so nothing of what was said is here.");
    if (const auto damage = recordingDamageOf(result.timings.failureReason.value_or(""))) {
        char lost[32];
        char after[32];
        // At least 0.1 is reported, so that a loss of 0.03 seconds does not read as "0.0 seconds".
        std::snprintf(lost, sizeof lost, "%.1f", std::max(0.1, damage->lostSeconds));
        std::snprintf(after, sizeof after, "%.1f", std::max(0.0, damage->afterSeconds));
        if (damage->parts == 1)
            return "Part of this recording was damaged: about " + std::string(lost) + " seconds after " +
                   std::string(after) + " seconds could not be read.";
        return "Parts of this recording were damaged: about " + std::string(lost) + " seconds in " +
               std::to_string(damage->parts) + " places, the first after " + std::string(after) +
               " seconds, could not be read.";
    }
    if (result.timings.failureReason == recordingEndedEarlyReason) {
        // Below 0.05 the length would round to "0.0", so the note says that nothing was kept
        // instead of naming a length.
        if (result.audioDurationSeconds < 0.05)
            return std::string("This recording ended early: Tolvane stopped during the take (a crash, a kill or a "
                               "power cut) or its file was cut, before any of it was kept.");
        char kept[32];
        std::snprintf(kept, sizeof kept, "%.1f", result.audioDurationSeconds);
        return "This recording ended early: Tolvane stopped during the take (a crash, a kill or a power cut) or "
               "its file was cut, so only its first " +
               std::string(kept) + " seconds were kept.";
    }
    if (result.timings.failureReason != recordingCutShortReason)
        return std::nullopt;
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.1f", std::max(0.0, result.audioDurationSeconds));
    return "The recording was cut short: only its first " + std::string(seconds) +
           " seconds were kept, so the text may miss what was said after.";
}

std::string formattedCount(std::int64_t value, const icu::Locale& locale) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::NumberFormat> format(icu::NumberFormat::createInstance(locale, status));
    // Without a formatter the number is still shown, as plain digits without the locale's
    // grouping.
    if (U_FAILURE(status) || !format)
        return std::to_string(value);
    icu::UnicodeString out;
    format->format(static_cast<int64_t>(value), out);
    return text::toUtf8(out);
}

} // namespace tolvane::ui::history
