#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include <QString>

#include "ui/history/HistoryDigest.h"

// What the history page keeps of the model's history between rebuilds: short summaries of the
// listed rows and the day headings in list order, with the greeting and the rail's numbers,
// made in one pass whenever the history, the shortcut or the window's activation asks. Whole
// results stay in the model; a copy reads the full text from there by position and id.
namespace tolvane::ui::history {

// A row lays out at most this many UTF-16 units of its text (whole characters); copy takes all.
inline constexpr std::size_t rowTextLimit = 2000;

struct RowSummary {
    Uuid id{};
    // Where the result stood in the history the listing was made from.
    std::size_t index = 0;
    QString time;  // as written by the locale, as every other page writes a time
    QString text;  // the final text, cut to rowTextLimit
    QString note;  // the polish note, empty when there is none

    QString accessibleLabel() const;
};

struct ListItem {
    bool isHeading = false;
    Date day{};
    QString label;   // headings: the day's label
    RowSummary row;  // rows
    bool firstOfDay = false;
    bool lastOfDay = false;
};

struct Listing {
    QString greeting;
    std::vector<ListItem> items;
    Statistics statistics;

    bool isEmpty() const { return items.empty(); }
};

Listing makeListing(std::span<const DictationResult> history, Date now, const icu::Calendar& calendar,
                    const icu::Locale& locale);

} // namespace tolvane::ui::history
