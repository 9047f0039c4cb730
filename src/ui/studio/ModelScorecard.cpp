/*
 * Turns dictation attempts and guided test runs into one row of display text per speech model. The
 * constructor summarises the attempts by model, looks up the accuracy evidence, joins the
 * identifiers from both with the production models of the catalogue, sorts them and has makeRow
 * write each row. The helpers below choose between a measured value, a substitute and a plain "not
 * measured" text, so the rows need no further formatting when drawn. Currency, grouped counts and
 * dates follow the given locale, while percentages and waits do not.
 */
#include "ui/studio/ModelScorecard.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <map>
#include <memory>
#include <set>

#include <unicode/datefmt.h>
#include <unicode/numberformatter.h>

#include "base/Error.h"
#include "base/Text.h"
#include "model/ModelCalibrationResult.h"
#include "model/ModelCatalog.h"
#include "speech/BrokeredSpeechProvider.h"

namespace tolvane::ui {

namespace {

constexpr const char* notMeasured = "Not measured";
// Stands for a wait without a percentile to show.
constexpr const char* emDash = "\u2014";

std::string fixed(double value, int digits) {
    // "%.0f" of 1e308 is 309 digits; a NaN or an infinity is written as to_chars spells it.
    char buffer[400];
    // to_chars ignores the C locale, so the decimal point is a point everywhere: 0.15 with four
    // digits gives "0.1500". It writes no terminating zero either, which is why the string is
    // built from the two pointers.
    const auto [end, error] =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, digits);
    if (error != std::errc())
        return "?";
    return std::string(buffer, end);
}

// Writes 1234 as "1,234" in en_US. If ICU fails, the count still appears, in plain digits.
std::string groupedCount(std::int64_t value, const icu::Locale& locale) {
    UErrorCode status = U_ZERO_ERROR;
    // ICU calls do nothing once the status holds a failure, so a single check after the whole
    // chain is enough.
    const icu::UnicodeString out =
        icu::number::NumberFormatter::withLocale(locale).formatInt(value, status).toString(status);
    return U_SUCCESS(status) ? text::toUtf8(out) : std::to_string(value);
}

} // namespace

std::string ModelScorecard::instantText(Date instant, const icu::Locale& locale, const icu::TimeZone* zone) {
    // The caller owns what this factory returns, and it returns null when no format can be made;
    // the result is then an empty text.
    std::unique_ptr<icu::DateFormat> format(
        icu::DateFormat::createDateTimeInstance(icu::DateFormat::kMedium, icu::DateFormat::kShort, locale));
    if (!format)
        return {};
    // Without a zone the format keeps the process's default one.
    if (zone)
        format->setTimeZone(*zone);
    // ICU counts time as a double of milliseconds since 1970 in UTC, so Date's clock has to count
    // from that instant too.
    const double milliseconds = std::chrono::duration<double, std::milli>(instant.time_since_epoch()).count();
    icu::UnicodeString out;
    format->format(milliseconds, out);
    return text::toUtf8(out);
}

namespace {

// Compares the normalised forms first and the raw bytes only when those are equal. An "é" stored
// as one character and one stored as "e" plus accent therefore sort next to each other, yet two
// different identifiers never count as equal, which keeps the order fixed.
bool textBefore(const std::string& a, const std::string& b) {
    const std::string left = text::nfc(a);
    const std::string right = text::nfc(b);
    return left != right ? left < right : a < b;
}

// A total too large for exact arithmetic (only a damaged row can hold one) must not take the
// whole table down: those rows are counted again without their costs.
std::vector<LiveSpeechModelSummary> summariesOf(const std::vector<DictationResult>& results) {
    try {
        return LiveSpeechModelSummary::summaries(results);
    } catch (const Error&) {
        // A copy, since the caller's history is const. Every result in it loses its cost, not just
        // the damaged one, because the error does not tell which it was.
        std::vector<DictationResult> costless = results;
        for (auto& result : costless)
            result.estimatedCostUSD = Decimal(0);
        // An Error thrown by this second attempt is not caught here and goes on to whoever is
        // making the scorecard.
        return LiveSpeechModelSummary::summaries(costless);
    }
}

// Stands in for a model that has evidence or a catalogue place but no attempts, so makeRow can
// treat it like the others.
LiveSpeechModelSummary zeroSummary(const std::string& id) {
    LiveSpeechModelSummary summary;
    summary.id = id;
    summary.releaseToSpeechFinal = EngineMetricDistribution::fromSamples({});
    summary.releaseToInsertion = EngineMetricDistribution::fromSamples({});
    return summary;
}

// The whole must not be zero; makeRow checks that before both of its calls. Converting to double
// first keeps the fraction: 19 of 20 gives "95.0%", where integer division would give 0.
std::string ratioText(std::int64_t part, std::int64_t whole) {
    return ModelScorecard::percentText(static_cast<double>(part) / static_cast<double>(whole) * 100.0);
}

std::string waitText(const std::optional<double>& milliseconds) {
    return milliseconds ? ModelScorecard::millisecondsText(*milliseconds) : std::string(emDash);
}

// Goes from the best figure to the weakest: the hourly cost worked out from attempts, then the
// catalogue's price, then the estimated total, and at last "Not priced".
std::string costPerHourText(const LiveSpeechModelSummary& s, const icu::Locale& locale) {
    if (s.estimatedCostPerAudioHourUSD)
        return ModelScorecard::usdText(*s.estimatedCostPerAudioHourUSD, locale);
    const SpeechModelDescriptor* descriptor = catalog::speechModel(s.id);
    if (descriptor && descriptor->pricePerAudioHourUSD) {
        const Decimal price = *descriptor->pricePerAudioHourUSD;
        // With attempts on record the catalogue price stands alone. Without them it carries a
        // unit, which marks it as a list price.
        if (s.sampleCount != 0)
            return ModelScorecard::usdText(price, locale);
        // This model's price depends on an hourly surcharge, so both ends are shown: a price of
        // 0.15 and a surcharge of 0.04 give "$0.1500–$0.1900/hr" in en_US.
        if (s.id == "assemblyai.streaming")
            return ModelScorecard::usdText(price, locale) + "\u2013" +
                   ModelScorecard::usdText(price + BrokeredSpeechProvider::keytermHourlySurchargeUSD(),
                                           locale) +
                   "/hr";
        return ModelScorecard::usdText(price, locale) + "/hr speech";
    }
    if (s.estimatedCostUSD > Decimal(0))
        return ModelScorecard::usdText(s.estimatedCostUSD, locale);
    return "Not priced";
}

// Fills the visible texts first and the accessibility sentence last, since that sentence is put
// together from them.
ModelScorecard::Row makeRow(const LiveSpeechModelSummary& s, bool selected,
                            const std::optional<GuidedSpeechAccuracyEvidence>& evidence,
                            const icu::Locale& locale) {
    ModelScorecard::Row row;
    row.id = s.id;
    row.isSelected = selected;
    const SpeechModelDescriptor* descriptor = catalog::speechModel(s.id);
    // A model the catalogue does not know, such as one found only in the history, goes by its
    // identifier.
    row.name = descriptor ? descriptor->displayName : s.id;
    row.attemptsLine = groupedCount(s.sampleCount, locale) + " attempts · " +
                       groupedCount(s.fallbackCount, locale) + " fallback" +
                       (s.fallbackCount == 1 ? "" : "s");
    if (evidence) {
        // The evidence holds a fraction while percentText expects a percentage, so 0.973 becomes
        // "97.3%".
        row.accuracy = ModelScorecard::percentText(evidence->accuracy * 100.0);
        row.accuracySampleCount = "n" + groupedCount(evidence->sampleCount, locale);
    } else {
        row.accuracy = notMeasured;
    }
    // Only attempts that carry readiness data count here, so a model can have attempts and still
    // read "Not measured".
    row.reliability = s.transcriptReadinessSampleCount >= 1
                          ? ratioText(s.transcriptReadyCount, s.transcriptReadinessSampleCount)
                          : std::string(notMeasured);
    row.typicalWait = waitText(s.releaseToInsertion.p50Milliseconds);
    row.slowWait = waitText(s.releaseToInsertion.p95Milliseconds);
    // Counts come from at most a few thousand rows each, so the sum cannot overflow.
    const std::int64_t completed = s.cleanupAppliedCount + s.cleanupAcceptedNotInsertedCount +
                                   s.cleanupRejectedCount + s.cleanupUnavailableCount;
    // The check for at least one completed request also keeps ratioText from dividing by zero.
    // With 9 applied and 1 rejected the text is "90.0%".
    row.polishSuccess = completed < 1 ? std::string("Not used") : ratioText(s.cleanupAppliedCount, completed);
    row.costPerHour = costPerHourText(s, locale);

    row.accessibilityLabel = (selected ? "Selected model " + row.name : row.name) + ", " +
                             std::to_string(s.sampleCount) + " attempts, " + std::to_string(s.fallbackCount) +
                             " fallbacks, Accuracy " + row.accuracy + ", Reliability " + row.reliability +
                             ", Typical wait " + row.typicalWait + ", Slow wait " + row.slowWait +
                             ", Polish success " + row.polishSuccess + ", Cost per hour " + row.costPerHour;
    return row;
}

} // namespace

ModelScorecard::ModelScorecard(const std::vector<DictationResult>& results, std::string selectedModelID,
                               Date measurementStartedAt,
                               const std::vector<DevelopmentTestRun>& developmentRuns,
                               const icu::Locale& locale, const icu::TimeZone* zone) {
    std::map<std::string, LiveSpeechModelSummary> byID;
    // emplace keeps the first summary should an identifier come twice.
    for (auto& summary : summariesOf(results))
        byID.emplace(summary.id, std::move(summary));
    const auto evidence = GuidedSpeechAccuracyEvidence::bySpeechModel(developmentRuns);

    // The selected model is not added for its own sake: without attempts, evidence or a place
    // among the production models it has nothing to show.
    std::set<std::string> ids;
    // The set merges the three sources, so a model found in several of them still gets a single
    // row.
    for (const auto& model : catalog::productionSpeechModels())
        ids.insert(model.id);
    for (const auto& [id, unused] : evidence)
        ids.insert(id);
    for (const auto& [id, unused] : byID)
        ids.insert(id);

    std::vector<std::string> ordered(ids.begin(), ids.end());
    std::ranges::sort(ordered, [&](const std::string& a, const std::string& b) {
        // True when exactly one of the two is the selected model, and that one goes first. In the
        // remaining cases the identifiers decide, so the comparison stays the consistent ordering
        // that sort requires.
        if ((a == selectedModelID) != (b == selectedModelID))
            return a == selectedModelID;
        return textBefore(a, b);
    });

    for (const auto& id : ordered) {
        const auto summary = byID.find(id);
        const auto found = evidence.find(id);
        // Both lookups may miss: a missing summary becomes a zero one, and missing evidence an
        // empty optional that makeRow shows as not measured.
        rows_.push_back(
            makeRow(summary != byID.end() ? summary->second : zeroSummary(id), id == selectedModelID,
                    found != evidence.end() ? std::optional(found->second) : std::nullopt, locale));
    }

    footnote_ = "Accuracy appears only when exact reference-sentence evidence is available. "
                "Everyday reliability, speed, polish, and cost update automatically since " +
                instantText(measurementStartedAt, locale, zone) +
                ". Fallbacks count against the model you selected.";
}

// Built once, on first use. The order is a contract with the view, which assigns the figures by
// position and widens the last column for the cost. The widths add up to 755, and with six gaps of
// 8 to 803, within minimumTableWidth.
const std::vector<ModelScorecard::Column>& ModelScorecard::columns() {
    static const std::vector<Column> table{
        {"Speech model", 185, Alignment::leading,
         "The model selected when the attempt began. Fallback results remain attributed here so an "
         "unreliable "
         "primary model cannot borrow its fallback's success."},
        {"Accuracy", 95, Alignment::trailing,
         "Raw speech word accuracy requires exact reference sentences. Normal private dictations cannot "
         "measure "
         "accuracy honestly, so missing evidence remains marked as not measured. Higher is better."},
        {"Reliability", 95, Alignment::trailing,
         "Share of attempts with content-free readiness metadata that produced a non-empty final transcript. "
         "Older rows from before this metric existed are excluded rather than counted as failures. Higher is "
         "better."},
        {"Typical wait", 92, Alignment::trailing,
         "P50 release-to-insert latency: half of measured dictations were faster than this. It is the best "
         "single "
         "measure of the usual felt delay. Lower is better."},
        {"Slow wait", 92, Alignment::trailing,
         "P95 release-to-insert latency: 95 percent of measured dictations were faster than this. It exposes "
         "occasional stalls hidden by the typical result. Lower is better."},
        {"Polish success", 98, Alignment::trailing,
         "Share of completed AI polish requests that were accepted. Safety rejections and unavailable "
         "cleanup "
         "calls lower this rate; Raw, Clean, local-only downgrades, and requests still processing are "
         "excluded. "
         "Higher is better."},
        {"Cost / hour", 98, Alignment::trailing,
         "Speech plus polish spend normalized to one hour of recorded audio. Provider-reported cost is used "
         "when "
         "available; otherwise the catalog estimate is used and remains identified in advanced diagnostics. "
         "Lower "
         "is better."},
    };
    return table;
}

std::string ModelScorecard::usdText(const Decimal& amount, const icu::Locale& locale) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::CurrencyUnit dollars(u"USD", status);
    // The amount passes through a double and is rounded to four decimals for display only; the
    // caller's Decimal stays exact.
    const icu::UnicodeString out = icu::number::NumberFormatter::withLocale(locale)
                                       .unit(dollars)
                                       .precision(icu::number::Precision::fixedFraction(4))
                                       .formatDouble(amount.toDouble(), status)
                                       .toString(status);
    // Appended rather than `"$" + fixed(…)`: GCC 12 at -O3 takes that insertion at the front for
    // an overlapping copy of 2^63 bytes (-Wrestrict false positive, GCC bug 105329).
    if (U_FAILURE(status))
        return std::string("$").append(fixed(amount.toDouble(), 4));
    return text::toUtf8(out);
}

// Takes a percentage, not a fraction: 95 gives "95.0%".
std::string ModelScorecard::percentText(double percent) {
    return fixed(percent, 1) + "%";
}

// Rounds to whole milliseconds, so 842.6 becomes "843 ms".
std::string ModelScorecard::millisecondsText(double milliseconds) {
    return fixed(milliseconds, 0) + " ms";
}

} // namespace tolvane::ui
