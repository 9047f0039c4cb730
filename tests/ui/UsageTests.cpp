#include "ui/studio/UsageFigures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <unicode/gregocal.h>
#include <unicode/timezone.h>

using namespace tolvane;
using namespace tolvane::ui::usage;
using namespace std::chrono_literals;

namespace {

std::unique_ptr<icu::Calendar> calendarIn(const char* zone) {
    UErrorCode status = U_ZERO_ERROR;
    auto calendar = std::make_unique<icu::GregorianCalendar>(icu::TimeZone::createTimeZone(zone),
                                                             icu::Locale("en_US"), status);
    EXPECT_TRUE(U_SUCCESS(status));
    return calendar;
}

Date at(const char* zone, int year, int month, int day, int hour = 12, int minute = 0) {
    auto calendar = calendarIn(zone);
    calendar->clear();
    calendar->set(year, month - 1, day, hour, minute, 0);
    UErrorCode status = U_ZERO_ERROR;
    return Date(std::chrono::milliseconds(static_cast<std::int64_t>(calendar->getTime(status))));
}

constexpr const char* newYork = "America/New_York";
// Wednesday 7 January 2026, 3 pm in New York.
const Date now = at(newYork, 2026, 1, 7, 15);
// Noon `back` days before today.
Date daysAgo(int back) {
    return at(newYork, 2026, 1, 7 - back, 12);
}

std::string wordsOf(int count) {
    std::string text;
    for (int i = 0; i < count; ++i)
        text += i ? " w" : "w";
    return text;
}

DictationResult row(std::string text, std::optional<std::string> app = std::nullopt, double seconds = 0,
                    Date createdAt = daysAgo(0)) {
    DictationResult r;
    r.id = Uuid::random();
    r.createdAt = createdAt;
    r.finalText = std::move(text);
    r.targetBundleIdentifier = std::move(app);
    r.audioDurationSeconds = seconds;
    return r;
}

UsageFigures figuresOf(const std::vector<DictationResult>& rows, EngineLearningSnapshot snapshot = {},
                       const char* locale = "en_US", Date when = now, const char* zone = newYork) {
    return usageFigures(rows, snapshot, when, *calendarIn(zone), icu::Locale(locale));
}

} // namespace

TEST(UsageFigures, EmptyHistoryShowsEveryEmptyFormAndTheSnapshot) {
    const auto figures = figuresOf({}, {.manualActive = 3, .observedActive = 4, .totalApplications = 12});
    EXPECT_TRUE(figures.isEmpty());
    EXPECT_TRUE(figures.applications.empty());
    for (const std::int64_t cell : figures.cells)
        EXPECT_EQ(cell, 0);
    EXPECT_EQ(figures.dayStreak, 0);
    EXPECT_EQ(figures.streakUnit, "days in a row");
    EXPECT_EQ(figures.corrections, 7);
    EXPECT_EQ(figures.usesSentence, "Applied 12 times without being asked.");
    EXPECT_EQ(figures.rhythmLabel, "0 day dictation streak over the last 14 weeks");
    EXPECT_EQ(figuresOf({}, {.manualActive = 1}).corrections, 1);
}

TEST(UsageFigures, BlankTextsGiveTheEmptyStateYetListTheirApplications) {
    const auto figures = figuresOf({row("   \t\n", "org.a"), row("", "org.b")});
    EXPECT_TRUE(figures.isEmpty());
    ASSERT_EQ(figures.applications.size(), 2u);
    for (const auto& application : figures.applications) {
        EXPECT_EQ(application.words, 0);
        EXPECT_EQ(application.percent, 0);
        EXPECT_EQ(geometry::shareBar(200, application.share).width(), 4);
    }
}

TEST(UsageFigures, TheWordsSentenceCountsWordsAndListedApplications) {
    std::vector<DictationResult> nine;
    for (int i = 1; i <= 9; ++i)
        nine.push_back(row(wordsOf(i * 10), "app" + std::to_string(i)));
    nine.push_back(row(wordsOf(50))); // no application: counted in the total, in no share
    struct Case {
        const char* name;
        std::vector<DictationResult> rows;
        std::string sentence;
    };
    const std::vector<Case> cases = {
        {"one word, no app", {row("  hello\n")}, "You have spoken 1 word."},
        {"one app", {row("one two", "org.notes"), row("three")}, "You have spoken 3 words across 1 app."},
        {"nine apps", nine, "You have spoken 500 words across 9 apps."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(figuresOf(c.rows).sentence(), c.sentence) << c.name;

    const auto single = figuresOf(cases[1].rows);
    ASSERT_EQ(single.applications.size(), 1u);
    EXPECT_EQ(single.applications[0].percent, 100);
    EXPECT_EQ(geometry::shareBar(300, single.applications[0].share).width(), 300);

    // Six rows, most words first, each a share of all nine applications' 450 words.
    const auto many = figuresOf(nine);
    ASSERT_EQ(many.applications.size(), 6u);
    EXPECT_EQ(many.applications[0].id, "app9");
    EXPECT_DOUBLE_EQ(many.applications[0].share, 90.0 / 450.0);
    EXPECT_EQ(many.applications[0].percent, 20);
    EXPECT_EQ(many.applications[5].id, "app4");
    EXPECT_EQ(many.applications[5].percent, 9);
    // The other three as one row, so the rows account for every application's words.
    EXPECT_EQ(many.applicationCount, 9);
    ASSERT_TRUE(many.otherApplications.has_value());
    EXPECT_EQ(many.otherApplications->id, "");
    EXPECT_EQ(many.otherApplications->words, 60);
    EXPECT_EQ(many.otherApplications->percent, 13);
    double shares = many.otherApplications->share;
    for (const auto& application : many.applications)
        shares += application.share;
    EXPECT_DOUBLE_EQ(shares, 1.0);
    EXPECT_FALSE(single.otherApplications.has_value());
}

TEST(UsageFigures, TakesIntoTolvaneItselfCountAsWordsButNotAsAnApplication) {
    // How a take into the practice field or the Notebook is recorded: by desktop entry, window
    // class or program name.
    for (const char* own : {"tolvane", "Tolvane", "TOLVANE"}) {
        SCOPED_TRACE(own);
        const auto figures = figuresOf({row(wordsOf(30), own), row(wordsOf(10), "org.example.Writer")});
        EXPECT_EQ(figures.totalWords, 40);
        ASSERT_EQ(figures.applications.size(), 1u);
        EXPECT_EQ(figures.applications[0].id, "org.example.Writer");
        EXPECT_EQ(figures.applications[0].percent, 100);
        EXPECT_EQ(figures.sentence(), "You have spoken 40 words across 1 app.");
    }
    // Names that merely contain ours are other applications.
    for (const char* other : {"org.example.tolvane", "tolvane-notes", "tolvan"})
        EXPECT_EQ(figuresOf({row("a", other)}).applications.size(), 1u) << other;
}

TEST(UsageFigures, EqualWordsAreOrderedByIdentifier) {
    const auto figures = figuresOf({row("a b", "org.zeta"), row("a b", "org.alpha"), row("a b", "org.mid")});
    ASSERT_EQ(figures.applications.size(), 3u);
    EXPECT_EQ(figures.applications[0].id, "org.alpha");
    EXPECT_EQ(figures.applications[1].id, "org.mid");
    EXPECT_EQ(figures.applications[2].id, "org.zeta");
}

TEST(UsageFigures, PaceCountsOnlyTimedRows) {
    // 120 words over 30 s, plus untimed words: 240 a minute, the bar full.
    const auto fast = figuresOf({row(wordsOf(120), std::nullopt, 30), row(wordsOf(500), std::nullopt, 0)});
    EXPECT_EQ(fast.wordsPerMinute, 240);
    EXPECT_EQ(fast.totalWords, 620);
    EXPECT_EQ(fast.paceLabel, "You speak at 240 words per minute, against 40 words per minute typing.");
    const auto bar = geometry::paceBar(360, fast.wordsPerMinute);
    EXPECT_EQ(bar.pace.width(), 360);
    EXPECT_EQ(bar.marker.left(), 80);
    EXPECT_EQ(bar.marker.size(), QSizeF(1.5, 16));

    const auto untimed = figuresOf({row("some words here")});
    EXPECT_EQ(untimed.wordsPerMinute, 0);
    EXPECT_FALSE(untimed.isEmpty());
    EXPECT_EQ(geometry::paceBar(360, untimed.wordsPerMinute).pace.width(), 6);
}

TEST(UsageFigures, TimeSavedAppearsFromOneMinute) {
    struct Case {
        std::vector<DictationResult> rows;
        std::optional<std::string> text;
    };
    const std::vector<Case> cases = {
        {{row(wordsOf(1000), std::nullopt, 600)}, "About 15 minutes you did not spend typing"},
        {{row(wordsOf(40), std::nullopt, 0.6)}, std::nullopt}, // 0.99 minutes
        {{row(wordsOf(40))}, "About 1 minute you did not spend typing"},
        {{row(wordsOf(10), std::nullopt, 600)}, std::nullopt}, // negative
    };
    for (const Case& c : cases)
        EXPECT_EQ(figuresOf(c.rows).timeSaved, c.text);
}

TEST(UsageFigures, DurationsAreWrittenInMinutesOrHours) {
    const std::vector<std::pair<double, std::string>> cases = {
        {0, "0 minutes"},
        {1, "1 minute"},
        {59, "59 minutes"},
        {59.5, "1 hour"},
        {65, "1h 5m"},
        {89.5, "1h 30m"},
        {150, "2h 30m"},
        {120, "2 hours"},
        {180, "3 hours"},
        {0.5, "1 minute"},
        {1e300, durationText(1e300)}, // no crash, a number held to range
    };
    for (const auto& [minutes, text] : cases)
        EXPECT_EQ(durationText(minutes), text) << minutes;
}

TEST(UsageFigures, StreakCountsDaysWithWords) {
    struct Case {
        const char* name;
        std::vector<int> daysBack; // each with one word
        std::vector<int> blankDaysBack;
        std::int64_t streak;
    };
    const std::vector<Case> cases = {
        {"today and two before", {0, 1, 2}, {}, 3},
        {"yesterday and the day before", {1, 2}, {}, 2},
        {"neither today nor yesterday", {2, 3}, {}, 0},
        {"a day without words breaks it", {0, 2}, {1}, 1},
    };
    for (const Case& c : cases) {
        std::vector<DictationResult> rows;
        for (const int back : c.daysBack)
            rows.push_back(row("word", std::nullopt, 0, daysAgo(back)));
        for (const int back : c.blankDaysBack)
            rows.push_back(row(" ", std::nullopt, 0, daysAgo(back)));
        const auto figures = figuresOf(rows);
        EXPECT_EQ(figures.dayStreak, c.streak) << c.name;
        for (const int back : c.blankDaysBack)
            EXPECT_EQ(figures.cells[rhythmDays - 1 - back], 0) << c.name;
    }
    EXPECT_EQ(figuresOf({row("word")}).streakUnit, "day in a row");
}

TEST(UsageFigures, HeatMapEndsTodayAndShadesByWords) {
    const auto figures = figuresOf({row(wordsOf(99)), row(wordsOf(7), std::nullopt, 0, daysAgo(97)),
                                    row(wordsOf(5), std::nullopt, 0, daysAgo(98))});
    EXPECT_EQ(figures.cells[97], 99);
    EXPECT_EQ(figures.cells[0], 7);     // 97 days ago: the first cell of the first column
    EXPECT_EQ(figures.totalWords, 111); // 98 days ago: counted, with no cell
    EXPECT_EQ(geometry::heatCell(97), QRectF(13 * 14, 6 * 14, 11, 11));
    EXPECT_EQ(geometry::heatGridSize(), QSizeF(193, 95));

    const std::vector<std::pair<std::int64_t, RhythmTier>> tiers = {
        {0, RhythmTier::none},     {1, RhythmTier::light},    {99, RhythmTier::light},
        {100, RhythmTier::medium}, {499, RhythmTier::medium}, {500, RhythmTier::deep}};
    for (const auto& [words, tier] : tiers)
        EXPECT_EQ(rhythmTier(words), tier) << words;
}

TEST(UsageFigures, StreakAndCellsStepCalendarDaysAcrossDaylightSaving) {
    // Berlin's clocks went forward on 29 March 2026: that day had 23 hours.
    constexpr const char* berlin = "Europe/Berlin";
    const Date monday = at(berlin, 2026, 3, 30, 0, 30);
    std::vector<DictationResult> rows;
    for (const int day : {27, 28, 29, 30})
        rows.push_back(row("word", std::nullopt, 0, at(berlin, 2026, 3, day, 0, 10)));
    const auto figures = figuresOf(rows, {}, "de_DE", monday, berlin);
    EXPECT_EQ(figures.dayStreak, 4);
    for (int back = 0; back < 4; ++back)
        EXPECT_EQ(figures.cells[rhythmDays - 1 - back], 1) << back;
    EXPECT_EQ(figures.cells[rhythmDays - 5], 0);
}

TEST(UsageFigures, GroupedNumbersFollowTheLocale) {
    const std::vector<DictationResult> rows = {row(wordsOf(12345))};
    const EngineLearningSnapshot snapshot{.totalApplications = 12345};
    const auto english = figuresOf(rows, snapshot, "en_US");
    EXPECT_EQ(english.sentence(), "You have spoken 12,345 words.");
    EXPECT_EQ(english.sentenceCount, "12,345");
    EXPECT_EQ(english.usesSentence, "Applied 12,345 times without being asked.");
    const auto german = figuresOf(rows, snapshot, "de_DE");
    EXPECT_EQ(german.sentence(), "You have spoken 12.345 words.");
    EXPECT_EQ(german.usesSentence, "Applied 12.345 times without being asked.");
}

TEST(UsageFigures, VoiceEditsCountInNoFigure) {
    DictationResult edit = row(wordsOf(1000), "org.editor", 3);
    edit.operation = DictationOperation::voiceEdit;
    const auto figures = figuresOf({edit, row("two words", std::nullopt, 0, daysAgo(3))});
    EXPECT_EQ(figures.totalWords, 2);
    EXPECT_EQ(figures.wordsPerMinute, 0);
    EXPECT_TRUE(figures.applications.empty());
    EXPECT_EQ(figures.dayStreak, 0);
    EXPECT_EQ(figures.cells[rhythmDays - 1], 0);
}

TEST(UsageFigures, BadRowValuesAddNothingAndSaturate) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<DictationResult> bad = {
        row("a b", std::nullopt, nan),         row("a b", std::nullopt, -inf),
        row("a b", std::nullopt, -5),          row("a b", std::nullopt, inf),
        row("far", "org.far", 0, Date::max()), row("early", "org.far", 0, Date::min()),
    };
    const auto ignored = figuresOf(bad);
    EXPECT_EQ(ignored.totalWords, 10);
    EXPECT_EQ(ignored.spokenMinutes, 0);
    EXPECT_EQ(ignored.wordsPerMinute, 0);
    EXPECT_FALSE(ignored.timeSaved);
    EXPECT_EQ(ignored.cells[rhythmDays - 1], 8); // the far dates have no cell

    // A nanosecond of speech: the pace saturates rather than wrapping.
    const auto tiny =
        figuresOf({row(std::string(8000, 'x'), std::nullopt, 1e-9), row("x", std::nullopt, 1e-300)});
    EXPECT_GT(tiny.wordsPerMinute, 0);
    EXPECT_EQ(geometry::paceBar(180, tiny.wordsPerMinute).pace.width(), 180);
    // Centuries of speech: the time saved is hugely negative, and hidden.
    const auto huge = figuresOf({row("x", std::nullopt, 1e300), row("x", std::nullopt, 1.7e308)});
    EXPECT_TRUE(std::isfinite(huge.spokenMinutes));
    EXPECT_FALSE(huge.timeSaved);
    EXPECT_EQ(huge.wordsPerMinute, 0);
}

TEST(UsageFigures, UnknownApplicationsGetACapitalisedName) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"com.example.quickNotes", "Quicknotes"},
        {"firefox-esr", "Firefox-esr"},
        {"org.gnome.TextEditor", "Texteditor"},
        {"my notes app", "My Notes App"},
        {"trailing.", ""},
        {"", ""},
        {"ÉCRIRE", "Écrire"},
    };
    for (const auto& [identifier, name] : cases)
        EXPECT_EQ(fallbackApplicationName(identifier), name) << identifier;
    EXPECT_EQ(applicationLabel("Notes", 42), "Notes, 42 percent of dictated words");
}
