#pragma once

#include <optional>
#include <string>
#include <vector>

#include <unicode/locid.h>
#include <unicode/timezone.h>

#include "ui/components/UserLocale.h"
#include "base/Clock.h"
#include "base/Decimal.h"
#include "model/DevelopmentTestRun.h"
#include "model/DictationResult.h"
#include "model/EngineMetrics.h"

namespace tolvane::ui {

// The speech models side by side on the six signals that decide whether one is worth using.
// Everything is derived from the four inputs each time one is made; nothing is cached, so a
// new attempt in the history shows as soon as the caller makes a new scorecard.
class ModelScorecard {
public:
    enum class Alignment { leading, trailing };

    struct Column {
        std::string label;
        int width = 0;
        Alignment alignment = Alignment::trailing;
        std::string help;
    };

    // One model's line, every text as shown.
    struct Row {
        std::string id;
        bool isSelected = false;
        std::string name;
        // "12 attempts · 1 fallback": the count in the locale's grouping.
        std::string attemptsLine;
        std::string accuracy;
        // "n12" when guided runs measured the accuracy.
        std::optional<std::string> accuracySampleCount;
        std::string reliability;
        std::string typicalWait;
        std::string slowWait;
        std::string polishSuccess;
        std::string costPerHour;
        // Nine parts, counts in plain digits and "fallbacks" whatever the count.
        std::string accessibilityLabel;
    };

    static constexpr const char* title = "Model scorecard";
    static constexpr const char* detail =
        "The six signals that decide whether a model is worth using · updates after every attempt";
    static constexpr const char* emptyText = "Choose a model and dictate normally. Your first content-free "
                                             "metrics row will appear here automatically.";
    // The table is never narrower than this; a narrower card scrolls it sideways.
    static constexpr int minimumTableWidth = 815;

    // `locale` and `zone` decide the currency and the footnote's date; the defaults are the
    // process's.
    ModelScorecard(const std::vector<DictationResult>& results, std::string selectedModelID,
                   Date measurementStartedAt, const std::vector<DevelopmentTestRun>& developmentRuns,
                   const icu::Locale& locale = userIcuLocale(),
                   const icu::TimeZone* zone = nullptr);

    static const std::vector<Column>& columns();

    // The selected model first, then the others by identifier.
    const std::vector<Row>& rows() const { return rows_; }
    const std::string& footnote() const { return footnote_; }

    // A dollar amount with exactly four fraction digits in `locale` ("$0.1500" in en_US).
    static std::string usdText(const Decimal& amount, const icu::Locale& locale);
    // The abbreviated date and shortened time of `locale` ("Mar 1, 2026, 10:15 AM"); the
    // process's zone when `zone` is null.
    static std::string instantText(Date instant, const icu::Locale& locale,
                                   const icu::TimeZone* zone = nullptr);
    // "%.1f%%" and "%.0f ms", whatever the C locale says about decimal points.
    static std::string percentText(double percent);
    static std::string millisecondsText(double milliseconds);

private:
    std::vector<Row> rows_;
    std::string footnote_;
};

} // namespace tolvane::ui
