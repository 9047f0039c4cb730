// Arbitrary histories and guided runs through the speech-model scorecard, in several locales
// and zones: never a crash, the production models always listed, the selected model first
// whenever it has a row, every row with its texts and nine-part accessibility label, and shares
// that stay shares whatever the counts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include <unicode/timezone.h>

#include "ui/studio/ModelScorecard.h"

using namespace tolvane;
using tolvane::ui::ModelScorecard;

namespace {

// Four service-style ids, an unrecognised one and the empty string, so results can name models the
// scorecard has no entry for.
const char* const models[] = {"assemblyai.streaming", "apple.speech-transcriber",
                              "deepgram.nova-3",      "openai.realtime-transcription",
                              "lab.unknown",          ""};
const char* const zones[] = {"Europe/Berlin", "America/New_York", "Pacific/Apia", "UTC"};
const char* const locales[] = {"en_US", "de_DE", "ar_EG", "hi_IN", "fr_CH"};

// One draw in eight is free text of up to 24 bytes, the rest come from the table. Because the same
// few ids recur in the selection, results, traces and runs, rows gather real counts; purely random
// strings would hardly ever match each other.
std::string modelFrom(FuzzedDataProvider& input) {
    if (input.ConsumeIntegralInRange<int>(0, 7) == 0)
        return input.ConsumeRandomLengthString(24);
    return models[input.ConsumeIntegralInRange<std::size_t>(0, std::size(models) - 1)];
}

double anyDouble(FuzzedDataProvider& input) {
    double value = 0;
    // Raw bits reach NaN, the infinities, negative zero and subnormals, whereas the provider's own
    // floating-point draws stay finite.
    const auto bits = input.ConsumeIntegral<std::uint64_t>();
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

std::optional<double> maybeDouble(FuzzedDataProvider& input) {
    // The first draw decides presence, a second one picks between raw bits and an ordinary value
    // from 0 to 5000. Exhausted input draws false, so it ends up absent.
    if (!input.ConsumeBool())
        return std::nullopt;
    return input.ConsumeBool() ? anyDouble(input) : input.ConsumeFloatingPointInRange<double>(0, 5000);
}

Decimal decimalFrom(FuzzedDataProvider& input) {
    // Money as the store might hold it, from "0.0004" to amounts at the edge of the exponent range.
    const std::string text = input.ConsumeBool()
                                 ? std::to_string(input.ConsumeIntegral<std::int32_t>()) + "e" +
                                       std::to_string(input.ConsumeIntegralInRange<int>(-6200, 6200))
                                 : input.ConsumeRandomLengthString(12);
    // Text the parser rejects becomes zero, so the result still counts with a cost. Draws of 4 and
    // -4 give "4e-4", which is 0.0004.
    return Decimal::parse(text).value_or(Decimal(0));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const icu::Locale locale(locales[input.ConsumeIntegralInRange<std::size_t>(0, std::size(locales) - 1)]);
    // createTimeZone hands over ownership, and the card gets only the bare pointer. Declared
    // before the card, the zone is destroyed after it.
    std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createTimeZone(
        zones[input.ConsumeIntegralInRange<std::size_t>(0, std::size(zones) - 1)]));
    const std::string selected = modelFrom(input);
    const Date started(Date::duration(input.ConsumeIntegral<std::int64_t>()));

    std::vector<DictationResult> results(input.ConsumeIntegralInRange<std::size_t>(0, 60));
    for (DictationResult& r : results) {
        r.speechModelID = modelFrom(input);
        r.finalText = input.ConsumeRandomLengthString(16);
        r.audioDurationSeconds = anyDouble(input);
        r.estimatedCostUSD = decimalFrom(input);
        r.timings.releaseToInsertionMilliseconds = maybeDouble(input);
        if (input.ConsumeBool())
            r.timings.transcriptWasReady = input.ConsumeBool();
        // The cast is unchecked and the bound a literal: an outcome numbered above 6 would never
        // be drawn.
        if (input.ConsumeBool())
            r.cleanupOutcome = static_cast<CleanupOutcome>(input.ConsumeIntegralInRange<int>(0, 6));
        if (input.ConsumeBool())
            r.operation = DictationOperation::voiceEdit;
        const auto traces = input.ConsumeIntegralInRange<int>(0, 3);
        for (int t = 0; t < traces; ++t)
            r.providerTrace.push_back(
                ProviderTrace{"engine",
                              modelFrom(input),
                              {},
                              {},
                              input.ConsumeBool(),
                              {},
                              input.ConsumeBool() ? std::optional<std::string>("error") : std::nullopt});
    }
    std::vector<DevelopmentTestRun> runs(input.ConsumeIntegralInRange<std::size_t>(0, 3));
    for (DevelopmentTestRun& run : runs) {
        run.results.resize(input.ConsumeIntegralInRange<std::size_t>(0, 8));
        for (ModelCalibrationResult& result : run.results) {
            result.speechModelID = modelFrom(input);
            result.wordErrorRate = maybeDouble(input);
        }
    }

    const ModelScorecard card(results, selected, started, runs, locale, zone.get());
    const auto& rows = card.rows();
    // This holds for an empty history too, as the result and run counts may both be zero.
    if (rows.size() < 2 || card.footnote().empty())
        std::abort();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto& row = rows[i];
        // The flag must match the id in both directions, and a flagged row must be first. A
        // selected model without a row passes, but a second row for it aborts, flagged or not.
        if (row.isSelected != (row.id == selected) || (row.isSelected && i != 0))
            std::abort();
        if (row.attemptsLine.empty() || row.accuracy.empty() || row.costPerHour.empty())
            std::abort();
        std::size_t commas = 0;
        // Nine parts need eight separators. It is a minimum because a part may contain ", "
        // itself. In "a, b, c" the hits are at 1 and 4, the second search starting at 3.
        for (std::size_t at = row.accessibilityLabel.find(", "); at != std::string::npos;
             at = row.accessibilityLabel.find(", ", at + 2))
            ++commas;
        if (commas < 8)
            std::abort();
        // "100.0%" has six characters, so a share of "1000.0%" with seven aborts. Text with no
        // trailing percent sign is not measured.
        for (const std::string* text : {&row.reliability, &row.polishSuccess})
            if (text->ends_with('%') && text->size() > 6) // "100.0%" at most
                std::abort();
    }
    return 0;
}
