#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <QRectF>

#include <unicode/calendar.h>
#include <unicode/locid.h>

#include "base/Clock.h"
#include "model/DictationResult.h"
#include "model/EngineMetrics.h"

// Everything the Insights page shows, worked out from the model's history and learned-correction
// snapshot: plain values over an ICU calendar (with its time zone) and a locale, so tests pin
// both. Nothing is kept between calls: the page asks again at every redraw.
namespace tolvane::ui::usage {

inline constexpr int typingWordsPerMinute = 40;
inline constexpr int rhythmWeeks = 14;
inline constexpr int rhythmDays = rhythmWeeks * 7;
inline constexpr int paceScaleMaximum = 180;
inline constexpr std::size_t listedApplications = 6;

// One application of "Where you dictate", before its name and icon are looked up.
struct ApplicationWords {
    std::string id;
    std::int64_t words = 0;
    // Of the words dictated into every application, listed or not.
    double share = 0;
    // The share in whole percent, halves away from zero.
    std::int64_t percent = 0;

    bool operator==(const ApplicationWords&) const = default;
};

// How busy a day of the heat map was: 0 words, 1–99, 100–499, 500 and more.
enum class RhythmTier { none, light, medium, deep };
RhythmTier rhythmTier(std::int64_t words);

struct UsageFigures {
    std::int64_t totalWords = 0;
    double spokenMinutes = 0;
    std::int64_t wordsPerMinute = 0;
    double minutesSaved = 0;
    std::vector<ApplicationWords> applications; // at most six, most words first
    // Every application dictated into, listed or not.
    std::int64_t applicationCount = 0;
    // The applications past the sixth, as one row (its `id` empty), so the rows add up to all.
    std::optional<ApplicationWords> otherApplications;
    // The words of each heat-map cell, column by column from the oldest (index column × 7 + row);
    // the last cell is today.
    std::array<std::int64_t, rhythmDays> cells{};
    std::int64_t dayStreak = 0;
    std::int64_t corrections = 0;
    std::int64_t correctionUses = 0;

    bool isEmpty() const { return totalWords == 0; }

    // The words sentence in three parts, so the number can be set apart: "You have spoken ",
    // "12,345", " words across 3 apps.".
    std::string sentenceLead;
    std::string sentenceCount;
    std::string sentenceTail;
    std::string sentence() const { return sentenceLead + sentenceCount + sentenceTail; }

    // "About 15 minutes you did not spend typing"; none below one minute saved.
    std::optional<std::string> timeSaved;
    std::string paceLabel;    // the pace block's accessibility label
    std::string rhythmLabel;  // the heat map's accessibility label
    std::string streakUnit;   // "day in a row" or "days in a row"
    std::string usesSentence; // "Applied 12 times without being asked."
};

UsageFigures usageFigures(std::span<const DictationResult> history, const EngineLearningSnapshot& snapshot,
                          Date now, const icu::Calendar& calendar, const icu::Locale& locale);

// Minutes as the page writes them: "1 minute", "59 minutes", "1h 5m", "2 hours".
std::string durationText(double minutes);

// An application's accessibility label: "Notes, 42 percent of dictated words".
std::string applicationLabel(const std::string& name, std::int64_t percent);

// Whether a recorded target is Tolvane itself (its practice field, the Notebook): its desktop
// entry's ID, its window class or its program name, in any case. Such takes are the user's own
// work in this program, counted in every figure but never as an application dictated into.
bool isOwnApplication(const std::string& identifier);

// The name of an application nobody describes: the identifier after its last ".", each word
// (split at white space only) with its first letter in upper case and the rest in lower case.
std::string fallbackApplicationName(const std::string& identifier);

inline constexpr char emptyTitle[] = "Nothing spoken yet.";
inline constexpr char emptyDetail[] =
    "Hold your shortcut anywhere you type. Your first dictation writes the first line of this page.";
inline constexpr char timeSavedDetail[] = "Compared with typing the same words at 40 wpm";
inline constexpr char noApplications[] = "Dictate into any app and it will appear here.";

// Geometry of the drawn parts, in the widget's own coordinates.
namespace geometry {

inline constexpr qreal paceBarHeight = 16;
inline constexpr qreal paceTrackHeight = 6;
inline constexpr qreal markerWidth = 1.5;
inline constexpr qreal cellSize = 11;
inline constexpr qreal cellGap = 3;
inline constexpr qreal shareBarHeight = 2;

struct PaceBar {
    QRectF track;
    QRectF pace;
    QRectF marker;
};
PaceBar paceBar(qreal width, std::int64_t wordsPerMinute);

// The share bar's filled part over a track `width` wide.
QRectF shareBar(qreal width, double share);

// The cell of `index` (column × 7 + row) in the heat-map grid.
QRectF heatCell(int index);
QSizeF heatGridSize();

} // namespace geometry

} // namespace tolvane::ui::usage
