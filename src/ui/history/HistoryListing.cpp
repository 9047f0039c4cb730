#include "ui/history/HistoryListing.h"

#include <algorithm>

#include "base/Text.h"
#include "ui/components/TimeOfDay.h"

namespace tolvane::ui::history {

QString RowSummary::accessibleLabel() const {
    QString label = time + QStringLiteral(". ") + text;
    if (!note.isEmpty())
        label += QLatin1Char(' ') + note;
    return label;
}

QString lockedSentence(std::int64_t rows) {
    return rows == 1
               ? QStringLiteral("1 dictation waits for the keyring to be unlocked.")
               : QString::number(rows) + QStringLiteral(" dictations wait for the keyring to be unlocked.");
}

Listing makeListing(std::span<const DictationResult> history, Date now, const icu::Calendar& calendar,
                    const icu::Locale& locale, std::int64_t lockedRows) {
    Listing listing;
    listing.greeting = QString::fromStdString(greeting(now, calendar));
    listing.statistics = statistics(history, now, calendar);
    listing.lockedRows = history.empty() ? std::max<std::int64_t>(lockedRows, 0) : 0;
    const std::vector<Section> days = sections(history, now, calendar, locale);
    if (days.empty())
        return listing;

    const TimeFormatter times(calendar, locale);
    std::size_t count = 0;
    for (const Section& day : days)
        count += 1 + day.results.size();
    listing.items.reserve(count);
    for (const Section& day : days) {
        ListItem heading;
        heading.isHeading = true;
        heading.day = day.day;
        heading.label = QString::fromStdString(day.label);
        listing.items.push_back(std::move(heading));
        for (std::size_t k = 0; k < day.results.size(); ++k) {
            const DictationResult& result = history[day.results[k]];
            ListItem item;
            item.day = day.day;
            item.firstOfDay = k == 0;
            item.lastOfDay = k + 1 == day.results.size();
            item.row.id = result.id;
            item.row.index = day.results[k];
            item.row.time = QString::fromStdString(times.format(result.createdAt));
            item.row.text = QString::fromStdString(text::truncatedToUTF16Count(result.finalText, rowTextLimit));
            if (const auto cut = cutShortNote(result))
                item.row.note = QString::fromStdString(*cut);
            else if (const auto note = polishNote(result))
                item.row.note = QString::fromStdString(*note);
            else if (const auto unspoken = noSpeechNote(result))
                item.row.note = QString::fromStdString(*unspoken);
            listing.items.push_back(std::move(item));
        }
    }
    return listing;
}

} // namespace tolvane::ui::history
