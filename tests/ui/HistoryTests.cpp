/*
 * Checks the history page in two layers. The first calls the computations directly (greeting, day
 * sections, statistics, row notes, the listing) with hand-made dictations and a New York calendar,
 * so that each expected value can be worked out from the dates in the test. The second saves
 * dictations through the fixture's model, waits until the model has loaded them, then builds a
 * DictationScreen and looks at its list, rail, card and clipboard. Both layers share the helpers
 * below and a "now" of Wednesday 7 January 2026, 15:00. Time in the page tests is virtual: the
 * wall clock moves only when set, and waits end only when the test advances them.
 */
#include "ui/history/DictationScreen.h"
#include "ui/history/HistoryDigest.h"
#include "ui/history/HistoryListing.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <QScrollBar>
#include <QWheelEvent>
#include <QTest>

#include <cmath>
#include <condition_variable>
#include <limits>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <unicode/gregocal.h>
#include <unicode/timezone.h>

#include "app/AppModelFixture.h"
#include "app/AppPreferences.h"
#include "app/AppShortcuts.h"
#include "app/PermissionCenter.h"
#include "cloud/DeploymentConfiguration.h"
#include "dictation/DictationController.h"
#include "storage/HistoryStore.h"
#include "storage/LocalStore.h"
#include "model/DashboardDestination.h"
#include "ui/components/LiveInstrument.h"
#include "ui/components/PageComponents.h"

using namespace tolvane;
using namespace tolvane::ui;
using namespace tolvane::ui::history;
using namespace std::chrono_literals;

namespace {

// Makes a new calendar for each caller, who owns it. Zone and locale are fixed, so day boundaries
// do not shift with the machine's settings; the calendar in turn owns the time zone passed to it.
std::unique_ptr<icu::Calendar> newYorkCalendar() {
    UErrorCode status = U_ZERO_ERROR;
    auto calendar = std::make_unique<icu::GregorianCalendar>(
        icu::TimeZone::createTimeZone("America/New_York"), icu::Locale("en_US"), status);
    EXPECT_TRUE(U_SUCCESS(status));
    return calendar;
}

// A wall-clock time in New York.
Date ny(int year, int month, int day, int hour = 12, int minute = 0) {
    auto calendar = newYorkCalendar();
    // A new calendar holds the current moment. Without the clear, its milliseconds would survive
    // the set below, and two calls with the same arguments could give different dates.
    calendar->clear();
    // ICU counts months from 0, so January, passed as 1, becomes 0.
    calendar->set(year, month - 1, day, hour, minute, 0);
    UErrorCode status = U_ZERO_ERROR;
    const UDate ms = calendar->getTime(status);
    return Date(std::chrono::milliseconds(static_cast<std::int64_t>(ms)));
}

// Builds a dictation with an id of its own, so equal texts at equal times are still two rows. The
// raw text differs from the final one, which exposes code that shows or copies the wrong field.
// With seconds left at 0 the dictation counts as untimed and stays out of the pace.
DictationResult dictation(Date at, std::string text, double seconds = 0) {
    DictationResult r;
    r.id = Uuid::random();
    r.createdAt = at;
    r.rawText = "raw " + text;
    r.finalText = std::move(text);
    r.audioDurationSeconds = seconds;
    return r;
}

std::vector<std::string> labelsOf(const std::vector<Section>& sections) {
    std::vector<std::string> labels;
    for (const auto& s : sections)
        labels.push_back(s.label);
    return labels;
}

// Wednesday 7 January 2026, 3 pm in New York: Monday the 5th is two days back.
const Date wednesday = ny(2026, 1, 7, 15);

} // namespace

// ---- The computations ----

TEST(HistoryGreeting, EachBoundaryOfTheDay) {
    struct Case {
        int hour, minute;
        const char* greeting;
    };
    // Each span of the day is tried at its first and its last minute, so a boundary moved by one
    // minute fails: 4:59 is still night and 5:00 is morning.
    const Case cases[] = {
        {0, 0, "Still going"},         {4, 59, "Still going"},         {5, 0, "Good morning"},
        {11, 59, "Good morning"},      {12, 0, "Ready when you are"},  {16, 59, "Ready when you are"},
        {17, 0, "Good evening"},       {21, 59, "Good evening"},       {22, 0, "Late one"},
        {23, 59, "Late one"},
    };
    const auto calendar = newYorkCalendar();
    for (const auto& c : cases)
        EXPECT_EQ(greeting(ny(2026, 1, 7, c.hour, c.minute), *calendar), c.greeting) << c.hour << ":" << c.minute;
    // Not ready to dictate, the afternoon greets without a promise; the other hours promise nothing.
    EXPECT_EQ(greeting(ny(2026, 1, 7, 15, 0), *calendar, false), "Good afternoon");
    // Readiness changes the afternoon's words alone; the morning greeting is the same with it or
    // without it.
    EXPECT_EQ(greeting(ny(2026, 1, 7, 9, 0), *calendar, false), "Good morning");
}

TEST(HistorySections, SixtyOverThreeDaysListTheFiftyNewestUnderThreeLabels) {
    // Twenty dictations a day, from 9:00 to 9:19 on the 5th, 6th and 7th. The fifty newest are all
    // of Wednesday's and Tuesday's and ten of Monday's.
    std::vector<DictationResult> history;
    for (int day = 0; day < 3; ++day)
        for (int k = 0; k < 20; ++k)
            history.push_back(dictation(ny(2026, 1, 5 + day, 9) + std::chrono::minutes(k), "text"));
    // The model's order is not relied on.
    std::reverse(history.begin(), history.begin() + 30);
    // The newest of all, at 14:00 on Wednesday, but without text. It must not take one of the
    // fifty places: if it did, Monday would keep nine rows instead of ten.
    history.push_back(dictation(wednesday - 1h, ""));

    const auto calendar = newYorkCalendar();
    const auto result = sections(history, wednesday, *calendar, icu::Locale("en_US"));
    EXPECT_EQ(labelsOf(result), (std::vector<std::string>{"Today", "Yesterday", "Monday, Jan 5"}));
    std::size_t listed = 0;
    // A section holds indices into history, not copies, so the times are looked up there. Within a
    // day each row must be strictly newer than the one after it.
    for (const auto& section : result) {
        listed += section.results.size();
        for (std::size_t k = 1; k < section.results.size(); ++k)
            EXPECT_GT(history[section.results[k - 1]].createdAt, history[section.results[k]].createdAt);
    }
    EXPECT_EQ(listed, 50u);
    EXPECT_EQ(result[2].results.size(), 10u);
    // Monday's ten newest run from 9:19 back to 9:10, so the last row listed is the one at 9:10.
    EXPECT_EQ(history[result[2].results.back()].createdAt, ny(2026, 1, 5, 9, 10));
}

TEST(HistorySections, EmptyTextsUnlistedSpacesListedAndSameInstantsKeepTheirOrder) {
    std::vector<DictationResult> history = {dictation(wednesday - 1h, ""), dictation(wednesday - 2h, "   "),
                                            dictation(wednesday - 2h, "second of the same instant")};
    const auto calendar = newYorkCalendar();
    const auto result = sections(history, wednesday, *calendar, icu::Locale("en_US"));
    ASSERT_EQ(result.size(), 1u);
    // The indices refer to the vector as passed in: leaving out the empty text at 0 does not
    // renumber the others. Rows 1 and 2 share one instant, so their order shows that ties keep the
    // order of the input. Spaces alone count as text here, though they hold no words for the
    // statistics.
    EXPECT_EQ(result[0].results, (std::vector<std::size_t>{1, 2}));
    EXPECT_TRUE(sections({}, wednesday, *calendar, icu::Locale("en_US")).empty());
}

TEST(HistorySections, DayLabelsFollowTheLocaleAndAFutureDayIsWrittenOut) {
    const auto calendar = newYorkCalendar();
    // One dictation in the past and two ahead of "now", which is 15:00 on the 7th. The one at
    // 23:59 is still "Today", because calendar days are compared and not instants; the one on the
    // 9th has no relative name and sorts above today.
    const std::vector<DictationResult> history = {dictation(ny(2026, 1, 5, 10), "old"),
                                                  dictation(ny(2026, 1, 9, 10), "clock was set back"),
                                                  dictation(ny(2026, 1, 7, 23, 59), "later today")};
    struct Case {
        const char* locale;
        std::vector<std::string> labels;
    };
    // The locale shapes only the written-out dates. "Today" stays English under de_DE as well.
    const Case cases[] = {
        {"en_US", {"Friday, Jan 9", "Today", "Monday, Jan 5"}},
        {"de_DE", {"Freitag, 9. Jan.", "Today", "Montag, 5. Jan."}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(labelsOf(sections(history, wednesday, *calendar, icu::Locale(c.locale))), c.labels) << c.locale;
}

// Subtracting 24 hours from midnight goes wrong next to a clock change. From 0:00 on 2 November it
// gives 1:00 on the 1st, so a dictation at 0:30 would fall out of "Yesterday"; from 0:00 on 9
// March it gives 23:00 on the 7th, so the 8th would be skipped altogether. Both sections and
// statistics must step by calendar day.
TEST(HistorySections, DaysAroundBothClockChangesAreWholeCalendarDays) {
    const auto calendar = newYorkCalendar();
    struct Case {
        const char* what;
        Date early, late, now;
    };
    const Case cases[] = {
        // 8 March 2026 has 23 hours, 1 November 2026 has 25.
        {"spring", ny(2026, 3, 8, 0, 30), ny(2026, 3, 8, 23, 30), ny(2026, 3, 9, 10)},
        {"autumn", ny(2026, 11, 1, 0, 30), ny(2026, 11, 1, 23, 30), ny(2026, 11, 2, 10)},
    };
    for (const auto& c : cases) {
        // Two dictations near the ends of the changed day, one on the day after it and one at
        // 22:30 on the day before: three days in a row, with two rows in the middle one.
        const std::vector<DictationResult> history = {dictation(c.early, "a"), dictation(c.late, "b"),
                                                      dictation(c.now - 1h, "c"),
                                                      dictation(c.early - 2h, "the day before")};
        const auto result = sections(history, c.now, *calendar, icu::Locale("en_US"));
        ASSERT_EQ(result.size(), 3u) << c.what;
        EXPECT_EQ(result[1].label, "Yesterday") << c.what;
        EXPECT_EQ(result[1].results.size(), 2u) << c.what;
        // The streak walks back over the same three days, so a step of the wrong length would
        // break it at the changed day.
        EXPECT_EQ(statistics(history, c.now, *calendar).dayStreak, 3) << c.what;
    }
}

TEST(HistoryStatistics, WordsSplitOnEveryUnicodeSpace) {
    struct Case {
        std::string text;
        std::int64_t words;
    };
    // The no-break space separates words even though it forbids a line break. Bytes that are not
    // valid UTF-8 are kept as part of a word and neither dropped nor taken for a space: "bad", the
    // two bytes and "bytes" make three.
    const Case cases[] = {
        {"", 0},
        {" \t\n", 0},
        {"  two\twords\n", 2},
        {"no\u00A0break", 2},
        {"ideographic\u3000space", 2},
        {"line\u2028and\u2029paragraph", 3},
        {"bad \xff\xfe bytes", 3},
        {"word", 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(wordCount(c.text), c.words) << c.text;
}

TEST(HistoryStatistics, PaceCountsOnlyTimedWordsAndRejectsBadDurations) {
    const auto calendar = newYorkCalendar();
    struct Case {
        const char* what;
        std::vector<DictationResult> history;
        // In order: total words, words per minute, day streak.
        Statistics expected;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const Date at = wednesday - 1h;
    // Pace is the words of timed dictations divided by their summed minutes, rounded. One word in
    // 24 seconds is 2.5 a minute and becomes 3. Silent audio still divides: ten words over 30 + 30
    // seconds give 10, not 20. With bad durations, all six words count in the total, but only the
    // two spoken over 60 seconds make the pace. Three words over 1e-300 seconds exceed an int, and
    // the result is held at its maximum.
    const Case cases[] = {
        {"empty history", {}, {0, 0, 0}},
        {"one word over 24 s rounds 2.5 up", {dictation(at, "one", 24)}, {1, 3, 1}},
        {"25 words over 60 s", {dictation(at, "w w w w w w w w w w w w w w w w w w w w w w w w w", 60)}, {25, 25, 1}},
        {"untimed words count in the total alone", {dictation(at, "a b c", 0), dictation(at, "d", 60)}, {4, 1, 1}},
        {"audio without text divides", {dictation(at, "", 30), dictation(at, "w w w w w w w w w w", 30)}, {10, 10, 1}},
        {"negative, NaN and infinite durations add nothing",
         {dictation(at, "a b", -5), dictation(at, "c", nan), dictation(at, "d", inf), dictation(at, "e f", 60)},
         {6, 2, 1}},
        {"a tiny duration is held to the integer range", {dictation(at, "a b c", 1e-300)},
         {3, std::numeric_limits<int>::max(), 1}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(statistics(c.history, wednesday, *calendar), c.expected) << c.what;
}

TEST(HistoryStatistics, VoiceEditsCountInNoStatistic) {
    const auto calendar = newYorkCalendar();
    // The edit is dated today and holds three words in one second. Counted, it would make the
    // total 5 and the streak 2; left out, yesterday's two words over 60 seconds give 2, 2 and a
    // streak of 1.
    DictationResult edit = dictation(wednesday - 1h, std::string(20000, 'w') + " rewritten selection", 1);
    edit.operation = DictationOperation::voiceEdit;
    const std::vector<DictationResult> history = {edit, dictation(ny(2026, 1, 6), "two words", 60)};
    EXPECT_EQ(statistics(history, wednesday, *calendar), (Statistics{2, 2, 1}));
    // It is still a row of the history.
    EXPECT_EQ(sections(history, wednesday, *calendar, icu::Locale("en_US")).size(), 2u);
}

TEST(HistoryStreak, RunsEndingTodayOrYesterday) {
    const auto calendar = newYorkCalendar();
    // The set holds the start of each day, at midnight New York time, while "now" passed to
    // streakLength is 15:00. The function has to bring now down to its own midnight before it can
    // find it in the set.
    const Date today = ny(2026, 1, 7, 0);
    const Date yesterday = ny(2026, 1, 6, 0);
    const Date before = ny(2026, 1, 5, 0);
    struct Case {
        const char* what;
        std::set<Date> days;
        std::int64_t streak;
    };
    // A run may end yesterday, so a streak is not lost before today's first dictation. A missing
    // day ends it: today and the day before yesterday give 1, and the day before yesterday alone
    // gives 0.
    const Case cases[] = {
        {"none", {}, 0},
        {"today, yesterday and the day before", {today, yesterday, before}, 3},
        {"yesterday and the day before", {yesterday, before}, 2},
        {"only the day before yesterday", {before}, 0},
        {"today and the day before yesterday", {today, before}, 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(streakLength(c.days, wednesday, *calendar), c.streak) << c.what;
    // An empty text still marks its day.
    EXPECT_EQ(statistics({{dictation(wednesday - 1h, "")}}, wednesday, *calendar).dayStreak, 1);
}

TEST(HistoryRows, PolishNoteOnlyForARefusedPolishAboveRaw) {
    struct Case {
        std::optional<CleanupLevel> level;
        std::optional<CleanupOutcome> outcome;
        std::optional<std::string> note;
    };
    // The first case carries the note. Each of the others changes one value of it, the level to
    // none, the level to absent or the outcome to applied, and that alone must silence the note.
    const Case cases[] = {
        {CleanupLevel::high, CleanupOutcome::rejected,
         "Refine polish could not be applied safely. The faithful version was kept."},
        {CleanupLevel::none, CleanupOutcome::rejected, std::nullopt},
        {std::nullopt, CleanupOutcome::rejected, std::nullopt},
        {CleanupLevel::high, CleanupOutcome::applied, std::nullopt},
    };
    for (const auto& c : cases) {
        DictationResult r = dictation(wednesday, "text");
        r.cleanupLevel = c.level;
        r.cleanupOutcome = c.outcome;
        EXPECT_EQ(polishNote(r), c.note);
    }
}

TEST(HistoryRows, ASavedRecordingEndedForHoldingNoSpeechSaysSo) {
    DictationResult r = dictation(wednesday, "");
    EXPECT_EQ(noSpeechNote(r), std::nullopt);
    // An empty text alone earns no note; the failure stage is what tells a silent recording from
    // other dictations without text.
    r.timings.failureStage = DictationFailureStage::noSpeech;
    EXPECT_EQ(noSpeechNote(r), "No speech was detected in this recording, so it was not transcribed.");
}

// A take whose recording reached History cut short (its journal stopped on a full disk) says so
// on its row, before any other note: its text may miss what was said after.
TEST(HistoryRows, ARecordingCutShortSaysHowMuchWasKept) {
    const auto calendar = newYorkCalendar();
    DictationResult cut = dictation(ny(2026, 1, 7, 14, 5), "the words kept");
    cut.audioDurationSeconds = 14.04;
    cut.cleanupLevel = CleanupLevel::high;
    cut.cleanupOutcome = CleanupOutcome::rejected;
    // The length and the refused polish are set already, yet nothing is said until the failure
    // reason is there. The reason triggers the sentence, and the length only fills in its number,
    // 14.04 written as 14.0.
    EXPECT_EQ(cutShortNote(cut), std::nullopt);
    cut.timings.failureReason = std::string(recordingCutShortReason);
    const std::string said = "The recording was cut short: only its first 14.0 seconds were kept, so the text "
                             "may miss what was said after.";
    EXPECT_EQ(cutShortNote(cut), said);
    const std::vector<DictationResult> history = {cut};
    const Listing listing = makeListing(history, wednesday, *calendar, icu::Locale("en_US"));
    // One heading and one row. The polish was refused as well, so a row has two notes to choose
    // from and must show the cut.
    ASSERT_EQ(listing.items.size(), 2u);
    EXPECT_EQ(listing.items[1].row.note.toStdString(), said);

    // None of it kept: the row is listed with no text, and says so.
    DictationResult lost = dictation(ny(2026, 1, 7, 14, 9), "");
    lost.timings.failureReason = std::string(recordingLostReason);
    const std::vector<DictationResult> withLost = {cut, lost};
    const Listing both = makeListing(withLost, wednesday, *calendar, icu::Locale("en_US"));
    // One heading and two rows. The lost take is from 14:09 and the cut one from 14:05, so the
    // lost one is the first row, at index 1.
    ASSERT_EQ(both.items.size(), 3u);
    EXPECT_NE(both.items[1].row.note.toStdString().find("nothing of what was said is here"),
              std::string::npos)
        << both.items[1].row.note.toStdString();
}

// Parts of a recording its journal lost to damage on the disk: the row says where and how much,
// in a sentence, and is listed even when what was kept held no speech to write down.
TEST(HistoryRows, ARecordingDamagedInItsMiddleSaysWhatCouldNotBeRead) {
    const auto calendar = newYorkCalendar();
    DictationResult once = dictation(ny(2026, 1, 7, 14, 5), "the words around it");
    // The three values are where the damage starts, how many seconds are gone and in how many
    // places. They travel inside the failure reason as text with two decimals, and cutShortNote
    // reads them back from it and rounds to one: 0.42 becomes "0.4 seconds".
    once.timings.failureReason = recordingDamagedFailure({2.7, 0.42, 1});
    EXPECT_EQ(once.timings.failureReason, "recordingDamaged 2.70 0.42 1");
    EXPECT_EQ(cutShortNote(once),
              "Part of this recording was damaged: about 0.4 seconds after 2.7 seconds could not be read.");
    DictationResult twice = dictation(ny(2026, 1, 7, 14, 9), "");
    // More than one place changes the sentence: the seconds are then the sum over all places, and
    // the position is that of the first.
    twice.timings.failureReason = recordingDamagedFailure({1.04, 0.9, 3});
    EXPECT_EQ(cutShortNote(twice), "Parts of this recording were damaged: about 0.9 seconds in 3 places, the "
                                   "first after 1.0 seconds, could not be read.");
    const std::vector<DictationResult> history = {once, twice};
    const Listing listing = makeListing(history, wednesday, *calendar, icu::Locale("en_US"));
    EXPECT_EQ(listing.items.size(), 3u) << "the row without text is listed";
    // A reason that does not parse completely gives no note rather than a sentence with wrong
    // numbers. The cases are no values, one value too few, zero places, words in place of numbers,
    // and something left over at the end.
    for (const char* malformed : {"recordingDamaged", "recordingDamaged 1 2", "recordingDamaged 1 2 0",
                                  "recordingDamaged x y 1", "recordingDamaged 1 2 1 extra"}) {
        DictationResult odd = once;
        odd.timings.failureReason = std::string(malformed);
        EXPECT_EQ(cutShortNote(odd), std::nullopt) << malformed;
    }
}

// A take whose program stopped during it (a kill, a crash) or whose file was cut: the row says
// it ended early and how much was kept, none at all included, and is listed without text.
TEST(HistoryRows, ARecordingThatEndedEarlySaysSo) {
    const auto calendar = newYorkCalendar();
    DictationResult some = dictation(ny(2026, 1, 7, 14, 5), "");
    // The kept length chooses between the two sentences: 2.7 seconds is named in the first, and 0
    // in the copy below gives the one that says nothing was kept.
    some.audioDurationSeconds = 2.7;
    some.timings.failureReason = std::string(recordingEndedEarlyReason);
    EXPECT_EQ(cutShortNote(some), "This recording ended early: Tolvane stopped during the take (a crash, a kill or "
                                  "a power cut) or its file was cut, so only its first 2.7 seconds were kept.");
    DictationResult none = some;
    none.createdAt = ny(2026, 1, 7, 14, 9);
    none.audioDurationSeconds = 0;
    EXPECT_EQ(cutShortNote(none), "This recording ended early: Tolvane stopped during the take (a crash, a kill or "
                                  "a power cut) or its file was cut, before any of it was kept.");
    const std::vector<DictationResult> history = {some, none};
    // One heading and two rows: the failure reason gets both takes listed although neither has
    // text.
    EXPECT_EQ(makeListing(history, wednesday, *calendar, icu::Locale("en_US")).items.size(), 3u);
}

// A take that waited on disk past the day recordings are kept: its row says its recording went
// untranscribed, and is listed with its early text or with none.
TEST(HistoryRows, ARecordingThatWaitedPastItsDaySaysSo) {
    const auto calendar = newYorkCalendar();
    DictationResult bare = dictation(ny(2026, 1, 7, 14, 5), "");
    bare.timings.failureReason = std::string(recordingExpiredReason);
    // The same sentence serves a take with early text and one without, since it speaks of the
    // recording and not of the text.
    const std::string said =
        "This recording waited on disk longer than the 24 hours Tolvane keeps a recording, so "
        "it was removed without being transcribed again.";
    EXPECT_EQ(cutShortNote(bare), said);
    DictationResult early = dictation(ny(2026, 1, 7, 14, 9), "Hello there.");
    early.timings.failureReason = std::string(recordingExpiredReason);
    EXPECT_EQ(cutShortNote(early), said);
    const std::vector<DictationResult> history = {bare, early};
    EXPECT_EQ(makeListing(history, wednesday, *calendar, icu::Locale("en_US")).items.size(), 3u);
}

TEST(HistoryRows, RowsCarrySummariesCutToTwoThousandUnitsAndTheTimeAsWritten) {
    const auto calendar = newYorkCalendar();
    std::string longText;
    // Makes 4500 UTF-16 units in all, well over the limit. A cut at exactly 2000 would fall after
    // 666 pairs, one "é" and half of an emoji, so the bounds below leave room for ending before
    // the split character.
    for (int i = 0; i < 1500; ++i)
        longText += "é😀"; // 3 UTF-16 units a pair
    DictationResult refused = dictation(ny(2026, 1, 7, 14, 5), longText);
    refused.cleanupLevel = CleanupLevel::high;
    refused.cleanupOutcome = CleanupOutcome::rejected;
    const std::vector<DictationResult> history = {refused};
    const Listing listing = makeListing(history, wednesday, *calendar, icu::Locale("en_US"));
    ASSERT_EQ(listing.items.size(), 2u);
    EXPECT_TRUE(listing.items[0].isHeading);
    const RowSummary& row = listing.items[1].row;
    EXPECT_LE(row.text.size(), 2000);
    EXPECT_GE(row.text.size(), 1998);
    EXPECT_TRUE(QString::fromStdString(longText).startsWith(row.text));
    // The space before PM is U+202F, the narrow no-break space, and not a plain one; comparing
    // with a plain space would fail.
    EXPECT_EQ(row.time, QString::fromUtf8("2:05\u202FPM"));
    // The label an assistive technology reads joins the time, the shortened text and the note, so
    // the note is heard as well as seen.
    EXPECT_EQ(row.accessibleLabel(), QString::fromUtf8("2:05\u202FPM. ") + row.text +
                                         QStringLiteral(" Refine polish could not be applied safely. The faithful "
                                                        "version was kept."));
}

// ---- The page ----

namespace {

// Fixture for tests with a real page. The usual order is store, then page, then the pointer, keys
// or time; a test that watches the page follow a change makes that change after page.
class HistoryPage : public tolvane::testing::AppModelFixture {
protected:
    HistoryPage() { wallClock->set(wednesday); }

    // Saves the results and waits until the model has loaded as many rows as were passed. The
    // count is that of the whole history, so a second call must pass the earlier dictations again,
    // as the rebuild test does. The assertion leaves only this helper, not the test that called
    // it.
    void store(const std::vector<DictationResult>& results) {
        for (const auto& r : results)
            m().store().history().saveDictation(r);
        m().localData().refreshHistory(0);
        ASSERT_TRUE(runUntil([&] { return m().localData().history().size() == results.size(); }));
    }

    // Builds and shows a page that takes its clock and its waits from the fixture, so a copied
    // mark expires only when time.advance runs. The caller owns the page and may destroy it early.
    std::unique_ptr<DictationScreen> page() {
        DictationScreen::Options options;
        options.wallClock = wallClock;
        options.sleeps = time.sleeps;
        options.calendar = [] { return newYorkCalendar(); };
        options.locale = icu::Locale("en_US");
        auto screen = std::make_unique<DictationScreen>(m(), options);
        screen->resize(900, 700);
        screen->show();
        return screen;
    }

    // Gives the list's row numbers of the dictations, leaving out the headings, which take rows of
    // their own. With a single dictation the heading is row 0 and the result is {1}.
    static std::vector<int> rowsOf(const DictationScreen& screen) {
        std::vector<int> rows;
        const auto& items = screen.list()->listModel()->items();
        for (std::size_t i = 0; i < items.size(); ++i)
            if (!items[i].isHeading)
                rows.push_back(static_cast<int>(i));
        return rows;
    }

    void pressCopy(DictationScreen& screen, int row) {
        QListView* list = screen.list();
        // From elsewhere first: a pointer already resting on that spot (an earlier test's) moves
        // nowhere and hovers nothing.
        QTest::mouseMove(list->viewport(), QPoint(1, 1));
        // The copy button belongs to the hovered row, so the pointer has to rest on the row before
        // there is a button to click.
        QTest::mouseMove(list->viewport(), list->visualRect(list->model()->index(row, 0)).center());
        ASSERT_TRUE(screen.list()->copyButton()->isVisible());
        QTest::mouseClick(screen.list()->copyButton(), Qt::LeftButton);
    }

    // Looks the mark up by id and not by row number, so the answer still holds after a rebuild has
    // moved the row.
    bool marked(const DictationScreen& screen, const Uuid& id) const {
        return screen.list()->listModel()->didCopy(id);
    }
};

} // namespace

TEST_F(HistoryPage, EmptyHistoryInvitesWithTheShortcutAndZeroes) {
    store({});
    auto screen = page();
    EXPECT_TRUE(screen->isShowingEmptyState());
    // The afternoon's greeting promises a take only when one can start (the card says what is
    // in the way otherwise).
    EXPECT_EQ(screen->greeting(), m().shortcuts().readiness().ready() ? "Ready when you are" : "Good afternoon");
    // The page has the name the sidebar and every "…in History" notice give it.
    EXPECT_EQ(screen->historyTitle()->titleLabel()->text(), QStringLiteral("History"));
    EXPECT_EQ(std::string(title(DashboardDestination::home)), "History");
    EXPECT_EQ(screen->rail()->lineLabels(), (QStringList{"0 total words", "0 wpm", "0 day streak"}));
    for (Keycap* keycap : screen->keycaps())
        EXPECT_EQ(QAccessible::queryAccessibleInterface(keycap)->text(QAccessible::Name),
                  "Your dictation shortcut is Right Ctrl");

    // The page is already up: the new shortcut must reach the keycaps and the card without
    // building the page again. rightOption is worded as Right Alt here.
    m().preferences().assignShortcut(ModifierShortcut::rightOption, ShortcutLane::everyday);
    for (Keycap* keycap : screen->keycaps())
        EXPECT_EQ(keycap->accessibleName(), "Your dictation shortcut is Right Alt");
    // The hint depends on readiness as well, so the expected text is computed from the model's
    // present state instead of being written out.
    EXPECT_EQ(
        screen->instrumentHost()->instrument()->content().hint,
        liveInstrumentContent(DictationState{}, ModifierShortcut::rightOption, m().shortcuts().readiness())
            .hint);
}

// The keyboard becoming readable while the page is up (joining the input group) turns the
// card to "Ready" as it turns the sidebar, without waiting for a take to end.
TEST_F(HistoryPage, CardFollowsKeyboardAccess) {
    // With an address and a speech model in place, keyboard access is all that still holds the
    // card back. Granting it further down is therefore enough to reach "Ready".
    bundle->values[std::string(DeploymentConfiguration::brokerBaseURLKey)] = "https://broker.example.com";
    m().preferences().setSpeechModelID("assemblyai.streaming");
    // The probe only holds the answer; refresh makes the model read it and tell the page. Both
    // steps are needed here and again below.
    permissionProbe->set(PermissionKind::inputMonitoring, PermissionState::denied);
    m().permissions().refresh();
    store({});
    auto screen = page();
    // The pointer is used again after the permission changes, so the card must be updated in place
    // and not replaced.
    const LiveInstrument* card = screen->instrumentHost()->instrument();
    EXPECT_EQ(card->content().title, QStringLiteral("Finish setup"));
    EXPECT_EQ(card->content().hint.toStdString(), m().permissions().reason(PermissionKind::inputMonitoring));
    // The greeting over it promises nothing the card denies, and the card offers the way to mend it.
    EXPECT_NE(screen->greeting(), QStringLiteral("Ready when you are"));
    ASSERT_FALSE(card->actionButton()->isHidden());
    EXPECT_EQ(card->actionButton()->text(), QStringLiteral("Open Settings"));
    card->actionButton()->click();
    EXPECT_EQ(m().selectedDestination(), DashboardDestination::settings);

    permissionProbe->set(PermissionKind::inputMonitoring, PermissionState::granted);
    m().permissions().refresh();
    EXPECT_EQ(card->content().title, QStringLiteral("Ready"));
    EXPECT_EQ(card->content().hint, QStringLiteral("Hold Right Ctrl anywhere to talk"));
    EXPECT_TRUE(card->actionButton()->isHidden());
}

// With no microphone listed a press takes nothing: the empty page does not ask for one, and asks
// again as soon as a microphone is there.
TEST_F(HistoryPage, TheEmptyPageAsksForATakeOnlyWhileAPressWouldDictate) {
    bundle->values[std::string(DeploymentConfiguration::brokerBaseURLKey)] = "https://broker.example.com";
    m().preferences().setSpeechModelID("assemblyai.streaming");
    // The microphone is the one thing missing here, set up as in the test above, so its return
    // alone makes a press dictate again.
    permissionProbe->set(PermissionKind::microphone, PermissionState::denied);
    m().permissions().refresh();
    store({});
    auto screen = page();
    ASSERT_FALSE(m().shortcuts().readiness().ready());
    EXPECT_TRUE(screen->isShowingEmptyState());
    // Being empty and inviting a take are separate states: the page stays empty throughout, and
    // the invitation follows readiness.
    EXPECT_FALSE(screen->isInvitingATake());

    permissionProbe->set(PermissionKind::microphone, PermissionState::granted);
    m().permissions().refresh();
    ASSERT_TRUE(m().shortcuts().readiness().ready()) << m().shortcuts().readiness().title;
    EXPECT_TRUE(screen->isInvitingATake());
}

TEST_F(HistoryPage, OnlyEmptyTextsStillShowTheInvitationAndTheStreak) {
    // One dictation without text but with 12 seconds of audio. It is not listed, so the page
    // counts as empty; no words over 12 seconds is a pace of 0, and the day still counts for the
    // streak.
    store({dictation(wednesday - 1h, "", 12)});
    auto screen = page();
    EXPECT_TRUE(screen->isShowingEmptyState());
    EXPECT_EQ(screen->rail()->lineLabels(), (QStringList{"0 total words", "0 wpm", "1 day streak"}));
}

// While the keyring keeps the texts sealed the rows are still there: the page says History is
// locked and how many dictations wait, never that it is empty, and shows no zeroes it cannot count.
TEST_F(HistoryPage, ALockedKeyringSaysHowManyDictationsWaitNotThatHistoryIsEmpty) {
    EXPECT_EQ(lockedSentence(1), "1 dictation waits for the keyring to be unlocked.");
    store({dictation(wednesday - 2h, "first words", 2), dictation(wednesday - 1h, "second words", 2)});
    // The rows are saved while the secrets are readable. Then the model is taken down, every
    // secret is locked and a new model is made, which has to read the same store and is refused.
    destroy();
    for (const auto& [address, data] : secrets->items)
        secrets->lockedItems.insert(address);
    make();
    m().localData().refreshHistory(0);
    // Locked rows are counted apart from loaded ones. history() is empty at this point, so the
    // page cannot tell "locked" from "nothing there" by looking at it alone.
    ASSERT_TRUE(runUntil([&] { return m().localData().historyRowsLocked() == 2; }));
    EXPECT_TRUE(m().localData().history().empty());
    // The refusal is told as every unreadable history is, with its retry.
    ASSERT_TRUE(m().startupIssue());
    EXPECT_TRUE(m().startupIssue()->starts_with("Local history could not be read:")) << *m().startupIssue();

    auto screen = page();
    EXPECT_FALSE(screen->isShowingEmptyState());
    EXPECT_TRUE(screen->isShowingLockedState());
    EXPECT_EQ(screen->lockedText(), "History is locked. 2 dictations wait for the keyring to be unlocked.");
    EXPECT_FALSE(screen->rail()->isVisible());
}

// A start that asks the keyring while History holds rows: as long as its prompt is open the page
// says it waits for the keyring, never that History is empty; cancelled, it says History is locked.
TEST_F(HistoryPage, WhileTheKeyringPromptIsOpenThePageSaysItWaitsForIt) {
    store({dictation(wednesday - 3h, "first words", 2), dictation(wednesday - 2h, "second words", 2),
           dictation(wednesday - 1h, "third words", 2)});
    destroy();
    // Stands in for the keyring's prompt. The test and the thread that calls the keyring share it,
    // and both flags are read and written only under its mutex.
    struct Prompt {
        std::mutex mutex;
        std::condition_variable changed;
        bool open = true;
        bool shown = false;
    };
    // Held by shared pointer because the hook keeps a copy in the fixture's secrets, where it can
    // outlive this test's body.
    auto prompt = std::make_shared<Prompt>();
    // Holds every keyring call back while the prompt is open and reports that one has arrived. The
    // wait gives up after 20 seconds, so an assertion that fails before the prompt closes cannot
    // block the calling thread for good. Once the prompt is closed, later calls pass straight
    // through.
    secrets->beforeCall = [prompt](const char*) {
        std::unique_lock lock(prompt->mutex);
        if (!prompt->open)
            return;
        prompt->shown = true;
        prompt->changed.notify_all();
        prompt->changed.wait_for(lock, std::chrono::seconds(20), [&] { return !prompt->open; });
    };
    make();
    // The page exists before the model starts, so it has to pick up the waiting state from the
    // model's changes and not at construction.
    auto screen = page();
    m().start();
    m().localData().refreshHistory(0);
    // Until a call is really held at the prompt, the page has nothing to wait for and its text
    // cannot be judged.
    ASSERT_TRUE(runUntil([&] {
        std::lock_guard lock(prompt->mutex);
        return prompt->shown;
    }));
    EXPECT_FALSE(screen->isShowingEmptyState());
    EXPECT_EQ(screen->lockedText(),
              "Waiting for the keyring… Your dictations show here once it is unlocked.");

    {
        // The secrets are locked before open turns false, and the held call needs the prompt's
        // mutex to wake up. It therefore finds every item locked, which is how a cancelled prompt
        // looks to it.
        std::lock_guard lock(prompt->mutex);
        std::lock_guard items(secrets->mutex);
        for (const auto& [address, data] : secrets->items)
            secrets->lockedItems.insert(address);
        prompt->open = false; // cancelled
    }
    prompt->changed.notify_all();
    ASSERT_TRUE(runUntil([&] { return m().localData().historyRowsLocked() == 3; }));
    EXPECT_FALSE(screen->isShowingEmptyState());
    EXPECT_EQ(screen->lockedText(), "History is locked. 3 dictations wait for the keyring to be unlocked.");
}

TEST_F(HistoryPage, SixtyStoredListFiftyAndTheRailCountsAll) {
    std::vector<DictationResult> results;
    // Dictations half an hour apart, from 14:30 on Wednesday back to 9:00 on Tuesday, hence a
    // streak of 2. Sixty times two words in sixty times one second is 120 words and 120 a minute;
    // the rail counts all sixty although the list stops at fifty.
    for (int i = 0; i < 60; ++i)
        results.push_back(dictation(wednesday - std::chrono::minutes(30 * (i + 1)), "two words", 1));
    store(results);
    auto screen = page();
    EXPECT_FALSE(screen->isShowingEmptyState());
    EXPECT_EQ(rowsOf(*screen).size(), 50u);
    EXPECT_EQ(screen->rail()->lineLabels(), (QStringList{"120 total words", "120 wpm", "2 day streak"}));

    // The wheel over the list scrolls the page, which shows no scroll bar of its own.
    QScrollBar* bar = screen->scrollArea()->verticalScrollBar();
    // Unless the page is taller than the window there is nothing to scroll, and the check below
    // would prove nothing.
    ASSERT_GT(bar->maximum(), 0);
    const QPoint inside = screen->list()->viewport()->rect().center();
    // An angle of -240 is two notches downward. The event goes to the list's viewport, yet it is
    // the page's bar that must move, so the list may not keep the event for itself.
    QWheelEvent wheel(inside, screen->list()->viewport()->mapToGlobal(inside), QPoint(), QPoint(0, -240),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(screen->list()->viewport(), &wheel);
    EXPECT_GT(bar->value(), 0);
}

TEST_F(HistoryPage, ATextLongerThanFourLinesTakesTheHeightOfFour) {
    const std::string four = "one\ntwo\nthree\nfour";
    // Newest first: four lines, seven lines, one line. The rows below are in the same order.
    store({dictation(wednesday - 1h, four), dictation(wednesday - 2h, four + "\nfive\nsix\nseven"),
           dictation(wednesday - 3h, "one")});
    auto screen = page();
    const std::vector<int> rows = rowsOf(*screen);
    HistoryRowDelegate* delegate = screen->list()->rowDelegate();
    // Text wraps by width, so every height is asked for at the width the list really has.
    const int width = screen->list()->viewport()->width();
    // The first row has no divider above it; the others have one each.
    EXPECT_EQ(delegate->itemHeight(rows[0], width) + 1, delegate->itemHeight(rows[1], width));
    EXPECT_LT(delegate->itemHeight(rows[2], width), delegate->itemHeight(rows[1], width));
}

TEST_F(HistoryPage, ActivatingTheWindowRefreshesTheGreetingAndDayLabels) {
    wallClock->set(ny(2026, 1, 7, 23, 59));
    store({dictation(ny(2026, 1, 7, 9), "this morning")});
    auto screen = page();
    EXPECT_EQ(screen->greeting(), "Late one");
    EXPECT_EQ(screen->list()->listModel()->items().front().label, "Today");

    // Two minutes later it is past midnight: the hour moves from the late span to the night, and
    // the same dictation now belongs to yesterday.
    wallClock->set(ny(2026, 1, 8, 0, 1));
    QEvent activate(QEvent::WindowActivate);
    // Sent straight to the screen, so the test does not depend on a window manager to activate it.
    QApplication::sendEvent(screen.get(), &activate);
    EXPECT_EQ(screen->greeting(), "Still going");
    EXPECT_EQ(screen->list()->listModel()->items().front().label, "Yesterday");
}

TEST_F(HistoryPage, CopyPutsTheWholeFinalTextOnACleanClipboard) {
    // 5004 characters, more than the 2000 units a row keeps, so copying the row's shortened text
    // instead of the stored one would show.
    const std::string longText = std::string(5000, 'x') + " end";
    DictationResult result = dictation(wednesday - 1h, longText);
    result.rawText = "something else entirely";
    result.cleanupLevel = CleanupLevel::high;
    result.cleanupOutcome = CleanupOutcome::rejected;
    store({result});
    auto screen = page();

    // An older entry with HTML as well as plain text. If the copy replaced only the plain part, a
    // program that prefers HTML would paste the old text. The clipboard takes ownership of the
    // object.
    auto* richer = new QMimeData;
    richer->setHtml("<b>older</b>");
    richer->setText("older");
    QGuiApplication::clipboard()->setMimeData(richer);

    const int row = rowsOf(*screen).front();
    const QModelIndex index = screen->list()->model()->index(row, 0);
    EXPECT_TRUE(index.data(Qt::AccessibleTextRole).toString().endsWith(
        "Refine polish could not be applied safely. The faithful version was kept."));
    EXPECT_FALSE(index.data(Qt::AccessibleTextRole).toString().contains("something else"));
    pressCopy(*screen, row);
    const QMimeData* now = QGuiApplication::clipboard()->mimeData();
    ASSERT_NE(now, nullptr);
    EXPECT_EQ(now->text().toStdString(), longText);
    EXPECT_FALSE(now->hasHtml());
    EXPECT_TRUE(marked(*screen, result.id));
    // The button keeps its name while the row is marked as copied.
    EXPECT_EQ(QAccessible::queryAccessibleInterface(screen->list()->copyButton())->text(QAccessible::Name),
              "Copy this dictation");
}

TEST_F(HistoryPage, TwoPressesASecondApartClearTheMarkAfterTheFirstWait) {
    const DictationResult result = dictation(wednesday - 1h, "copy me");
    store({result});
    auto screen = page();
    const int row = rowsOf(*screen).front();

    // The presses come at 0 and 1000 ms. The mark is still there at 1350 ms and gone at 1450 ms,
    // so the first press's wait clears it; a wait started anew by the second press would have kept
    // it until about 2400 ms.
    pressCopy(*screen, row);
    time.advance(1000ms, 50ms);
    pressCopy(*screen, row);
    // Leaving the row keeps the checkmark.
    QTest::mouseMove(screen.get(), QPoint(1, 1));
    time.advance(350ms, 50ms);
    EXPECT_TRUE(marked(*screen, result.id));
    time.advance(100ms, 50ms);
    EXPECT_FALSE(marked(*screen, result.id));
}

TEST_F(HistoryPage, KeyboardFocusIsHoverAndReturnOrSpaceCopies) {
    const DictationResult first = dictation(wednesday - 1h, "newest");
    const DictationResult second = dictation(wednesday - 2h, "older");
    store({first, second});
    auto screen = page();
    screen->activateWindow();
    QApplication::setActiveWindow(screen.get());
    screen->list()->setFocus();
    const std::vector<int> rows = rowsOf(*screen);
    // Focus alone hovers the first row, with no pointer involved. The arrow keys then move that
    // hover, and Return and Space both copy the row it is on.
    EXPECT_TRUE(screen->list()->isHovering(rows[0]));

    QTest::keyClick(screen->list(), Qt::Key_Down);
    EXPECT_TRUE(screen->list()->isHovering(rows[1]));
    QTest::keyClick(screen->list(), Qt::Key_Return);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "older");
    QTest::keyClick(screen->list(), Qt::Key_Up);
    QTest::keyClick(screen->list(), Qt::Key_Space);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "newest");
}

TEST_F(HistoryPage, LeavingThePageWhileAMarkWaitsIsSafe) {
    const DictationResult result = dictation(wednesday - 1h, "copy me");
    store({result});
    auto screen = page();
    pressCopy(*screen, rowsOf(*screen).front());
    // The page goes while the mark's wait is still pending. Advancing 2000 ms passes the moment
    // the mark would have been cleared, so a wait that still reached for the destroyed list would
    // do so here.
    screen.reset();
    time.advance(2000ms, 100ms);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "copy me");
}

TEST_F(HistoryPage, ANewDictationRebuildsTheListAndKeepsMarksOfRowsThatStay) {
    const DictationResult result = dictation(wednesday - 1h, "copy me");
    store({result});
    auto screen = page();
    pressCopy(*screen, rowsOf(*screen).front());
    // The first dictation is passed again under the same id and still makes one row. The new one
    // is from 14:50 and goes above it, so the copied row moves from 1 to 2 and its mark has to
    // follow the id.
    store({result, dictation(wednesday - 10min, "a new one")});
    EXPECT_EQ(rowsOf(*screen).size(), 2u);
    EXPECT_TRUE(marked(*screen, result.id));
}

TEST_F(HistoryPage, LevelChangesRepaintOnlyTheInstrument) {
    std::vector<DictationResult> results;
    for (int i = 0; i < 10; ++i)
        results.push_back(dictation(wednesday - std::chrono::minutes(5 * (i + 1)), "words here", 2));
    store(results);
    auto screen = page();
    // Lets the paints of the first showing finish, so that they are not counted below.
    tolvane::testing::VirtualTime::settle();

    // Counts paint events and returns false, so that they still reach the widget. The counters are
    // destroyed before the page, and Qt drops an event filter when its object goes.
    struct PaintCounter : QObject {
        int paints = 0;
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::Paint)
                ++paints;
            return false;
        }
    } listPaints, railPaints;
    // A scrolling view paints on its viewport, so the filter belongs there and not on the list
    // itself.
    screen->list()->viewport()->installEventFilter(&listPaints);
    screen->rail()->installEventFilter(&railPaints);
    const int rebuilds = screen->rebuildCount();
    // Settling after each signal gives every change the chance to cause a paint of its own;
    // without it, Qt could merge thirty repaints into one.
    for (int i = 0; i < 30; ++i) {
        emit m().dictation().changed(DictationController::Field::audioLevel);
        tolvane::testing::VirtualTime::settle();
    }
    EXPECT_EQ(screen->rebuildCount(), rebuilds);
    EXPECT_EQ(listPaints.paints, 0);
    EXPECT_EQ(railPaints.paints, 0);
}
