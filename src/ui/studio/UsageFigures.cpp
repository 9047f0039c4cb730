/*
 * Turns the dictation history and the learned-correction counts into the numbers, sentences and
 * rectangles of a usage page. usageFigures walks the history once, gathering totals and words per
 * application and per day, then derives pace, time saved, shares, streak and heat-map cells, and
 * last the wording, which reads figures set earlier. Integer sums saturate instead of wrapping and
 * summed durations stay finite, so later divisions and roundings get real numbers. The geometry
 * functions work apart from that, turning a width, value or index into rectangles.
 */
#include "ui/studio/UsageFigures.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <string_view>

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "base/Text.h"
#include "ui/history/HistoryDigest.h"

namespace tolvane::ui::usage {

namespace {

constexpr std::int64_t largestInteger = std::numeric_limits<std::int64_t>::max();

// Overflow needs two operands of the same sign, so the sign of b tells which end of the range was
// passed.
std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) {
    std::int64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum))
        return b > 0 ? largestInteger : std::numeric_limits<std::int64_t>::min();
    return sum;
}

// A finite double held to the int64 range, halves away from zero; NaN reads 0.
std::int64_t roundedToInteger(double value) {
    if (std::isnan(value))
        return 0;
    const double rounded = std::round(value);
    // The bound lies just below 2^63, about 9.223e18, because casting a double beyond the range is
    // undefined. Infinities end here or in the next test. 2.5 gives 3 and -2.5 gives -3.
    if (rounded >= 9.2e18)
        return largestInteger;
    if (rounded <= -9.2e18)
        return -largestInteger;
    return static_cast<std::int64_t>(rounded);
}

// A duration nobody could have recorded (negative, infinite, not a number) adds nothing.
bool isUsableDuration(double seconds) {
    return std::isfinite(seconds) && seconds >= 0;
}

// Sums stay finite so that every figure made from them stays a number.
double saturatingSum(double a, double b) {
    const double sum = a + b;
    return std::isfinite(sum) ? sum : std::numeric_limits<double>::max();
}

std::string plural(std::int64_t count, const char* one, const char* many) {
    return count == 1 ? one : many;
}

std::string digits(std::int64_t value) {
    return std::to_string(value);
}

} // namespace

RhythmTier rhythmTier(std::int64_t words) {
    if (words <= 0)
        return RhythmTier::none;
    if (words < 100)
        return RhythmTier::light;
    if (words < 500)
        return RhythmTier::medium;
    return RhythmTier::deep;
}

UsageFigures usageFigures(std::span<const DictationResult> history, const EngineLearningSnapshot& snapshot,
                          Date now, const icu::Calendar& calendar, const icu::Locale& locale) {
    UsageFigures figures;
    const history::DayCalendar days(calendar);

    double spokenSeconds = 0;
    double timedSeconds = 0;
    std::int64_t timedWords = 0;
    std::map<std::string, std::int64_t> wordsByApplication;
    std::map<Date, std::int64_t> wordsByDay;
    for (const DictationResult& row : history) {
        // A voice edit's text is the rewritten selection, not speech: counted, a long edit on a
        // short instruction would read as thousands of words a minute.
        if (row.operation == DictationOperation::voiceEdit)
            continue;
        const std::int64_t words = history::wordCount(row.finalText);
        figures.totalWords = saturatingAdd(figures.totalWords, words);
        const double seconds = row.audioDurationSeconds;
        if (isUsableDuration(seconds)) {
            spokenSeconds = saturatingSum(spokenSeconds, seconds);
            // Words without a measured time would inflate the pace, so a row of zero or unusable
            // length adds to totalWords but not to timedWords.
            if (seconds > 0) {
                timedSeconds = saturatingSum(timedSeconds, seconds);
                timedWords = saturatingAdd(timedWords, words);
            }
        }
        if (row.targetBundleIdentifier && !isOwnApplication(*row.targetBundleIdentifier)) {
            // operator[] creates the entry at 0, so a target whose rows hold no words still counts
            // as an application.
            std::int64_t& applicationWords = wordsByApplication[*row.targetBundleIdentifier];
            applicationWords = saturatingAdd(applicationWords, words);
        }
        // A date the calendar cannot place still counts in the totals; it has no day.
        if (const std::optional<Date> day = days.startOfDay(row.createdAt)) {
            std::int64_t& dayWords = wordsByDay[*day];
            dayWords = saturatingAdd(dayWords, words);
        }
    }

    figures.spokenMinutes = spokenSeconds / 60.0;
    if (timedSeconds > 0) {
        // 300 words in 120 seconds give 300 / 120 * 60 = 150.
        const double perMinute = static_cast<double>(timedWords) / timedSeconds * 60.0;
        figures.wordsPerMinute = roundedToInteger(perMinute);
    }
    // 1,200 words would take 30 minutes to type; spoken in 10, they save 20. The result is
    // negative when speaking took longer.
    figures.minutesSaved =
        static_cast<double>(figures.totalWords) / typingWordsPerMinute - figures.spokenMinutes;

    // Applications: most words first, equal words by identifier so the list does not shuffle.
    std::int64_t applicationTotal = 0;
    // The map hands out its entries by identifier, and the stable sort below leaves ties in that
    // order.
    std::vector<std::pair<std::string, std::int64_t>> groups(wordsByApplication.begin(),
                                                             wordsByApplication.end());
    for (const auto& group : groups)
        applicationTotal = saturatingAdd(applicationTotal, group.second);
    std::stable_sort(groups.begin(), groups.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    figures.applicationCount = static_cast<std::int64_t>(groups.size());
    const auto sharing = [applicationTotal](std::string id, std::int64_t words) {
        // The floor of 1 avoids dividing by zero when no application has words. Percentages are
        // rounded one by one, so three equal applications show 33 each and add up to 99.
        const double share =
            static_cast<double>(words) / static_cast<double>(std::max<std::int64_t>(applicationTotal, 1));
        return ApplicationWords{std::move(id), words, share, roundedToInteger(share * 100.0)};
    };
    // With eight applications the seventh and eighth are summed into one row before resize drops
    // them; with six there is no such row.
    if (groups.size() > listedApplications) {
        std::int64_t rest = 0;
        for (std::size_t i = listedApplications; i < groups.size(); ++i)
            rest = saturatingAdd(rest, groups[i].second);
        figures.otherApplications = sharing({}, rest);
        groups.resize(listedApplications);
    }
    for (auto& [id, words] : groups)
        figures.applications.push_back(sharing(std::move(id), words));

    // The streak and the heat map count days with words; a day whose rows have none breaks both.
    std::set<Date> activeDays;
    for (const auto& [day, words] : wordsByDay)
        if (words > 0)
            activeDays.insert(day);
    figures.dayStreak = history::streakLength(activeDays, now, calendar);
    // When now cannot be placed on the calendar, the cells keep their zeros.
    if (const std::optional<Date> today = days.startOfDay(now)) {
        for (int index = 0; index < rhythmDays; ++index) {
            // Index 97 is today, with back at 0, and index 0 lies 97 days back.
            const int back = rhythmDays - 1 - index;
            const Date day = back == 0 ? *today : days.addingDays(*today, -back).value_or(*today);
            const auto found = wordsByDay.find(day);
            figures.cells[static_cast<std::size_t>(index)] = found == wordsByDay.end() ? 0 : found->second;
        }
    }

    // A negative count is taken as 0 before adding, so it cannot eat into the other.
    figures.corrections = saturatingAdd(std::max<std::int64_t>(snapshot.manualActive, 0),
                                        std::max<std::int64_t>(snapshot.observedActive, 0));
    figures.correctionUses = snapshot.totalApplications;

    figures.sentenceLead = "You have spoken ";
    figures.sentenceCount = history::formattedCount(figures.totalWords, locale);
    figures.sentenceTail = " " + plural(figures.totalWords, "word", "words");
    // The list is empty when no row has a target other than this program; the sentence then stops
    // after the words.
    if (figures.applications.empty()) {
        figures.sentenceTail += ".";
    } else {
        const std::int64_t count = figures.applicationCount;
        figures.sentenceTail += " across " + digits(count) + " " + plural(count, "app", "apps") + ".";
    }
    // The test uses the unrounded value: 0.9 gives no line, 1.4 gives "About 1 minute".
    if (figures.minutesSaved >= 1)
        figures.timeSaved =
            "About " + durationText(std::max(figures.minutesSaved, 0.0)) + " you did not spend typing";
    figures.paceLabel = "You speak at " + digits(figures.wordsPerMinute) + " words per minute, against " +
                        digits(typingWordsPerMinute) + " words per minute typing.";
    figures.rhythmLabel =
        digits(figures.dayStreak) + " day dictation streak over the last " + digits(rhythmWeeks) + " weeks";
    figures.streakUnit = plural(figures.dayStreak, "day in a row", "days in a row");
    figures.usesSentence =
        figures.correctionUses == 0
            ? std::string("Not applied to a dictation yet.")
            : "Applied " + history::formattedCount(figures.correctionUses, locale) +
                  (figures.correctionUses == 1 ? " time" : " times") + " without being asked.";
    return figures;
}

bool isOwnApplication(const std::string& identifier) {
    // The desktop entry is tolvane.desktop, the window class "Tolvane", the program "tolvane".
    constexpr std::string_view own = "tolvane";
    // The size test comes first because std::equal reads as many characters of own as identifier
    // has. Only the identifier is lowered, so own must stay in lower case. A longer identifier
    // that merely contains the name does not match.
    return identifier.size() == own.size() &&
           std::equal(identifier.begin(), identifier.end(), own.begin(),
                      [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
}

std::string durationText(double minutes) {
    // Rounding comes before the choice of form, so 59.5 becomes 60 and reads "1 hour", not "60
    // minutes".
    const std::int64_t n = roundedToInteger(minutes);
    if (n < 60)
        return digits(n) + " minute" + (n == 1 ? "" : "s");
    if (n % 60 != 0)
        return digits(n / 60) + "h " + digits(n % 60) + "m";
    return digits(n / 60) + " hour" + (n == 60 ? "" : "s");
}

std::string applicationLabel(const std::string& name, std::int64_t percent) {
    return name + ", " + digits(percent) + " percent of dictated words";
}

std::string fallbackApplicationName(const std::string& identifier) {
    // Without a dot the whole identifier is used. "org.example.text editor" gives "Text Editor",
    // while "org.example.TextEditor" gives "Texteditor".
    const std::size_t dot = identifier.rfind('.');
    const std::string last = dot == std::string::npos ? identifier : identifier.substr(dot + 1);
    const icu::UnicodeString source = icu::UnicodeString::fromUTF8(text::repairedUtf8(last));
    icu::UnicodeString result;
    // Root casing keeps the name the same under every user locale; Turkish rules would turn i into
    // a dotted capital.
    const icu::Locale& root = icu::Locale::getRoot();
    std::int32_t at = 0;
    while (at < source.length()) {
        // Positions move by whole code points, so a character held in two UTF-16 units is not
        // split.
        const UChar32 c = source.char32At(at);
        if (u_isUWhiteSpace(c)) {
            result.append(c);
            at = source.moveIndex32(at, 1);
            continue;
        }
        std::int32_t end = at;
        while (end < source.length() && !u_isUWhiteSpace(source.char32At(end)))
            end = source.moveIndex32(end, 1);
        const std::int32_t afterFirst = source.moveIndex32(at, 1);
        icu::UnicodeString first(source, at, afterFirst - at);
        icu::UnicodeString rest(source, afterFirst, end - afterFirst);
        result.append(first.toUpper(root)).append(rest.toLower(root));
        at = end;
    }
    return text::toUtf8(result);
}

namespace geometry {

PaceBar paceBar(qreal width, std::int64_t wordsPerMinute) {
    const qreal w = std::max<qreal>(width, 0);
    const qreal trackTop = (paceBarHeight - paceTrackHeight) / 2;
    // Paces above the scale fill the track: at 360 wide, 90 words a minute fill 180, and 200 fill
    // all 360. The fill never gets narrower than the track is high, even at 0.
    const std::int64_t shown = std::clamp<std::int64_t>(wordsPerMinute, 0, paceScaleMaximum);
    const qreal paceWidth =
        std::max<qreal>(w * static_cast<qreal>(shown) / paceScaleMaximum, paceTrackHeight);
    // The marker starts at the typing pace, 360 * 40 / 180 = 80 on a track 360 wide, and spans the
    // bar's full height.
    return {QRectF(0, trackTop, w, paceTrackHeight), QRectF(0, trackTop, paceWidth, paceTrackHeight),
            QRectF(w * typingWordsPerMinute / paceScaleMaximum, 0, markerWidth, paceBarHeight)};
}

QRectF shareBar(qreal width, double share) {
    const qreal w = std::max<qreal>(width, 0);
    // std::clamp would pass NaN through, so a share that is not finite becomes 0 first. At 200
    // wide, 0.25 gives 50, and 0.01 gives 2, which is raised to 4.
    const double clamped = std::isfinite(share) ? std::clamp(share, 0.0, 1.0) : 0.0;
    return QRectF(0, 0, std::max<qreal>(w * clamped, 4), shareBarHeight);
}

QRectF heatCell(int index) {
    // Index 9 is column 1, row 2; with a step of 11 + 3 = 14 it sits at x 14, y 28.
    const int column = index / 7;
    const int row = index % 7;
    return QRectF(column * (cellSize + cellGap), row * (cellSize + cellGap), cellSize, cellSize);
}

QSizeF heatGridSize() {
    // One gap fewer than cells each way: 14 * 11 + 13 * 3 = 193 wide and 7 * 11 + 6 * 3 = 95 high.
    return {rhythmWeeks * cellSize + (rhythmWeeks - 1) * cellGap, 7 * cellSize + 6 * cellGap};
}

} // namespace geometry

} // namespace tolvane::ui::usage
